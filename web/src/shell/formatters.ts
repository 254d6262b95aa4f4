// Number formatters for every price and amount the interface shows, so that all pages write a
// value the same way.
import { useActiveAssetsStore } from '../engine/activeAssets';

const DEFAULT_DECIMALS = 2;
// toFixed and Intl refuse other digit counts with a RangeError, which would take a whole page down.
const MAX_DECIMALS = 20;

function fractionDigits(decimals: number): number {
  if (!Number.isFinite(decimals)) return DEFAULT_DECIMALS;
  return Math.min(MAX_DECIMALS, Math.max(0, Math.trunc(decimals)));
}

/**
 * The tick decimals of `symbol` from the loaded symbol precisions, under the upper-cased, trimmed
 * symbol as given (no quote suffix added); 2 when there is none.
 */
export function getPriceDecimals(symbol: string | null | undefined): number {
  const key = typeof symbol === 'string' ? symbol.trim().toUpperCase() : '';
  if (key === '') return DEFAULT_DECIMALS;
  const precisions = useActiveAssetsStore.getState().symbolPrecisions;
  if (!Object.hasOwn(precisions, key)) return DEFAULT_DECIMALS;
  const decimals = precisions[key]?.tickDecimals;
  return typeof decimals === 'number' && Number.isFinite(decimals) && decimals >= 0 ? decimals : DEFAULT_DECIMALS;
}

/**
 * The step decimals of `symbol`'s quantities from the loaded symbol precisions (0.001 gives 3,
 * 1 gives 0); null when the symbol has none, so the caller keeps its own default.
 */
export function getQuantityDecimals(symbol: string | null | undefined): number | null {
  const key = typeof symbol === 'string' ? symbol.trim().toUpperCase() : '';
  if (key === '') return null;
  const precisions = useActiveAssetsStore.getState().symbolPrecisions;
  if (!Object.hasOwn(precisions, key)) return null;
  const entry = precisions[key];
  const decimals = entry?.stepDecimals;
  return entry !== undefined && entry.stepSize > 0 && typeof decimals === 'number' && Number.isFinite(decimals) && decimals >= 0
    ? decimals
    : null;
}

/** `value` with exactly `decimals` fraction digits; "0.00" for null, absent and non-numbers. */
export function formatFixed(value: unknown, decimals: number = DEFAULT_DECIMALS): string {
  if (typeof value !== 'number' || Number.isNaN(value)) return '0.00';
  return value.toFixed(fractionDigits(decimals));
}

export function formatUsd(value: unknown, decimals: number = DEFAULT_DECIMALS): string {
  return '$' + formatFixed(value, decimals);
}

/** US English grouping ("1,234.50"); callers check that `value` is a number first. */
export function formatLocaleFixed(value: number, decimals: number = DEFAULT_DECIMALS): string {
  const digits = fractionDigits(decimals);
  return value.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

export function formatUsdLocale(value: number, decimals: number = DEFAULT_DECIMALS): string {
  return '$' + formatLocaleFixed(value, decimals);
}

/** The product logo among the embedded assets, shown with the alternative text "NORVANE Logo". */
export const appLogoUrl = '/assets/norvane-logo-CbDlFxGD.png';
