// The proximity beep: while the desktop is watched (not in VDS mode), a working order that comes
// within the grid value (per cent) of the price beeps, at most once per 5 s per symbol and side.
export const BEEP_CHECK_MS = 1_000;
export const BEEP_GAP_MS = 5_000;
const BUY_HZ = 700;
const SELL_HZ = 3_000;
const BEEP_SECONDS = 0.8;

export interface ProximityBeepDeps {
  now(): number;
  /** The open-order snapshot of the asset statistics (`proximity` in per cent, as text or number). */
  orders(): readonly unknown[];
  gridValue(): number;
  /** VDS mode off, sound alerts on and `window.__proximityBeepEnabled` true. */
  enabled(): boolean;
  beep(frequency: number, seconds: number, forced: boolean): void;
}

/** One check; `last` holds when each "<symbol>-<side>" last beeped. */
export function checkProximity(deps: ProximityBeepDeps, last: Map<string, number>): void {
  if (!deps.enabled()) return;
  const limit = deps.gridValue();
  if (!(limit > 0)) return;
  const now = deps.now();
  for (const o of deps.orders()) {
    if (!o || typeof o !== 'object') continue;
    const r = o as { symbol?: unknown; side?: unknown; proximity?: unknown };
    const proximity = Number(r.proximity);
    if (!(proximity > 0) || !(proximity < limit) || typeof r.symbol !== 'string') continue;
    const side = String(r.side).toUpperCase() === 'BUY' ? 'buy' : String(r.side).toUpperCase() === 'SELL' ? 'sell' : null;
    if (!side) continue;
    const key = `${r.symbol}-${side}`;
    if (now - (last.get(key) ?? -Infinity) < BEEP_GAP_MS) continue;
    last.set(key, now);
    if (last.size > 1_000) last.delete(last.keys().next().value as string);
    deps.beep(side === 'buy' ? BUY_HZ : SELL_HZ, BEEP_SECONDS, true);
    console.log(`🔊 [ProximityAlert] Global beep triggered for ${r.symbol} (${side})`);
  }
}
