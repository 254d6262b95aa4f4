// The account status report's figures, apart from its drawing: the four account reads (a failed
// read is listed, its part left empty), the position and order rows, free quantities, profits,
// price marks, and the filled-order list with its side-panel figures.
import { guardedInvoke } from '../exchange-guards';

export type Side = 'LONG' | 'SHORT';
export type Market = 'futures' | 'spot';

export interface PositionRecord {
  symbol: string;
  long_qty?: number;
  short_qty?: number;
  long_entry_price?: number;
  short_entry_price?: number;
  [key: string]: unknown;
}

export interface OrderRecordLike {
  symbol?: string;
  side?: string;
  price?: number | string;
  quantity?: number | string;
  origQty?: number | string;
  positionSide?: string;
  position_side?: string;
  reduceOnly?: boolean;
  reduce_only?: boolean;
  order_type?: string;
  type?: string;
  orderId?: number | string;
  order_id?: number | string;
  executed_quantity?: number | string;
  cum_quote?: number | string;
  [key: string]: unknown;
}

export interface ReportData {
  futuresPositions: PositionRecord[];
  futuresOrders: OrderRecordLike[];
  spotBalances: PositionRecord[];
  spotOrders: OrderRecordLike[];
  errors: string[];
}

export interface PositionRow {
  symbol: string;
  side: Side;
  qty: number;
  entry: number | null;
}

export const READ_PAUSE_MS = 100;
export const ASSET_PAUSE_MS = 120;

const num = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const sym = (v: unknown): string => String(v ?? '').trim().toUpperCase();
const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export function emptyReport(): ReportData {
  return { futuresPositions: [], futuresOrders: [], spotBalances: [], spotOrders: [], errors: [] };
}

/** The four account reads one after another; each failure is listed with its cause and leaves its part empty. */
export async function loadReport(userCode: string | null | undefined, sleep: (ms: number) => Promise<void>): Promise<ReportData> {
  const data = emptyReport();
  if (!userCode) {
    data.errors.push('Kullanıcı girişi bulunamadı.');
    return data;
  }
  const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? (v as Record<string, unknown>[]) : []);
  const reads: [string, () => Promise<void>][] = [
    [
      'Futures pozisyonları alınamadı: ',
      async () => {
        const a = list(await guardedInvoke('get_futures_positions', { userCode, marketType: 'futures' }));
        data.futuresPositions = a.filter((p) => num(p.long_qty) > 0 || num(p.short_qty) > 0) as PositionRecord[];
      },
    ],
    [
      'Futures emirleri alınamadı: ',
      async () => {
        data.futuresOrders = list(await guardedInvoke('get_futures_orders', { userCode, marketType: 'futures' })) as OrderRecordLike[];
      },
    ],
    [
      'Spot bakiyeleri alınamadı: ',
      async () => {
        const a = list(await guardedInvoke('get_futures_positions', { userCode, marketType: 'spot' }));
        data.spotBalances = a.filter((p) => num(p.long_qty) > 0) as PositionRecord[];
      },
    ],
    [
      'Spot emirleri alınamadı: ',
      async () => {
        data.spotOrders = list(await guardedInvoke('get_futures_orders', { userCode, marketType: 'spot' })) as OrderRecordLike[];
      },
    ],
  ];
  for (let i = 0; i < reads.length; i++) {
    try {
      await reads[i][1]();
    } catch (e) {
      data.errors.push(reads[i][0] + errorText(e));
    }
    if (i + 1 < reads.length) await sleep(READ_PAUSE_MS);
  }
  return data;
}

/** LONG and SHORT rows; not close-tracked symbols first, then by symbol, SHORT before LONG. */
export function positionRows(positions: readonly PositionRecord[], isChecked: (symbol: string) => boolean): PositionRow[] {
  const rows: PositionRow[] = [];
  for (const p of positions) {
    const symbol = sym(p.symbol);
    if (num(p.long_qty) > 0) rows.push({ symbol, side: 'LONG', qty: num(p.long_qty), entry: num(p.long_entry_price) || null });
    if (num(p.short_qty) > 0) rows.push({ symbol, side: 'SHORT', qty: num(p.short_qty), entry: num(p.short_entry_price) || null });
  }
  return rows.sort((a, b) => {
    const ca = isChecked(a.symbol) ? 1 : 0;
    const cb = isChecked(b.symbol) ? 1 : 0;
    if (ca !== cb) return ca - cb;
    if (a.symbol !== b.symbol) return a.symbol.localeCompare(b.symbol);
    return a.side === b.side ? 0 : a.side === 'SHORT' ? -1 : 1;
  });
}

