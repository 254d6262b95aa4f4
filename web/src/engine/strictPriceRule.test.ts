import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { sidewaysDetector } from './sidewaysDetector';
import {
  applyStrictPriceRule,
  calculateDynamicRiskBuffer,
  checkStrictPriceRuleViolation,
  getFinalTargetPrice,
  getLastRealizedTradePrice,
  getStrictRuleBoundaries,
  resetRealizedPrices,
  saveRealizedTradePrice,
  syncRealizedTradePricesFromBinance,
} from './strictPriceRule';
import { wireTickerPriceForTest } from './testSupport';

let road: OrderRoadTest;

beforeEach(() => {
  road = startOrderRoadTest();
});
afterEach(() => endOrderRoadTest());

describe('realised prices', () => {
  it('a late older fill never overwrites a newer one, in memory and in storage', () => {
    saveRealizedTradePrice('BTCUSDT', 'BUY', 100, 2);
    saveRealizedTradePrice('btcusdt', 'BUY', 105, 1);
    expect(getLastRealizedTradePrice('BTC', 'BUY')).toBe(100);
    expect(window.localStorage.getItem('trade_last_buy_BTC')).toBe('100');
    resetRealizedPrices();
    expect(getLastRealizedTradePrice('BTCUSDT', 'BUY')).toBe(100);
  });

  it.each([
    ['the side asked for', () => saveRealizedTradePrice('ETH', 'SELL', 7, 1), 7],
    ['the last trade of any side', () => saveRealizedTradePrice('ETH', 'BUY', 5, 1), 5],
    ['the grid price', () => window.localStorage.setItem('grid_last_trade_prices', JSON.stringify({ ETHUSDT: 6 })), 6],
    [
      "an open short position's entry price",
      () => {
        window.__futuresPositions = [
          { symbol: 'ETHUSDT', positionSide: 'LONG', positionAmt: 1, entryPrice: 3 },
          { symbol: 'ETHUSDT', positionSide: 'SHORT', positionAmt: -1, entryPrice: 4 },
        ];
      },
      4,
    ],
    ['nothing', () => undefined, null],
  ])('a sell-side request falls back to %s', (_name, setUp, expected) => {
    setUp();
    expect(getLastRealizedTradePrice('ETHUSDT', 'SATIŞ')).toBe(expected);
  });

  it('takes the newest buy, sell and fill from the exchange, times in seconds or ms', async () => {
    road.shell.onCommand('get_filled_order_history', () => [
      { side: 'BUY', avgPrice: '0', price: '90', time: 1_700_000_000 },
      { side: 'SELL', avgPrice: '110', orderTradeTime: 1_700_000_500_000 },
      { side: 'BUY', avgPrice: '95', time: 1_700_000_100_000 },
    ]);
    await syncRealizedTradePricesFromBinance('BTC');
    expect(road.shell.commands.find((c) => c.cmd === 'get_filled_order_history')?.args).toEqual({
      userCode: 'U1',
      symbol: 'BTCUSDT',
      limit: 20,
      marketType: 'futures',
    });
    expect(getLastRealizedTradePrice('BTC', 'BUY')).toBe(95);
    expect(getLastRealizedTradePrice('BTC', 'SELL')).toBe(110);
    expect(getLastRealizedTradePrice('BTC')).toBe(110);
  });

  it('a failing exchange read resolves and changes nothing', async () => {
    road.shell.onCommand('get_filled_order_history', () => {
      throw new Error('down');
    });
    await expect(syncRealizedTradePricesFromBinance('BTC')).resolves.toBeUndefined();
    expect(getLastRealizedTradePrice('BTC')).toBeNull();
  });
});

