import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { endAppTest, logIn, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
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
});
