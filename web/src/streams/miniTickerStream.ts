// The native whole-market mini-ticker stream, for a reader that follows every symbol's last price
// (the VDS assets panel) without touching the program's own market stream. Starts and stops go
// to the native side in the order they were asked for, so a quick restart cannot have its start
// overtaken by the stop before it.
import { guardedInvoke } from '../exchange-guards';
import { invoke, listen } from '../shell/bridge';

export type MiniTickerMarket = 'futures' | 'spot';

/** One entry of a frame: the symbol and its last price as the exchange wrote it. */
export interface MiniTicker {
  symbol: string;
  price: string;
}

export type MiniTickerListener = (tickers: MiniTicker[]) => void;

/** Closes the stream and drops its listener; calling it again does nothing. */
export type CloseMiniTickerStream = () => void;

export const MINI_TICKER_EVENT = 'market-mini-tickers';

let order: Promise<unknown> = Promise.resolve();
function inOrder<T>(step: () => Promise<T>): Promise<T> {
  const run = order.then(step, step);
  order = run.catch(() => undefined);
  return run;
}

const isEntry = (v: unknown): v is MiniTicker =>
  !!v && typeof v === 'object' && typeof (v as MiniTicker).symbol === 'string' && typeof (v as MiniTicker).price === 'string';

/**
 * Opens the stream of the market and hands each frame's entries to `onTickers`. Rejects, with
 * nothing left listening, when the native side refuses the start.
 */
export async function openMiniTickerStream(marketType: MiniTickerMarket, onTickers: MiniTickerListener): Promise<CloseMiniTickerStream> {
  const unlisten = await listen(MINI_TICKER_EVENT, (e) => {
    const p = e.payload as { marketType?: unknown; tickers?: unknown } | null;
    if (!p || p.marketType !== marketType || !Array.isArray(p.tickers)) return;
    onTickers(p.tickers.filter(isEntry));
  });
  try {
    await inOrder(() => guardedInvoke('connect_mini_ticker_stream', { marketType }));
  } catch (e) {
    unlisten();
    throw e;
  }
  let open = true;
  return () => {
    if (!open) return;
    open = false;
    unlisten();
    inOrder(() => invoke('disconnect_mini_ticker_stream')).catch((e: unknown) => console.warn('⚠️ Mini ticker stream stop failed:', e));
  };
}
