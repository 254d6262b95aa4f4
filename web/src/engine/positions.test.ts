// Position figures from the stream and from reads: the side mapping, the net position, the
// stale keys zeroed only after a successful read, and the 5 s throttle.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock } from './clock';
import { applyStreamPosition, followGridPositions, GRID_POS_SETTLE_MS, PositionReader, streamPosition, updateNetPosition } from './positions';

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

describe('a stream position update as stored', () => {
  const both = (suffix: string): (string | null)[] => [stored(`BTC${suffix}`), stored(`BTCUSDT${suffix}`)];

  it.each([
    // [case, stored before (full form), update, long, short, net]
    ['a hedge LONG update keeps the short side', { short_qty: '1' }, { positionAmount: '2', positionSide: 'LONG' }, '2', '1', '1'],
    ['a hedge SHORT update keeps the long side', { long_qty: '2' }, { positionAmount: '-1', positionSide: 'SHORT' }, '2', '1', '1'],
    ['a one-way update sets both sides', { long_qty: '2', short_qty: '1' }, { positionAmount: '-3', positionSide: 'BOTH' }, '0', '3', '-3'],
    ['a one-way close zeroes both sides', { long_qty: '0.5' }, { positionAmount: '0', positionSide: 'BOTH' }, '0', '0', '0'],
  ])('%s, in both key forms', (_case, before: Record<string, string>, update, long, short, net) => {
    for (const [suffix, value] of Object.entries(before)) window.localStorage.setItem(`BTCUSDT_${suffix}`, value);
    applyStreamPosition({ symbol: 'BTCUSDT', ...update });
    expect([both('_long_qty'), both('_short_qty'), both('_net_position')]).toEqual([[long, long], [short, short], [net, net]]);
  });

  it.each([
    // [case, update entry price, snapshot entry, stored long entry]
    ["takes the update's entry price", '101', null, '101'],
    ["takes the snapshot's when the update has none", '0', 95, '95'],
  ])('of an open side %s', (_case, entryPrice, snapshotEntry, entry) => {
    if (snapshotEntry !== null) window.localStorage.setItem('futures_positions_snapshot', JSON.stringify([{ symbol: 'BTCUSDT', long_qty: 1, short_qty: 0, long_entry_price: snapshotEntry }]));
    const heard: unknown[] = [];
    const onPositions = (e: Event): void => void heard.push((e as CustomEvent).detail);
    window.addEventListener('futuresPositionsUpdated', onPositions);
    applyStreamPosition({ symbol: 'BTCUSDT', positionAmount: '2', positionSide: 'BOTH', entryPrice });
    window.removeEventListener('futuresPositionsUpdated', onPositions);
    expect(both('_long_entry_price')).toEqual([entry, entry]);
    expect(heard).toEqual([{ positions: [expect.objectContaining({ long_qty: 2, long_entry_price: Number(entry), short_entry_price: 0 })] }]);
  });

  it("zeroes a closed side's entry price in both key forms", () => {
    for (const key of ['BTC', 'BTCUSDT']) {
      window.localStorage.setItem(`${key}_long_qty`, '0.5');
      window.localStorage.setItem(`${key}_long_entry_price`, '100');
    }
    applyStreamPosition({ symbol: 'BTCUSDT', positionAmount: '0', positionSide: 'LONG', entryPrice: '0' });
    expect([both('_long_qty'), both('_long_entry_price')]).toEqual([['0', '0'], ['0', '0']]);
  });
});

describe('the grid position in the net position', () => {
  it("is the grid runtime's full-symbol key for both key forms", () => {
    window.localStorage.setItem('BTCUSDT_grid_pos', '0.1');
    applyStreamPosition({ symbol: 'BTCUSDT', positionAmount: '2', positionSide: 'BOTH' });
    expect([stored('BTC_net_position'), stored('BTCUSDT_net_position')]).toEqual(['2.1', '2.1']);
  });

  it('follows "gridPosUpdated" in both key forms, once per symbol after 250 ms', async () => {
    window.localStorage.setItem('BTC_long_qty', '1');
    window.localStorage.setItem('BTCUSDT_long_qty', '1');
    const stop = followGridPositions(systemClock);
    window.localStorage.setItem('BTCUSDT_grid_pos', '0.5');
    window.dispatchEvent(new CustomEvent('gridPosUpdated', { detail: { symbol: 'BTCUSDT', value: 0.5 } }));
    await vi.advanceTimersByTimeAsync(GRID_POS_SETTLE_MS - 1);
    expect(stored('BTC_net_position')).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    stop();
    expect([stored('BTC_net_position'), stored('BTCUSDT_net_position')]).toEqual(['1.5', '1.5']);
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

  it('announces an asset it no longer lists as a flat position and zeroes its entry prices', async () => {
    window.localStorage.setItem('ETHUSDT_long_qty', '4');
    window.localStorage.setItem('ETH_long_entry_price', '2000');
    window.localStorage.setItem('SOL_long_qty', '0');
    const heard: unknown[] = [];
    const onPositions = (e: Event): void => void heard.push((e as CustomEvent).detail);
    window.addEventListener('futuresPositionsUpdated', onPositions);
    await new PositionReader(systemClock).updatePositions();
    window.removeEventListener('futuresPositionsUpdated', onPositions);
    expect(stored('ETH_long_entry_price')).toBe('0');
    // Only ETH was open: SOL's keys held nothing to close.
    expect(heard).toEqual([
      {
        positions: [
          expect.objectContaining({ symbol: 'BTCUSDT', long_qty: 0.5 }),
          { symbol: 'ETHUSDT', long_qty: 0, short_qty: 0, long_entry_price: 0, short_entry_price: 0 },
        ],
      },
    ]);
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
