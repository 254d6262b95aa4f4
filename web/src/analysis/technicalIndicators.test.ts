import { afterEach, describe, expect, it, vi } from 'vitest';
import { TABLE } from '../shell/i18n/table';
import {
  buildIndicatorSeries,
  calculateBollingerBands,
  calculateCompositeIndicators,
  calculateDecisionScore,
  calculateEma,
  calculateIndicatorRsi,
  calculateMacd,
  calculateMfi,
  calculateOpportunityPoints,
  calculateStochastic,
  detectCandlePatterns,
  type Candle,
  type CandlePattern,
  type IndicatorSeriesEntry,
  type OpportunityIndicators,
} from './technicalIndicators';

afterEach(() => {
  vi.restoreAllMocks();
});

/** A candle with no range unless the fields say otherwise. */
function candle(close: number, fields: Partial<Candle> = {}): Candle {
  return { open: close, high: close, low: close, close, volume: 1, ...fields };
}

const flat = (closes: readonly number[], volumes?: readonly number[]) =>
  closes.map((c, i) => candle(c, { volume: volumes?.[i] ?? 1 }));

const range = (count: number, first = 1, step = 1) => Array.from({ length: count }, (_, i) => first + i * step);
const repeat = (count: number, value: number) => Array.from({ length: count }, () => value);

describe('calculateIndicatorRsi', () => {
  it.each([
    ['14 candles are too few for period 14', flat(range(14)), 14, 50],
    ['closes that only rise', flat(range(15)), 14, 99.01],
    ['closes that never change', flat(repeat(30, 7)), 14, 99.01],
    ['closes that only fall', flat(range(20, 100, -1)), 14, 0],
    // Plain means of the first two differences (0.5 / 0.5), then one Wilder step: 0.75 / 0.25.
    ['Wilder smoothing after the seed', flat([1, 2, 1, 2]), 2, 75],
    ['a close that is no number is left out', [...flat(range(14)), candle(Number.NaN)], 14, 50],
    ['a period below 1', flat(range(30)), 0, 50],
  ])('%s', (_name, candles, period, rsi) => {
    expect(calculateIndicatorRsi(candles, period)).toBe(rsi);
  });

  it('uses period 14 by default', () => {
    expect(calculateIndicatorRsi(flat(range(14)))).toBe(50);
    expect(calculateIndicatorRsi(flat(range(15)))).toBe(99.01);
  });
});

describe('calculateMfi', () => {
  it.each([
    ['14 candles are too few', flat(range(14)), 14, 50],
    ['typical prices that only rise', flat(range(20)), 14, 100],
    ['typical prices that only fall', flat(range(20, 50, -1)), 14, 0],
    ['equal typical prices are neither flow', flat(repeat(5, 10)), 2, 100],
    // Flows +10, +12, -22: only the last two count, 100 - 100 / (1 + 12 / 22).
    ['only the last period flows count', flat([5, 10, 12, 11], [1, 1, 1, 2]), 2, 35.29],
  ])('%s', (_name, candles, period, mfi) => {
    expect(calculateMfi(candles, period)).toBe(mfi);
  });

  it('takes the typical price from high, low and close', () => {
    // Closes rise while the typical prices (high + low + close) / 3 go 10, 9, 9.
    const candles = [candle(10, { high: 10, low: 10 }), candle(11, { high: 11, low: 5 }), candle(12, { high: 12, low: 3 })];
    // Typical prices 10, 9, 9: one negative flow, no positive.
    expect(calculateMfi(candles, 2)).toBe(0);
  });
});

describe('calculateStochastic', () => {
  it('answers 50 / 50 below 20 candles and for a range of 0', () => {
    expect(calculateStochastic(flat(range(19)))).toEqual({ k: 50, d: 50 });
    expect(calculateStochastic(flat(repeat(20, 5)))).toEqual({ k: 50, d: 50 });
  });

  it('smooths the raw %K of the last six candles over 3 and averages the last three for %D', () => {
    // Highs 100 and lows 0 throughout, so each raw %K is the close.
    const closes = [...repeat(14, 50), 10, 20, 30, 40, 50, 90];
    const candles = closes.map((c) => candle(c, { high: 100, low: 0 }));
    // Smoothed 20, 30, 40, 60: %K the last, %D the mean of 30, 40, 60.
    expect(calculateStochastic(candles)).toEqual({ k: 60, d: 43.33 });
  });
});

