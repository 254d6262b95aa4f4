// The header chart's spot candles: read through the guarded exchange road, kept in a window-wide
// cache for a minute per symbol and interval, and the stale entry preferred to nothing while the
// guards refuse. The clock and the read are services so tests drive them.
import { guardedInvoke, isBanRefusal } from '../exchange-guards';
import { defineSlots } from '../shell/slots';

export interface HeaderCandle {
  time: number; // seconds
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface HeaderChartServices {
  now: () => number;
  fetchKlines: (symbol: string, interval: string, limit: number) => Promise<unknown>;
}

export const HEADER_CHART_LIMIT = 100;
export const HEADER_CACHE_MS = 60_000;

export const headerChartSlots = defineSlots<HeaderChartServices>('headerChart', {
  now: true,
  fetchKlines: true,
});
const services: HeaderChartServices = headerChartSlots.use;

const cache = new Map<string, { data: HeaderCandle[]; ts: number }>();

export function clearHeaderChartCache(): void {
  cache.clear();
}

const cacheKey = (symbol: string, interval: string) => `header_klines_${symbol}_${interval}`;

function num(v: unknown): number {
  return typeof v === 'number' ? v : typeof v === 'string' ? Number(v) : NaN;
}

/** Rows [open time ms, open, high, low, close, …] or kline records, as candles; broken ones dropped. */
export function toHeaderCandles(rows: unknown): HeaderCandle[] {
  if (!Array.isArray(rows)) return [];
  const out: HeaderCandle[] = [];
  for (const row of rows) {
    let fields: unknown[];
    if (Array.isArray(row)) fields = row.slice(0, 5);
    else if (row && typeof row === 'object') {
      const r = row as Record<string, unknown>;
      fields = [r.openTime, r.open, r.high, r.low, r.close];
    } else continue;
    const [t, o, h, l, c] = fields.map(num);
    if (![t, o, h, l, c].every(Number.isFinite)) continue;
    out.push({ time: Math.floor(t / 1000), open: o, high: h, low: l, close: c });
  }
  return out;
}

/**
 * The header chart's read: the spot market's candles through the guarded road, which records the
 * call with the weight limiter and refuses while a ban lasts.
 */
export function fetchSpotHeaderKlines(symbol: string, interval: string, limit: number): Promise<unknown> {
  return guardedInvoke('get_binance_klines', { symbol, interval, limit, marketType: 'spot' });
}

/** The candles to show; an empty list for the empty state. Never rejects. */
export async function loadHeaderCandles(symbol: string, interval: string): Promise<HeaderCandle[]> {
  const key = cacheKey(symbol, interval);
  const entry = cache.get(key);
  if (entry && services.now() - entry.ts < HEADER_CACHE_MS) return entry.data;
  let rows: unknown;
  try {
    rows = await services.fetchKlines(symbol, interval, HEADER_CHART_LIMIT);
  } catch (error) {
    if (isBanRefusal(error)) {
      if (entry) return entry.data;
      console.log('Header klines: rate limiter blocked, skipping fetch');
      return [];
    }
    console.error('Failed to fetch klines for tooltip:', error);
    return [];
  }
  const data = toHeaderCandles(rows);
  cache.set(key, { data, ts: services.now() });
  return data;
}

/** Price labels: no decimals from 1,000 up, at most two below. */
export function headerPriceLabel(price: number): string {
  if (Math.abs(price) >= 1000) return price.toFixed(0);
  return String(Math.round(price * 100) / 100);
}
