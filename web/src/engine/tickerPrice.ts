// Where the engine and the order road read the live futures price of a symbol. The
// market-data store owns the tickers; the composition root hands its `getFuturesTicker` over.
//
// A ticker carries when the page received it. The engine notes when each symbol last filled:
// a price received before that fill is the market before the fill, and re-pricing an order on
// it would undo what the fill just priced.
import { defineSlots } from '../shell/slots';

/** A live price with the page time it was received at, when the store knows it. */
export interface LiveTicker {
  price: number | null | undefined;
  receivedAt?: number | null;
}

export type FuturesTickerPriceReader = (symbol: string) => number | LiveTicker | null | undefined;

export interface TickerPriceServices {
  futuresTicker: FuturesTickerPriceReader;
}

export const tickerPriceSlots = defineSlots<TickerPriceServices>('tickerPrice', { futuresTicker: true });
const lastFillAt = new Map<string, number>();

function readTicker(symbol: string): LiveTicker | null {
  try {
    const answer = tickerPriceSlots.use.futuresTicker(symbol);
    if (answer === null || answer === undefined) return null;
    return typeof answer === 'number' ? { price: answer } : answer;
  } catch {
    return null;
  }
}

function validPrice(price: unknown): number | null {
  return typeof price === 'number' && Number.isFinite(price) && price > 0 ? price : null;
}

function symbolKey(symbol: string): string {
  const base = String(symbol).toUpperCase().trim().replace('USDT', '');
  return `${base}USDT`;
}

/** The last futures price of the symbol, or null when none above 0 is known; never throws. */
export function futuresTickerPrice(symbol: string): number | null {
  return validPrice(readTicker(symbol)?.price);
}

/** Notes a fill of the symbol seen by the page at `at` (page time, ms); an earlier note never replaces a later one. */
export function noteSymbolFill(symbol: string, at: number): void {
  if (!Number.isFinite(at)) return;
  const key = symbolKey(symbol);
  if (!((lastFillAt.get(key) ?? -Infinity) >= at)) lastFillAt.set(key, at);
}

/** When the page last saw the symbol fill, or null. */
export function lastSymbolFillAt(symbol: string): number | null {
  return lastFillAt.get(symbolKey(symbol)) ?? null;
}

/** Forgets every noted fill (tests, and a fresh login). */
export function resetSymbolFills(): void {
  lastFillAt.clear();
}

/**
 * The live price when it may price a re-post: always before the symbol's first noted fill;
 * after a fill only when the ticker was received later than that fill. A price of unknown age
 * counts as older than the fill. Null otherwise, or when no live price is known.
 */
export function livePriceSinceLastFill(symbol: string): number | null {
  const ticker = readTicker(symbol);
  const price = validPrice(ticker?.price);
  if (price === null) return null;
  const filledAt = lastSymbolFillAt(symbol);
  if (filledAt === null) return price;
  const receivedAt = ticker?.receivedAt;
  return typeof receivedAt === 'number' && Number.isFinite(receivedAt) && receivedAt > filledAt ? price : null;
}
