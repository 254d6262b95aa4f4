// Position figures from the stream and from reads: the side mapping, the net position, the
// stale keys zeroed only after a successful read, and the 5 s throttle.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock } from './clock';
import { applyStreamPosition, PositionReader, streamPosition, updateNetPosition } from './positions';

let road: OrderRoadTest;
let positions: unknown;

beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});
beforeEach(() => {
  positions = [{ symbol: 'BTCUSDT', long_qty: 0.5, short_qty: 0.2 }];
  road = startOrderRoadTest({ get_futures_positions: () => (positions instanceof Error ? Promise.reject(positions) : positions) });
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
});
afterEach(() => {
  endOrderRoadTest();
});

const stored = (key: string): string | null => window.localStorage.getItem(key);

describe('a stream position update', () => {
  it.each([
    // [amount, side, long, short]
    [2, 'LONG', 2, 0],
    [-2, 'SHORT', 0, 2],
    [-2, 'BOTH', 0, 2],
    [3, 'BOTH', 3, 0],
    [0, 'LONG', 0, 0],
  ])('of %d on %s holds long %d and short %d', (amount, side, long, short) => {
    expect(streamPosition({ symbol: 'btcusdt', positionAmount: String(amount), positionSide: side })).toMatchObject({ symbol: 'BTCUSDT', long_qty: long, short_qty: short });
  });

  it('writes the quantities, the net position with the grid position and the cache time', () => {
    window.localStorage.setItem('BTCUSDT_grid_pos', '0.1');
    applyStreamPosition({ symbol: 'BTCUSDT', positionAmount: '-2', positionSide: 'BOTH' });
    expect([stored('BTCUSDT_long_qty'), stored('BTCUSDT_short_qty'), stored('BTCUSDT_net_position')]).toEqual(['0', '2', '-1.9']);
    expect(stored('positions_cache_timestamp')).toBe(String(Date.now()));
  });
});

describe('the net position', () => {
  it.each([
    // [long, short, grid, net]
    ['0.3', '0.1', null, '0.2'],
    ['0.3', '0.1', '0.05', '0.25'],
    [null, '1', null, '-1'],
  ])('of long %s, short %s and grid %s is %s', (long, short, grid, net) => {
    if (long !== null) window.localStorage.setItem('ETH_long_qty', long);
    if (short !== null) window.localStorage.setItem('ETH_short_qty', short);
    if (grid !== null) window.localStorage.setItem('ETH_grid_pos', grid);
    updateNetPosition('ETH');
    expect(stored('ETH_net_position')).toBe(net);
  });
});

describe('a position read', () => {
  it('writes both key forms and zeroes the keys of an asset it no longer lists', async () => {
    window.localStorage.setItem('ETHUSDT_long_qty', '4');
    window.localStorage.setItem('ETH_short_qty', '1');
    const reader = new PositionReader(systemClock);
    await reader.updatePositions();
    expect([stored('BTC_long_qty'), stored('BTCUSDT_short_qty'), stored('BTC_net_position')]).toEqual(['0.5', '0.2', '0.3']);
    expect([stored('ETHUSDT_long_qty'), stored('ETH_short_qty')]).toEqual(['0', '0']);
  });

  it('that fails keeps every stored figure', async () => {
    window.localStorage.setItem('ETHUSDT_long_qty', '4');
    positions = new Error('network');
    const reader = new PositionReader(systemClock);
    expect(await reader.updatePositions()).toBeUndefined();
    expect(await reader.updatePositionForAsset('ETHUSDT')).toBeUndefined();
    expect(stored('ETHUSDT_long_qty')).toBe('4');
  });

  it('twice within 5 s reads the exchange once', async () => {
    const reader = new PositionReader(systemClock);
    await reader.updatePositions();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await reader.updatePositions()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(3_000);
    await reader.updatePositions();
    expect(road.invoked().filter((c) => c === 'get_futures_positions')).toHaveLength(2);
  });

  it('of one asset the exchange no longer lists zeroes it', async () => {
    window.localStorage.setItem('ETH_long_qty', '4');
    await new PositionReader(systemClock).updatePositionForAsset('ETHUSDT');
    expect([stored('ETH_long_qty'), stored('ETHUSDT_short_qty'), stored('ETH_net_position')]).toEqual(['0', '0', '0']);
  });
});