describe('calculateBollingerBands', () => {
  const tenAndTen = (low: number, high: number) => flat([...repeat(10, low), ...repeat(10, high)]);

  it.each([
    ['19 candles are too few', flat(range(19)), { upper: 0, middle: 0, lower: 0, percentB: 50 }],
    ['twenty equal closes', flat(repeat(20, 4)), { upper: 4, middle: 4, lower: 4, percentB: 50 }],
    // Mean 10, population deviation 1 (the sample form would give 1.026).
    ['population deviation', tenAndTen(9, 11), { upper: 12, middle: 10, lower: 8, percentB: 75 }],
    ['only the last 20 closes', [candle(1000), ...tenAndTen(9, 11)], { upper: 12, middle: 10, lower: 8, percentB: 75 }],
  ])('%s', (_name, candles, bands) => {
    expect(calculateBollingerBands(candles)).toEqual(bands);
  });

  it('clamps %B to 100 when the last close jumps above the upper band', () => {
    expect(calculateBollingerBands(flat([...repeat(19, 10), 20])).percentB).toBe(100);
  });

  it('takes the band width as given', () => {
    expect(calculateBollingerBands(tenAndTen(9, 11), 20, 1)).toEqual({ upper: 11, middle: 10, lower: 9, percentB: 100 });
  });

  it('keeps the bands of a symbol priced far below one', () => {
    const bands = calculateBollingerBands(tenAndTen(0.9e-7, 1.1e-7));
    expect(bands.upper).toBeCloseTo(1.2e-7, 14);
    expect(bands.middle).toBeCloseTo(1e-7, 14);
    expect(bands.lower).toBeCloseTo(0.8e-7, 14);
    expect(bands.percentB).toBe(75);
  });

  it('rounds prices of 0.1 and more to 6 decimals', () => {
    expect(calculateBollingerBands(flat(repeat(20, 0.12345678))).upper).toBe(0.123457);
    expect(calculateBollingerBands(flat(repeat(20, 64000.1234567))).middle).toBe(64000.123457);
  });
});

describe('calculateEma and calculateMacd', () => {
  it('seeds the average with the first value and keeps the length', () => {
    expect(calculateEma([], 3)).toEqual([]);
    expect(calculateEma([2, 4, 6], 3)).toEqual([2, 3, 4.5]);
  });

  it('takes EMA 12 minus EMA 26 and a 9-period signal seeded with the first line', () => {
    const [first, second] = calculateMacd(flat([10, 20]));
    expect(first).toEqual({ macdLine: 0, signalLine: 0, histogram: 0 });
    const line = 150 / 13 - 290 / 27;
    expect(second.macdLine).toBeCloseTo(line, 12);
    expect(second.signalLine).toBeCloseTo(line * 0.2, 12);
    expect(second.histogram).toBeCloseTo(line * 0.8, 12);
  });
});

describe('buildIndicatorSeries', () => {
  it('starts at the 21st candle', () => {
    expect(buildIndicatorSeries(flat(range(20)))).toEqual([]);
    const candles = flat(range(25));
    const series = buildIndicatorSeries(candles);
    expect(series.map((e) => e.kline)).toEqual(candles.slice(20));
  });

  it('never looks at later candles', () => {
    const candles = flat(range(40, 100), range(40, 5));
    const changed = [...candles.slice(0, 39), candle(10, { high: 300, low: 1, volume: 900 })];
    const before = buildIndicatorSeries(candles);
    const after = buildIndicatorSeries(changed);
    expect(after.slice(0, -1)).toEqual(before.slice(0, -1));
    expect(after[after.length - 1]).not.toEqual(before[before.length - 1]);
  });

  it('takes the MACD point of the candle from the whole list', () => {
    const candles = flat(range(30, 100, 3));
    const macd = calculateMacd(candles);
    const last = buildIndicatorSeries(candles).at(-1)!;
    expect([last.macdLine, last.signalLine, last.histogram]).toEqual([
      macd[29].macdLine,
      macd[29].signalLine,
      macd[29].histogram,
    ]);
  });

  it.each([
    // 21 candles of 1000 then 30 of 10: only the 30 before the last count.
    ['1.8 × the mean of the 30 before', [...repeat(21, 1000), ...repeat(30, 10), 18], true],
    ['just under 1.8 ×', [...repeat(21, 1000), ...repeat(30, 10), 17.9], false],
    ['fewer than 30 before', [...repeat(20, 10), 18], true],
    ['a zero volume after zero volumes', repeat(22, 0), false],
  ])('volume surge: %s', (_name, volumes, surge) => {
    const series = buildIndicatorSeries(flat(repeat(volumes.length, 5), volumes));
    expect(series.at(-1)!.hasVolumeSurge).toBe(surge);
  });
});

