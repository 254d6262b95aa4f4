// Trade-list utilities shared by the history views: one key per fill whatever shape the record
// came in, de-duplication, flattening of per-symbol maps, and the daily profit summary.

/** A trade record as the exchange commands, the caches and older snapshots hand it over. */
export interface TradeRecord {
  order_id?: unknown;
  orderId?: unknown;
  id?: unknown;
  trade_id?: unknown;
  tradeId?: unknown;
  time?: unknown;
  tradeTime?: unknown;
  side?: unknown;
  is_buyer?: unknown;
  price?: unknown;
  quantity?: unknown;
  qty?: unknown;
  origQty?: unknown;
  amount?: unknown;
  symbol?: unknown;
  realizedPnl?: unknown;
  realized_pnl?: unknown;
  pnl?: unknown;
  r?: unknown;
  [key: string]: unknown;
}

export interface AssetPnl {
  symbol: string;
  pnl: number;
  buyQty: number;
  sellQty: number;
  tradeCount: number;
}

export interface DailyPnlSummary {
  /** The local calendar day as "DD/MM". */
  dateStr: string;
  totalPnL: number;
  tradeCount: number;
  assetPnLs: AssetPnl[];
}

// Trade times above this are milliseconds, below it seconds.
const MS_THRESHOLD = 10_000_000_000;
const MIN_LISTED_PNL = 0.005;
const UNSAFE_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

const isRecord = (value: unknown): value is TradeRecord =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isBlank = (value: unknown): boolean => value === null || value === undefined || value === '';

function firstPresent(...values: unknown[]): unknown {
  return values.find((v) => !isBlank(v));
}

