// Where the engine and the order road read the live futures price of a symbol. The
// market-data store owns the tickers; boot plugs its `getFuturesTicker` in here, and
// until then no live price is known.

export type FuturesTickerPriceReader = (symbol: string) => number | null | undefined;

let reader: FuturesTickerPriceReader = () => null;

export function configureFuturesTickerPrice(read: FuturesTickerPriceReader): void {
  reader = read;
}

/** The last futures price of the symbol, or null when none above 0 is known; never throws. */
export function futuresTickerPrice(symbol: string): number | null {
  try {
    const price = reader(symbol);
    return typeof price === 'number' && Number.isFinite(price) && price > 0 ? price : null;
  } catch {
    return null;
  }
}
