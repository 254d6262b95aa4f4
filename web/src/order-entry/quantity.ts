// Quantity helpers of the order road, also used by the engine and the order change
// services: the live position size, the per-order volume limit and step-size flooring.
import { useActiveAssetsStore } from '../engine';
import { floorToStep, stepOfDecimals } from '../shell/exactDecimals';

export const DEFAULT_VOLUME_LIMIT = 50;
const MIN_VOLUME_LIMIT = 10;
const MAX_VOLUME_LIMIT = 1000;
const DEFAULT_STEP_DECIMALS = 3;

interface PositionLike {
  symbol?: unknown;
  long_qty?: unknown;
  longQty?: unknown;
  short_qty?: unknown;
  shortQty?: unknown;
}

function quantityOf(record: PositionLike | undefined, side: 'long' | 'short'): number | null {
  if (!record || typeof record !== 'object') return null;
  const raw = side === 'long' ? (record.long_qty ?? record.longQty) : (record.short_qty ?? record.shortQty);
  const n = Number(raw);
  return raw !== undefined && raw !== null && Number.isFinite(n) && Math.abs(n) > 0 ? Math.abs(n) : null;
}

function findIn(list: unknown, s: string, base: string, full: string): PositionLike | undefined {
  if (!Array.isArray(list)) return undefined;
  return list.find((entry: PositionLike) => {
    if (!entry || typeof entry !== 'object') return false;
    const sym = String(entry.symbol ?? '').toUpperCase().trim();
    return sym === s || sym === full || sym.replace('USDT', '') === base;
  });
}

function parseStored(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The absolute long or short size of the symbol's position, from the freshest source that has one; 0 when none. */
export function getLivePositionQty(symbol: string, side: 'long' | 'short'): number {
  const s = String(symbol).toUpperCase().trim();
  const base = s.replace('USDT', '');
  const full = `${base}USDT`;

  const live = quantityOf(findIn(window.__futuresPositions, s, base, full), side);
  if (live !== null) return live;

  const snapshot = quantityOf(findIn(parseStored('futures_positions_snapshot'), s, base, full), side);
  if (snapshot !== null) return snapshot;

  const map = parseStored('futures_positions_map');
  if (map && typeof map === 'object' && !Array.isArray(map)) {
    const byKey = map as Record<string, PositionLike>;
    for (const key of [s, base, full]) {
      const found = quantityOf(byKey[key], side);
      if (found !== null) return found;
    }
  }

  const suffix = side === 'long' ? '_long_qty' : '_short_qty';
  for (const key of [s, base, full]) {
    let text: string | null = null;
    try {
      text = window.localStorage.getItem(`${key}${suffix}`);
    } catch {
      return 0;
    }
    if (text === null) continue;
    const n = Number(text);
    return Number.isFinite(n) ? Math.abs(n) : 0;
  }
  return 0;
}

/** The per-order volume limit in USDT: a stored whole number from 10 to 1,000, else 50. */
export function getUpperVolumeLimitPerOrder(direction: string): number {
  try {
    const word = String(direction).toUpperCase();
    const isBuy = word === 'BUY' || word === 'ALIŞ';
    const text =
      (isBuy ? window.localStorage.getItem('upperVolumeLimitPerBuyOrder') : null) ??
      window.localStorage.getItem('upperVolumeLimitPerOrder');
    const value = text === null ? NaN : parseInt(text, 10);
    return value >= MIN_VOLUME_LIMIT && value <= MAX_VOLUME_LIMIT ? value : DEFAULT_VOLUME_LIMIT;
  } catch (error) {
    console.warn('getUpperVolumeLimitPerOrder read error:', error);
    return DEFAULT_VOLUME_LIMIT;
  }
}

/**
 * The quantity floored to the step (the given one, else the stored one of the symbol, else the
 * grid of the stored step decimals, 3 when unknown), exactly: a quantity already on the grid is
 * unchanged. 0 for anything that is not a finite number above 0.
 */
export function formatQuantityWithStepSize(quantity: number, symbol: string, stepSize?: number): number {
  if (typeof quantity !== 'number' || !Number.isFinite(quantity) || quantity <= 0) return 0;
  const stored = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
  const given = typeof stepSize === 'number' && Number.isFinite(stepSize) && stepSize > 0 ? stepSize : 0;
  const step = given > 0 ? given : (stored?.stepSize ?? 0);
  if (Number.isFinite(step) && step > 0) return floorToStep(quantity, step);
  return floorToStep(quantity, stepOfDecimals(stored?.stepDecimals ?? DEFAULT_STEP_DECIMALS));
}