function toNumber(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function rawTime(trade: TradeRecord): number {
  return toNumber(trade.time || trade.tradeTime || 0);
}

/** The trade's time in milliseconds, or null when it has none. */
function timeMs(trade: TradeRecord): number | null {
  const t = rawTime(trade);
  if (t <= 0) return null;
  return t > MS_THRESHOLD ? t : t * 1000;
}

/** Upper-cased, trimmed symbol without one trailing "USDT". */
function baseSymbol(symbol: unknown): string {
  const text = typeof symbol === 'string' ? symbol.trim().toUpperCase() : '';
  return text.endsWith('USDT') ? text.slice(0, -4) : text;
}

/** One key per fill: the same fill recorded in milliseconds and in seconds gives the same key. */
export function buildTradeKey(trade: TradeRecord | null | undefined): string {
  if (!trade) return '';
  let time = rawTime(trade);
  if (time > MS_THRESHOLD) time = Math.floor(time / 1000);
  const id = firstPresent(trade.order_id, trade.orderId, trade.id, trade.trade_id);
  if (id !== undefined) return `${String(id)}_${time}`;
  const side = trade.side || (trade.is_buyer === true ? 'BUY' : 'SELL');
  const price = trade.price || 0;
  const quantity = trade.quantity || trade.qty || trade.origQty || 0;
  return `sig_${time}_${String(side)}_${String(price)}_${String(quantity)}`;
}

/** The list without repeats of a key, first occurrence kept, order unchanged. */
export function dedupeTrades<T extends TradeRecord>(trades: readonly (T | null | undefined)[] | null | undefined): T[] {
  if (!Array.isArray(trades) || trades.length === 0) return [];
  const seen = new Set<string>();
  const out: T[] = [];
  for (const trade of trades) {
    if (!trade) continue;
    const key = buildTradeKey(trade);
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    out.push(trade);
  }
  return out;
}

function flattenKey(trade: TradeRecord): string {
  const base = baseSymbol(trade.symbol);
  const id = firstPresent(trade.id, trade.orderId, trade.tradeId);
  if (id !== undefined) return `${base}_${String(id)}`;
  const side = typeof trade.side === 'string' ? trade.side.toUpperCase() : '';
  const quantity = toNumber(firstPresent(trade.quantity, trade.qty, trade.amount));
  return `${base}_${toNumber(trade.time)}_${side}_${toNumber(trade.price)}_${quantity}`;
}

/**
 * One list of trades, newest first, from a list or a map of symbol → list (or symbol → object of
 * records); records of a map without a symbol get the map key as theirs.
 */
export function flattenTrades(input: unknown): TradeRecord[] {
  if (!input || typeof input !== 'object') return [];
  const records: TradeRecord[] = [];
  if (Array.isArray(input)) {
    for (const item of input) if (isRecord(item)) records.push(item);
  } else {
    for (const [symbol, value] of Object.entries(input)) {
      if (UNSAFE_KEYS.has(symbol)) continue;
      const items = Array.isArray(value) ? value : isRecord(value) ? Object.values(value) : [];
      for (const item of items) {
        if (!isRecord(item)) continue;
        records.push(isBlank(item.symbol) ? { ...item, symbol } : item);
      }
    }
  }
  const seen = new Set<string>();
  const unique = records.filter((trade) => {
    const key = flattenKey(trade);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return unique.sort((a, b) => toNumber(b.time) - toNumber(a.time));
}

function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

function formatDay(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}`;
}

function realisedPnl(trade: TradeRecord): number | null {
  const value = firstPresent(trade.realizedPnl, trade.realized_pnl, trade.pnl, trade.r);
  if (value === undefined) return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

function isBuy(trade: TradeRecord): boolean {
  return (typeof trade.side === 'string' && trade.side.toUpperCase() === 'BUY') || trade.is_buyer === true;
}

function groupPnl(trades: TradeRecord[]): number {
  const realised = trades.map(realisedPnl).filter((v): v is number => v !== null);
  if (realised.length > 0) return realised.reduce((sum, v) => sum + v, 0);
  let buyQty = 0;
  let buyValue = 0;
  let sellQty = 0;
  let sellValue = 0;
  for (const trade of trades) {
    const qty = toNumber(firstPresent(trade.quantity, trade.qty, trade.origQty, trade.amount));
    const value = qty * toNumber(trade.price);
    if (isBuy(trade)) {
      buyQty += qty;
      buyValue += value;
    } else {
      sellQty += qty;
      sellValue += value;
    }
  }
  if (buyQty <= 0 || sellQty <= 0) return 0;
  return (sellValue / sellQty - buyValue / buyQty) * Math.min(buyQty, sellQty);
}

/**
 * The profit of one day: today when any trade falls on today's local date, else the day of the
 * first trade in the list. `fallbackPnl` stands in when there is nothing to add up.
 */
export function buildDailyPnlSummary(trades: readonly TradeRecord[] | null | undefined, fallbackPnl = 0): DailyPnlSummary {
  const now = Date.now();
  if (!Array.isArray(trades) || trades.length === 0) {
    return { dateStr: formatDay(now), totalPnL: fallbackPnl, tradeCount: 0, assetPnLs: [] };
  }
  const today = dayKey(now);
  let dayMs = now;
  if (!trades.some((t) => isRecord(t) && timeMs(t) !== null && dayKey(timeMs(t)!) === today)) {
    const first = isRecord(trades[0]) ? timeMs(trades[0]) : null;
    if (first !== null) dayMs = first;
  }
  const day = dayKey(dayMs);
  const dayTrades = trades.filter((t) => isRecord(t) && timeMs(t) !== null && dayKey(timeMs(t)!) === day);

  const groups = new Map<string, TradeRecord[]>();
  for (const trade of dayTrades) {
    const base = baseSymbol(trade.symbol);
    if (base === '') continue;
    const list = groups.get(base);
    if (list) list.push(trade);
    else groups.set(base, [trade]);
  }

  let total = 0;
  const assetPnLs: AssetPnl[] = [];
  for (const [symbol, list] of groups) {
    const pnl = groupPnl(list);
    total += pnl;
    if (Math.abs(pnl) < MIN_LISTED_PNL) continue;
    let buyQty = 0;
    let sellQty = 0;
    for (const trade of list) {
      const qty = toNumber(firstPresent(trade.quantity, trade.qty, trade.origQty, trade.amount));
      if (isBuy(trade)) buyQty += qty;
      else sellQty += qty;
    }
    assetPnLs.push({ symbol, pnl, buyQty, sellQty, tradeCount: list.length });
  }
  assetPnLs.sort((a, b) => b.tradeCount - a.tradeCount);
  if (dayTrades.length === 0 && total === 0) total = fallbackPnl;
  return { dateStr: formatDay(dayMs), totalPnL: total, tradeCount: dayTrades.length, assetPnLs };
}
