// The grid-level triggers of the background refresh: a level of an active session whose price
// the live price has come within 0.1 % of is marked triggered, and the session's last trade
// direction becomes that level's side. A level triggers at most once.
import { useGridBotStore } from './gridStore';

/** How near the live price must come to a level, as a share of the level's price. */
export const LEVEL_TRIGGER_TOLERANCE = 0.001;

// Keeps a distance of exactly 0.1 % inside the band whatever the rounding of the two prices.
const ROUNDING_SLACK = 1 + 1e-9;

/** |live − level| ≤ level × 0.1 %. */
export function isLevelReached(levelPrice: number, livePrice: number): boolean {
  if (!(levelPrice > 0) || !(livePrice > 0)) return false;
  return Math.abs(livePrice - levelPrice) <= levelPrice * LEVEL_TRIGGER_TOLERANCE * ROUNDING_SLACK;
}

/**
 * Triggers, in every active session whose symbol has a known live price, each level not yet
 * triggered that the price has reached, and sets the session's last trade direction to the
 * level's side.
 */
export function triggerGridLevels(livePrice: (symbol: string) => number | null): void {
  const store = useGridBotStore.getState();
  for (const session of store.sessions) {
    if (session.status !== 'active') continue;
    const price = livePrice(session.params.symbol);
    if (price === null || !Number.isFinite(price) || price <= 0) continue;
    for (const level of session.levels ?? []) {
      if (level.triggered || !isLevelReached(level.price, price)) continue;
      store.triggerLevel(session.id, level.id, price);
      store.updateLastTradeDirection(session.id, level.side);
    }
  }
}

/** `params.symbol` of each loaded grid session, in order (one entry per session). */
export function gridSessionSymbols(): string[] {
  return useGridBotStore
    .getState()
    .sessions.map((session) => session.params?.symbol)
    .filter((symbol): symbol is string => typeof symbol === 'string' && symbol !== '');
}
