// The control panel's per-row trade figures: accumulated from the exchange's fills (only fills
// after the last seen id on a repeat), kept in the shared trade-history snapshot, and the rows
// and number forms the table shows. Sums are exact decimals (big.js); figures are stored as
// numbers because other screens read the snapshot as numbers.
import Big from 'big.js';

export type Market = 'futures' | 'spot';

export interface TradeHistoryRowMetrics {
  precision?: { tickSize: number; stepSize: number };
  nextFromId?: number;
  lastTime?: number;
  firstTradeTime?: number | null;
  oldestBuyTime?: number | null;
  oldestSellTime?: number | null;
  buyQtyTotal?: number | null;
  buyAmount?: number | null;
  sellQtyTotal?: number | null;
  sellAmount?: number | null;
  avgBuyPrice?: number | null;
  avgSellPrice?: number | null;
  totalPnl?: number | null;
}

/** One fill as get_user_trades_all_from_id answers it. */
export interface UserTradeFill {
  id?: unknown;
  side?: unknown;
  qty?: unknown;
  price?: unknown;
  time?: unknown;
  is_buyer?: unknown;
  isBuyer?: unknown;
}

/** The snapshot format the freshness timer reads; a snapshot of another version reads as empty there. */
export const SNAPSHOT_CACHE_VERSION = 3;

export function snapshotKey(userCode: string, market: Market): string {
  return `tradeHistory:snapshot:${userCode}:${market}`;
}
export function exportKey(userCode: string, market: Market): string {
  return `tradeHistory:export:${userCode}:${market}`;
}
export function symbolsKey(userCode: string, market: Market): string {
  return `tradeHistory:symbols:${userCode}:${market}`;
}

export function rowKey(market: Market, symbol: string): string {
  return `${market}:${symbol.toUpperCase()}`;
}
export function splitRowKey(key: string): { market: Market; symbol: string } | null {
  const at = key.indexOf(':');
  if (at < 0) return null;
  const market = key.slice(0, at);
  const symbol = key.slice(at + 1);
  if ((market !== 'spot' && market !== 'futures') || !symbol) return null;
  return { market, symbol };
}

function decimal(value: unknown): Big | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  try {
    const b = new Big(value);
    return b;
  } catch {
    return null;
  }
}
function finiteNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}
function positive(value: unknown): number | null {
  const n = finiteNumber(value);
  return n !== null && n > 0 ? n : null;
}
function earlier(a: number | null, b: number | null): number | null {
  if (a === null) return b;
  if (b === null) return a;
  return Math.min(a, b);
}

/**
 * The row's new figures after one fetch from `fromId` (0: a full fetch, which starts the totals
 * over). A fill without a positive quantity and notional is not counted, but its id and time still
 * move `nextFromId` and `lastTime`.
 */
export function applyFills(
  previous: TradeHistoryRowMetrics | undefined,
  fills: readonly UserTradeFill[],
  fromId: number,
  precision: { tickSize: number; stepSize: number } | undefined,
): TradeHistoryRowMetrics {
  let highestId = -1;
  let newest = 0;
  let oldest: number | null = null;
  let buyQty = new Big(0);
  let buyAmount = new Big(0);
  let sellQty = new Big(0);
  let sellAmount = new Big(0);
  let oldestBuy: number | null = null;
  let oldestSell: number | null = null;
  for (const f of fills) {
    const id = finiteNumber(f.id);
    if (id !== null && id > highestId) highestId = id;
    const time = positive(f.time);
    if (time !== null) {
      newest = Math.max(newest, time);
      oldest = earlier(oldest, time);
    }
    const qty = decimal(f.qty);
    const price = decimal(f.price);
    const notional = qty && price ? qty.times(price) : new Big(0);
    if (!qty || !qty.gt(0) || !notional.gt(0)) continue;
    const buy = String(f.side ?? '').toUpperCase() === 'BUY' || f.is_buyer === true || f.isBuyer === true;
    if (buy) {
      buyQty = buyQty.plus(qty);
      buyAmount = buyAmount.plus(notional);
      if (time !== null) oldestBuy = earlier(oldestBuy, time);
    } else {
      sellQty = sellQty.plus(qty);
      sellAmount = sellAmount.plus(notional);
      if (time !== null) oldestSell = earlier(oldestSell, time);
    }
  }
  const full = fromId === 0;
  const base = (v: number | null | undefined) => new Big(full ? 0 : (finiteNumber(v) ?? 0));
  const bq = base(previous?.buyQtyTotal).plus(buyQty);
  const ba = base(previous?.buyAmount).plus(buyAmount);
  const sq = base(previous?.sellQtyTotal).plus(sellQty);
  const sa = base(previous?.sellAmount).plus(sellAmount);
  const avgBuy = bq.gt(0) ? ba.div(bq) : null;
  const avgSell = sq.gt(0) ? sa.div(sq) : null;
  const pnl = avgBuy && avgSell ? avgSell.minus(avgBuy).times(bq.lt(sq) ? bq : sq) : null;
  const lastTime = Math.max(finiteNumber(previous?.lastTime) ?? 0, newest);
  const out: TradeHistoryRowMetrics = {
    ...previous,
    nextFromId: highestId >= 0 ? highestId + 1 : previous?.nextFromId,
    lastTime: lastTime > 0 ? lastTime : undefined,
    firstTradeTime: full ? oldest : positive(previous?.firstTradeTime),
    oldestBuyTime: earlier(positive(previous?.oldestBuyTime), oldestBuy),
    oldestSellTime: earlier(positive(previous?.oldestSellTime), oldestSell),
    buyQtyTotal: bq.gt(0) ? bq.toNumber() : null,
    buyAmount: ba.gt(0) ? ba.toNumber() : null,
    sellQtyTotal: sq.gt(0) ? sq.toNumber() : null,
    sellAmount: sa.gt(0) ? sa.toNumber() : null,
    avgBuyPrice: avgBuy ? avgBuy.toNumber() : null,
    avgSellPrice: avgSell ? avgSell.toNumber() : null,
    totalPnl: pnl ? pnl.toNumber() : null,
  };
  if (precision) out.precision = precision;
  if (out.nextFromId === undefined) delete out.nextFromId;
  if (out.lastTime === undefined) delete out.lastTime;
  return out;
}

