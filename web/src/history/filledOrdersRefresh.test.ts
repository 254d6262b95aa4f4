import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { orderUpdateTimer, useActiveAssetsStore } from '../engine';
import { useAppStore } from '../shell/store';
import { FakeShell } from '../shell/testing/fakeShell';
import { historicalSymbols, MAX_ORDERS_PER_ASSET, refreshFilledOrders } from './filledOrdersRefresh';

let shell: FakeShell;
let answer: Record<string, { orders: unknown[]; stats: unknown }>;
const bulkCalls = () => shell.commands.filter((c) => c.cmd === 'get_filled_orders_and_stats_bulk');
const orders = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ orderId: from + i + 1, time: 1_700_000_000_000 + i, side: 'BUY' }));
const stored = () => JSON.parse(localStorage.getItem('tooltip_cached_data_futures') ?? 'null');

beforeEach(() => {
  localStorage.clear();
  window.__lastRefreshFilledOrdersTime = 0;
  delete window.__refreshFilledOrdersComponent;
  useAppStore.setState({ loggedInUser: { userCode: 'u1' } as never, marketType: 'futures', isBanned: false, accountWebSocketBanUntil: null });
  useActiveAssetsStore.setState({ checkedSymbols: { futures: ['ETHUSDT'], spot: [] } });
  answer = { BTCUSDT: { orders: orders(450), stats: {} }, ETHUSDT: { orders: [], stats: {} } };
  shell = new FakeShell().install();
  shell.onCommand('get_filled_orders_and_stats_bulk', () => answer);
  vi.spyOn(orderUpdateTimer, 'startOrderUpdateTimer').mockResolvedValue(undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('the page-wide filled-orders refresh', () => {
  it('writes each asset its first 300 orders, the union, both copies, then restarts Timer 2; a second call within 20 s waits', async () => {
    localStorage.setItem('tooltip_cached_data_futures', JSON.stringify({ assetGroups: { SOLUSDT: orders(2, 1000) }, filledOrders: [], keep: 'me' }));
    await refreshFilledOrders(['btcusdt']);
    expect(bulkCalls()).toHaveLength(1);
    expect(bulkCalls()[0].args).toMatchObject({ userCode: 'u1', symbols: ['BTCUSDT'], limit: 500, marketType: 'futures' });
    const data = stored();
    expect(data.assetGroups.BTCUSDT).toHaveLength(MAX_ORDERS_PER_ASSET);
    expect(data.assetGroups.SOLUSDT).toHaveLength(2);
    expect(data.filledOrders).toHaveLength(302);
    expect(data.keep).toBe('me');
    expect(localStorage.getItem('tooltip_cached_data')).toBe(localStorage.getItem('tooltip_cached_data_futures'));
    expect(orderUpdateTimer.startOrderUpdateTimer).toHaveBeenCalledTimes(1);

    await refreshFilledOrders();
    expect(bulkCalls()).toHaveLength(1);
    await refreshFilledOrders(['ETHUSDT']);
    expect(bulkCalls()).toHaveLength(2);
  });

  it('without symbols asks for the grid, the checked and, unless told not to, the historical symbols', async () => {
    localStorage.setItem('ABC_long_qty', '0.000001');
    localStorage.setItem('XYZ_net_position', '-0.5');
    localStorage.setItem('tradeHistory:snapshot:u1:spot', JSON.stringify({ rowMetricsBySymbol: { DOGEUSDT: {} } }));
    await refreshFilledOrders();
    expect((bulkCalls()[0].args.symbols as string[]).sort()).toEqual(['DOGEUSDT', 'ETHUSDT', 'XYZ']);
    window.__lastRefreshFilledOrdersTime = 0;
    await refreshFilledOrders(null, true);
    expect(bulkCalls()[1].args.symbols).toEqual(['ETHUSDT']);
  });

  it("hands the request to the orders panel's refresh when it has one: no bulk read, no Timer 2 restart", async () => {
    const panel = vi.fn(async () => undefined);
    window.__refreshFilledOrdersComponent = panel;
    await refreshFilledOrders(['BTCUSDT']);
    expect(panel).toHaveBeenCalledWith(['BTCUSDT']);
    expect(bulkCalls()).toHaveLength(0);
    expect(orderUpdateTimer.startOrderUpdateTimer).not.toHaveBeenCalled();
  });

  it('during a ban nothing is read and nothing is written', async () => {
    useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 60_000 });
    await refreshFilledOrders(['BTCUSDT']);
    expect(bulkCalls()).toHaveLength(0);
    expect(stored()).toBeNull();
    expect(orderUpdateTimer.startOrderUpdateTimer).not.toHaveBeenCalled();
  });
});

describe('historical symbols', () => {
  it.each([
    ['ABC_long_qty', '0.000001', []],
    ['ABC_long_qty', '0.5', ['ABC']],
    ['AB_net_position', '3', []],
    [' sol_net_position', '-2', ['SOL']],
    ['ABC_long_qty', 'x', []],
  ])('%s = %s gives %o', (key, value, expected) => {
    localStorage.clear();
    localStorage.setItem(key, value);
    expect(historicalSymbols('u1')).toEqual(expected);
  });
});