export const orderQty = (o: OrderRecordLike): number => num(o.quantity ?? o.origQty);

/** Not close-tracked symbols first, then symbol, SELL before BUY, then price descending. */
export function sortOrders<T extends OrderRecordLike>(orders: readonly T[], isChecked: (symbol: string) => boolean): T[] {
  return [...orders].sort((a, b) => {
    const ca = isChecked(sym(a.symbol)) ? 1 : 0;
    const cb = isChecked(sym(b.symbol)) ? 1 : 0;
    if (ca !== cb) return ca - cb;
    if (sym(a.symbol) !== sym(b.symbol)) return sym(a.symbol).localeCompare(sym(b.symbol));
    const sa = sym(a.side) === 'SELL' ? 0 : 1;
    const sb = sym(b.side) === 'SELL' ? 0 : 1;
    if (sa !== sb) return sa - sb;
    return num(b.price) - num(a.price);
  });
}

/** Position quantity less the open orders that would close it, never below 0. */
export function freeQty(row: PositionRow, futuresOrders: readonly OrderRecordLike[]): number {
  const closing = row.side === 'LONG' ? 'SELL' : 'BUY';
  const used = futuresOrders.filter((o) => sym(o.symbol) === row.symbol && sym(o.side) === closing).reduce((s, o) => s + orderQty(o), 0);
  return Math.max(0, row.qty - used);
}

/** "LO", "LC", "SO" or "SC": what a futures order does to a position. */
export function positionRole(o: OrderRecordLike): string {
  const side = sym(o.side);
  const ps = sym(o.positionSide ?? o.position_side);
  const reduce = o.reduceOnly === true || o.reduce_only === true;
  if (ps === 'LONG') return side === 'BUY' ? 'LO' : 'LC';
  if (ps === 'SHORT') return side === 'SELL' ? 'SO' : 'SC';
  if (side === 'BUY') return reduce ? 'SC' : 'LO';
  return reduce ? 'LC' : 'SO';
}

export function positionPnl(row: PositionRow, live: number | null): number | null {
  if (row.entry === null || live === null || !(live > 0)) return null;
  return row.side === 'LONG' ? (live - row.entry) * row.qty : (row.entry - live) * row.qty;
}

/** 'alert' within `gridValue` per cent of the live price, 'approaching' within twice that. */
export function priceMark(live: number | null, price: number, gridValue: number): 'alert' | 'approaching' | null {
  if (live === null || !(live > 0) || !(gridValue > 0)) return null;
  const distance = Math.abs(live - price) / live;
  if (distance < gridValue / 100) return 'alert';
  if (distance < (2 * gridValue) / 100) return 'approaching';
  return null;
}

/** A spot balance less what the open spot orders hold of it, never below 0. */
export function spotFree(balance: PositionRecord, spotOrders: readonly OrderRecordLike[]): number {
  const s = sym(balance.symbol);
  const qty = num(balance.long_qty);
  if (s === 'USDTUSDT' || s === 'USDT') {
    const held = spotOrders.filter((o) => sym(o.side) === 'BUY' && sym(o.symbol).endsWith('USDT')).reduce((t, o) => t + num(o.price) * orderQty(o), 0);
    return Math.max(0, qty - held);
  }
  const held = spotOrders.filter((o) => sym(o.side) === 'SELL' && sym(o.symbol) === s).reduce((t, o) => t + orderQty(o), 0);
  return Math.max(0, qty - held);
}

/** The net of a symbol's two rows: LONG − SHORT. */
export function netQty(rows: readonly PositionRow[], symbol: string): number {
  return rows.filter((r) => r.symbol === symbol).reduce((t, r) => t + (r.side === 'LONG' ? r.qty : -r.qty), 0);
}

// ---- the filled-order list ----

export interface TradeEntry {
  id?: unknown;
  tradeId?: unknown;
  orderId?: unknown;
  order_id?: unknown;
  time?: unknown;
  side?: unknown;
  is_buyer?: unknown;
  isBuyer?: unknown;
  is_maker?: unknown;
  isMaker?: unknown;
  price?: unknown;
  qty?: unknown;
  quantity?: unknown;
  asset?: string;
  [key: string]: unknown;
}

const isBuy = (t: TradeEntry): boolean => sym(t.side) === 'BUY' || t.is_buyer === true || t.isBuyer === true;

