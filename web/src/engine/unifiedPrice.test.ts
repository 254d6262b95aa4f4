import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { sidewaysDetector } from './sidewaysDetector';
import { saveRealizedTradePrice } from './strictPriceRule';
import { calculateUnifiedOrderPrice, calculateUnifiedOrderQty, getLastExecutedPrices, PRICE_LOG_KEY } from './unifiedPrice';

let road: OrderRoadTest;

function set(key: string, value: unknown): void {
  window.localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
}

function lastRecord(): Record<string, unknown> {
  const list = JSON.parse(window.localStorage.getItem(PRICE_LOG_KEY) ?? '[]') as Record<string, unknown>[];
  return list[list.length - 1];
}

beforeEach(() => {
  road = startOrderRoadTest();
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, 0.001);
});
afterEach(() => endOrderRoadTest());

describe('calculateUnifiedOrderPrice', () => {
  it.each([
    // [case, set-up, side, reference, expected]
    ['no history: buy at the 99 % limit', () => undefined, 'ALIŞ', 100, 99],
    ['no history: sell at the 101 % limit', () => undefined, 'SATIŞ', 100, 101],
    ['English side words are the same', () => undefined, 'BUY', 100, 99],
    ['freshness at the start value: buy eased a full 1 % below the target', () => set('tradeFreshnessMap', { BTCUSDT: 5 }), 'ALIŞ', 100, 98.01],
    ['freshness at the start value: sell eased a full 1 % above the target', () => set('tradeFreshnessMap', { BTCUSDT: 5 }), 'SATIŞ', 100, 102.01],
    ['freshness 1 does not ease', () => set('tradeFreshnessMap', { BTCUSDT: 1 }), 'ALIŞ', 100, 99],
    ['freshness half way (3 of 5) eases half', () => set('tradeFreshnessMap', { BTCUSDT: 3 }), 'ALIŞ', 100, 98.51],
    ['a 24-hour change of exactly 20 % does not brake', () => set('BTCUSDT_price_change_24h', '20'), 'ALIŞ', 100, 99],
    // The realised price far above the market: the target would buy at 198, taker prevention keeps it 0.2 % below.
    ['taker prevention of a buy', () => saveRealizedTradePrice('BTC', 'BUY', 200, 1), 'ALIŞ', 100, 99.8],
    ['taker prevention of a sell', () => saveRealizedTradePrice('BTC', 'SELL', 50, 1), 'SATIŞ', 100, 100.2],
    [
      'taker prevention uses the freshness spread',
      () => {
        saveRealizedTradePrice('BTC', 'BUY', 200, 1);
        set('tradeFreshnessMap', { BTCUSDT: 1 });
      },
      'ALIŞ',
      100,
      99.9,
    ],
  ])('%s', async (_name, setUp, side, reference, expected) => {
    setUp();
    expect(await calculateUnifiedOrderPrice('BTCUSDT', side, reference)).toBe(expected);
  });

  it.each([20.5, -20.5])('the emergency brake at a 24-hour change of %d gives no price and one record', async (change) => {
    set('BTCUSDT_price_change_24h', String(change));
    expect(await calculateUnifiedOrderPrice('BTCUSDT', 'ALIŞ', 100)).toBeNull();
    const list = JSON.parse(window.localStorage.getItem(PRICE_LOG_KEY) ?? '[]') as unknown[];
    expect(list).toHaveLength(1);
    expect(lastRecord()).toMatchObject({ emergencyBrakeActive: true, emergencyReason: `Aşırı volatilite: ${change.toFixed(1)}%` });
  });

  it.each([0, -5, Number.NaN])('a reference price of %d gives no price', async (reference) => {
    expect(await calculateUnifiedOrderPrice('BTCUSDT', 'ALIŞ', reference)).toBeNull();
    expect(lastRecord().emergencyReason).toMatch(/^Hesaplama hatası: /);
  });

  it('blends the averages and the recent fills into the hybrid value and the initial price', async () => {
    set('tradeHistory:snapshot:U1:futures', { rowMetricsBySymbol: { BTCUSDT: { avgBuyPrice: '$98.00' } } });
    set('tooltip_cached_data_futures', {
      assetGroups: {
        BTCUSDT: [
          { side: 'BUY', price: 96, time: 5 },
          { side: 'SELL', price: 120, time: 4 },
          { side: 'BUY', price: 98, time: 3 },
        ],
      },
    });
    await calculateUnifiedOrderPrice('BTCUSDT', 'ALIŞ', 100);
    const entry = lastRecord();
    // a = 98, r = mean(96, 98) = 97, w = 0.02: H = 98 × 0.02 + 97 × 0.98.
    expect(entry.hybridAvgValue).toBeCloseTo(97.02, 10);
    // d = |100 − 97.02| × 30 % = 0.894; a buy goes below.
    expect(entry.initialPrice).toBeCloseTo(99.106, 10);
    expect(entry.avgBuyPrice).toBe(98);
    expect(entry.lastBuyPrice).toBe(97);
  });

  it('clamps averages far from the market to 5 % around it', async () => {
    set('tooltip_cached_data_futures', { avgPrices: { BTCUSDT: { buy: 50 } }, assetGroups: { BTCUSDT: [{ side: 'BUY', price: 10 }] } });
    await calculateUnifiedOrderPrice('BTCUSDT', 'ALIŞ', 100);
    // a = clamp(50, 100) = 95, r = clamp(10, 95) = 90.25.
    expect(lastRecord().hybridAvgValue).toBeCloseTo(95 * 0.02 + 90.25 * 0.98, 10);
  });

  it.each([
    // [case, btc RSI, eth RSI, stored weight, side, capped weight]
    ['bear market lowers a buy weight', '30', '30', null, 'ALIŞ', 1.2],
    ['bear market leaves a sell weight', '30', '30', null, 'SATIŞ', 4],
    ['bull market lowers a sell weight', '70', '70', null, 'SATIŞ', 1.2],
    ['the mix is 0.65 : 0.35 (34.75 is bearish)', '30', '43.57', null, 'ALIŞ', 1.2],
    ['a weight out of 0..10 is ignored', '50', '50', '12', 'ALIŞ', 4],
    ['the weight never drops below 1', '30', '30', '2', 'ALIŞ', 1],
  ])('RSI weighting: %s', async (_name, btc, eth, weight, side, capped) => {
    set('btc_rsi_value', btc);
    set('eth_rsi_value', eth);
    if (weight !== null) set('assetPositionWeightScale', weight);
    await calculateUnifiedOrderPrice('BTCUSDT', side, 100);
    expect(lastRecord().cappedWeight).toBeCloseTo(capped, 10);
  });

  it('a price too small for the 4-decimal target keeps the safety price', async () => {
    useActiveAssetsStore.getState().setSymbolPrecision('PEPEUSDT', 1e-8, 1);
    // P × (1 − 0.003 × 4): the safety margin with the default settings.
    expect(await calculateUnifiedOrderPrice('PEPEUSDT', 'ALIŞ', 0.00001)).toBe(0.00000988);
    expect(lastRecord().lastExecutedSafetyApplied).toBe(false);
  });

  it.each([
    // [case, tick, realised buy, reference, expected]
    ['tick 5: the target lands on the tick', 5, null, 1000, 990],
    ['tick 5: the nearest tick would be the market price, so the tick below', 5, 2000, 1000, 995],
    ['tick 0.0001 keeps four places', 0.0001, null, 1.23456, 1.2222],
  ])('tick rounding: %s', async (_name, tick, realized, reference, expected) => {
    useActiveAssetsStore.getState().setSymbolPrecision('ETHUSDT', tick, 0.001);
    if (realized !== null) saveRealizedTradePrice('ETH', 'BUY', realized, 1);
    expect(await calculateUnifiedOrderPrice('ETHUSDT', 'ALIŞ', reference)).toBe(expected);
  });

  it('asks the native side for an unknown tick and rounds at 2 places when it fails', async () => {
    road.shell.onCommand('get_asset_precision', () => {
      throw new Error('no such symbol');
    });
    expect(await calculateUnifiedOrderPrice('SOLUSDT', 'ALIŞ', 33.3333)).toBe(33);
    road.shell.onCommand('get_asset_precision', () => [0.001, 0.1]);
    expect(await calculateUnifiedOrderPrice('SOLUSDT', 'ALIŞ', 33.3333)).toBe(33);
    expect(await calculateUnifiedOrderPrice('SOLUSDT', 'ALIŞ', 33.4444)).toBe(33.11);
  });

  it('clamps a close-tracked symbol to the strict limit on the tick', async () => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
    // Last trade 1.2345: the buy limit is 1.222155, on the 0.01 grid 1.22.
    saveRealizedTradePrice('BTC', 'BUY', 1.2345, 1);
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, 1);
    expect(await calculateUnifiedOrderPrice('BTCUSDT', 'ALIŞ', 1.2345)).toBe(1.22);
    expect(await calculateUnifiedOrderPrice('BTCUSDT', 'SATIŞ', 1.2345)).toBe(1.25);
  });

  it('fills the calculation record and keeps the newest 100', async () => {
    set(PRICE_LOG_KEY, Array.from({ length: 100 }, (_, i) => ({ n: i })));
    await calculateUnifiedOrderPrice('BTCUSDT', 'SATIŞ', 100);
    const list = JSON.parse(window.localStorage.getItem(PRICE_LOG_KEY) ?? '[]') as Record<string, unknown>[];
    expect(list).toHaveLength(100);
    expect(list[0]).toEqual({ n: 1 });
    expect(lastRecord()).toMatchObject({
      symbol: 'BTCUSDT',
      direction: 'SATIŞ',
      referencePrice: 100,
      emergencyBrakeActive: false,
      finalSpread: 0.002,
      takerPreventionApplied: false,
      lastExecutedSafetyApplied: true,
      lastExecutedSafetyLimit: 101,
      finalPrice: 101,
      marketMode: 'avgRsi:50.0',
    });
    expect(lastRecord().priceChangePercent).toBeCloseTo(1, 10);
  });
});

