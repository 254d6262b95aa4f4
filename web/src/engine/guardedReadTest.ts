// Set-up of the tests of the engine's guarded exchange reads: the guards' fake clock, a fake
// shell that answers the reads, a logged-in user with the exchange on, and the debug-log lines.
import { vi } from 'vitest';
import { BASE_TIME, endGuardTest, startGuardTest } from '../exchange-guards/testSupport';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { useActiveAssetsStore } from './activeAssets';

export interface GuardedReadTest {
  shell: FakeShell;
  /** Every native command invoked, in order. */
  invoked: () => string[];
  /** The debug-log lines, without their time stamps. */
  lines: { type: string; message: string }[];
}

// Each case at its own hour, so spacing rules keyed by time (the position reader's 5 s) never carry over.
let hour = 0;
let onLine: ((e: Event) => void) | null = null;

export function startGuardedReadTest(): GuardedReadTest {
  startGuardTest();
  hour += 1;
  vi.setSystemTime(BASE_TIME + hour * 3_600_000);
  window.localStorage.clear();
  useAppStore.setState({
    isAuthenticated: true,
    binanceEnabled: true,
    isStartupProcessActive: false,
    loggedInUser: { userCode: 'U1' },
    marketType: 'futures',
    futuresMarginBalance: 0,
    futuresUsdt: 0,
    spotBalance: 0,
    totalBalance: 0,
  });
  const shell = installFakeShell();
  const lines: GuardedReadTest['lines'] = [];
  onLine = (e: Event): void => {
    const { type, message } = (e as CustomEvent<{ type: string; message: string }>).detail;
    lines.push({ type, message: message.replace(/^\[[^\]]*\] /, '') });
  };
  window.addEventListener('addEvent', onLine);
  return { shell, invoked: () => shell.commands.map((c) => c.cmd), lines };
}

export function endGuardedReadTest(): void {
  if (onLine) window.removeEventListener('addEvent', onLine);
  onLine = null;
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
  window.localStorage.clear();
  FakeShell.uninstall();
  endGuardTest();
}
