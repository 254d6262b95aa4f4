// Small helpers of the engine's modules; not part of their public surface.

// Browser-storage reads and writes that never throw: the store's own helpers.
export { readLocal, readLocalObject, writeLocal } from '../shell/storeSlices/support';

export function dispatch(name: string, detail: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // A window event nobody can receive is no reason to fail the caller.
  }
}

/** Upper-cased and trimmed, its first "USDT" removed: "btcusdt " and "BTC" both give "BTC". */
export function baseAsset(symbol: string): string {
  return String(symbol).toUpperCase().trim().replace('USDT', '').trim();
}

/** The base plus "USDT"; a symbol that is only "USDT" stays as it is. */
export function fullSymbol(symbol: string): string {
  const base = baseAsset(symbol);
  return base ? `${base}USDT` : String(symbol).toUpperCase().trim();
}
