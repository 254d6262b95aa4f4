// The live prices of a few symbols for a component: it renders again when one of its own symbols'
// prices changes, not each time the stream replaces the whole ticker map (every symbol streams).
import { useShallow } from 'zustand/react/shallow';
import { useMarketDataStore, type MarketDataState } from './marketData';

export type TickerPrices = Readonly<Record<string, number>>;

/** The prices held for `symbols` (symbols without a ticker are left out). */
export function tickerPrices(tickers: MarketDataState['futuresTickers'], symbols: readonly string[]): TickerPrices {
  const out: Record<string, number> = {};
  for (const symbol of symbols) {
    if (Object.hasOwn(tickers, symbol)) out[symbol] = tickers[symbol].price;
  }
  return out;
}

/** `tickerPrices` of the futures tickers (or of the spot ones), compared key by key between renders. */
export function useTickerPrices(symbols: readonly string[], market: 'futures' | 'spot' = 'futures'): TickerPrices {
  return useMarketDataStore(useShallow((s) => tickerPrices(market === 'spot' ? s.tickers : s.futuresTickers, symbols)));
}

/** Whether any futures ticker is held yet. */
export function useHasFuturesTickers(): boolean {
  return useMarketDataStore((s) => {
    for (const key in s.futuresTickers) if (Object.hasOwn(s.futuresTickers, key)) return true;
    return false;
  });
}
