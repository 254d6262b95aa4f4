// Shared set-up of the order road's tests: the guards' fake clock and clean state, a fake
// native shell whose invoke table shows what reached the native side, a logged-in user
// and empty order-road tables between cases.
import { resetCounterChunks } from './counterChunks';
import { useAppStore } from '../shell/store';
import { installFakeShell, FakeShell, type CommandHandler } from '../shell/testing/fakeShell';
import { vi } from 'vitest';
import { BASE_TIME, endGuardTest, startGuardTest } from '../exchange-guards/testSupport';
import { UserPriorityManager } from '../exchange-guards';
import { useActiveAssetsStore } from '../engine';
import { resetRealizedPrices } from '../engine/strictPriceRule';
import { resetSymbolFills } from '../engine/tickerPrice';
import { wireForTest } from '../shell/testing/slotTesting';
import { manualOrdersManager } from './manualOrders';
import { fakePaperTradingServices } from './testFakes';
import { VirtualTradingManager, paperTradingSlots, type PaperTradingServices } from './paperTrading';
import { wireTickerPriceForTest } from '../engine/testSupport';

const WINDOW_TABLES = [
  '__updateSuppression',
  '__inFlightOrderGlobal',
  '__orderPostClaimGlobal',
  '__recentOrderPostGuardGlobal',
  '__recentOrderPostPriceGlobal',
  '__recentOrderPostIdGlobal',
  '__orderLockManager_locks',
  '__orderLockManager_posts',
  '__cachedPositionMode',
  '__orderPostingInProgress',
  '__lastOrderPostCompletedAt',
  '__futuresAllOrders',
  '__futuresPositions',
];

export const USER = 'U1';

export interface LoggedLine {
  type: string;
  message: string;
}

/** A debug-log line from its "addEvent" event, without the time stamp the log prefixes in brackets. */
export function loggedLine(e: Event): LoggedLine {
  const { type, message } = (e as CustomEvent<LoggedLine>).detail;
  return { type, message: message.replace(/^\[[^\]]*\] /, '') };
}

// Each test starts at its own hour, so the log throttles keyed by time never drop a line of a later test.
let testHour = 0;

export function resetOrderRoad(): void {
  for (const name of WINDOW_TABLES) delete (window as unknown as Record<string, unknown>)[name];
  window.localStorage.clear();
  useActiveAssetsStore.setState({
    symbolPrecisions: {},
    checkedSymbols: { futures: [], spot: [] },
    tradedAssets: { futures: [], spot: [] },
    checked: { futures: [], spot: [] },
    checkedSymbolsByMarket: { futures: [], spot: [] },
    nonchecked: { futures: [], spot: [] },
    traded: { futures: [], spot: [] },
    symbolsByMarket: { futures: [], spot: [] },
  });
  resetRealizedPrices();
  resetCounterChunks();
  wireTickerPriceForTest(() => null);
  resetSymbolFills();
  wirePaperTradingForTest({ emitOrderUpdate: () => undefined });
  manualOrdersManager.load();
  VirtualTradingManager.initialize();
  const priority = UserPriorityManager.getInstance();
  for (const id of [...priority.activeUserActions.keys()]) priority.endUserAction(id);
}

export interface OrderRoadTest {
  shell: FakeShell;
  /** Every native command the page invoked, in order. */
  invoked: () => string[];
  orderCalls: () => Record<string, unknown>[];
}

/** A logged-in user with the exchange on, futures market, and the fake's answers set. */
export function startOrderRoadTest(handlers: Record<string, CommandHandler> = {}): OrderRoadTest {
  startGuardTest();
  testHour += 1;
  vi.setSystemTime(BASE_TIME + testHour * 3_600_000);
  resetOrderRoad();
  useAppStore.setState({
    isAuthenticated: true,
    binanceEnabled: true,
    loggedInUser: { userCode: USER },
    marketType: 'futures',
    netPositionValue: 0,
    events: [],
    lastEventTime: 0,
  });
  const shell = installFakeShell();
  let nextId = 1000;
  shell.onCommand('get_futures_position_mode', () => true);
  shell.onCommand('get_asset_precision', () => [0.01, 0.001]);
  shell.onCommand('create_futures_limit_order_smart', (args) => ({
    orderId: nextId++,
    clientOrderId: args.clientOrderId ?? 'native_cid',
  }));
  for (const [cmd, handler] of Object.entries(handlers)) shell.onCommand(cmd, handler);
  return {
    shell,
    invoked: () => shell.commands.map((c) => c.cmd),
    orderCalls: () => shell.commands.filter((c) => c.cmd === 'create_futures_limit_order_smart').map((c) => c.args),
  };
}

export function endOrderRoadTest(): void {
  resetOrderRoad();
  FakeShell.uninstall();
  endGuardTest();
}

export function wirePaperTradingForTest(overrides: Partial<PaperTradingServices> | null = {}): PaperTradingServices {
  return wireForTest(paperTradingSlots, fakePaperTradingServices, overrides);
}
