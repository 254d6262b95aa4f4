// Indicator arithmetic over candles for the analysis views and the opportunity scanners. Pure:
// no state, no timers, no outside calls, so every figure can be checked against a hand-computed
// series.

/** One candle, oldest first in every list. */
export interface Candle {
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export interface MacdPoint {
  macdLine: number;
  signalLine: number;
  histogram: number;
}

/** The indicators as they stood at one candle, computed from the candles up to it alone. */
export interface IndicatorSeriesEntry extends MacdPoint {
  kline: Candle;
  rsi: number;
  mfi: number;
  stochK: number;
  stochD: number;
  bbUpper: number;
  bbMiddle: number;
  bbLower: number;
  hasVolumeSurge: boolean;
}

export interface Stochastic {
  k: number;
  d: number;
}

export interface BollingerBands {
  upper: number;
  middle: number;
  lower: number;
  percentB: number;
}

export type PatternType = 'bullish' | 'bearish';

/** `name` and `desc` are dictionary keys; the caller translates them. */
export interface CandlePattern {
  type: PatternType;
  name: string;
  desc: string;
}

/** `text` is a dictionary key; `color` a CSS colour. */
export interface Decision {
  score: number;
  text: string;
  color: string;
}

export interface CompositeIndicators {
  rsi: number;
  mfi: number;
  stochK: number;
  stochD: number;
  bbUpper: number;
  bbMiddle: number;
  bbLower: number;
  bbPercentB: number;
  combinedScore: number;
  macdLine: number;
  macdSignal: number;
  macdHist: number;
  hasVolumeSurge: boolean;
}

/** The parts of a summary the opportunity points read; a missing figure adds nothing. */
export type OpportunityIndicators = Partial<
  Pick<CompositeIndicators, 'rsi' | 'mfi' | 'stochK' | 'bbPercentB' | 'macdHist' | 'hasVolumeSurge'>
>;

export type OpportunityDirection = 'long' | 'short';

const NEUTRAL = 50;
const SERIES_START = 20;
const SERIES_SURGE_LOOKBACK = 30;
const SUMMARY_SURGE_LOOKBACK = 29;
const SURGE_FACTOR = 1.8;
const FALLBACK_SURGE_FACTOR = 1.2;
const PATTERN_WINDOW = 20;
const PATTERN_WINDOW_END = 6;

/** `decimals` places, halves upward. */
function roundTo(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}

/**
 * Price-sized figures (bands, MACD): `decimals` places, but never fewer than `decimals`
 * significant digits. Plain rounding turns the bands and MACD of symbols priced far below one
 * (listed ones trade at 1e-7) into 0 or a single step, which then reads as a close above the
 * upper band or a histogram of 0; for magnitudes of 0.1 and more this is plain rounding.
 */
function roundPriceFigure(value: number, decimals: number): number {
  if (value === 0 || !Number.isFinite(value)) return value;
  const places = Math.max(decimals, decimals - 1 - Math.floor(Math.log10(Math.abs(value))));
  const scale = 10 ** places;
  if (!Number.isFinite(scale)) return value;
  return Math.round(value * scale) / scale;
}

function clampPercent(value: number): number {
  return Math.min(100, Math.max(0, value));
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function mean(values: readonly number[]): number {
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

/** A period the formulas can divide by; anything else gets the neutral answer. */
function validPeriod(period: number): boolean {
  return Number.isInteger(period) && period >= 1;
}

/**
 * A zero volume is never a surge, not even against a zero mean (a dead market would otherwise
 * score as a surge and earn opportunity points).
 */
function isSurge(volume: number, reference: number, factor: number): boolean {
  return volume > 0 && volume >= factor * reference;
}

/** Wilder's RSI of closes, oldest first; 50 until period + 1 of them exist. */
export function wilderRsi(closes: readonly number[], period = 14): number {
  if (!validPeriod(period) || closes.length < period + 1) return NEUTRAL;
  let avgGain = 0;
  let avgLoss = 0;
  for (let i = 1; i <= period; i++) {
    const diff = closes[i] - closes[i - 1];
    if (diff > 0) avgGain += diff;
    else avgLoss -= diff;
  }
  avgGain /= period;
  avgLoss /= period;
  for (let i = period + 1; i < closes.length; i++) {
    const diff = closes[i] - closes[i - 1];
    avgGain = (avgGain * (period - 1) + (diff > 0 ? diff : 0)) / period;
    avgLoss = (avgLoss * (period - 1) + (diff < 0 ? -diff : 0)) / period;
  }
  // A loss-free run reads as RS 100 (RSI 99.01), so it never pins the scale at 100.
  const rs = avgLoss === 0 ? 100 : avgGain / avgLoss;
  return roundTo(clampPercent(100 - 100 / (1 + rs)), 2);
}

/** Wilder's RSI of the candles' closes that are numbers; 50 until period + 1 of them exist. */
export function calculateIndicatorRsi(candles: readonly Candle[], period = 14): number {
  return wilderRsi(
    candles.map((c) => c.close).filter((c) => Number.isFinite(c)),
    period,
  );
}

/** Money flow index over typical prices; 50 until period + 1 candles exist. */
export function calculateMfi(candles: readonly Candle[], period = 14): number {
  if (!validPeriod(period) || candles.length < period + 1) return NEUTRAL;
  let positive = 0;
  let negative = 0;
  const typical = (c: Candle) => (c.high + c.low + c.close) / 3;
  for (let i = candles.length - period; i < candles.length; i++) {
    const tp = typical(candles[i]);
    const previous = typical(candles[i - 1]);
    if (tp > previous) positive += tp * candles[i].volume;
    else if (tp < previous) negative += tp * candles[i].volume;
  }
  if (negative === 0) return 100;
  return roundTo(clampPercent(100 - 100 / (1 + positive / negative)), 2);
}

/** Slow stochastic; {50, 50} until period + smoothing + %D period candles exist. */
export function calculateStochastic(
  candles: readonly Candle[],
  period = 14,
  kSmoothing = 3,
  dPeriod = 3,
): Stochastic {
  const neutral = { k: NEUTRAL, d: NEUTRAL };
  if (!validPeriod(period) || !validPeriod(kSmoothing) || !validPeriod(dPeriod)) return neutral;
  if (candles.length < period + kSmoothing + dPeriod) return neutral;
  const rawCount = kSmoothing + dPeriod;
  const raw: number[] = [];
  for (let end = candles.length - rawCount; end < candles.length; end++) {
    let highest = -Infinity;
    let lowest = Infinity;
    for (let i = end - period + 1; i <= end; i++) {
      highest = Math.max(highest, candles[i].high);
      lowest = Math.min(lowest, candles[i].low);
    }
    const range = highest - lowest;
    raw.push(range === 0 ? NEUTRAL : ((candles[end].close - lowest) / range) * 100);
  }
  const smoothed: number[] = [];
  for (let i = kSmoothing - 1; i < raw.length; i++) smoothed.push(mean(raw.slice(i - kSmoothing + 1, i + 1)));
  const k = smoothed[smoothed.length - 1];
  const d = mean(smoothed.slice(-dPeriod));
  return { k: roundTo(clampPercent(k), 2), d: roundTo(clampPercent(d), 2) };
}

/** Population-deviation bands of the last `period` closes; all 0 and %B 50 until they exist. */
export function calculateBollingerBands(candles: readonly Candle[], period = 20, width = 2): BollingerBands {
  if (!validPeriod(period) || candles.length < period) return { upper: 0, middle: 0, lower: 0, percentB: NEUTRAL };
  const closes = candles.slice(-period).map((c) => c.close);
  const middle = mean(closes);
  const deviation = Math.sqrt(mean(closes.map((c) => (c - middle) ** 2)));
  const upper = roundPriceFigure(middle + width * deviation, 6);
  const lower = roundPriceFigure(middle - width * deviation, 6);
  const last = closes[closes.length - 1];
  const percentB = upper === lower ? NEUTRAL : ((last - lower) / (upper - lower)) * 100;
  return { upper, middle: roundPriceFigure(middle, 6), lower, percentB: roundTo(clampPercent(percentB), 2) };
}

/** Seeded with the first value, so the list keeps the input's length. */
export function calculateEma(values: readonly number[], period: number): number[] {
  const factor = 2 / (period + 1);
  const result: number[] = [];
  for (let i = 0; i < values.length; i++) {
    result.push(i === 0 ? values[0] : values[i] * factor + result[i - 1] * (1 - factor));
  }
  return result;
}

/** MACD 12/26/9 with every average seeded by its first value: one point per candle. */
export function calculateMacd(candles: readonly Candle[]): MacdPoint[] {
  const closes = candles.map((c) => c.close);
  const fast = calculateEma(closes, 12);
  const slow = calculateEma(closes, 26);
  const lines = fast.map((f, i) => f - slow[i]);
  const signals = calculateEma(lines, 9);
  return lines.map((macdLine, i) => ({ macdLine, signalLine: signals[i], histogram: macdLine - signals[i] }));
}

/**
 * One entry per candle from the 21st on. Each entry is computed from the candles up to it only,
 * so the series never looks ahead; that makes it quadratic, and callers pass a few hundred
 * candles at most.
 */
export function buildIndicatorSeries(candles: readonly Candle[]): IndicatorSeriesEntry[] {
  if (candles.length < SERIES_START) return [];
  const macd = calculateMacd(candles);
  const series: IndicatorSeriesEntry[] = [];
  for (let n = SERIES_START; n < candles.length; n++) {
    const upTo = candles.slice(0, n + 1);
    const stochastic = calculateStochastic(upTo);
    const bands = calculateBollingerBands(upTo);
    const before = candles.slice(Math.max(0, n - SERIES_SURGE_LOOKBACK), n).map((c) => c.volume);
    series.push({
      kline: candles[n],
      rsi: calculateIndicatorRsi(upTo),
      mfi: calculateMfi(upTo),
      stochK: stochastic.k,
      stochD: stochastic.d,
      bbUpper: bands.upper,
      bbMiddle: bands.middle,
      bbLower: bands.lower,
      ...macd[n],
      hasVolumeSurge: isSurge(candles[n].volume, mean(before), SURGE_FACTOR),
    });
  }
  return series;
}

const PATTERNS = {
  bullishEngulfing: pattern('bullish', 'bullish_engulfing'),
  bearishEngulfing: pattern('bearish', 'bearish_engulfing'),
  hammer: pattern('bullish', 'hammer'),
  shootingStar: pattern('bearish', 'shooting_star'),
  doubleBottom: pattern('bullish', 'double_bottom'),
  doubleTop: pattern('bearish', 'double_top'),
} as const;

function pattern(type: PatternType, id: string): CandlePattern {
  return Object.freeze({ type, name: `pattern_${id}_name`, desc: `pattern_${id}_desc` });
}

const body = (c: Candle) => Math.abs(c.close - c.open);

/** Patterns of the last entry against the ones before it; none with fewer than 20 entries. */
export function detectCandlePatterns(series: readonly IndicatorSeriesEntry[]): CandlePattern[] {
  if (series.length < PATTERN_WINDOW) return [];
  const found: CandlePattern[] = [];
  const last = series[series.length - 1].kline;
  const previous = series[series.length - 2].kline;

  if (
    previous.close < previous.open &&
    last.close > last.open &&
    body(last) > body(previous) &&
    last.close >= previous.open &&
    last.open <= previous.close
  ) {
    found.push(PATTERNS.bullishEngulfing);
  }
  if (
    previous.close > previous.open &&
    last.close < last.open &&
    body(last) > body(previous) &&
    last.close <= previous.open &&
    last.open >= previous.close
  ) {
    found.push(PATTERNS.bearishEngulfing);
  }

  const lastBody = body(last);
  const range = last.high - last.low;
  const upperShadow = last.high - Math.max(last.open, last.close);
  const lowerShadow = Math.min(last.open, last.close) - last.low;
  if (range > 0 && lowerShadow > 2 * lastBody && upperShadow < 0.5 * lastBody) found.push(PATTERNS.hammer);
  if (range > 0 && upperShadow > 2 * lastBody && lowerShadow < 0.5 * lastBody) found.push(PATTERNS.shootingStar);

  // The first extreme is looked for among the 20th to the 6th entry from the end, so the
  // second touch (the last candle) stands at least five candles after it.
  const from = series.length - PATTERN_WINDOW;
  const to = series.length - PATTERN_WINDOW_END;
  const previousIndex = series.length - 2;

  let lowIndex = from;
  let highIndex = from;
  for (let i = from + 1; i <= to; i++) {
    if (series[i].kline.low < series[lowIndex].kline.low) lowIndex = i;
    if (series[i].kline.high > series[highIndex].kline.high) highIndex = i;
  }

  const lowest = series[lowIndex].kline.low;
  let highestAfter = -Infinity;
  for (let i = lowIndex + 1; i <= previousIndex; i++) highestAfter = Math.max(highestAfter, series[i].kline.high);
  if (Math.abs(last.low - lowest) / lowest <= 0.015 && highestAfter > lowest * 1.01) found.push(PATTERNS.doubleBottom);

  const highest = series[highIndex].kline.high;
  let lowestAfter = Infinity;
  for (let i = highIndex + 1; i <= previousIndex; i++) lowestAfter = Math.min(lowestAfter, series[i].kline.low);
  if (Math.abs(last.high - highest) / highest <= 0.015 && lowestAfter < highest * 0.99) found.push(PATTERNS.doubleTop);

  return found;
}

function decisionOf(score: number): Decision {
  if (score >= 75) return { score, text: 'decision_strong_buy', color: 'var(--neon-emerald)' };
  if (score >= 58) return { score, text: 'decision_buy', color: '#10b981' };
  if (score <= 25) return { score, text: 'decision_strong_sell', color: 'var(--neon-rose)' };
  if (score <= 42) return { score, text: 'decision_sell', color: '#ef4444' };
  return { score, text: 'decision_neutral', color: '#cbd5e1' };
}

/** Score 5..95 from 50 up for buy signals and down for sell signals; crosses need `previous`. */
export function calculateDecisionScore(
  current: IndicatorSeriesEntry,
  previous?: IndicatorSeriesEntry,
  patterns: readonly CandlePattern[] = [],
): Decision {
  let total = 50;

  if (current.rsi < 30) total += 15;
  else if (current.rsi > 70) total -= 15;
  else total += ((50 - current.rsi) / 20) * 5;

  if (current.mfi < 20) total += 12;
  else if (current.mfi > 80) total -= 12;

  if (current.stochK < 20) total += 8;
  else if (current.stochK > 80) total -= 8;

  if (previous) {
    if (previous.stochK <= previous.stochD && current.stochK > current.stochD) total += 10;
    else if (previous.stochK >= previous.stochD && current.stochK < current.stochD) total -= 10;
  }

  const close = current.kline.close;
  if (close <= current.bbLower) total += 12;
  else if (close >= current.bbUpper) total -= 12;

  total += current.histogram > 0 ? 5 : -5;

  if (previous) {
    if (previous.macdLine <= previous.signalLine && current.macdLine > current.signalLine) total += 15;
    else if (previous.macdLine >= previous.signalLine && current.macdLine < current.signalLine) total -= 15;
  }

  let patternPoints = 0;
  for (const p of patterns) patternPoints += p.type === 'bullish' ? 15 : -15;
  total += clamp(patternPoints, -15, 15);

  return decisionOf(clamp(Math.round(total), 5, 95));
}

/** The one-symbol summary the scanners rank by; `combinedScore` is the last entry's decision. */
export function calculateCompositeIndicators(candles: readonly Candle[]): CompositeIndicators {
  const stochastic = calculateStochastic(candles);
  const bands = calculateBollingerBands(candles);

  let combinedScore = NEUTRAL;
  let macdLine = 0;
  let macdSignal = 0;
  let macdHist = 0;
  try {
    const series = buildIndicatorSeries(candles);
    if (series.length > 0) {
      const last = series[series.length - 1];
      const decision = calculateDecisionScore(last, series[series.length - 2], detectCandlePatterns(series));
      combinedScore = decision.score;
      macdLine = last.macdLine;
      macdSignal = last.signalLine;
      macdHist = last.histogram;
    }
  } catch (error) {
    console.error('Failed to calculate detailed combinedScore:', error);
    combinedScore = NEUTRAL;
    macdLine = 0;
    macdSignal = 0;
    macdHist = 0;
  }

  let hasVolumeSurge = false;
  if (candles.length >= 2) {
    const lastIndex = candles.length - 1;
    const before = candles.slice(Math.max(0, lastIndex - SUMMARY_SURGE_LOOKBACK), lastIndex).map((c) => c.volume);
    hasVolumeSurge = isSurge(candles[lastIndex].volume, mean(before), SURGE_FACTOR);
  }

  return {
    rsi: calculateIndicatorRsi(candles),
    mfi: calculateMfi(candles),
    stochK: stochastic.k,
    stochD: stochastic.d,
    bbUpper: bands.upper,
    bbMiddle: bands.middle,
    bbLower: bands.lower,
    bbPercentB: bands.percentB,
    combinedScore: roundTo(clampPercent(combinedScore), 2),
    macdLine: roundPriceFigure(macdLine, 2),
    macdSignal: roundPriceFigure(macdSignal, 2),
    macdHist: roundPriceFigure(macdHist, 2),
    hasVolumeSurge,
  };
}

/**
 * 0..15 points of agreement with `direction`; "short" mirrors every test of "long". Without the
 * summary's surge flag, a last volume of at least 1.2 × `averageVolume` counts as a surge.
 */
export function calculateOpportunityPoints(
  indicators: OpportunityIndicators,
  lastVolume: number,
  direction: OpportunityDirection,
  averageVolume: number,
): number {
  // +1 when the reading favours the direction's side, -1 when it favours the other.
  const sign = direction === 'short' ? -1 : 1;
  const lean = (value: number | undefined, low: (v: number) => boolean, high: (v: number) => boolean) => {
    if (typeof value !== 'number') return 0;
    if (low(value)) return sign;
    if (high(value)) return -sign;
    return 0;
  };

  let points = 0;
  points += 4 * lean(indicators.rsi, (v) => v < 35, (v) => v > 65);
  points += 2 * lean(indicators.mfi, (v) => v < 35, (v) => v > 65);
  points += 2 * lean(indicators.stochK, (v) => v < 25, (v) => v > 75);
  points += 2 * lean(indicators.bbPercentB, (v) => v <= 10, (v) => v >= 90);
  points += 2 * lean(indicators.macdHist ?? 0, (v) => v > 0, (v) => v < 0);

  const surge =
    typeof indicators.hasVolumeSurge === 'boolean'
      ? indicators.hasVolumeSurge
      : isSurge(lastVolume, averageVolume, FALLBACK_SURGE_FACTOR);
  if (surge) points += 3;

  return Math.min(15, Math.max(0, points));
}
