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

type Loose = Record<string, unknown>;
const isObj = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);
const finiteOr = <T>(v: unknown, fallback: T): number | T => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
};

/** "Working", "Cancelled" or "Pending" for the phone's session list. */
export function sessionDisplayStatus(status: unknown): 'Working' | 'Cancelled' | 'Pending' {
  const s = typeof status === 'string' && status ? status.toLowerCase() : 'pending';
  if (s === 'active' || s === 'working') return 'Working';
  if (s === 'paused' || s === 'cancelled' || s === 'stopped' || s === 'expired') return 'Cancelled';
  return 'Pending';
}

export interface SessionSources {
  /** Browser storage, parsed; null when missing or unreadable. */
  storedJson: (key: string) => unknown;
  position: (session: Loose, options: { lastTradePrices: Loose; lastTradeDirections: Loose; manualCloseOrders: Loose }) => number;
  nextOrders: (session: Loose, options: { lastTradePrices: Loose; frozenOrders: Loose; currentPrice?: number }) => { buyPrice: number | null; sellPrice: number | null };
  /** The live price of a symbol; 0 when unknown. Left out, the next orders come without it. */
  livePrice?: (symbol: string) => number;
  now: number;
}

const MAX_SESSIONS = 500;

function manualCloses(sessions: readonly Loose[], storedJson: SessionSources['storedJson']): Loose {
  const out: Loose = {};
  for (const s of sessions) {
    const id = typeof s.id === 'string' ? s.id : '';
    if (!id || id === '__proto__') continue;
    const value = storedJson(`manual_close_orders_${id}`);
    if (value !== null) out[id] = value;
  }
  return out;
}

/**
 * What a session's position is computed with besides the session: the runtime's stored last
 * trade prices and directions and each session's manual-close record.
 */
export function sessionPositionOptions(
  sessions: readonly unknown[],
  storedJson: SessionSources['storedJson'],
): { lastTradePrices: Loose; lastTradeDirections: Loose; manualCloseOrders: Loose } {
  const obj = (key: string): Loose => {
    const v = storedJson(key);
    return isObj(v) ? v : {};
  };
  return {
    lastTradePrices: obj('grid_last_trade_prices'),
    lastTradeDirections: obj('grid_last_trade_directions'),
    manualCloseOrders: manualCloses(sessions.filter(isObj), storedJson),
  };
}

/** The `sessions` and `gridData` paths of the device document. */
export function sessionDocuments(list: readonly unknown[], src: SessionSources, reducedLevels = false): { sessions: Loose; gridData: Loose } {
  const sessions = list.filter(isObj).slice(0, MAX_SESSIONS);
  const obj = (key: string): Loose => {
    const v = src.storedJson(key);
    return isObj(v) ? v : {};
  };
  const { lastTradePrices, lastTradeDirections, manualCloseOrders } = sessionPositionOptions(sessions, src.storedJson);
  const frozenOrders = obj('grid_frozen_orders');
  const statuses: Loose = {};
  const items = sessions.map((s) => {
    const id = typeof s.id === 'string' ? s.id : String(s.id ?? '');
    const params = isObj(s.params) ? s.params : {};
    const stats = isObj(s.stats) ? s.stats : {};
    const symbol = String(params.symbol ?? s.marketSymbol ?? s.symbol ?? '');
    if (id && id !== '__proto__') statuses[id] = sessionDisplayStatus(s.status);
    const live = src.livePrice && !reducedLevels ? src.livePrice(symbol) : 0;
    let next: { buyPrice: number | null; sellPrice: number | null } = { buyPrice: null, sellPrice: null };
    try {
      next = src.nextOrders(s, { lastTradePrices, frozenOrders, ...(live > 0 ? { currentPrice: live } : {}) });
    } catch {
      // No next orders shown.
    }
    let pos = 0;
    try {
      pos = src.position(s, { lastTradePrices, lastTradeDirections, manualCloseOrders });
    } catch {
      // No position shown.
    }
    const levels = Array.isArray(s.levels) ? s.levels : [];
    return {
      id,
      symbol,
      status: s.status,
      pnl: finiteOr(stats.totalPnl, finiteOr(s.totalPnL, 0)),
      roi: finiteOr(stats.roi, 0),
      created: s.createdAt,
      params,
      levels: reducedLevels ? levels.map((l) => ({ price: isObj(l) ? l.price : undefined })) : levels,
      pos: Number.isFinite(pos) ? pos : 0,
      buyPrice: next.buyPrice ?? 0,
      sellPrice: next.sellPrice ?? 0,
      loPrice: finiteOr(params.lastTradePrice, finiteOr(lastTradePrices[id], 0)),
      loSide: (params.lastTradeDirection as string | undefined) ?? (lastTradeDirections[id] as string | undefined) ?? null,
    };
  });
  return {
    sessions: { items, lastUpdated: src.now },
    gridData: { statuses, lastTradePrices, lastTradeDirections, frozenOrders, manualCloseOrders, lastUpdated: src.now },
  };
}