/** An entry whose indicators are all neutral; patterns read only the candle. */
function entry(kline: Candle, fields: Partial<IndicatorSeriesEntry> = {}): IndicatorSeriesEntry {
  return {
    kline,
    rsi: 50,
    mfi: 50,
    stochK: 50,
    stochD: 50,
    bbUpper: kline.close + 10,
    bbMiddle: kline.close,
    bbLower: kline.close - 10,
    macdLine: 1,
    signalLine: 0.5,
    histogram: 0.5,
    hasVolumeSurge: false,
    ...fields,
  };
}

describe('detectCandlePatterns', () => {
  // No pattern among these: no body, and highs and lows within 1 % of each other.
  const filler = candle(100, { high: 100.2, low: 99.8 });
  const c = (open: number, high: number, low: number, close: number): Candle => ({ open, high, low, close, volume: 1 });

  /** 20 filler entries, with candles placed by their position from the end (1 = the last). */
  function patternsAt(placed: Record<number, Candle>, length = 20): string[] {
    const series = Array.from({ length }, (_, i) => entry(placed[length - i] ?? filler));
    return detectCandlePatterns(series).map((p) => p.name);
  }

  const low95 = c(100, 100.2, 95, 100);
  const nearLow = c(96, 96.1, 95.5, 96);
  const sagging = c(95.5, 95.6, 95.4, 95.5);

  it.each<[string, Record<number, Candle>, string[]]>([
    ['nothing in plain candles', {}, []],
    ['bullish engulfing', { 2: c(110, 110, 108, 108), 1: c(107.9, 110.5, 107.9, 110.5) }, ['pattern_bullish_engulfing_name']],
    ['no bullish engulfing when the close stays under the open before', { 2: c(110, 110, 108, 108), 1: c(107.9, 109.95, 107.9, 109.95) }, []],
    ['bearish engulfing', { 2: c(108, 110, 108, 110), 1: c(110.1, 110.1, 107.5, 107.5) }, ['pattern_bearish_engulfing_name']],
    ['hammer', { 1: c(110, 110.6, 108, 110.5) }, ['pattern_hammer_name']],
    ['no hammer with an upper shadow of half the body', { 1: c(110, 110.75, 108, 110.5) }, []],
    ['shooting star', { 1: c(110.5, 112.5, 109.9, 110) }, ['pattern_shooting_star_name']],
    ['double bottom', { 15: low95, 1: nearLow }, ['pattern_double_bottom_name']],
    ['no double bottom when the first low is only 5 candles back', { 5: low95, 1: nearLow }, []],
    ['no double bottom without a rebound of more than 1 %', { 15: low95, ...fillRange(14, 2, sagging), 1: nearLow }, []],
    ['double bottom from the earliest of equal lows', { 18: low95, 7: low95, ...fillRange(6, 2, sagging), 1: sagging }, ['pattern_double_bottom_name']],
    ['double top', { 15: c(100, 105, 99.8, 100), 1: c(104.5, 104.6, 104.4, 104.5) }, ['pattern_double_top_name']],
    ['no double top with a high more than 1.5 % away', { 15: c(100, 105, 99.8, 100), 1: c(103.3, 103.4, 103.2, 103.3) }, []],
  ])('%s', (_name, placed, names) => {
    expect(patternsAt(placed)).toEqual(names);
  });

  it('finds nothing in fewer than 20 entries', () => {
    expect(patternsAt({ 2: c(110, 110, 108, 108), 1: c(107.9, 110.5, 107.9, 110.5) }, 19)).toEqual([]);
  });

  it('adds every pattern found, in the order checked', () => {
    // A rising candle engulfing a falling one, with a long lower shadow, back at an earlier low.
    const found = patternsAt({ 15: c(100, 100.2, 90, 100), 2: c(97, 97, 96, 96), 1: c(95.9, 97.1, 90.5, 97.1) });
    expect(found).toEqual(['pattern_bullish_engulfing_name', 'pattern_hammer_name', 'pattern_double_bottom_name']);
  });

  it('names every pattern by dictionary keys that exist, with its type', () => {
    const all = [
      ...detect({ 2: c(110, 110, 108, 108), 1: c(107.9, 110.5, 107.9, 110.5) }),
      ...detect({ 2: c(108, 110, 108, 110), 1: c(110.1, 110.1, 107.5, 107.5) }),
      ...detect({ 1: c(110, 110.6, 108, 110.5) }),
      ...detect({ 1: c(110.5, 112.5, 109.9, 110) }),
      ...detect({ 15: low95, 1: nearLow }),
      ...detect({ 15: c(100, 105, 99.8, 100), 1: c(104.5, 104.6, 104.4, 104.5) }),
    ];
    expect(all.map((p) => [p.name, p.type])).toEqual([
      ['pattern_bullish_engulfing_name', 'bullish'],
      ['pattern_bearish_engulfing_name', 'bearish'],
      ['pattern_hammer_name', 'bullish'],
      ['pattern_shooting_star_name', 'bearish'],
      ['pattern_double_bottom_name', 'bullish'],
      ['pattern_double_top_name', 'bearish'],
    ]);
    for (const p of all) {
      expect(p.desc).toBe(p.name.replace(/_name$/, '_desc'));
      expect(TABLE[p.name]).toBeDefined();
      expect(TABLE[p.desc]).toBeDefined();
    }
  });

  function fillRange(from: number, to: number, with_: Candle): Record<number, Candle> {
    const placed: Record<number, Candle> = {};
    for (let p = from; p >= to; p--) placed[p] = with_;
    return placed;
  }

  function detect(placed: Record<number, Candle>): CandlePattern[] {
    return detectCandlePatterns(Array.from({ length: 20 }, (_, i) => entry(placed[20 - i] ?? filler)));
  }
});

