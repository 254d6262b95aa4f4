import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decimalsOf, useActiveAssetsStore } from './activeAssets';
import { sidewaysDetector, SIDEWAYS_LAST_FILLED_KEY } from './sidewaysDetector';
import {
  applyStrictPriceRule,
  getLastRealizedPrice,
  getStrictRuleBoundaries,
  resetRealizedPrices,
  saveRealizedTradePrice,
} from './strictPriceRule';
import { futuresTickerPrice } from './tickerPrice';
import { wireTickerPriceForTest } from './testSupport';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 0, 5, 12));
  window.localStorage.clear();
  resetRealizedPrices();
  wireTickerPriceForTest(() => null);
  useActiveAssetsStore.setState({ symbolPrecisions: {}, checkedSymbols: { futures: [], spot: [] } });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('decimalsOf', () => {
  it.each([
    [0.01, 2],
    [0.001, 3],
    [1e-7, 7],
    [2.5e-7, 8],
    [0.25, 2],
    [1, 0],
    [10, 0],
    [0, 0],
    [Number.NaN, 0],
  ])('%d has %d decimals', (value, decimals) => {
    expect(decimalsOf(value)).toBe(decimals);
  });
});

describe('useActiveAssetsStore', () => {
  it('compares tracked symbols upper-cased, trimmed, with or without "USDT", per market', () => {
    const announced = vi.fn();
    window.addEventListener('activeAssetsChanged', announced);
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['ethusdt', 'BTC', 'BTC', ' sol ']);
    expect(useActiveAssetsStore.getState().checkedSymbols.futures).toEqual(['BTC', 'ETHUSDT', 'SOL']);
    expect(announced.mock.calls[0][0].detail).toEqual({ marketType: 'futures', symbols: ['BTC', 'ETHUSDT', 'SOL'] });
    const { isChecked } = useActiveAssetsStore.getState();
    expect(isChecked(' btcusdt ')).toBe(true);
    expect(isChecked('ETH')).toBe(true);
    expect(isChecked('SOLUSDT', 'futures')).toBe(true);
    expect(isChecked('BTCUSDT', 'spot')).toBe(false);
    expect(isChecked('XRP')).toBe(false);
    expect(isChecked('')).toBe(false);
    window.removeEventListener('activeAssetsChanged', announced);
  });

  it('keeps a precision only when tick and step are above 0', () => {
    const { setSymbolPrecision } = useActiveAssetsStore.getState();
    setSymbolPrecision('btcusdt', 0.1, 0.001);
    setSymbolPrecision('ETHUSDT', 0, 0.001);
    expect(useActiveAssetsStore.getState().getSymbolPrecision('BTCUSDT')).toEqual({
      tickSize: 0.1,
      stepSize: 0.001,
      tickDecimals: 1,
      stepDecimals: 3,
      updatedAt: Date.now(),
    });
    expect(useActiveAssetsStore.getState().getSymbolPrecision('ETHUSDT')).toBeUndefined();
  });
});

describe('saveRealizedTradePrice', () => {
  it('moves each value only forward in time and writes the storage keys', () => {
    const t = Date.now();
    saveRealizedTradePrice('BTCUSDT', 'BUY', 100, t);
    saveRealizedTradePrice('BTC', 'SELL', 90, t - 1);
    expect(getLastRealizedPrice('BTCUSDT')).toBe(100);
    expect(window.localStorage.getItem('trade_last_realized_BTC')).toBe('100');
    expect(window.localStorage.getItem('trade_last_realized_side_BTC')).toBe('BUY');
    expect(window.localStorage.getItem('trade_last_buy_BTC')).toBe('100');
    // Older than the last realised trade, yet the first sell: the sell price is kept.
    expect(window.localStorage.getItem('trade_last_sell_BTC')).toBe('90');

    saveRealizedTradePrice('BTC', 'ALIŞ', 105);
    expect(getLastRealizedPrice('BTC')).toBe(105);
    expect(window.localStorage.getItem('trade_last_buy_BTC')).toBe('105');
  });

  it('reads an earlier run’s price from storage', () => {
    window.localStorage.setItem('trade_last_realized_ETH', '2000');
    expect(getLastRealizedPrice('ETHUSDT')).toBe(2000);
  });
});

describe('strict price rule', () => {
  it('bounds a buy at 99 % and a sell at 101 % of the realised price, else of the live price', () => {
    expect(getStrictRuleBoundaries('BTC')).toEqual({ maxBuyLimit: null, minSellLimit: null, lastRealizedPrice: null });
    wireTickerPriceForTest(() => 200);
    expect(futuresTickerPrice('BTC')).toBe(200);
    expect(getStrictRuleBoundaries('BTC')).toMatchObject({ maxBuyLimit: 198, lastRealizedPrice: 200 });
    saveRealizedTradePrice('BTC', 'SELL', 100);
    expect(getStrictRuleBoundaries('BTC')).toEqual({ maxBuyLimit: 99, minSellLimit: 101, lastRealizedPrice: 100 });
  });

  it.each([
    ['BUY', 99.5, 2, 99, true],
    ['BUY', 98, 2, 98, false],
    ['SELL', 100.5, 2, 101, true],
    ['SELL', 102, 2, 102, false],
    ['BUY', 99.5, 0, 99, true],
  ])('%s at %d on %d decimals gives %d', (side, price, decimals, adjusted, clamped) => {
    saveRealizedTradePrice('BTC', 'BUY', 100);
    expect(applyStrictPriceRule('BTC', side, price, decimals)).toMatchObject({ adjustedPrice: adjusted, wasClamped: clamped });
  });

  it.each([
    ['BUY', 120, 10, 90],
    ['SELL', 80, 10, 110],
    ['BUY', 99.5, 0.5, 99],
    ['SELL', 100.5, 0.25, 101],
    // 0.99 × 3 and 1.01 × 3 in binary lie a hair beside 2.97 and 3.03, which are ticks themselves.
    ['BUY', 3.5, 0.01, 2.97, 3],
    ['SELL', 2.5, 0.01, 3.03, 3],
  ])('%s at %d clamps onto a tick of %d on the safe side of the limit: %d', (side, price, tick, adjusted, realized = 100) => {
    saveRealizedTradePrice('BTC', 'BUY', realized);
    expect(applyStrictPriceRule('BTC', side, price, 2, 0, tick)).toMatchObject({ adjustedPrice: adjusted, wasClamped: true });
  });

  it('uses the ticker price it is given when no trade was realised, and clamps nothing without either', () => {
    expect(applyStrictPriceRule('ETH', 'BUY', 300, 2, 200)).toEqual({
      adjustedPrice: 198,
      wasClamped: true,
      limitPrice: 198,
      lastRealizedPrice: 200,
    });
    expect(applyStrictPriceRule('ETH', 'BUY', 300)).toMatchObject({ adjustedPrice: 300, wasClamped: false });
  });
});

describe('sidewaysDetector', () => {
  it('stamps the last fill and ends a sideways period', () => {
    sidewaysDetector.isSideways = true;
    sidewaysDetector.recordFilledOrder('btcusdt');
    expect(window.localStorage.getItem(SIDEWAYS_LAST_FILLED_KEY)).toBe(String(Date.now()));
    expect(sidewaysDetector.isSideways).toBe(false);
    expect([...sidewaysDetector.filledAssets.futures]).toContain('BTC');
  });
});
