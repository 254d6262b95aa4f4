// The throttled, time-stamped developer console log of the web part. Each accepted
// message is also announced as the window event "addEvent"; the user-visible log is
// the global store's `events`, not this one.

const lastAccepted = new Map<string, number>();
const PRUNE_PERIOD_MS = 300_000;

function minimumGap(type: string): number {
  if (type === 'success' || type === 'warning') return 50;
  if (type === 'error') return 10;
  return 1_000;
}

function stamp(now: number): string {
  return new Date(now).toLocaleString('en-US', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}

/** Never raises; a repeat of the same type and message inside its gap is dropped silently. */
export function addDebugMessage(type: string, message: string): void {
  try {
    const now = Date.now();
    const key = `${type}:${message}`;
    if (type !== 'info') {
      const last = lastAccepted.get(key);
      if (last !== undefined && now - last < minimumGap(type)) return;
    }
    lastAccepted.set(key, now);
    if (now % PRUNE_PERIOD_MS < 1_000) {
      for (const [k, t] of lastAccepted) if (now - t > PRUNE_PERIOD_MS) lastAccepted.delete(k);
    }
    const text = `[${stamp(now)}] ${message}`;
    window.dispatchEvent(new CustomEvent('addEvent', { detail: { type, message: text } }));
    console.log(`[DEBUG ${type.toUpperCase()}] ${text}`);
  } catch (error) {
    console.error('Debug message error:', error);
  }
}
