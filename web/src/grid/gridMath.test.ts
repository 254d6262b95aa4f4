import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  MAX_GRID_COUNT,
  calculateSessionNextOrders,
  calculateSessionPosition,
  calculateSessionPositionVariant,
  distinctLevelPrices,
  generateGridLevels,
  gridDisplayStatus,
  gridSessionMarketType,
  type GridLevelInputs,
  type SessionNextOrderOptions,
} from './gridMath';
import type { FrozenOrder, GridLevelSide, GridSessionParams, GridSessionSnapshot, ManualCloseRecord } from './types';

const NOW = Date.UTC(2026, 0, 5, 12);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const band = (over: Partial<GridLevelInputs> = {}): GridLevelInputs => ({
  lowerPrice: 100,
  upperPrice: 200,
  gridCount: 2,
  gridType: 'arithmetic',
  quantity: 0.5,
  side: 'neutral',
  ...over,
});

/** Two records per price, as the generator and the form build them. */
function session(prices: number[], params: Partial<GridSessionParams> = {}, status = 'active'): GridSessionSnapshot {
  return {
    id: 'session_1',
    status,
    params: { gridTriggerPrice: 100, quantity: 2, lastTradeDirection: null, ...params },
    levels: prices.flatMap((price) => [{ price }, { price }]),
  };
}

describe('generateGridLevels', () => {
  it.each([
    ['arithmetic neutral', band(), [100, 150, 200], ['buy', 'buy', 'sell', 'buy', 'sell', 'sell']],
    ['arithmetic long', band({ side: 'long' }), [100, 150, 200], ['buy', 'buy', 'sell', 'buy', 'sell', 'sell']],
    ['arithmetic short', band({ side: 'short' }), [100, 150, 200], ['buy', 'buy', 'buy', 'sell', 'sell', 'sell']],
    [
      'four steps long',
      band({ gridCount: 4, side: 'long' }),
      [100, 125, 150, 175, 200],
      ['buy', 'buy', 'sell', 'buy', 'buy', 'sell', 'sell', 'buy', 'sell', 'sell'],
    ],
    [
      'four steps short',
      band({ gridCount: 4, side: 'short' }),
      [100, 125, 150, 175, 200],
      ['buy', 'buy', 'buy', 'sell', 'sell', 'buy', 'buy', 'sell', 'sell', 'sell'],
    ],
    ['geometric', band({ gridType: 'geometric', upperPrice: 400 }), [100, 200, 400], null],
    ['geometric, three steps', band({ gridType: 'geometric', upperPrice: 800, gridCount: 3 }), [100, 200, 400, 800], null],
    ['an unknown type is geometric', band({ gridType: 'x' as 'geometric', upperPrice: 400 }), [100, 200, 400], null],
    ['arithmetic to 8 decimals', band({ lowerPrice: 0.1, upperPrice: 0.4, gridCount: 3 }), [0.1, 0.2, 0.3, 0.4], null],
    [
      'geometric rounded to 8 decimals',
      band({ gridType: 'geometric', lowerPrice: 1, upperPrice: 2, gridCount: 3 }),
      [1, 1.25992105, 1.58740105, 2],
      null,
    ],
  ])('%s', (_name, inputs, prices, sides) => {
    const levels = generateGridLevels(inputs);
    expect(levels.map((l) => l.price)).toEqual(prices.flatMap((p) => [p, p]));
    expect(levels.map((l) => l.level)).toEqual(prices.flatMap((_p, i) => [i + 1, i + 1]));
    if (sides) expect(levels.map((l) => l.side)).toEqual(sides);
    // Whatever the side, both records at each end are forced: buy at the bottom, sell at the top.
    expect(levels.slice(0, 2).map((l) => l.side)).toEqual(['buy', 'buy']);
    expect(levels.slice(-2).map((l) => l.side)).toEqual(['sell', 'sell']);
  });

  it('gives fresh, untriggered records priced at quantity × price with distinct ids', () => {
    const levels = generateGridLevels(band({ gridCount: 3, quantity: 0.3 }));
    expect(levels).toHaveLength(8);
    for (const level of levels) {
      // Ids are minted before the ends are forced, so an end record may keep its first side in its id.
      expect(level.id).toMatch(new RegExp(`^(buy|sell)_${level.level}_${NOW}_0\\.\\d+$`));
      expect(level).toMatchObject({ quantity: 0.3, triggered: false, totalValue: 0.3 * level.price });
      expect(level).not.toHaveProperty('triggeredAt');
    }
    expect(new Set(levels.map((l) => l.id)).size).toBe(8);
  });

  it('accepts grid counts from 1 to the maximum', () => {
    expect(generateGridLevels(band({ gridCount: 1 })).map((l) => [l.price, l.side])).toEqual([
      [100, 'buy'],
      [100, 'buy'],
      [200, 'sell'],
      [200, 'sell'],
    ]);
    const widest = generateGridLevels(band({ gridCount: MAX_GRID_COUNT, gridType: 'geometric' }));
    expect(widest).toHaveLength(2 * (MAX_GRID_COUNT + 1));
    expect(widest[widest.length - 1].price).toBe(200);
    expect(widest.every((l, i) => i === 0 || l.price >= widest[i - 1].price)).toBe(true);
  });

  it.each([
    ['grid count 0', band({ gridCount: 0 })],
    ['a negative grid count', band({ gridCount: -1 })],
    ['a fractional grid count', band({ gridCount: 2.5 })],
    ['grid count NaN', band({ gridCount: Number.NaN })],
    ['a grid count above the maximum', band({ gridCount: MAX_GRID_COUNT + 1 })],
    ['an empty band', band({ upperPrice: 100 })],
    ['a reversed band', band({ lowerPrice: 200, upperPrice: 100 })],
    ['a lower price of 0, arithmetic', band({ lowerPrice: 0 })],
    ['a lower price of 0, geometric', band({ lowerPrice: 0, gridType: 'geometric' })],
    ['a negative lower price, geometric', band({ lowerPrice: -100, gridType: 'geometric' })],
    ['a lower price that is not a number', band({ lowerPrice: Number.NaN })],
    ['an infinite upper price', band({ upperPrice: Number.POSITIVE_INFINITY })],
    ['a quantity that is not a number', band({ quantity: Number.NaN })],
    ['a negative quantity', band({ quantity: -1 })],
  ])('gives no levels for %s', (_name, inputs) => {
    expect(generateGridLevels(inputs)).toEqual([]);
  });
});

