// Small helpers of the engine's modules; not part of their public surface.

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn(`localStorage write failed for ${key}:`, error);
  }
}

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