describe('calculateDecisionScore', () => {
  const bullish: CandlePattern = { type: 'bullish', name: 'pattern_hammer_name', desc: 'pattern_hammer_desc' };
  const bearish: CandlePattern = { type: 'bearish', name: 'pattern_double_top_name', desc: 'pattern_double_top_desc' };
  // 50 and +5 for the positive histogram; nothing else fires.
  const base = entry(candle(100));
  const at = (fields: Partial<IndicatorSeriesEntry>) => ({ ...base, ...fields });

  it.each<[string, Partial<IndicatorSeriesEntry>, number]>([
    ['no signal but the histogram', {}, 55],
    ['RSI below 30', { rsi: 29 }, 70],
    ['RSI above 70', { rsi: 71 }, 40],
    ['RSI 30, the top of the middle band', { rsi: 30 }, 60],
    ['RSI 70, the bottom of the middle band', { rsi: 70 }, 50],
    ['RSI 40 gives 57.5, rounded up', { rsi: 40 }, 58],
    ['MFI below 20', { mfi: 19 }, 67],
    ['MFI above 80', { mfi: 81 }, 43],
    ['MFI 20', { mfi: 20 }, 55],
    ['%K below 20', { stochK: 19 }, 63],
    ['%K above 80', { stochK: 81 }, 47],
    ['close on the lower band', { bbLower: 100 }, 67],
    ['close on the upper band', { bbUpper: 100 }, 43],
    ['histogram 0', { histogram: 0 }, 45],
    ['histogram below 0', { histogram: -1 }, 45],
  ])('%s', (_name, fields, score) => {
    expect(calculateDecisionScore(at(fields)).score).toBe(score);
  });

  it.each<[string, Partial<IndicatorSeriesEntry>, Partial<IndicatorSeriesEntry>, number]>([
    ['no cross', {}, {}, 55],
    ['%K crossing above %D', { stochK: 40 }, { stochK: 60 }, 65],
    ['%K leaving an equal %D upward', {}, { stochK: 60 }, 65],
    ['%K crossing below %D', { stochK: 60 }, { stochK: 40 }, 45],
    ['MACD line crossing above the signal', { macdLine: 0.4 }, {}, 70],
    ['MACD line crossing below the signal', {}, { macdLine: 0.4, histogram: -0.1 }, 30],
  ])('with a previous entry: %s', (_name, previous, current, score) => {
    expect(calculateDecisionScore(at(current), at(previous)).score).toBe(score);
  });

  it('ignores crosses without a previous entry', () => {
    expect(calculateDecisionScore(at({ stochK: 60, macdLine: 0.4, histogram: -0.1 })).score).toBe(45);
  });

  it.each<[string, CandlePattern[], number]>([
    ['two bullish and one bearish', [bullish, bullish, bearish], 70],
    ['three bullish, limited to +15', [bullish, bullish, bullish], 70],
    ['two bearish, limited to -15', [bearish, bearish], 40],
    ['one of each', [bullish, bearish], 55],
  ])('patterns: %s', (_name, patterns, score) => {
    expect(calculateDecisionScore(base, undefined, patterns).score).toBe(score);
  });

  it('limits the score to 5..95', () => {
    const allBuy = { rsi: 20, mfi: 10, stochK: 10, stochD: 5, bbLower: 100, macdLine: 1, signalLine: 0.5 };
    const allSell = { rsi: 80, mfi: 90, stochK: 90, stochD: 95, bbUpper: 100, macdLine: 0, signalLine: 0.5, histogram: -0.5 };
    const high = calculateDecisionScore(at(allBuy), at({ stochK: 4, stochD: 5, macdLine: 0 }), [bullish]);
    const low = calculateDecisionScore(at(allSell), at({ stochK: 96, stochD: 95, macdLine: 1 }), [bearish]);
    expect(high).toEqual({ score: 95, text: 'decision_strong_buy', color: 'var(--neon-emerald)' });
    expect(low).toEqual({ score: 5, text: 'decision_strong_sell', color: 'var(--neon-rose)' });
  });

  it.each<[Partial<IndicatorSeriesEntry>, number, string, string]>([
    [{ mfi: 19, stochK: 19 }, 75, 'decision_strong_buy', 'var(--neon-emerald)'],
    [{ mfi: 19, stochK: 19, rsi: 54 }, 74, 'decision_buy', '#10b981'],
    [{ rsi: 38 }, 58, 'decision_buy', '#10b981'],
    [{ rsi: 42 }, 57, 'decision_neutral', '#cbd5e1'],
    [{ rsi: 58, histogram: -1 }, 43, 'decision_neutral', '#cbd5e1'],
    [{ rsi: 62, histogram: -1 }, 42, 'decision_sell', '#ef4444'],
    [{ mfi: 81, stochK: 81, rsi: 46, histogram: -1 }, 26, 'decision_sell', '#ef4444'],
    [{ mfi: 81, stochK: 81, histogram: -1 }, 25, 'decision_strong_sell', 'var(--neon-rose)'],
  ])('%o scores %d: %s', (fields, score, text, color) => {
    expect(calculateDecisionScore(at(fields))).toEqual({ score, text, color });
    expect(TABLE[text]).toBeDefined();
  });
});