describe('boundaries, clamp and violation', () => {
  it('take the live futures price without history, and act on nothing without either', () => {
    expect(getStrictRuleBoundaries('SOL')).toEqual({ maxBuyLimit: null, minSellLimit: null, lastRealizedPrice: null });
    expect(applyStrictPriceRule('SOL', 'BUY', 1000).wasClamped).toBe(false);
    expect(checkStrictPriceRuleViolation('SOL', 'BUY', 1000).isViolated).toBe(false);
    wireTickerPriceForTest((s) => (s === 'SOL' ? 3 : null));
    // Exact decimals: 3 × 0.99 is 2.97, not 2.9699999999999998.
    expect(getStrictRuleBoundaries('SOLUSDT')).toEqual({ maxBuyLimit: 2.97, minSellLimit: 3.03, lastRealizedPrice: 3 });
  });

  it.each([
    // [side, price, decimals, tick, adjusted, clamped]
    ['BUY', 1.23, 2, 0, 1.22, true],
    ['SELL', 1.24, 2, 0, 1.25, true],
    ['ALIŞ', 1.22, 2, 0, 1.22, false],
    ['SATIŞ', 1.25, 2, 0, 1.25, false],
    // Above the floored limit though below the exact one: still clamped onto the grid.
    ['BUY', 1.2221, 4, 0, 1.2221, false],
    ['BUY', 1.2222, 4, 0, 1.2221, true],
    ['BUY', 1.3, 2, 0.05, 1.2, true],
    ['SELL', 1.1, 2, 0.05, 1.25, true],
  ])('last trade 1.2345: a %s at %d (%d places, tick %d) comes out at %d', (side, price, decimals, tick, adjusted, clamped) => {
    saveRealizedTradePrice('BTC', 'BUY', 1.2345, 1);
    const result = applyStrictPriceRule('BTCUSDT', side, price, decimals, 0, tick);
    expect(result.adjustedPrice).toBe(adjusted);
    expect(result.wasClamped).toBe(clamped);
    if (clamped) expect(result).toMatchObject({ limitPrice: adjusted, lastRealizedPrice: 1.2345 });
  });

  it.each([
    // [side, price, violated, rule]
    ['BUY', 99 + 0.0000005, false, null],
    ['BUY', 99 + 0.000002, true, 'BUY_BELOW_BUY'],
    ['SELL', 101 - 0.0000005, false, null],
    ['SELL', 100.99, true, 'SELL_ABOVE_SELL'],
    ['BUY', 0, false, null],
  ])('last trade 100: a %s at %d violates: %s', (side, price, violated, rule) => {
    saveRealizedTradePrice('BTC', 'SELL', 100, 1);
    const result = checkStrictPriceRuleViolation('BTCUSDT', side, price);
    expect(result.isViolated).toBe(violated);
    expect(result.ruleType).toBe(rule);
    if (violated) expect(result.limitPrice).toBe(side === 'BUY' ? 99 : 101);
  });
});

describe('risk buffer and final target', () => {
  beforeEach(() => {
    saveRealizedTradePrice('BTC', 'BUY', 100, 1);
  });

  it.each([
    // [case, net value, side, buffer, target]
    ['net long at half the balance: a buy accumulates', 500, 'BUY', 0.025, 96.5],
    ['net long: a sell discharges at the plain limit', 500, 'SELL', 0, 101],
    ['net short: a sell accumulates', -500, 'SATIŞ', 0.025, 103.5],
    ['flat: no buffer', 0, 'BUY', 0, 99],
    ['over the balance: capped at 5 %', 3000, 'BUY', 0.05, 94],
  ])('%s', (_name, net, side, buffer, target) => {
    useAppStore.setState({ futuresMarginBalance: 1000, spotBalance: 0, netPositionValue: net });
    const result = calculateDynamicRiskBuffer('BTCUSDT', side, 100);
    expect(result.bufferPercent).toBeCloseTo(buffer, 12);
    expect(result.targetPrice).toBeCloseTo(target, 10);
    expect(result.isAccumulating).toBe(buffer > 0);
  });

  it('a fresh asset widens the buffer and a sideways market relaxes it', () => {
    useAppStore.setState({ futuresMarginBalance: 1000, spotBalance: 0, netPositionValue: 500 });
    window.localStorage.setItem('tradeFreshnessMap', JSON.stringify({ BTCUSDT: 5 }));
    expect(calculateDynamicRiskBuffer('BTC', 'BUY', 100).bufferPercent).toBeCloseTo(0.0375, 12);
    const original = sidewaysDetector.getSidewaysState.bind(sidewaysDetector);
    sidewaysDetector.getSidewaysState = () => ({ ...original(), isSideways: true, sidewaysIntensity: 0.5 });
    try {
      const relaxed = calculateDynamicRiskBuffer('BTC', 'BUY', 100);
      expect(relaxed.bufferPercent).toBeCloseTo(0.0375 * 0.7, 12);
      expect(relaxed).toMatchObject({ isSideways: true, sidewaysRelaxation: 0.3 });
    } finally {
      sidewaysDetector.getSidewaysState = original;
    }
  });

  it('the net position of the asset gives the direction when the account-wide one is 0', () => {
    useAppStore.setState({ futuresMarginBalance: 1000, spotBalance: 0, netPositionValue: 0 });
    window.localStorage.setItem('BTC_long_qty', '3');
    window.localStorage.setItem('BTC_short_qty', '1');
    const result = calculateDynamicRiskBuffer('BTC', 'BUY', 100);
    expect(result.assetRatio).toBeCloseTo(0.2, 12);
    expect(result.bufferPercent).toBeCloseTo(0.01, 12);
  });

  it('rounds the final target at the given places and answers zeros without any price', () => {
    useAppStore.setState({ futuresMarginBalance: 1000, spotBalance: 0, netPositionValue: 333 });
    // buffer 0.01665: 100 × 0.97335.
    expect(getFinalTargetPrice('BTC', 'BUY', 2, 100)).toEqual({ targetPrice: 97.34, strictLimit: 99, delta: expect.closeTo(0.01665, 12) });
    expect(getFinalTargetPrice('XRP', 'BUY', 2, 0)).toEqual({ targetPrice: 0, strictLimit: 0, delta: 0 });
  });
});
