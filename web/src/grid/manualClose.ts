// The manual close form's rules, apart from the dialog: rows of closing orders, one per
// quantity unit of the cancelled session, for the position its bot left behind.
import Big from 'big.js';
import { exactDecimal, roundToTick, stepOfDecimals, sumExact } from '../shell/exactDecimals';
import type { ManualCloseEntry } from './types';

/** More rows than this are refused: the row count comes from a typed number. */
export const MAX_MANUAL_CLOSE_ROWS = 500;

/** The session's quantity, 1 when it is not above 0. */
export function manualCloseUnit(quantity: number): number {
  return Number.isFinite(quantity) && quantity > 0 ? quantity : 1;
}

/** ⌈|position| / unit⌉, at least 1, on exact decimals. */
export function rowCountFor(position: number, unit: number): number {
  const p = exactDecimal(Math.abs(position));
  const u = exactDecimal(unit);
  if (p === null || u === null || u.lte(0)) return 1;
  const count = Number(p.div(u).round(0, Big.roundUp).toFixed(0));
  return Math.max(1, Number.isFinite(count) ? count : 1);
}

export function emptyRows(count: number, unit: number): ManualCloseEntry[] {
  return Array.from({ length: count }, () => ({ price: 0, quantity: unit }));
}

/** Why a typed position value is refused, or null. */
export function positionRefusal(value: number, unit: number): string | null {
  if (!Number.isFinite(value) || value === 0) return 'Position value cannot be 0!';
  const v = exactDecimal(Math.abs(value));
  const u = exactDecimal(unit);
  if (v === null || u === null || !v.mod(u).eq(0)) return `Position value must be divisible by ${unit}!`;
  if (rowCountFor(value, unit) > MAX_MANUAL_CLOSE_ROWS)
    return `Position value is too large: at most ${MAX_MANUAL_CLOSE_ROWS} rows!`;
  return null;
}

/** The rows for a new position value: priced rows kept first, in their order, then empty ones. */
export function resizeRows(rows: readonly ManualCloseEntry[], value: number, unit: number): ManualCloseEntry[] {
  const m = rowCountFor(value, unit);
  if (rows.length <= m) return [...rows, ...emptyRows(m - rows.length, unit)];
  const priced = rows.filter((r) => r.price > 0);
  const unpriced = rows.filter((r) => !(r.price > 0));
  return [...priced, ...unpriced, ...emptyRows(m, unit)].slice(0, m);
}

/** A typed price: comma as the point, rounded to d decimals; a non-number is 0. */
export function typedPrice(text: string, decimals: number): number {
  const n = Number(String(text).replace(',', '.'));
  if (!Number.isFinite(n)) return 0;
  return roundToTick(n, stepOfDecimals(Number.isFinite(decimals) && decimals > 0 ? decimals : 0));
}

/** Deleting a row: the position becomes the remaining quantities, with the old sign. */
export function deleteRow(
  rows: readonly ManualCloseEntry[],
  index: number,
  position: number,
  unit: number,
): { rows: ManualCloseEntry[]; position: number } {
  const left = rows.filter((_, i) => i !== index);
  const next = left.length > 0 ? left : emptyRows(1, unit);
  const total = sumExact(next.map((r) => r.quantity));
  return { rows: next, position: position < 0 ? -total : total };
}

/** The save check: rows without a price; null when every row has one. */
export function missingPriceRefusal(rows: readonly ManualCloseEntry[]): string | null {
  const missing = rows.flatMap((r, i) => (r.price > 0 ? [] : [i + 1]));
  return missing.length > 0 ? `Please fill in the price field in row(s) ${missing.join(', ')}!` : null;
}

/** In the order they are expected to fill: highest first to buy back a short, lowest first to sell a long. */
export function sortedForSave(rows: readonly ManualCloseEntry[], position: number): ManualCloseEntry[] {
  return [...rows].sort((a, b) => (position < 0 ? b.price - a.price : a.price - b.price));
}