describe('calculateCompositeIndicators', () => {
  it('stays neutral where the series is empty', () => {
    expect(calculateCompositeIndicators(flat(repeat(20, 5)))).toEqual({
      rsi: 99.01,
      mfi: 100,
      stochK: 50,
      stochD: 50,
      bbUpper: 5,
      bbMiddle: 5,
      bbLower: 5,
      bbPercentB: 50,
      combinedScore: 50,
      macdLine: 0,
      macdSignal: 0,
      macdHist: 0,
      hasVolumeSurge: false,
    });
  });

  it('scores a steady rise from the last series entry', () => {
    // RSI 99.01 (-15), MFI 100 (-12), %K 100 (-8), positive histogram (+5): 20. No pattern,
    // no band touched, no cross.
    const summary = calculateCompositeIndicators(flat(range(40, 101)));
    expect(summary).toMatchObject({ rsi: 99.01, mfi: 100, stochK: 100, stochD: 100, bbPercentB: 91.19, combinedScore: 20 });
    const last = calculateMacd(flat(range(40, 101))).at(-1)!;
    expect(summary.macdHist).toBe(Math.round(last.histogram * 100) / 100);
    expect(summary.macdHist).toBeGreaterThan(0);
  });

  it('counts the crosses against the entry before the last', () => {
    // A fall from 100 to 61, then 75: %K (33.33) crosses over %D (11.11) and the MACD line over
    // its signal. RSI 51.85 (-0.46), MFI 7.93 (+12), both crosses (+25), histogram (+5): 91.54.
    const summary = calculateCompositeIndicators(flat([...range(40, 100, -1), 75]));
    expect(summary).toMatchObject({ rsi: 51.85, mfi: 7.93, stochK: 33.33, stochD: 11.11, combinedScore: 92 });
    expect(summary).toMatchObject({ macdLine: -5.23, macdSignal: -5.94, macdHist: 0.7 });
  });

  it('keeps the sign of the MACD of a symbol priced far below one', () => {
    const summary = calculateCompositeIndicators(flat(range(40, 1e-7, 1e-9)));
    expect(summary.macdLine).toBeGreaterThan(0);
    expect(summary.macdHist).toBeGreaterThan(0);
    expect(calculateOpportunityPoints(summary, 0, 'long', 1)).toBe(0);
    expect(calculateOpportunityPoints({ ...summary, rsi: 50, mfi: 50, stochK: 50, bbPercentB: 50 }, 0, 'long', 1)).toBe(2);
  });

  it('logs a failure of the score and leaves its defaults', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const candles = flat(range(45, 100));
    Object.defineProperty(candles[44], 'open', {
      get() {
        throw new Error('broken candle');
      },
    });
    const summary = calculateCompositeIndicators(candles);
    expect(summary).toMatchObject({ combinedScore: 50, macdLine: 0, macdSignal: 0, macdHist: 0, rsi: 99.01 });
    expect(error).toHaveBeenCalledWith('Failed to calculate detailed combinedScore:', expect.any(Error));
  });

  it.each([
    // 1000 first, then 29 of 10: only the 29 before the last count.
    ['1.8 × the mean of the 29 before', [1000, ...repeat(29, 10), 18], true],
    ['just under', [1000, ...repeat(29, 10), 17.9], false],
    ['two candles', [10, 18], true],
    ['one candle', [18], false],
    ['zero volumes', repeat(30, 0), false],
  ])('volume surge: %s', (_name, volumes, surge) => {
    expect(calculateCompositeIndicators(flat(repeat(volumes.length, 5), volumes)).hasVolumeSurge).toBe(surge);
  });
});