export function hasQuantity(m: TradeHistoryRowMetrics | undefined): boolean {
  return (positive(m?.buyQtyTotal) ?? 0) > 0 || (positive(m?.sellQtyTotal) ?? 0) > 0;
}

/** Upper-cased, one trailing "USDT" stripped and put back: BTC and BTCUSDT are one row. */
export function rowSymbol(symbol: string): string {
  const s = String(symbol).trim().toUpperCase();
  return `${s.replace(/USDT$/, '')}USDT`;
}

export interface PanelRow {
  key: string;
  market: Market;
  symbol: string;
}

/** Rows in table order: with quantities first, then checked ones, spot before futures, then by symbol. */
export function buildRows(
  symbolsByMarket: Record<Market, readonly string[]>,
  checkedByMarket: Record<Market, readonly string[]>,
  metrics: Readonly<Record<string, TradeHistoryRowMetrics>>,
): PanelRow[] {
  const seen = new Map<string, PanelRow>();
  const add = (market: Market, symbol: string) => {
    if (!String(symbol).trim()) return;
    const s = rowSymbol(symbol);
    const key = rowKey(market, s);
    if (!seen.has(key)) seen.set(key, { key, market, symbol: s });
  };
  for (const m of ['spot', 'futures'] as const) for (const s of symbolsByMarket[m]) add(m, s);
  for (const m of ['spot', 'futures'] as const) for (const s of checkedByMarket[m]) add(m, s);
  for (const key of Object.keys(metrics)) {
    const parts = splitRowKey(key);
    if (parts) add(parts.market, parts.symbol);
  }
  const checked = (row: PanelRow) =>
    checkedByMarket[row.market].some((c) => {
      const u = c.toUpperCase().trim();
      const base = u.replace(/USDT$/, '');
      return u === row.symbol || base === row.symbol || `${base}USDT` === row.symbol;
    });
  return [...seen.values()].sort((a, b) => {
    const qa = hasQuantity(metrics[a.key]) ? 0 : 1;
    const qb = hasQuantity(metrics[b.key]) ? 0 : 1;
    if (qa !== qb) return qa - qb;
    const ca = checked(a) ? 0 : 1;
    const cb = checked(b) ? 0 : 1;
    if (ca !== cb) return ca - cb;
    if (a.market !== b.market) return a.market === 'spot' ? -1 : 1;
    return a.symbol.localeCompare(b.symbol);
  });
}

/** The sum of the market's profits; null when no row of it has one. */
export function totalPnl(metrics: Readonly<Record<string, TradeHistoryRowMetrics>>, market: Market): number | null {
  let sum: Big | null = null;
  for (const [key, m] of Object.entries(metrics)) {
    const pnl = finiteNumber(m.totalPnl);
    if (pnl === null || splitRowKey(key)?.market !== market) continue;
    sum = (sum ?? new Big(0)).plus(pnl);
  }
  return sum === null ? null : sum.toNumber();
}

/** d decimals (0..18), trailing zeros and point stripped; empty for a missing or non-finite value. */
export function formatQty(value: unknown, decimals: number): string {
  const n = finiteNumber(value);
  if (n === null) return '';
  const d = Math.min(18, Math.max(0, Math.trunc(decimals)));
  const text = new Big(n).toFixed(d);
  return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
}

/** "$" and two decimals, "-$" for a negative amount; empty for a missing or non-finite value. */
export function formatMoney(value: unknown): string {
  const n = finiteNumber(value);
  if (n === null) return '';
  const abs = new Big(n).abs().toFixed(2);
  return n < 0 ? `-$${abs}` : `$${abs}`;
}

/** Whole days between the first and the last trade, never below 0; "-" when either is missing. */
export function periodDays(m: TradeHistoryRowMetrics | undefined): string {
  const first = positive(m?.firstTradeTime);
  const last = positive(m?.lastTime);
  if (first === null || last === null) return '-';
  return String(Math.max(0, Math.floor((last - first) / 86_400_000)));
}