describe('calculateSessionPosition', () => {
  const prices = [90, 95, 100, 105, 110];

  it.each([
    // last trade, map direction, own direction, initial position, expected
    [110, undefined, null, 0, -4],
    [105, undefined, null, 0, -2],
    [112, undefined, null, 0, -4],
    [95, undefined, null, 0, 2],
    [90, undefined, null, 0, 4],
    [80, undefined, null, 0, 4],
    [100, undefined, null, 0, 0],
    [100, 'sell', null, 3, 3],
    [110, 'sell', null, 0, -2],
    [110, 'sell', 'sell', 0, -4],
    [110, null, 'buy', 0, -4],
    [95, 'buy', 'sell', 0, 0],
    [90, 'buy', null, 0, 2],
    // Between the trigger and the next level nothing was traded; a trade back cannot make it negative.
    [102, 'sell', null, 0, 0],
    [98, 'buy', null, 0, 0],
    [110, undefined, null, 3, -1],
    [95, undefined, null, -1.5, 0.5],
  ] as const)('last trade %d, directions %s / %s, initial %d: %d', (last, mapDirection, own, initial, expected) => {
    const s = session(prices, { lastTradePrice: last, lastTradeDirection: own, initialPosition: initial });
    const lastTradeDirections: Record<string, GridLevelSide | null> =
      mapDirection === undefined ? {} : { session_1: mapDirection };
    expect(calculateSessionPosition(s, { lastTradeDirections })).toBe(expected);
  });

  it.each([
    // override, own last trade, map price, expected (initial position 1)
    [95, 110, 105, 3],
    [undefined, 110, 95, -3],
    [undefined, 0, 95, 3],
    [undefined, undefined, 110, -3],
    [undefined, 0, undefined, 1],
    [0, 110, 105, 1],
    [Number.NaN, 110, 95, -3],
  ])('takes the last trade from override %s, the session %s, then the map %s', (override, own, mapped, expected) => {
    const s = session(prices, { lastTradePrice: own, initialPosition: 1 });
    const lastTradePrices: Record<string, number> = mapped === undefined ? {} : { session_1: mapped };
    expect(calculateSessionPosition(s, { lastTradePrices, siPriceOverride: override })).toBe(expected);
  });

  it.each(['pending', 'Pending', 'stopped', 'Closed', 'unknown', undefined])(
    'counts nothing for status %s, however far the price moved',
    (status) => {
      const s = { ...session(prices, { lastTradePrice: 110, initialPosition: 5 }), status };
      const manualCloseOrders = { session_1: { posValue: 3, side: 'sell' as const, entries: [] } };
      expect(calculateSessionPosition(s, { manualCloseOrders })).toBe(0);
    },
  );

  it('counts a working session under its stored or its shown status', () => {
    expect(calculateSessionPosition(session(prices, { lastTradePrice: 110 }, 'active'))).toBe(-4);
    expect(calculateSessionPosition(session(prices, { lastTradePrice: 110 }, 'Working'))).toBe(-4);
  });

  const closed: ManualCloseRecord = { posValue: 0, side: 'buy', entries: [] };
  it.each<[string, Record<string, ManualCloseRecord | null>, number | undefined, number]>([
    ['the map record', { session_1: { ...closed, posValue: -3 } }, 7, -3],
    ['its own record without a map record', {}, 7, 7],
    ['its own record when the map record is cleared', { session_1: null }, 7, 7],
    ['its own record when the map value is not a number', { session_1: { ...closed, posValue: Number.NaN } }, 7, 7],
    ['0 without any record', {}, undefined, 0],
  ])('a cancelled session holds %s', (_name, manualCloseOrders, own, expected) => {
    const params = { lastTradePrice: 110, ...(own === undefined ? {} : { manualCloseOrders: { ...closed, posValue: own } }) };
    for (const status of ['paused', 'Cancelled']) {
      expect(calculateSessionPosition(session(prices, params, status), { manualCloseOrders })).toBe(expected);
    }
  });

  it.each([
    ['no levels', session([], { lastTradePrice: 110 })],
    ['only unreadable level prices', session([Number.NaN, -5], { lastTradePrice: 110 })],
    ['no trigger', session(prices, { lastTradePrice: 110, gridTriggerPrice: undefined })],
    ['a trigger of 0', session(prices, { lastTradePrice: 110, gridTriggerPrice: 0, initialPosition: 2 })],
    ['a quantity of 0', session(prices, { lastTradePrice: 110, quantity: 0 })],
    ['a quantity that is not a number', session(prices, { lastTradePrice: 110, quantity: 'abc' as unknown as number })],
  ])('counts nothing with %s', (_name, s) => {
    expect(calculateSessionPosition(s)).toBe(0);
  });

  it('reads a quantity stored as text', () => {
    const s = session(prices, { lastTradePrice: 110, quantity: '2' as unknown as number });
    expect(calculateSessionPosition(s)).toBe(-4);
  });

  it('logs and counts nothing when the record cannot be read', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(calculateSessionPosition(null as unknown as GridSessionSnapshot)).toBe(0);
    expect(error).toHaveBeenCalledWith('Error calculating session position:', expect.any(TypeError));
  });
});