export function tradeKey(asset: string, t: TradeEntry): string {
  const id = [t.id, t.tradeId, t.orderId, t.order_id].find((v) => v !== undefined && v !== null);
  if (id !== undefined) return `${asset}_id_${String(id)}`;
  return [asset, t.time, t.side ?? (isBuy(t) ? 'BUY' : 'SELL'), t.price, t.quantity ?? t.qty].join('_');
}

/** All groups' entries tagged with their asset, without duplicates, newest first. */
export function mergeGroups(groups: Readonly<Record<string, readonly TradeEntry[]>>): TradeEntry[] {
  const seen = new Set<string>();
  const out: TradeEntry[] = [];
  for (const [asset, list] of Object.entries(groups)) {
    for (const t of list) {
      const key = tradeKey(asset, t);
      if (seen.has(key)) continue;
      seen.add(key);
      out.push({ ...t, asset });
    }
  }
  return out.sort((a, b) => num(b.time) - num(a.time));
}

export interface TradeFigures {
  buyQty: number;
  sellQty: number;
  avgBuy: number | null;
  avgSell: number | null;
  pnl: number | null;
}

export function tradeFigures(list: readonly TradeEntry[]): TradeFigures {
  let buyQty = 0;
  let sellQty = 0;
  let buyAmount = 0;
  let sellAmount = 0;
  for (const t of list) {
    const q = num(t.quantity ?? t.qty);
    const p = num(t.price);
    if (isBuy(t)) {
      buyQty += q;
      buyAmount += q * p;
    } else {
      sellQty += q;
      sellAmount += q * p;
    }
  }
  const avgBuy = buyQty > 0 ? buyAmount / buyQty : null;
  const avgSell = sellQty > 0 ? sellAmount / sellQty : null;
  const m = Math.min(buyQty, sellQty);
  return { buyQty, sellQty, avgBuy, avgSell, pnl: avgBuy !== null && avgSell !== null && m > 0 ? (avgSell - avgBuy) * m : null };
}

/** The trade's side, "BUY" or "SELL". */
export function tradeSide(t: TradeEntry): string {
  return isBuy(t) ? 'BUY' : 'SELL';
}

/** The side with its position role for a futures trade ("BUY (LO)"), the plain side for spot. */
export function tradeSideText(t: TradeEntry, market: string): string {
  const side = tradeSide(t);
  if (market !== 'futures') return side;
  const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
  const role = positionRole({
    side,
    positionSide: text(t.positionSide) ?? text(t.position_side),
    reduceOnly: t.reduceOnly === true || t.reduce_only === true,
  });
  return `${side} (${role})`;
}

/** The trade list's rows: a spacer before each trade whose local day differs from the row above. */
export function tradeRowsWithSpacers<T extends TradeEntry>(
  trades: readonly T[],
): ({ kind: 'trade'; trade: T; index: number } | { kind: 'spacer'; index: number })[] {
  const out: ({ kind: 'trade'; trade: T; index: number } | { kind: 'spacer'; index: number })[] = [];
  let lastDay: string | null = null;
  trades.forEach((trade, index) => {
    const ms = tradeMs(trade.time);
    const d = new Date(ms);
    const day = ms > 0 ? `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}` : null;
    if (lastDay !== null && day !== null && day !== lastDay) out.push({ kind: 'spacer', index });
    if (day !== null) lastDay = day;
    out.push({ kind: 'trade', trade, index });
  });
  return out;
}

/** Digits after the point of a price as a number writes it (trailing zeros dropped), at most 8. */
export function fractionDigits(value: unknown): number {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  const text = n.toFixed(8).replace(/0+$/, '');
  const point = text.indexOf('.');
  return point < 0 ? 0 : text.length - point - 1;
}

/** A live price beside an order: max(price decimals, the order price's fraction digits); "-" unknown. */
export function livePriceText(live: number | null, priceDecimals: number, orderPrice: unknown): string {
  if (live === null || !Number.isFinite(live)) return '-';
  return live.toFixed(Math.max(priceDecimals, fractionDigits(orderPrice)));
}

/** "dd/MM HH:mm:ss" in local time. */
export function tradeDate(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getDate())}/${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Milliseconds of a trade time; a value below 10^12 is seconds. */
export function tradeMs(value: unknown): number {
  const n = num(value);
  return n > 0 && n < 1e12 ? n * 1000 : n;
}
