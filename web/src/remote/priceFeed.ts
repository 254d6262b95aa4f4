// The assets panel's own live prices: the exchange's light price list once, then the
// whole-market mini-ticker stream, so every asset's price moves whatever symbols the program's
// market stream covers. The map is published at once after the list, then at most every 250 ms
// while something changed and the panel is visible.
import type { RemoteClock } from './clock';

export const PUBLISH_MS = 250;

const ASSET_SYMBOL = /^[A-Z0-9]{1,20}$/;

/** Adds a price under the upper-case symbol and under its base; only prices above 0 enter. */
export function putPrice(map: Record<string, number>, symbol: unknown, price: unknown): boolean {
  if (typeof symbol !== 'string') return false;
  const s = symbol.toUpperCase();
  const p = Number(price);
  if (!ASSET_SYMBOL.test(s) || !(p > 0) || !Number.isFinite(p)) return false;
  map[s] = p;
  map[s.replace(/USDT$/, '')] = p;
  return true;
}

export interface PriceFeedDeps {
  /** The light price list: an array of {symbol, price}. */
  readPriceList: () => Promise<unknown>;
  /** Opens the mini-ticker stream; the answer closes it. */
  openStream: (onTickers: (tickers: readonly { symbol: string; price: string }[]) => void) => Promise<() => void>;
  clock: RemoteClock;
  /** The map the feed fills; it outlives a restart of the feed. */
  map: Record<string, number>;
  publish: (map: Record<string, number>) => void;
  visible: boolean;
}

/** Starts the feed; the answer stops it (closes the stream, stops the timer). */
export function startPriceFeed(deps: PriceFeedDeps): () => void {
  const { map, clock } = deps;
  let alive = true;
  let changed = false;
  let close: (() => void) | null = null;

  deps
    .readPriceList()
    .then((rows) => {
      if (!alive || !Array.isArray(rows)) return;
      for (const row of rows) if (row && typeof row === 'object') putPrice(map, (row as { symbol?: unknown }).symbol, (row as { price?: unknown }).price);
      deps.publish({ ...map });
    })
    .catch((e: unknown) => console.warn('[VdsAssetsPanel] fetchAllPrices error:', e));

  // Stream failures are only logged: the list's prices stay and the panel keeps its last map.
  deps
    .openStream((tickers) => {
      if (!alive) return;
      for (const t of tickers) if (putPrice(map, t.symbol, t.price)) changed = true;
    })
    .then((closeStream) => {
      if (alive) close = closeStream;
      else closeStream();
    })
    .catch((e: unknown) => console.warn('[VdsAssetsPanel] mini ticker stream error:', e));

  let timer: unknown = null;
  const tick = (): void => {
    if (!alive) return;
    if (changed && deps.visible) {
      changed = false;
      deps.publish({ ...map });
    }
    timer = clock.setTimeout(tick, PUBLISH_MS);
  };
  timer = clock.setTimeout(tick, PUBLISH_MS);

  return () => {
    alive = false;
    clock.clearTimeout(timer);
    close?.();
    close = null;
  };
}
