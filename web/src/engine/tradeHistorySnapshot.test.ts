import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { systemClock } from './clock';
import { aggregateTrades, readSnapshotRows, refreshTradeHistorySnapshotFromTimer, snapshotKey } from './tradeHistorySnapshot';

let road: OrderRoadTest;
const trade = (id: number, side: string, qty: number, price: number, time = id * 1000) => ({ id, side, qty, price, time });

beforeEach(() => {
  road = startOrderRoadTest();
  useAppStore.setState({ autoReconnectEnabled: true, isStartupProcessActive: false });
  window.localStorage.setItem('tradeHistory:symbols:U1:futures', JSON.stringify(['BTCUSDT', 'ETHUSDT']));
  road.shell.onCommand('get_asset_precision', () => [0.1, 0.001]);
});
afterEach(() => endOrderRoadTest());

describe('aggregateTrades', () => {
  it('buys of 1 at 100 and 1 at 110 and a sell of 1 at 120: averages 105 and 120, profit 15', () => {
    const row = aggregateTrades({}, [trade(1, 'BUY', 1, 100), trade(2, 'BUY', 1, 110), trade(3, 'SELL', 1, 120)], true);
    expect(row).toMatchObject({ avgBuyPrice: 105, avgSellPrice: 120, totalPnl: 15, nextFromId: 4, firstTradeTime: 1000, lastTime: 3000 });
  });

  it('only buys leave the sell side and the profit empty', () => {
    expect(aggregateTrades({}, [trade(5, 'BUY', 2, 10)], true)).toMatchObject({ avgSellPrice: null, sellAmount: null, totalPnl: null });
  });
});

describe('refreshTradeHistorySnapshotFromTimer', () => {
  it('fetches a stored row from its next id and adds to its totals; a row without one is fetched whole', async () => {
    window.localStorage.setItem(
      snapshotKey('U1', 'futures'),
      JSON.stringify({ cacheVersion: 3, rowMetricsBySymbol: { btcusdt: { nextFromId: 1001, buyQtyTotal: 1, buyAmount: 100, precision: { tickSize: 0.1 } } } }),
    );
    road.shell.onCommand('get_user_trades_all_from_id', (args) =>
      args.symbol === 'BTCUSDT' ? [trade(1001, 'BUY', 1, 110)] : [trade(7, 'SELL', 2, 50)],
    );
    const pending = new Set(['BTCUSDT', 'ETHUSDT']);
    const run = refreshTradeHistorySnapshotFromTimer(pending, systemClock);
    await vi.advanceTimersByTimeAsync(5_000);
    await run;
    const calls = road.shell.commands.filter((c) => c.cmd === 'get_user_trades_all_from_id').map((c) => c.args);
    expect(calls).toEqual([
      { userCode: 'U1', marketType: 'futures', symbol: 'BTCUSDT', startFromId: 1001 },
      { userCode: 'U1', marketType: 'futures', symbol: 'ETHUSDT', deep: true },
    ]);
    const rows = readSnapshotRows('U1', 'futures');
    expect(rows.BTCUSDT).toMatchObject({ nextFromId: 1002, buyQtyTotal: 2, avgBuyPrice: 105, precision: { tickSize: 0.1 } });
    expect(rows.ETHUSDT).toMatchObject({ nextFromId: 8, sellQtyTotal: 2, avgSellPrice: 50, precision: { tickSize: 0.1, stepSize: 0.001 } });
    expect(pending.size).toBe(0);
    expect(window.localStorage.getItem('timer1_last_cycle_completed')).not.toBeNull();
  });

  it('keeps the rows another writer stores while it fetches, and goes on from them', async () => {
    const store = (rows: Record<string, unknown>) =>
      window.localStorage.setItem(snapshotKey('U1', 'futures'), JSON.stringify({ cacheVersion: 3, rowMetricsBySymbol: rows }));
    store({ BTCUSDT: { nextFromId: 5, buyQtyTotal: 1, buyAmount: 100 } });
    road.shell.onCommand('get_user_trades_all_from_id', (args) => {
      if (args.symbol === 'ETHUSDT') return [trade(40, 'SELL', 1, 50)];
      // The control panel's refresh stores both rows while the timer's first fetch is out.
      store({ BTCUSDT: { nextFromId: 6, buyQtyTotal: 3, buyAmount: 320 }, ETHUSDT: { nextFromId: 40, sellQtyTotal: 4, sellAmount: 200 } });
      return [trade(5, 'BUY', 2, 110)];
    });
    const run = refreshTradeHistorySnapshotFromTimer(new Set(['ETHUSDT', 'BTCUSDT']), systemClock);
    await vi.advanceTimersByTimeAsync(5_000);
    await run;
    const calls = road.shell.commands.filter((c) => c.cmd === 'get_user_trades_all_from_id').map((c) => c.args);
    expect(calls.map((c) => [c.symbol, c.startFromId])).toEqual([['BTCUSDT', 5], ['ETHUSDT', 40]]);
    const rows = readSnapshotRows('U1', 'futures');
    expect(rows.BTCUSDT).toMatchObject({ nextFromId: 6, buyQtyTotal: 3, buyAmount: 320 });
    expect(rows.ETHUSDT).toMatchObject({ nextFromId: 41, sellQtyTotal: 5, sellAmount: 250 });
  });

  it('a snapshot of another version counts as empty: the symbol is fetched whole', async () => {
    window.localStorage.setItem(snapshotKey('U1', 'futures'), JSON.stringify({ cacheVersion: 2, rowMetricsBySymbol: { BTCUSDT: { nextFromId: 50 } } }));
    road.shell.onCommand('get_user_trades_all_from_id', () => []);
    await refreshTradeHistorySnapshotFromTimer(new Set(['BTCUSDT']), systemClock);
    expect(road.shell.commands.find((c) => c.cmd === 'get_user_trades_all_from_id')?.args).toMatchObject({ deep: true });
  });

  it('with no fills since the last refresh nothing is fetched and the stamps are written', async () => {
    await refreshTradeHistorySnapshotFromTimer(new Set(), systemClock);
    expect(road.invoked()).toEqual([]);
    expect(window.localStorage.getItem('filled_stats_last_updated')).toBe(String(Date.now()));
  });

  it('a full fetch waits 30 s after an order post; an incremental one does not', async () => {
    window.__lastOrderPostCompletedAt = Date.now() - 10_000;
    road.shell.onCommand('get_user_trades_all_from_id', () => []);
    await refreshTradeHistorySnapshotFromTimer(new Set(['BTCUSDT']), systemClock);
    expect(road.invoked()).not.toContain('get_user_trades_all_from_id');
  });

  it('a crash keeps the pending symbols and the stamps for the next run', async () => {
    road.shell.onCommand('get_user_trades_all_from_id', () => {
      throw new Error('exchange down');
    });
    const pending = new Set(['BTCUSDT']);
    await refreshTradeHistorySnapshotFromTimer(pending, systemClock);
    expect([...pending]).toEqual(['BTCUSDT']);
    expect(window.localStorage.getItem('timer1_last_cycle_completed')).toBeNull();
  });
});