describe('calculateUnifiedOrderQty', () => {
  beforeEach(() => {
    useAppStore.setState({ futuresMarginBalance: 1000, spotBalance: 0, netPositionValue: 500 });
  });

  it.each([
    // [case, side, freshness, multiplier]
    ['a sell against a net long of half the balance', 'SATIŞ', null, 0.65],
    ['a buy adding to the net long is not scaled', 'ALIŞ', null, 1],
    // W = min(1, 0.5 × (1 + 0.5 × 1)) = 0.75: 1 − 0.525.
    ['a fresh asset reduces harder', 'SATIŞ', 5, 0.475],
  ])('%s', async (_name, side, freshness, multiplier) => {
    if (freshness !== null) set('tradeFreshnessMap', { BTCUSDT: freshness });
    const result = await calculateUnifiedOrderQty('BTCUSDT', side, 2, 100);
    expect(result.globalMultiplier).toBe(1);
    expect(result.assetMultiplier).toBeCloseTo(multiplier, 10);
    expect(result.finalQty).toBeCloseTo(2 * multiplier, 10);
  });

  it('never goes below 0.3 of the base', async () => {
    useAppStore.setState({ netPositionValue: 5000 });
    expect((await calculateUnifiedOrderQty('BTCUSDT', 'SELL', 1, 100)).assetMultiplier).toBeCloseTo(0.3, 10);
  });

  it('without a balance nothing is scaled', async () => {
    useAppStore.setState({ futuresMarginBalance: 0 });
    expect((await calculateUnifiedOrderQty('BTCUSDT', 'SELL', 1, 100)).finalQty).toBe(1);
  });

  it('a sideways market shrinks an order that adds to the exposure', async () => {
    const original = sidewaysDetector.getSidewaysState.bind(sidewaysDetector);
    sidewaysDetector.getSidewaysState = () => ({ ...original(), isSideways: true, sidewaysIntensity: 0.5 });
    try {
      expect((await calculateUnifiedOrderQty('BTCUSDT', 'BUY', 1, 100)).assetMultiplier).toBeCloseTo(0.7, 10);
    } finally {
      sidewaysDetector.getSidewaysState = original;
    }
  });
});

describe('getLastExecutedPrices', () => {
  it('prefers the stored last prices over a newer cached fill', () => {
    set('trade_last_buy_BTC', '100');
    set('tooltip_cached_data_futures', {
      assetGroups: {
        BTC: [
          { side: 'BUY', price: 120, time: 9 },
          { side: 'SELL', price: 130, time: 8 },
          { side: 'SELL', price: 131, time: 1 },
        ],
      },
    });
    expect(getLastExecutedPrices('BTCUSDT', 'futures')).toEqual({ lastBuy: 100, lastSell: 130, lastExecutedSide: 'BUY' });
  });

  it('skips an unreadable cache and answers nulls without any data', () => {
    set('tooltip_cached_data_futures', '{not json');
    expect(getLastExecutedPrices('ETHUSDT', 'futures')).toEqual({ lastBuy: null, lastSell: null, lastExecutedSide: null });
  });
});
