import { describe, expect, it } from 'vitest';
import { TABLE } from '../shell/i18n/table';
import { getSymbolRiskTier, HIGH_RISK_SYMBOLS, LOW_RISK_SYMBOLS, MEDIUM_RISK_SYMBOLS, RISK_TIERS } from './symbolRiskTiers';

describe('symbol risk tier lists', () => {
  it('hold 30, 50 and 70 distinct upper-case USDT symbols, no symbol in two tiers', () => {
    const lists = [LOW_RISK_SYMBOLS, MEDIUM_RISK_SYMBOLS, HIGH_RISK_SYMBOLS];
    expect(lists.map((l) => l.length)).toEqual([30, 50, 70]);
    const all = lists.flat();
    expect(new Set(all).size).toBe(150);
    for (const symbol of all) expect(symbol).toMatch(/^[0-9A-Z]+USDT$/);
  });

  it('keep the given order', () => {
    expect([LOW_RISK_SYMBOLS[0], LOW_RISK_SYMBOLS[29]]).toEqual(['BTCUSDT', 'GRTUSDT']);
    expect([MEDIUM_RISK_SYMBOLS[0], MEDIUM_RISK_SYMBOLS[49]]).toEqual(['PEPEUSDT', 'HBARUSDT']);
    expect([HIGH_RISK_SYMBOLS[0], HIGH_RISK_SYMBOLS[69]]).toEqual(['STRKUSDT', 'TRUUSDT']);
  });

  it('cannot be changed by a caller', () => {
    expect(() => (LOW_RISK_SYMBOLS as string[]).push('PEPEUSDT')).toThrow(TypeError);
    expect(() => {
      (RISK_TIERS.low as { minVolume: number }).minVolume = 0;
    }).toThrow(TypeError);
  });

  it.each([
    ['low', LOW_RISK_SYMBOLS, 15_000_000, 75, 25],
    ['medium', MEDIUM_RISK_SYMBOLS, 10_000_000, 80, 20],
    ['high', HIGH_RISK_SYMBOLS, 5_000_000, 85, 15],
  ] as const)('the %s tier needs %d of 24 h volume', (tier, symbols, minVolume, longScoreAbove, shortScoreBelow) => {
    expect(RISK_TIERS[tier]).toEqual({ symbols, minVolume, longScoreAbove, shortScoreBelow });
    expect(TABLE[`risk_${tier}`]).toBeDefined();
  });
});

describe('getSymbolRiskTier', () => {
  it.each([
    ['BTCUSDT', 'low'],
    ['btcusdt', 'low'],
    ['GRTUSDT', 'low'],
    ['PepeUsdt', 'medium'],
    ['SATSUSDT', 'high'],
    ['NOSUCHUSDT', 'high'],
    ['BTC', 'high'],
    [' BTCUSDT', 'high'],
    ['BTCUSDC', 'high'],
    ['', 'high'],
  ])('%j is %s', (symbol, tier) => {
    expect(getSymbolRiskTier(symbol)).toBe(tier);
  });
});
