// The figures of the VDS asset table that need care: profit from entries, the projected profit
// of walking the position through its working orders, the free quantity, the distance of the
// nearest orders and the highlight rules built on it.

export interface PriceQty {
  price: number;
  qty: number;
}

export const NEAR = 0.001; // within 0.1 %
const FLAT = 0.00001;

/** Profit from entries at the live price and the side it mostly comes from (long on a tie). */
export function entryPnl(p: { long: number; short: number; longEntry: number; shortEntry: number; live: number }): {
  pnl: number | null;
  side: 'long' | 'short' | null;
} {
  if (!(p.live > 0)) return { pnl: null, side: null };
  const longPart = p.long > 0 && p.longEntry > 0 ? (p.live - p.longEntry) * p.long : null;
  const shortPart = p.short > 0 && p.shortEntry > 0 ? (p.shortEntry - p.live) * p.short : null;
  if (longPart !== null && shortPart !== null) return { pnl: longPart + shortPart, side: Math.abs(longPart) >= Math.abs(shortPart) ? 'long' : 'short' };
  if (longPart !== null) return { pnl: longPart, side: 'long' };
  if (shortPart !== null) return { pnl: shortPart, side: 'short' };
  return { pnl: null, side: null };
}

/**
 * The long side filled through the sells from the lowest up, the short side through the buys from
 * the highest down; what no order takes is valued at the live price. A missing entry is the live.
 */
export function projectedPnl(p: {
  long: number;
  short: number;
  net: number;
  longEntry: number;
  shortEntry: number;
  live: number;
  buys: readonly PriceQty[];
  sells: readonly PriceQty[];
}): number {
  const longEntry = p.longEntry > 0 ? p.longEntry : p.live;
  const shortEntry = p.shortEntry > 0 ? p.shortEntry : p.live;
  let total = 0;
  let longLeft = p.long > 0 ? p.long : p.long === 0 && p.short === 0 && p.net > 0 ? p.net : 0;
  for (const o of [...p.sells].filter((o) => o.price > 0 && o.qty > 0).sort((a, b) => a.price - b.price)) {
    if (longLeft <= 0) break;
    const q = Math.min(longLeft, o.qty);
    total += (o.price - longEntry) * q;
    longLeft -= q;
  }
  if (longLeft > 0) total += (p.live - longEntry) * longLeft;
  let shortLeft = p.short > 0 ? p.short : 0;
  for (const o of [...p.buys].filter((o) => o.price > 0 && o.qty > 0).sort((a, b) => b.price - a.price)) {
    if (shortLeft <= 0) break;
    const q = Math.min(shortLeft, o.qty);
    total += (shortEntry - o.price) * q;
    shortLeft -= q;
  }
  if (shortLeft > 0) total += (shortEntry - p.live) * shortLeft;
  return total;
}

/** What no working order already closes. */
export function freeQuantity(long: number, short: number, pendingBuyQty: number, pendingSellQty: number): number {
  return (long > 0 ? Math.max(0, long - pendingSellQty) : 0) + (short > 0 ? Math.max(0, short - pendingBuyQty) : 0);
}

const rel = (live: number, price: number | null): number => (live > 0 && price !== null && price > 0 ? Math.abs(live - price) / live : Infinity);

/** The smaller relative distance of the nearest buy and sell; infinite without them. */
export function orderDistance(live: number, buy: number | null, sell: number | null): number {
  return Math.min(rel(live, buy), rel(live, sell));
}

export type OrderButton = 'close-btn' | 'further-btn' | 'buy-btn' | 'sell-btn';

/** Button classes and blinking of the nearest-buy and nearest-sell cells. */
export function orderHighlights(live: number, buy: number | null, sell: number | null): {
  buy: { className: OrderButton; blink: boolean };
  sell: { className: OrderButton; blink: boolean };
} {
  const db = rel(live, buy);
  const ds = rel(live, sell);
  const buyBlink = db <= NEAR && db <= ds;
  const sellBlink = ds <= NEAR && ds < db;
  const cls = (d: number, other: number, own: OrderButton): OrderButton => (d <= NEAR ? 'close-btn' : d > other ? 'further-btn' : own);
  return { buy: { className: cls(db, ds, 'buy-btn'), blink: buyBlink }, sell: { className: cls(ds, db, 'sell-btn'), blink: sellBlink } };
}

/** The position share above which a row is flagged, by group and the group's row count. */
export function shareThreshold(closeWatch: boolean, rows: number): number {
  if (closeWatch) return rows > 0 ? Math.max(5, 50 - 5 * (rows - 1)) : 50;
  return rows > 0 ? Math.max(2, 15 - (rows - 1)) : 15;
}

export function shareFlagged(closeWatch: boolean, share: number, rows: number): boolean {
  if (!(share > 0) || share <= shareThreshold(closeWatch, rows)) return false;
  return closeWatch || share >= 2;
}

export const isFlat = (q: number): boolean => Math.abs(q) < FLAT;
