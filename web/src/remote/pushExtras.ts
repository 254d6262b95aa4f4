// Pieces of the state push with rules of their own: the recent fills per asset, sent only when
// they changed, and the 24-hour balance history.

export const EXECUTED_PER_SYMBOL = 50;
export const BALANCE_HISTORY_MS = 24 * 3_600_000;
export const BALANCE_STEP_MS = 60_000;
export const BALANCE_MOVE = 0.5;
// The symbol becomes a segment of the device document's path, so it must be a plain symbol.
const SYMBOL = /^[A-Z0-9]{2,20}$/;

interface Fill {
  orderId?: unknown;
  id?: unknown;
  time?: unknown;
  side?: unknown;
  price?: unknown;
}

/**
 * The fills to send per symbol: newest 50 first, written when forced or when their signature
 * (order id, time, side and price of each) differs from the one last sent. `sent` is updated.
 */
export function executedOrdersUpdates(
  groups: unknown,
  sent: Map<string, string>,
  forced = false,
): { symbol: string; fills: Fill[] }[] {
  if (!groups || typeof groups !== 'object' || Array.isArray(groups)) return [];
  const out: { symbol: string; fills: Fill[] }[] = [];
  for (const [raw, list] of Object.entries(groups as Record<string, unknown>)) {
    const symbol = raw.toUpperCase();
    if (!SYMBOL.test(symbol) || !Array.isArray(list) || list.length === 0) continue;
    const fills = (list.filter((f) => f && typeof f === 'object') as Fill[])
      .slice()
      .sort((a, b) => Number(b.time ?? 0) - Number(a.time ?? 0))
      .slice(0, EXECUTED_PER_SYMBOL);
    const signature = fills.map((f) => `${String(f.orderId ?? f.id ?? '')}:${String(f.time)}:${String(f.side)}:${String(f.price)}`).join('|');
    if (!forced && sent.get(symbol) === signature) continue;
    sent.set(symbol, signature);
    out.push({ symbol, fills });
  }
  return out;
}

export interface BalancePoint {
  timestamp: number;
  balance: number;
}

/** The last 24 hours of balances, with a new point after a minute or a move of 0.5 or more. */
export function nextBalanceHistory(stored: unknown, now: number, total: number): BalancePoint[] {
  if (!(total > 0)) return [];
  const list = (Array.isArray(stored) ? stored : []).filter(
    (p): p is BalancePoint =>
      !!p && typeof p === 'object' && typeof (p as BalancePoint).balance === 'number' && Number.isFinite((p as BalancePoint).balance) &&
      typeof (p as BalancePoint).timestamp === 'number' && now - (p as BalancePoint).timestamp <= BALANCE_HISTORY_MS,
  );
  const rounded = Math.round(total * 100) / 100;
  const last = list.at(-1);
  if (!last || now - last.timestamp >= BALANCE_STEP_MS || Math.abs(rounded - last.balance) >= BALANCE_MOVE) list.push({ timestamp: now, balance: rounded });
  return list;
}
