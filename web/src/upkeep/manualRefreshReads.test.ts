// The manual refresh with the engine's own reads on a fake shell: the open orders (forced), the
// positions and the balances all reach the exchange through the guards, with REST forced while
// they run, even while the account stream would make polling unnecessary.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { positionReader, requestOrderReload, useActiveAssetsStore } from '../engine';
import { updateBalance } from '../engine/accountReads';
import { endGuardedReadTest, startGuardedReadTest, type GuardedReadTest } from '../engine/guardedReadTest';
import { useAppStore } from '../shell/store';
import { resetManualRefresh, runManualRefresh, type PrivateReads } from './manualRefresh';

let road: GuardedReadTest;
let forcedAtRead: Record<string, unknown>;

const engineReads: PrivateReads = {
  loadOpenOrders: (force) => requestOrderReload(force),
  updatePositions: () => positionReader.updatePositions(),
  updateBalance: () => updateBalance(),
};

beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});
beforeEach(() => {
  road = startGuardedReadTest();
  resetManualRefresh();
  forcedAtRead = {};
  const answer = (cmd: string, value: unknown) =>
    road.shell.onCommand(cmd, () => {
      forcedAtRead[cmd] = window.__forceRestCalls;
      return value;
    });
  answer('get_futures_orders', [{ orderId: 1, symbol: 'BTCUSDT', side: 'BUY', price: '99', origQty: '0.1', status: 'NEW' }]);
  answer('get_futures_positions', [{ symbol: 'BTCUSDT', long_qty: 0.5, short_qty: 0, long_entry_price: 98_000, short_entry_price: 0 }]);
  answer('get_futures_account_balance_summary', { total_margin_balance: 250 });
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
});
afterEach(() => endGuardedReadTest());

/** Runs the refresh to its end, moving the clock over the green light and the reload's coalescing. */
async function refresh(reads?: PrivateReads): Promise<void> {
  let done = false;
  const run = runManualRefresh({ reads }).then(() => {
    done = true;
  });
  for (let i = 0; i < 100 && !done; i += 1) await vi.advanceTimersByTimeAsync(500);
  await run;
}

describe('the manual refresh', () => {
  it('reads open orders, positions and balances through the guards with REST forced, the account stream live or not', async () => {
    useAppStore.setState({ isAccountWebSocketConnected: true, isListenKeyObtained: true });
    await refresh(engineReads);
    expect(road.invoked().sort()).toEqual([
      'get_futures_account_balance_summary',
      'get_futures_account_balance_summary',
      'get_futures_orders',
      'get_futures_positions',
    ]);
    expect(forcedAtRead).toEqual({ get_futures_orders: true, get_futures_positions: true, get_futures_account_balance_summary: true });
    expect(window.__forceRestCalls).toBeUndefined();
    expect(window.__futuresAllOrders?.map((o) => o.orderId)).toEqual([1]);
    expect(window.localStorage.getItem('BTCUSDT_long_entry_price')).toBe('98000');
    expect(useAppStore.getState().futuresMarginBalance).toBe(250);
  });

  it('reads nothing without a login with the exchange', async () => {
    useAppStore.setState({ binanceEnabled: false });
    await refresh(engineReads);
    expect(road.invoked()).toEqual([]);
  });
});