describe('calculateOpportunityPoints', () => {
  const neutral: OpportunityIndicators = { rsi: 50, mfi: 50, stochK: 50, bbPercentB: 50, macdHist: 0, hasVolumeSurge: false };
  const oversold: OpportunityIndicators = { rsi: 30, mfi: 30, stochK: 20, bbPercentB: 5, macdHist: 0.1, hasVolumeSurge: true };
  const overbought: OpportunityIndicators = { rsi: 70, mfi: 70, stochK: 80, bbPercentB: 95, macdHist: -0.1, hasVolumeSurge: true };

  it.each<[string, OpportunityIndicators, 'long' | 'short', number]>([
    ['an oversold long takes every point', oversold, 'long', 15],
    ['an overbought short takes every point', overbought, 'short', 15],
    ['an oversold short never goes below 0', oversold, 'short', 0],
    ['nothing in neutral readings', neutral, 'long', 0],
    ['RSI below 35', { ...neutral, rsi: 34.9 }, 'long', 4],
    ['RSI 35', { ...neutral, rsi: 35 }, 'long', 0],
    ['RSI above 65 for a short', { ...neutral, rsi: 65.1 }, 'short', 4],
    ['MFI below 35', { ...neutral, mfi: 34 }, 'long', 2],
    ['MFI above 65 for a short', { ...neutral, mfi: 66 }, 'short', 2],
    ['%K below 25', { ...neutral, stochK: 24 }, 'long', 2],
    ['%K above 75 for a short', { ...neutral, stochK: 76 }, 'short', 2],
    ['%B at 10', { ...neutral, bbPercentB: 10 }, 'long', 2],
    ['%B at 90 for a short', { ...neutral, bbPercentB: 90 }, 'short', 2],
    ['positive histogram', { ...neutral, macdHist: 0.01 }, 'long', 2],
    ['negative histogram for a short', { ...neutral, macdHist: -0.01 }, 'short', 2],
    ['a volume surge', { ...neutral, hasVolumeSurge: true }, 'short', 3],
    ['a reading against the direction takes points off', { ...neutral, rsi: 30, mfi: 70 }, 'long', 2],
    ['missing figures add nothing', { hasVolumeSurge: false }, 'long', 0],
  ])('%s', (_name, indicators, direction, points) => {
    expect(calculateOpportunityPoints(indicators, 0, direction, 0)).toBe(points);
  });

  it.each([
    ['1.2 × the average volume', 12, 10, 3],
    ['just under', 11.9, 10, 0],
    ['zero volume against a zero average', 0, 0, 0],
  ])('without the surge flag, a surge is the last volume at %s', (_name, last, average, points) => {
    const { hasVolumeSurge: _flag, ...rest } = neutral;
    expect(calculateOpportunityPoints(rest, last, 'long', average)).toBe(points);
  });

  it('follows the surge flag over the volumes when it is present', () => {
    expect(calculateOpportunityPoints(neutral, 100, 'long', 10)).toBe(0);
  });
});
