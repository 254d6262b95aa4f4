// The sides the engine cannot trade with the trader's per-order volume limits: one step of the
// symbol at the order's price is worth more than the limit (or the limit cannot be read). The
// engine places no order there and says so once in the event log; the control panel shows the
// side on the asset's row until an order of that side goes out or the limits change.
import { create } from 'zustand';
import { offerEventUntilTaken } from '../shell/store';
import { systemClock, type EngineClock } from './clock';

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

/** How long a line the event log refused waits before it is offered again, and how often. */
export const SKIPPED_SIDE_RETRY_MS = 250;
export const SKIPPED_SIDE_TRIES = 8;

// The last entry of each side the event log took. The log refuses a warning that comes within
// 50 ms of the line before it, and the engine reports a symbol's two sides one right after the
// other: a side is "said" only once the log holds its line.
const said = new Map<string, SkippedSide>();

function sameReport(a: SkippedSide | undefined, b: SkippedSide): boolean {
  return a !== undefined && a.limit === b.limit && a.minimumUsdt === b.minimumUsdt && a.market === b.market;
}

function sayLine(key: string, entry: SkippedSide, clock: EngineClock): void {
  // A side that trades again, or was reported anew meanwhile, is not said with its old values.
  // Refused by the log's throttle, the line is offered again a little later; after the last try
  // the next report of the side offers it again.
  offerEventUntilTaken(
    { type: 'warning', message: skippedSideText(entry) },
    {
      tries: SKIPPED_SIDE_TRIES,
      gapMs: SKIPPED_SIDE_RETRY_MS,
      setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
      stillWanted: () => useSkippedSidesStore.getState().skipped[key] === entry && !sameReport(said.get(key), entry),
      onTaken: () => said.set(key, entry),
    },
  );
}

/**
 * Records a side the engine skipped. The event log hears of it when its line for the side does
 * not yet name the same limit and minimum, so a 30-second cycle does not repeat the line every
 * time; a line the log refused is offered again on `clock`.
 */
export function reportSkippedSide(entry: SkippedSide, clock: EngineClock = systemClock): void {
  const key = keyOf(entry.symbol, entry.side);
  const minimum = entry.minimumUsdt === null ? null : Math.ceil(entry.minimumUsdt * 100) / 100;
  const next: SkippedSide = { ...entry, symbol: entry.symbol.toUpperCase().trim(), minimumUsdt: minimum };
  const before = useSkippedSidesStore.getState().skipped[key];
  if (sameReport(said.get(key), next) && sameReport(before, next)) return;
  const stored = sameReport(before, next) ? (before as SkippedSide) : next;
  if (stored !== before) useSkippedSidesStore.setState((s) => ({ skipped: { ...s.skipped, [key]: stored } }));
  sayLine(key, stored, clock);
}

/** The side trades again (an order of it went out). */
export function clearSkippedSide(symbol: string, side: SkippedSideWord): void {
  const key = keyOf(symbol, side);
  said.delete(key);
  if (!(key in useSkippedSidesStore.getState().skipped)) return;
  useSkippedSidesStore.setState((s) => {
    const next = { ...s.skipped };
    delete next[key];
    return { skipped: next };
  });
}

/** Forgets every skipped side (a market switch, a new session, tests). */
export function resetSkippedSides(): void {
  said.clear();
  useSkippedSidesStore.setState({ skipped: {} });
}

/** The skipped sides of one symbol on one market, BUY first. */
export function skippedSidesOf(skipped: Record<string, SkippedSide>, symbol: string, market: 'futures' | 'spot'): SkippedSide[] {
  const base = symbol.toUpperCase().trim();
  return (['BUY', 'SELL'] as const)
    .map((side) => skipped[keyOf(base, side)])
    .filter((e): e is SkippedSide => e !== undefined && e.market === market);
}