describe('calculateSessionPositionVariant', () => {
  const prices = [90, 95, 100, 105, 110];

  it.each([
    // status, last trade, direction, expected (initial position 1)
    ['pending', 110, null, -3],
    ['paused', 95, null, 3],
    ['active', 110, 'sell', -1],
    ['active', 0, null, 0],
    ['active', Number.NaN, null, 0],
    ['active', 100, 'buy', 1],
  ] as const)('a %s session at %d with direction %s: %d', (status, last, direction, expected) => {
    // The session's own last trade is ignored: the caller chose the price.
    const s = session(prices, { lastTradePrice: 90, initialPosition: 1 }, status);
    expect(calculateSessionPositionVariant(s, last, direction)).toBe(expected);
  });
});

describe('calculateSessionNextOrders', () => {
  const prices = [90, 95, 100, 105, 110];
  const inBand = (params: Partial<GridSessionParams>, options: SessionNextOrderOptions = {}) =>
    calculateSessionNextOrders(session(prices, { lowerPrice: 90, upperPrice: 110, ...params }), {
      currentPrice: 101,
      ...options,
    });

  it.each([
    ['the trigger without a last trade', {}, {}, [95, 105]],
    ['its own last trade', { lastTradePrice: 105 }, {}, [100, 110]],
    ['a last trade between levels', { lastTradePrice: 102 }, {}, [100, 105]],
    ['a last trade at the top level', { lastTradePrice: 110 }, {}, [105, null]],
    ['a last trade at the bottom level', { lastTradePrice: 90 }, { currentPrice: 90 }, [null, 95]],
    ['the map price when its own is 0', { lastTradePrice: 0 }, { lastTradePrices: { session_1: 105 } }, [100, 110]],
    ['the override', { lastTradePrice: 105 }, { siPriceOverride: 95, lastTradePrices: { session_1: 110 } }, [90, 100]],
    ['the middle of the band without trigger', { gridTriggerPrice: 0, upperPrice: 120 }, {}, [100, 110]],
    ['a live price at the top end', {}, { currentPrice: 110 }, [95, 105]],
  ] as const)('inside the band goes from %s', (_name, params, options, [buy, sell]) => {
    expect(inBand(params, options)).toEqual({ buyPrice: buy, sellPrice: sell });
  });

  it.each([
    ['above the band', 111, prices, { buyPrice: 105, sellPrice: null }],
    ['below the band', 89, prices, { buyPrice: null, sellPrice: 95 }],
    ['above a band of one price', 111, [100], { buyPrice: null, sellPrice: null }],
    ['below a band of one price', 89, [100], { buyPrice: null, sellPrice: null }],
    ['without a live price', 0, prices, { buyPrice: null, sellPrice: null }],
    ['with an unreadable live price', Number.NaN, prices, { buyPrice: null, sellPrice: null }],
  ])('%s', (_name, currentPrice, levelPrices, expected) => {
    const s = session(levelPrices, { lowerPrice: 90, upperPrice: 110, lastTradePrice: 100 });
    expect(calculateSessionNextOrders(s, { currentPrice })).toEqual(expected);
  });

  it('returns stored next prices unchanged, 0 included, before any frozen record', () => {
    const frozenOrders = { session_1: { active: true, type: 'top' as const, buyPrice: 105, sellPrice: null } };
    expect(inBand({ nextBuyPrice: 0, nextSellPrice: 105 }, { frozenOrders, currentPrice: 200 })).toEqual({
      buyPrice: 0,
      sellPrice: 105,
    });
    // One stored price alone is not a stored pair.
    expect(inBand({ nextBuyPrice: 90 })).toEqual({ buyPrice: 95, sellPrice: 105 });
  });

  it.each([
    ['its prices', { active: true, type: 'top', buyPrice: 105, sellPrice: null }, { buyPrice: 105, sellPrice: null }],
    ['null for missing prices', { active: true, type: 'bottom' }, { buyPrice: null, sellPrice: null }],
    ['nothing once released', { active: false, type: null, buyPrice: 105, sellPrice: 110 }, { buyPrice: 95, sellPrice: 105 }],
  ])('a frozen record gives %s', (_name, record, expected) => {
    expect(inBand({}, { frozenOrders: { session_1: record as FrozenOrder } })).toEqual(expected);
  });

  it('offers nothing without levels, and logs a record it cannot read', () => {
    expect(calculateSessionNextOrders(session([], { lowerPrice: 90, upperPrice: 110 }), { currentPrice: 100 })).toEqual({
      buyPrice: null,
      sellPrice: null,
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(calculateSessionNextOrders(null as unknown as GridSessionSnapshot, { currentPrice: 100 })).toEqual({
      buyPrice: null,
      sellPrice: null,
    });
    expect(error).toHaveBeenCalledWith('Error calculating session next orders:', expect.any(TypeError));
  });
});

describe('session helpers', () => {
  it('lists each readable level price once, lowest first', () => {
    const levels = [{ price: 105 }, { price: 95 }, { price: 105 }, { price: Number.NaN }, { price: 0 }];
    expect(distinctLevelPrices(levels)).toEqual([95, 105]);
    expect(distinctLevelPrices(undefined)).toEqual([]);
  });

  it.each([
    ['active', 'Working'],
    ['paused', 'Cancelled'],
    ['stopped', 'Cancelled'],
    ['pending', 'Pending'],
    ['Working', 'Pending'],
    [undefined, 'Pending'],
  ])('shows status %s as %s', (status, shown) => {
    expect(gridDisplayStatus(status)).toBe(shown);
  });

  it.each([
    [{ marketType: 'spot', params: { marginMode: 'cross' } }, 'spot'],
    [{ marketType: 'futures', params: {} }, 'futures'],
    [{ params: { marginMode: 'isolated' } }, 'futures'],
    [{ params: {} }, 'spot'],
    [{ marketType: 'other', params: null }, 'spot'],
  ])('places %j on %s', (record, market) => {
    expect(gridSessionMarketType(record)).toBe(market);
  });
});
