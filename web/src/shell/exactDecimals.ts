// Exact decimal arithmetic of prices and quantities. Every price or quantity the web part puts
// on a tick or step grid, adds up or writes as text passes through here, so an order carries
// what the trader meant and not what binary floating point made of it.
//
// A value is taken as the decimal of its shortest text: 0.1 is exactly 0.1, 1.025 exactly
// 1.025. The grid functions answer a number whose shortest text is exactly the grid value
// (for values of up to 15 significant digits, which covers every price and quantity an
// exchange grid allows); that number goes to the native commands as it is, and the native side
// writes the request text from the same shortest text.
import Big from 'big.js';

// An own constructor: its settings are not shared with any other user of the library.
const Decimal = Big();

/** The exact decimal of a number or numeric text; null for anything that is not a finite number. */
export function exactDecimal(value: unknown): Big | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return null;
  return new Decimal(n === 0 ? 0 : n);
}

function toNumber(value: Big): number {
  return value.eq(0) ? 0 : Number(value.toString());
}

type GridMode = 'floor' | 'ceil' | 'nearest';

function onGrid(value: number, step: number, mode: GridMode): number {
  const v = exactDecimal(value);
  const s = exactDecimal(step);
  if (v === null || s === null || !s.gt(0)) return value;
  const negative = v.lt(0);
  const magnitude = v.abs();
  const rest = magnitude.mod(s);
  const towardZero = magnitude.minus(rest);
  let away: boolean;
  if (rest.eq(0)) away = false;
  else if (mode === 'nearest') away = rest.times(2).gte(s);
  else away = (mode === 'ceil') !== negative;
  const result = away ? towardZero.plus(s) : towardZero;
  return toNumber(negative ? result.neg() : result);
}

/**
 * The multiple of `tick` nearest to `price`, halves away from zero (1.025 on 0.01 gives 1.03,
 * 24.58 on 10 gives 20). The price unchanged when the tick is not a number above 0 or the price
 * is not finite.
 */
export function roundToTick(price: number, tick: number): number {
  return onGrid(price, tick, 'nearest');
}

/**
 * The largest multiple of `step` at or below `value`: a value already on the grid is unchanged
 * (0.35 on 0.00001 stays 0.35). The value unchanged when the step is not a number above 0 or the
 * value is not finite.
 */
export function floorToStep(value: number, step: number): number {
  return onGrid(value, step, 'floor');
}

/** The smallest multiple of `step` at or above `value`; otherwise as `floorToStep`. */
export function ceilToStep(value: number, step: number): number {
  return onGrid(value, step, 'ceil');
}

/**
 * The tick price nearest to a limit on its safe side: a buy at or below the limit, a sell at or
 * above it (limit 10.3 on tick 0.5: a buy 10, a sell 10.5).
 */
export function limitOnTick(side: 'BUY' | 'SELL', limit: number, tick: number): number {
  return side === 'BUY' ? floorToStep(limit, tick) : ceilToStep(limit, tick);
}

/** The grid of a number of decimal places: 2 gives 0.01, 0 gives 1. */
export function stepOfDecimals(decimals: number): number {
  const places = Number.isFinite(decimals) ? Math.max(0, Math.min(100, Math.trunc(decimals))) : 0;
  return Number(`1e-${places}`);
}

/** Decimal places of a tick or step: 0.01 gives 2, 1e-7 gives 7, 1.5e-7 gives 8, 1 or more gives 0. */
export function decimalsOf(value: number): number {
  if (!Number.isFinite(value) || value <= 0 || value >= 1) return 0;
  const d = exactDecimal(value);
  return d === null ? 0 : Math.max(0, d.c.length - d.e - 1);
}

/**
 * The plain decimal text of a number or numeric text, never in exponent form ("0.00000001",
 * not "1e-8"); for a value that is not a finite number, its `String` text.
 */
export function decimalText(value: unknown): string {
  const d = exactDecimal(value);
  return d === null ? String(value) : d.toFixed();
}

/** The text with exactly `decimals` places, halves away from zero on the decimal text ("1.01" for 1.005). */
export function fixedText(value: number, decimals: number): string {
  const d = exactDecimal(value);
  const places = Number.isFinite(decimals) ? Math.max(0, Math.min(100, Math.trunc(decimals))) : 0;
  if (d === null) return String(value);
  const text = d.toFixed(places, Big.roundHalfUp);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

/** The exact sum; an entry that is not a finite number (or numeric text) counts as 0. */
export function sumExact(values: readonly unknown[]): number {
  let total = new Decimal(0);
  for (const value of values) {
    const d = exactDecimal(value);
    if (d !== null) total = total.plus(d);
  }
  return toNumber(total);
}

/** The exact difference a − b; NaN when either is not a finite number. */
export function subtractExact(a: number, b: number): number {
  const x = exactDecimal(a);
  const y = exactDecimal(b);
  return x === null || y === null ? NaN : toNumber(x.minus(y));
}

/**
 * The exact product a × b as the nearest number (3 × 0.99 is 2.97, where binary gives
 * 2.9699999999999998, a tick below on a 0.01 grid); NaN when either is not a finite number.
 */
export function multiplyExact(a: number, b: number): number {
  const x = exactDecimal(a);
  const y = exactDecimal(b);
  return x === null || y === null ? NaN : toNumber(x.times(y));
}
