// Shared set-up of the guards' tests: a fixed fake clock, a quiet console and a clean
// store, limiter, coordinator and ban guard between cases.
import { vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { apiRateLimiter } from './rateLimiter';
import { checkBanBeforeApiCall } from './banGuard';
import { ApiTrafficCoordinator } from './trafficCoordinator';
import { apiRetryExecutor } from './retry';

export const BASE_TIME = Date.UTC(2026, 0, 5, 12, 0, 0);

export function resetGuardStore(): void {
  useAppStore.setState({
    accountWebSocketBanUntil: null,
    isBanned: false,
    ipInfo: null,
    ipRestrictionActive: false,
    ipRestrictionMessage: null,
    isAccountWebSocketConnected: false,
    isListenKeyObtained: false,
    accountWebSocketReconnecting: false,
  });
}

export function startGuardTest(): { log: ReturnType<typeof vi.spyOn>; warn: ReturnType<typeof vi.spyOn> } {
  vi.useFakeTimers();
  vi.setSystemTime(BASE_TIME);
  const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  resetGuardStore();
  return { log, warn };
}

export function endGuardTest(): void {
  resetGuardStore();
  // Let any post-ban cooldown run out, then let one check clear it.
  vi.setSystemTime(Date.now() + 10 * 60_000);
  checkBanBeforeApiCall();
  apiRateLimiter.reset();
  apiRetryExecutor.clearRateLimits();
  const coordinator = ApiTrafficCoordinator.getInstance();
  coordinator.activeTask = null;
  coordinator.cooldownUntil = 0;
  coordinator.highPriorityActiveUntil = 0;
  delete (window as unknown as Record<string, unknown>).__orderPostingInProgress;
  delete (window as unknown as Record<string, unknown>).__forceRestCalls;
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
}

/** Tracks whether a promise has settled, without awaiting it. */
export function track<T>(promise: Promise<T>): { settled: () => boolean; value: () => T | undefined; error: () => unknown } {
  let done = false;
  let value: T | undefined;
  let error: unknown;
  promise.then(
    (v) => {
      done = true;
      value = v;
    },
    (e) => {
      done = true;
      error = e;
    },
  );
  return { settled: () => done, value: () => value, error: () => error };
}
