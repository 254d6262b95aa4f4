// Shared set-up of the supervision tests: the guards' fake clock and clean store, a fake
// native shell that answers the mirror command, and the context with recorded services.
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { endGuardTest, startGuardTest } from '../exchange-guards/testSupport';
import { wireForTest } from '../shell/testing/slotTesting';
import { makeContext, supervisionSlots, type SupervisionContext, type SupervisionServices } from './context';

import { fakeSupervisionServices } from './testFakes';

export { BASE_TIME } from '../exchange-guards/testSupport';

export interface SupervisionTest {
  shell: FakeShell;
  ctx: SupervisionContext;
  /** Names of the services called, in order. */
  calls: string[];
  /** The arguments of every native command the page sent, by command. */
  sent: (cmd: string) => unknown[];
}

export function startSupervisionTest(services: Partial<SupervisionServices> = {}): SupervisionTest {
  startGuardTest();
  useAppStore.setState({ events: [], lastEventTime: 0 });
  const shell = installFakeShell();
  shell.onCommand('set_backend_ban_until', () => null);
  const calls: string[] = [];
  const recorded = (name: string) => (...args: unknown[]) => {
    calls.push(args.length ? `${name}(${args.map(String).join(',')})` : name);
  };
  wireSupervisionForTest(null);
  wireSupervisionForTest({
    startOrderUpdateTimer: recorded('startOrderUpdateTimer'),
    startFreshnessTimer: recorded('startFreshnessTimer'),
    startAutoRefresh: recorded('startAutoRefresh'),
    stopAllAutoRefresh: recorded('stopAllAutoRefresh'),
    triggerBackupRestSync: recorded('triggerBackupRestSync'),
    updateTimerIntervals: recorded('updateTimerIntervals'),
    openLoginDialog: recorded('openLoginDialog'),
    ...services,
  });
  const ctx = makeContext({ random: () => 0.5 });
  const sent = (cmd: string) => shell.commands.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { shell, ctx, calls, sent };
}

/** Every supervision slot with a fake; `overrides` replace some of them. */
export function wireSupervisionForTest(overrides: Partial<SupervisionServices> | null = {}): SupervisionServices {
  return wireForTest(supervisionSlots, fakeSupervisionServices, overrides);
}

export function endSupervisionTest(): void {
  endGuardTest();
  FakeShell.uninstall();
}
