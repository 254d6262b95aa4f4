// The eleven trading parameters of the settings dialog: labels, bounds, the ranges taken
// from storage, presets, step rounding and the order of a save.
import { roundToTick, sumExact } from '../shell/exactDecimals';
import {
  SETTINGS_BOUNDS,
  STABLE_MARKET,
  STORAGE_DEFAULTS,
  VOLATILE_MARKET,
  withinBounds,
  type TradingParamKey,
} from '../shell/storageConstants';

export type ParamKey = Exclude<TradingParamKey, 'gridValue'>;
export type ParamValues = Record<ParamKey, number>;

export interface ParamRow {
  key: ParamKey;
  label: string;
  tooltip: string;
  /** Taken from browser storage when the dialog is created. */
  created: readonly [number, number];
  /** Taken from the per-user settings storage when it opens. */
  opened: readonly [number, number];
}

export const PARAM_ROWS: readonly ParamRow[] = [
  { key: 'freshnessDuration', label: 'General Freshness Wait Time (min)', tooltip: 'tt_general_freshness', created: [3, 15], opened: [3, 15] },
  { key: 'assetFreshnessDuration', label: 'Asset Based Freshness Wait Time (min)', tooltip: 'tt_asset_freshness', created: [1, 5], opened: [1, 5] },
  { key: 'freshnessCountdownInitial', label: 'Freshness Countdown Initial Value', tooltip: 'tt_freshness_countdown', created: [1, 5], opened: [1, 5] },
  { key: 'upperVolumeLimitPerOrder', label: 'Volume Upper Limit per Sell Order (USDT)', tooltip: 'tt_upper_volume_sell', created: [10, 1000], opened: [20, 200] },
  { key: 'upperVolumeLimitPerBuyOrder', label: 'Volume Upper Limit per Buy Order (USDT)', tooltip: 'tt_upper_volume_buy', created: [10, 1000], opened: [20, 200] },
  { key: 'pnlPercentage', label: 'Percentage for PnL Calculations (%)', tooltip: 'tt_pnl_percentage', created: [3, 30], opened: [3, 30] },
  { key: 'hybridPriceMargin', label: 'Hybrid Cost Margin (‰)', tooltip: 'tt_hybrid_margin', created: [0, 100], opened: [10, 100] },
  { key: 'last1000TradesWeightInPrice', label: 'Market vs Cost Weight (%)', tooltip: 'tt_last1000_weight', created: [0, 100], opened: [10, 100] },
  { key: 'safetyMarginMinProfitRate', label: 'Expected Safety Margin (‰)', tooltip: 'tt_safety_margin', created: [0, 100], opened: [10, 100] },
  { key: 'assetPositionWeightScale', label: 'Position Weight Risk Scale', tooltip: 'tt_asset_position_weight', created: [0, 10], opened: [1, 10] },
  { key: 'bullBearMarketScale', label: 'RSI Market Mitigation Scale', tooltip: 'tt_bull_bear_scale', created: [0, 10], opened: [1, 10] },
];

export const PARAM_KEYS: readonly ParamKey[] = PARAM_ROWS.map((r) => r.key);

/** The order the per-user settings storage is written in on a save. */
export const SAVE_ORDER: readonly ParamKey[] = [
  'freshnessDuration',
  'assetFreshnessDuration',
  'freshnessCountdownInitial',
  'assetPositionWeightScale',
  'safetyMarginMinProfitRate',
  'bullBearMarketScale',
  'hybridPriceMargin',
  'last1000TradesWeightInPrice',
  'upperVolumeLimitPerOrder',
  'upperVolumeLimitPerBuyOrder',
  'pnlPercentage',
];

/** The parameters the automatic algorithm mode manages; locked in that mode. */
export const ALGO_MANAGED: ReadonlySet<ParamKey> = new Set<ParamKey>([
  'hybridPriceMargin',
  'last1000TradesWeightInPrice',
  'safetyMarginMinProfitRate',
  'assetPositionWeightScale',
  'bullBearMarketScale',
]);

export const BUILT_IN_MODES = ['defaults', 'stable', 'volatile'] as const;

export function pick(source: Readonly<Record<string, number>>): ParamValues {
  const out = {} as ParamValues;
  for (const key of PARAM_KEYS) out[key] = source[key];
  return out;
}

export function presetValues(mode: string): ParamValues | null {
  if (mode === 'defaults') return pick(STORAGE_DEFAULTS);
  if (mode === 'stable') return pick(STABLE_MARKET);
  if (mode === 'volatile') return pick(VOLATILE_MARKET);
  return null;
}

/** A stored value read as its kind: a number within `range`, else null. */
export function readWithin(key: ParamKey, raw: unknown, range: readonly [number, number]): number | null {
  if (raw === null || raw === undefined || raw === '') return null;
  const kind = SETTINGS_BOUNDS[key].kind;
  const n = typeof raw === 'number' ? raw : kind === 'whole' ? Number.parseInt(String(raw), 10) : Number.parseFloat(String(raw));
  if (!Number.isFinite(n)) return null;
  const value = kind === 'whole' ? Math.trunc(n) : n;
  return value >= range[0] && value <= range[1] ? value : null;
}

/** The value after a "-" (direction -1) or "+" (1): rounded to the step's decimals, then clamped. */
export function stepValue(key: ParamKey, value: number, direction: 1 | -1): number {
  const b = SETTINGS_BOUNDS[key];
  const next = roundToTick(sumExact([value, direction * b.step]), b.step < 1 ? 0.1 : 1);
  return Math.min(b.max, Math.max(b.min, next));
}

/** Every value brought into the bounds the engine reads, as a save writes them. */
export function boundedValues(values: ParamValues): ParamValues {
  const out = {} as ParamValues;
  for (const key of PARAM_KEYS) out[key] = withinBounds(key, values[key]);
  return out;
}
