// The `charts` key of the phone's snapshot: the last 288 half-hour candles of the assets the phone
// shows. Candles come from the market-data store; a missing or stale series is asked for again
// through the store's own loader (the guarded kline road), at most once per 15 s per asset, so the
// next round carries it.
import type { RemoteClock } from './clock';
import { baseOf } from './miniState';

export const CHART_INTERVAL = '30m';
export const CHART_PERIOD_MS = 1_800_000;
export const CHART_CANDLES = 288;
export const CHART_RELOAD_GAP_MS = 15_000;
/** A stale series is reloaded a moment later, outside the round that noticed it. */
export const STALE_RELOAD_DELAY_MS = 100;
const CHART_WINDOW_SYMBOLS = 5;
const SYMBOL = /^[A-Z0-9]{2,20}$/;

export interface ChartCandle {
  openTime: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface ChartDeps {
  clock: RemoteClock;
  getKlines: (symbol: string, interval: string) => readonly ChartCandle[];
  loadKlines: (symbol: string, interval: string) => Promise<void>;
}

type Row = [number, number, number, number, number];

/** The assets of the charts: BTC, ETH, the open orders', the statistics' and five chart-window ones, as "<BASE>USDT". */
export function chartSymbols(orderSymbols: readonly unknown[], statSymbols: readonly unknown[], windowSymbols: readonly unknown[]): string[] {
  const out = new Set<string>(['BTCUSDT', 'ETHUSDT']);
  for (const raw of [...orderSymbols, ...statSymbols, ...windowSymbols.slice(0, CHART_WINDOW_SYMBOLS)]) {
    const text = typeof raw === 'string' ? raw.trim().toUpperCase() : '';
    const base = baseOf(text);
    if (SYMBOL.test(text) && base) out.add(`${base}USDT`);
  }
  return [...out];
}

export function createChartFeed(deps: ChartDeps) {
  const lastLoad = new Map<string, number>();

  const load = (symbol: string): void => {
    try {
      void deps.loadKlines(symbol, CHART_INTERVAL).catch(() => undefined);
    } catch {
      // The next round asks again.
    }
  };

  /** Asks for a load unless one was asked for within 15 s; `delay` leaves the round first. */
  const request = (symbol: string, delay: number): void => {
    const now = deps.clock.now();
    if (now - (lastLoad.get(symbol) ?? -Infinity) < CHART_RELOAD_GAP_MS) return;
    lastLoad.set(symbol, now);
    if (delay > 0) deps.clock.setTimeout(() => load(symbol), delay);
    else load(symbol);
  };

  return {
    /** The candles per asset, under "<BASE>USDT" and "<BASE>"; assets without candles are loaded and left out. */
    charts(symbols: readonly string[]): Record<string, Row[]> {
      const out: Record<string, Row[]> = {};
      const boundary = Math.floor(deps.clock.now() / CHART_PERIOD_MS) * CHART_PERIOD_MS;
      for (const symbol of symbols) {
        const base = baseOf(symbol);
        let candles: readonly ChartCandle[] = [];
        try {
          candles = deps.getKlines(symbol, CHART_INTERVAL);
          if (candles.length === 0 && base !== symbol) candles = deps.getKlines(base, CHART_INTERVAL);
        } catch {
          candles = [];
        }
        if (candles.length === 0) {
          request(symbol, 0);
          continue;
        }
        if (Number(candles[candles.length - 1]?.openTime) < boundary) request(symbol, STALE_RELOAD_DELAY_MS);
        const rows = candles
          .slice(-CHART_CANDLES)
          .map((c): Row => [Number(c.openTime), Number(c.open), Number(c.high), Number(c.low), Number(c.close)]);
        out[`${base}USDT`] = rows;
        out[base] = rows;
      }
      return out;
    },
  };
}
