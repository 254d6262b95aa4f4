// The one road from the web part to an exchange command: call guardedInvoke instead of
// the bridge's invoke for every command that reaches the exchange. It waits at the
// weight limiter and the ban gate, and optionally retries (reads only) and shares one
// call among concurrent callers of the same key. Trade reads and the traded-symbol
// discovery are shared by their callers for a while (tradeReads). A ban refusal rejects
// with an error whose message contains "BAN ACTIVE" (see isBanRefusal): callers skip on that text.
import { sendCommand } from '../shell/bridge';
import type { CommandAnswer, CommandArgMap, ExchangeCommand } from '../shell/commands';
import { passPaperGate } from './paperGate';
import { apiRateLimiter } from './rateLimiter';
import { executeWithRetry, NOT_SENT_TEXT, type RetryConfig } from './retry';
import type { RequestDeduplicator } from './requestDeduplicator';
import { tradeReads } from './tradeReads';

export interface GuardedInvokeOptions {
  /** Cancels, market orders, position closes and reads made on the user's behalf. */
  priority?: boolean;
  /** Weight estimate replacing the command's table weight (bulk commands covering many symbols). */
  weight?: number;
  /**
   * Repeat a failed call: true for the defaults, or the endpoint name and settings.
   * Never for order placement: a failed attempt may still have reached the exchange.
   */
  retry?: boolean | { endpoint?: string; options?: Partial<RetryConfig> };
  /** Concurrent calls with the same key share one call and its outcome. */
  dedupeKey?: string;
  /** A trade read the user asked for: sent even while a shared answer is held, and shared after. */
  fresh?: boolean;
  /**
   * Asked once the limiter lets the call go: false drops it unsent (a read for a market that is no
   * longer the selected one, after a wait at the limiter). It rejects with NOT_SENT_TEXT, never retried.
   */
  stillWanted?: () => boolean;
}

let deduplicatorChunk: Promise<RequestDeduplicator> | undefined;
let streamCheckerChunk: Promise<() => boolean> | undefined;

/** The shared de-duplicator, from its own chunk loaded on first use. */
export function loadRequestDeduplicator(): Promise<RequestDeduplicator> {
  deduplicatorChunk ??= import('./requestDeduplicator').then((m) => m.requestDeduplicator);
  deduplicatorChunk.catch(() => {
    deduplicatorChunk = undefined;
  });
  return deduplicatorChunk;
}

/** `shouldBypassRestCalls`, from its own chunk loaded on first use. */
export function loadStreamChecker(): Promise<() => boolean> {
  streamCheckerChunk ??= import('./websocketChecker').then((m) => m.shouldBypassRestCalls);
  streamCheckerChunk.catch(() => {
    streamCheckerChunk = undefined;
  });
  return streamCheckerChunk;
}

/** True when the account stream is live and a REST poll may be skipped; false when unsure. */
export async function shouldBypassRestCallsAsync(): Promise<boolean> {
  try {
    return (await loadStreamChecker())();
  } catch (error) {
    console.warn('⚠️ shouldBypassRestCalls check error:', error);
    return false;
  }
}

/** The arguments and options: the arguments may be left out when the command needs no key. */
export type GuardedInvokeParams<C extends ExchangeCommand> =
  Record<string, never> extends CommandArgMap[C]
    ? [args?: CommandArgMap[C], opts?: GuardedInvokeOptions]
    : [args: CommandArgMap[C], opts?: GuardedInvokeOptions];

export async function guardedInvoke<C extends ExchangeCommand>(
  cmd: C,
  ...[args, opts = {}]: GuardedInvokeParams<C>
): Promise<CommandAnswer<C>> {
  type T = CommandAnswer<C>;
  // Paper mode: an account change is refused here, before the limiter counts it.
  passPaperGate(cmd);
  const sendArgs = (args ?? {}) as CommandArgMap[ExchangeCommand];
  const wanted = (): void => {
    if (opts.stillWanted && !opts.stillWanted()) throw new Error(NOT_SENT_TEXT);
  };
  const once = async (): Promise<T> => {
    wanted();
    await apiRateLimiter.recordCall(cmd, opts.priority ?? false, opts.weight);
    wanted();
    return (await sendCommand(cmd as ExchangeCommand, sendArgs)) as T;
  };
  const attempt = (): Promise<T> => {
    if (!opts.retry) return once();
    const retry = opts.retry === true ? {} : opts.retry;
    return executeWithRetry(once, retry.endpoint ?? cmd, retry.options);
  };
  // Trade reads and the traded-symbol discovery: one read per need, shared by its callers.
  const run = (): Promise<T> => tradeReads.read(cmd, sendArgs, attempt, opts.fresh === true);
  if (opts.dedupeKey === undefined) return run();
  const deduplicator = await loadRequestDeduplicator();
  return deduplicator.deduplicate(opts.dedupeKey, run);
}
