import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BASE_TIME, endAppTest, logIn, startAppTest } from '../app/testSupport';
import { useActiveAssetsStore } from '../engine';
import { useGridBotStore } from '../grid';
import { useAppStore } from '../shell/store';
import { PRECISION_HANDOFF_MS } from './assetStats';
import type { PositionSides } from './assetStats';
import { mergeLivePositions, positionsByBase, runAssetStats } from './assetStatsRunner';

describe('positionsByBase', () => {
  it.each([
    { name: 'a list', list: [{ symbol: 'BTCUSDT', long_qty: '2', long_entry_price: 100 }] },
    { name: 'activePositions', list: { activePositions: [{ symbol: 'BTC', longQty: 2, longEntryPrice: 100 }] } },
    { name: 'rowMetricsBySymbol', list: { rowMetricsBySymbol: { BTCUSDT: { longQty: 2, avgBuyPrice: 100 } } }, snapshot: true },
  ])('reads $name by base symbol', ({ list, snapshot }) => {
    expect(positionsByBase(list, snapshot).get('BTC')).toEqual({ longQty: 2, shortQty: 0, longEntry: 100, shortEntry: 0 });
  });

  it('merged into the live positions, a flat record replaces the open one of its base', () => {
    const live = new Map<string, PositionSides>();
    mergeLivePositions(live, { positions: [{ symbol: 'BTCUSDT', long_qty: 2 }] });
    mergeLivePositions(live, [{ symbol: 'BTC', long_qty: 0, short_qty: 0 }, null]);
    expect([...live]).toEqual([['BTC', { longQty: 0, shortQty: 0, longEntry: 0, shortEntry: 0 }]]);
  });

  it('skips flat and malformed records', () => {
    expect(positionsByBase([{ symbol: 'ETHUSDT', longQty: 0, shortQty: 0 }, null, { longQty: 1 }, 'x']).size).toBe(0);
    expect(positionsByBase('not a list').size).toBe(0);
  });
});

