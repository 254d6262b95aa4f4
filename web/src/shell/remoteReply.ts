// Window-event commands that answer back. The sender puts a reply slot into the event's detail;
// the listener that carries the command out claims the slot while the event is dispatched and
// answers once it has acted (or with its refusal and why). A command nobody claims is answered
// "no_handler" at once, one that is claimed but never answered "timeout".

export interface RemoteOutcome extends Record<string, unknown> {
  ok: boolean;
  reason?: string;
}

export type Responder = (outcome: RemoteOutcome) => void;

export const REPLY_FIELD = 'reply';
export const REMOTE_REPLY_TIMEOUT_MS = 60_000;

interface ReplySlot {
  claim(): Responder | null;
}

function isSlot(value: unknown): value is ReplySlot {
  return value !== null && typeof value === 'object' && typeof (value as { claim?: unknown }).claim === 'function';
}

/**
 * The listener's side: the answer function of the command, or null when the sender asked for no
 * answer or another listener claimed it first. Claim while the event is being dispatched.
 */
export function claimReply(e: Event): Responder | null {
  const detail = (e as CustomEvent<unknown>).detail;
  if (detail === null || typeof detail !== 'object') return null;
  const slot = (detail as Record<string, unknown>)[REPLY_FIELD];
  return isSlot(slot) ? slot.claim() : null;
}

export interface ReplyClock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The sender's side: emits the command with a reply slot and waits for the one answer. */
export function requestReply(
  emit: (name: string, detail: Record<string, unknown>) => void,
  name: string,
  detail: Record<string, unknown>,
  clock: ReplyClock,
  timeoutMs = REMOTE_REPLY_TIMEOUT_MS,
): Promise<RemoteOutcome> {
  return new Promise<RemoteOutcome>((resolve) => {
    let claimed = false;
    let settled = false;
    let timer: unknown = null;
    const settle = (outcome: RemoteOutcome): void => {
      if (settled) return;
      settled = true;
      if (timer !== null) clock.clearTimeout(timer);
      resolve(outcome);
    };
    const slot: ReplySlot = {
      claim: () => {
        if (claimed || settled) return null;
        claimed = true;
        return settle;
      },
    };
    try {
      emit(name, { ...detail, [REPLY_FIELD]: slot });
    } catch (error) {
      settle({ ok: false, reason: 'error', error: error instanceof Error ? error.message : String(error) });
      return;
    }
    if (!claimed) {
      settle({ ok: false, reason: 'no_handler' });
      return;
    }
    if (!settled) timer = clock.setTimeout(() => settle({ ok: false, reason: 'timeout' }), timeoutMs);
  });
}
