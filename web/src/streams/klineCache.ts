// The candle cache's rules: how new candles merge into a cached list, and the copies in
// browser storage ("klines_{symbol}_{interval}") and in the local database.
import { saveKlinesToDb } from '../shell/norvaneDb';
import { isRecord, readLocal } from './internal';

/** One candle, as the native side sends it. */
export interface KlineData {
  symbol?: string;
  openTime: number;
  closeTime: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  isClosed?: boolean;
}

export const MAX_CANDLES = 1000;
/** A batch this large is a full load: it replaces the list and is worth saving. */
export const FULL_LOAD_CANDLES = 50;
const GAP_RESET_INTERVALS = 100;
export const KLINE_STORAGE_TTL_MS = 720 * 60 * 60 * 1000;
const KLINES_PREFIX = 'klines_';

const INTERVAL_MS: Record<string, number> = {
  '1m': 60_000,
  '5m': 300_000,
  '15m': 900_000,
  '30m': 1_800_000,
  '1h': 3_600_000,
  '2h': 7_200_000,
  '4h': 14_400_000,
  '6h': 21_600_000,
  '8h': 28_800_000,
  '12h': 43_200_000,
  '1d': 86_400_000,
};

export function intervalMs(interval: string): number {
  return Object.hasOwn(INTERVAL_MS, interval) ? INTERVAL_MS[interval] : 900_000;
}

export interface MergeResult {
  candles: KlineData[];
  gapBars?: number;
}

/** The cached list after `incoming` arrived; a huge gap after a small batch resets the list. */
export function mergeCandles(cached: KlineData[], incoming: KlineData[], interval: string): MergeResult {
  if (incoming.length < FULL_LOAD_CANDLES && cached.length > 0) {
    const lastCached = cached[cached.length - 1];
    const gap = incoming.length > 0 ? incoming[0].openTime - lastCached.openTime : 0;
    const bars = gap / intervalMs(interval);
    if (bars > GAP_RESET_INTERVALS) return { candles: incoming.slice(-MAX_CANDLES), gapBars: Math.round(bars) };
    const byOpen = new Map<number, KlineData>();
    for (const candle of cached) byOpen.set(candle.openTime, candle);
    for (const candle of incoming) byOpen.set(candle.openTime, candle);
    const merged = [...byOpen.values()].sort((a, b) => a.openTime - b.openTime);
    return { candles: merged.slice(-MAX_CANDLES) };
  }
  return { candles: incoming.slice(-MAX_CANDLES) };
}

/** The base of a symbol: upper-cased, trimmed, one trailing "USDT" (any case) removed. */
export function symbolBase(symbol: string): string {
  return symbol.trim().toUpperCase().replace(/USDT$/, '');
}

export function storageKey(symbol: string, interval: string): string {
  return `${KLINES_PREFIX}${symbol}_${interval}`;
}

/** Any failure ends the save silently: the cache is only a head start for the next load. */
export async function saveKlinesToStorage(symbol: string, interval: string, candles: KlineData[]): Promise<void> {
  try {
    const value = JSON.stringify({ symbol, interval, klines: candles, timestamp: Date.now() });
    window.localStorage.setItem(storageKey(symbol, interval), value);
    await saveKlinesToDb(symbol, interval, candles);
  } catch {
    // See above.
  }
}

function readStored(key: string): { klines: unknown; timestamp: unknown } | null {
  const raw = readLocal(key);
  if (raw === null) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    return isRecord(parsed) ? { klines: parsed.klines, timestamp: parsed.timestamp } : null;
  } catch {
    return null;
  }
}

export function loadKlinesFromStorage(symbol: string, interval: string): KlineData[] {
  const base = symbolBase(symbol);
  const keys = [...new Set([storageKey(`${base}USDT`, interval), storageKey(base, interval), storageKey(symbol, interval)])];
  const now = Date.now();
  for (const key of keys) {
    const stored = readStored(key);
    if (!stored || !Array.isArray(stored.klines) || stored.klines.length === 0) continue;
    if (typeof stored.timestamp !== 'number' || now - stored.timestamp >= KLINE_STORAGE_TTL_MS) continue;
    return stored.klines as KlineData[];
  }
  return [];
}

/** Removes stored candle lists older than 720 hours and those that are not valid JSON. */
export function clearOldKlinesData(): void {
  try {
    const storage = window.localStorage;
    const now = Date.now();
    const doomed: string[] = [];
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key === null || !key.startsWith(KLINES_PREFIX)) continue;
      let timestamp: unknown;
      try {
        const parsed: unknown = JSON.parse(storage.getItem(key) ?? '');
        timestamp = isRecord(parsed) ? parsed.timestamp : undefined;
      } catch {
        doomed.push(key);
        continue;
      }
      if (typeof timestamp === 'number' && now - timestamp > KLINE_STORAGE_TTL_MS) doomed.push(key);
    }
    for (const key of doomed) storage.removeItem(key);
  } catch {
    // Storage unreadable: nothing to clear.
  }
}
