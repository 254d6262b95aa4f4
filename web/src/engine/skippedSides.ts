// The sides the engine cannot trade with the trader's per-order volume limits: one step of the
// symbol at the order's price is worth more than the limit (or the limit cannot be read). The
// engine places no order there and says so once in the event log; the control panel shows the
// side on the asset's row until an order of that side goes out or the limits change.
import { create } from 'zustand';
import { useAppStore } from '../shell/store';

/** The smallest order value the exchange takes, in USDT. */
export const MIN_ORDER_VALUE_USDT = 5;

export type SkippedSideWord = 'BUY' | 'SELL';

export interface SkippedSide {
  symbol: string;
  side: SkippedSideWord;
  /** The per-order limit in USDT; null when it cannot be read. */
  limit: number | null;
  /** The exchange's minimum for one order at the price, in USDT; null when unknown. */
  minimumUsdt: number | null;
  market: 'futures' | 'spot';
}

interface SkippedSidesState {
  skipped: Record<string, SkippedSide>;
}

export const useSkippedSidesStore = create<SkippedSidesState>(() => ({ skipped: {} }));

function keyOf(symbol: string, side: SkippedSideWord): string {
  return `${symbol.toUpperCase().trim()}:${side}`;
}

/** The event-log text of a skipped side. */
export function skippedSideText(entry: SkippedSide): string {
  const limit = entry.limit === null ? 'unreadable' : `${entry.limit} USDT`;
  const minimum = entry.minimumUsdt === null ? '' : `, the exchange's minimum is ${entry.minimumUsdt.toFixed(2)} USDT`;
  return `⚠️ ${entry.symbol} ${entry.side}: no automatic order, the per-order limit is ${limit}${minimum}`;
}

/** Short text for the control panel's row. */
export function skippedSideCell(entry: SkippedSide): string {
  const limit = entry.limit === null ? 'limit unreadable' : `limit ${entry.limit} USDT`;
  const minimum = entry.minimumUsdt === null ? '' : ` < minimum ${entry.minimumUsdt.toFixed(2)} USDT`;
  return `${entry.side} skipped: ${limit}${minimum}`;
}

/**
 * Records a side the engine skipped. The event log hears of it when the side was not yet skipped
 * for the same reason, so a 30-second cycle does not repeat the line every time.
 */
export function reportSkippedSide(entry: SkippedSide): void {
  const key = keyOf(entry.symbol, entry.side);
  const before = useSkippedSidesStore.getState().skipped[key];
  const minimum = entry.minimumUsdt === null ? null : Math.ceil(entry.minimumUsdt * 100) / 100;
  const next: SkippedSide = { ...entry, symbol: entry.symbol.toUpperCase().trim(), minimumUsdt: minimum };
  const same = before !== undefined && before.limit === next.limit && before.minimumUsdt === next.minimumUsdt && before.market === next.market;
  if (same) return;
  useSkippedSidesStore.setState((s) => ({ skipped: { ...s.skipped, [key]: next } }));
  useAppStore.getState().addEvent({ type: 'warning', message: skippedSideText(next) });
}

/** The side trades again (an order of it went out). */
export function clearSkippedSide(symbol: string, side: SkippedSideWord): void {
  const key = keyOf(symbol, side);
  if (!(key in useSkippedSidesStore.getState().skipped)) return;
  useSkippedSidesStore.setState((s) => {
    const next = { ...s.skipped };
    delete next[key];
    return { skipped: next };
  });
}

/** Forgets every skipped side (a market switch, a new session, tests). */
export function resetSkippedSides(): void {
  useSkippedSidesStore.setState({ skipped: {} });
}

/** The skipped sides of one symbol on one market, BUY first. */
export function skippedSidesOf(skipped: Record<string, SkippedSide>, symbol: string, market: 'futures' | 'spot'): SkippedSide[] {
  const base = symbol.toUpperCase().trim();
  return (['BUY', 'SELL'] as const)
    .map((side) => skipped[keyOf(base, side)])
    .filter((e): e is SkippedSide => e !== undefined && e.market === market);
}