describe('runAssetStats', () => {
  beforeEach(() => {
    startAppTest();
  });
  afterEach(() => {
    delete (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
    endAppTest();
  });

  it('publishes nothing and a zero net position while logged out', () => {
    useAppStore.setState({ netPositionValue: 5 });
    expect(runAssetStats(new Map())).toBeNull();
    expect(useAppStore.getState().netPositionValue).toBe(0);
    expect(window.localStorage.getItem('vds_asset_stats')).toBeNull();
  });

  it.each([
    // [case, how the close became known]
    ['the stream reports it flat', 'live'],
    ['the last position read lists it flat', 'snapshot'],
  ])('counts a closed position as 0 when %s, in the statistics, the keys and the store', (_case, how) => {
    logIn('USR000001');
    window.localStorage.setItem('SOL_long_qty', '3');
    window.localStorage.setItem('SOL_last_price', '10');
    const live = new Map<string, PositionSides>();
    mergeLivePositions(live, [{ symbol: 'SOLUSDT', long_qty: 3, short_qty: 0 }]);
    if (how === 'live') mergeLivePositions(live, [{ symbol: 'SOLUSDT', long_qty: 0, short_qty: 0 }]);
    else {
      live.clear();
      window.localStorage.setItem('futures_positions_snapshot', JSON.stringify([{ symbol: 'SOLUSDT', long_qty: 0, short_qty: 0 }]));
    }
    (window as unknown as { __futuresAllOrders: unknown[] }).__futuresAllOrders = [{ symbol: 'SOLUSDT', side: 'SELL', price: 12, origQty: 1 }];
    const result = runAssetStats(live);
    expect(result?.stats.SOLUSDT).toMatchObject({ longQty: 0, netPnl: 0 });
    expect([window.localStorage.getItem('SOL_net_position'), window.localStorage.getItem('SOLUSDT_net_position')]).toEqual(['0', '0']);
    expect(JSON.parse(window.localStorage.getItem('vds_asset_stats') ?? '{}').SOLUSDT.netPnl).toBe(0);
    expect(useAppStore.getState().netPositionValue).toBe(0);
  });

  it('publishes the statistics, shares and totals and announces them', () => {
    logIn('USR000001');
    window.localStorage.setItem('SOL_long_qty', '3');
    window.localStorage.setItem('SOL_last_price', '10');
    // An open order brings the symbol into the set.
    (window as unknown as { __futuresAllOrders: unknown[] }).__futuresAllOrders = [{ symbol: 'SOLUSDT', side: 'SELL', price: 12, origQty: 1 }];
    const heard: unknown[] = [];
    const listener = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener('assetPercentagesUpdated', listener);
    const result = runAssetStats(new Map());
    window.removeEventListener('assetPercentagesUpdated', listener);
    expect(result?.stats.SOLUSDT).toMatchObject({ longQty: 3, netPnl: 3, price: 10, posPercentage: 100, shortCount: 1 });
    expect(result?.orders[0]).toMatchObject({ symbol: 'SOLUSDT', proximity: '0.00', currentPrice: 0 });
    expect(JSON.parse(window.localStorage.getItem('asset_percentages') ?? '{}')).toEqual({ SOLUSDT: 100 });
    expect(window.localStorage.getItem('total_position_amount_central')).toBe('30');
    expect(JSON.parse(window.localStorage.getItem('vds_asset_stats') ?? '{}').SOLUSDT.netPnl).toBe(3);
    expect((window as unknown as { __vdsAssetStats: Record<string, unknown> }).__vdsAssetStats.SOLUSDT).toBeDefined();
    expect(heard).toEqual([{ total: 30, signedTotal: 30 }]);
    expect(useAppStore.getState().netPositionValue).toBe(30);
  });

  it('counts a grid session\'s position from its stored last trade and a paused one from its manual close', () => {
    logIn('USR000001');
    const saved = useGridBotStore.getState().sessions;
    const levels = [90, 95, 100, 105].map((price) => ({ price, side: 'buy', quantity: 1 }));
    const params = { symbol: 'SOLUSDT', gridTriggerPrice: 100, quantity: 1, initialPosition: 0 };
    useGridBotStore.setState({
      sessions: [
        { id: 'session_1', status: 'active', marketType: 'futures', params, levels },
        { id: 'session_2', status: 'paused', marketType: 'futures', params, levels },
      ] as never,
    });
    window.localStorage.setItem('grid_last_trade_prices', JSON.stringify({ session_1: 92 }));
    window.localStorage.setItem('manual_close_orders_session_2', JSON.stringify({ posValue: 2 }));
    const result = runAssetStats(new Map());
    useGridBotStore.setState({ sessions: saved });
    // One level crossed below the trigger: 1 bought; the paused session still holds 2.
    expect(result?.stats.SOLUSDT).toMatchObject({ gridQty: 3, gridCount: 2, netPnl: 3 });
  });

  it('hands its symbols to the precision store at most every 30 s', () => {
    logIn('USR000001', { marketType: 'futures' });
    const asked: string[][] = [];
    const saved = useActiveAssetsStore.getState().ensureSymbolPrecisions;
    useActiveAssetsStore.setState({ ensureSymbolPrecisions: async (symbols: string[]) => void asked.push(symbols) });
    (window as unknown as { __futuresAllOrders: unknown[] }).__futuresAllOrders = [{ symbol: 'SOLUSDT', side: 'SELL', price: 12, origQty: 1 }];
    // The chart windows of the market type follow the open orders' symbols; the other market's stay out.
    useAppStore.setState({ chartWindowSymbols: { futures: ['adausdt ', 'SOLUSDT'], spot: ['DOGEUSDT'] } });
    // Far from the other cases' runs, which share the hand-off's last time.
    vi.setSystemTime(BASE_TIME + 10 * PRECISION_HANDOFF_MS);
    runAssetStats(new Map());
    runAssetStats(new Map());
    vi.setSystemTime(BASE_TIME + 11 * PRECISION_HANDOFF_MS - 1);
    runAssetStats(new Map());
    expect(asked).toEqual([['SOLUSDT', 'ADAUSDT', 'BTCUSDT', 'ETHUSDT']]);
    vi.setSystemTime(BASE_TIME + 11 * PRECISION_HANDOFF_MS);
    runAssetStats(new Map());
    useActiveAssetsStore.setState({ ensureSymbolPrecisions: saved });
    expect(asked).toHaveLength(2);
  });
});
