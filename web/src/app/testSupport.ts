// Shared set-up of the root's tests: a fake shell, a fixed fake clock, a quiet console and a
// store back in its start state between cases.
import { vi } from 'vitest';
import { resetInternetCheckState } from '../shell/internetCheck';
import { useAppStore, type AppState } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { wireForTest } from '../shell/testing/slotTesting';
import { accountSlots, type AccountSlot } from './accountSlot';
import { exitSlots, type ExitServices } from './closeRoad';
import { loginSuccessSlots, type LoginSuccessServices } from './loginSuccess';
import { startupSlots, type StartupServices } from './startupProcess';
import { fakeAccountSlot, fakeExitServices, fakeLoginSuccessServices, fakeStartupServices } from './testFakes';
import { resetCloseRoad } from './closeRoad';
import { clearCachedUserData } from './settingsLoad';

export const BASE_TIME = Date.UTC(2026, 0, 5, 12, 0, 0);
const initialState: AppState = useAppStore.getState();

export function startAppTest(): FakeShell {
  vi.useFakeTimers();
  vi.setSystemTime(BASE_TIME);
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  useAppStore.setState(initialState, true);
  window.localStorage.clear();
  clearCachedUserData();
  resetCloseRoad();
  resetInternetCheckState();
  wireAccountForTest(null);
  return installFakeShell();
}

/**
 * The commands the whole application asks as it starts: a Linux desktop, not the first run, the
 * exchange reachable while `connected()` says so.
 */
export function answerStartCommands(shell: FakeShell, connected: () => boolean = () => true): void {
  shell.onCommand('get_platform', () => 'linux');
  shell.onCommand('check_is_first_run', () => false);
  shell.onCommand('test_binance_connection', () => connected());
  shell.onCommand('ui_heartbeat', () => null);
  shell.onCommand('enable_wake_lock', () => true);
}

export function endAppTest(): void {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  FakeShell.uninstall();
}

/** Lets pending promise callbacks run without moving the clock. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

/** Moves the fake clock and lets what it woke up run. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

export function logIn(userCode = 'demo', extra: Partial<AppState> = {}): void {
  useAppStore.setState({ isAuthenticated: true, loggedInUser: { userCode, userName: 'Demo' }, ...extra });
}

export function wireAccountForTest(overrides: Partial<AccountSlot> | null = {}): AccountSlot {
  return wireForTest(accountSlots, fakeAccountSlot, overrides);
}

export function wireExitForTest(overrides: Partial<ExitServices> | null = {}): ExitServices {
  return wireForTest(exitSlots, fakeExitServices, overrides);
}

export function wireStartupForTest(overrides: Partial<StartupServices> | null = {}): StartupServices {
  return wireForTest(startupSlots, fakeStartupServices, overrides);
}

export function wireLoginSuccessForTest(overrides: Partial<LoginSuccessServices> | null = {}): LoginSuccessServices {
  return wireForTest(loginSuccessSlots, fakeLoginSuccessServices, overrides);
}
