import { afterEach, describe, expect, it } from 'vitest';
import { useActiveAssetsStore, type SymbolPrecision } from '../engine/activeAssets';
import { formatFixed, formatLocaleFixed, formatUsd, formatUsdLocale, getPriceDecimals } from './formatters';

const precision = (tickDecimals: number): SymbolPrecision => ({
  tickSize: 10 ** -tickDecimals,
  stepSize: 0.001,
  tickDecimals,
  stepDecimals: 3,
  updatedAt: 0,
});

describe('getPriceDecimals', () => {
  afterEach(() => useActiveAssetsStore.setState({ symbolPrecisions: {} }));

  it.each([
    ['BTCUSDT', 1],
    ['  btcusdt ', 1],
    ['BTC', 2], // no quote suffix is added
    ['ETHUSDT', 2], // unknown
    ['', 2],
    [null, 2],
    ['ZEROUSDT', 0],
    ['BADUSDT', 2], // negative decimals
    ['NANUSDT', 2],
    ['__PROTO__', 2],
    ['CONSTRUCTOR', 2],
  ])('%j → %i', (symbol, expected) => {
    useActiveAssetsStore.setState({
      symbolPrecisions: {
        BTCUSDT: precision(1),
        ZEROUSDT: precision(0),
        BADUSDT: precision(-1),
        NANUSDT: precision(Number.NaN),
      },
    });
    expect(getPriceDecimals(symbol)).toBe(expected);
  });
});

describe('number formatters', () => {
  it.each([
    [1.005, 3, '1.005'],
    [2, 4, '2.0000'],
    [-0.129, 2, '-0.13'],
    [1234.5, 0, '1235'],
    [null, 2, '0.00'],
    [undefined, 6, '0.00'],
    [Number.NaN, 8, '0.00'],
    ['12.5', 3, '0.00'],
    [1.5, -1, '2'], // a digit count toFixed would refuse is clamped, not thrown
    [1.5, 200, '1.50000000000000000000'],
  ])('formatFixed(%j, %j) = %s', (value, decimals, expected) => {
    expect(formatFixed(value, decimals)).toBe(expected);
  });

  it('formatUsd puts "$" before formatFixed', () => {
    expect(formatUsd(12.345, 2)).toBe('$12.35');
    expect(formatUsd(null, 4)).toBe('$0.00');
  });

  it.each([
    [1234567.891, 2, '1,234,567.89'],
    [0.5, 4, '0.5000'],
    [-9876.5, 1, '-9,876.5'],
    [1000, 0, '1,000'],
  ])('formatLocaleFixed(%j, %j) = %s', (value, decimals, expected) => {
    expect(formatLocaleFixed(value, decimals)).toBe(expected);
    expect(formatUsdLocale(value, decimals)).toBe('$' + expected);
  });
});
