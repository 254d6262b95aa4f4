// What a signal toast writes about its symbol: the live price with its 24 h change, the open
// profit of each futures holding, and one line per group of pending orders (market and side)
// with the order its cancel button takes away. Pure functions of the values at hand, so the
// toaster only draws them.
import { decimalText, fixedText, multiplyExact, subtractExact, sumExact } from '../shell/exactDecimals';

export const GAIN_COLOUR = 'var(--neon-emerald)';
export const LOSS_COLOUR = 'var(--neon-rose)';
/** A pending group flickers while the live price is this close to its price (0.5 %). */
export const NEAR_PRICE_RATIO = 0.005;
const MIN_OWN_DECIMALS = 2;
const MAX_OWN_DECIMALS = 8;

const positive = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v.replace(/,/g, '')) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
};

/** Decimal places of a value as written ("0.010" has 3, 12 has 0). */
function placesOf(value: unknown): number {
  const text = typeof value === 'string' ? value.replace(/,/g, '').trim() : decimalText(value);
  if (/e/i.test(text)) return placesOf(decimalText(Number(text)));
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** The price's own decimals: rounded to 8 places, trailing zeros dropped, 2 to 8. */
export function ownPriceDecimals(price: number): number {
  const trimmed = fixedText(price, MAX_OWN_DECIMALS).replace(/\.?0+$/, '');
  return Math.min(MAX_OWN_DECIMALS, Math.max(MIN_OWN_DECIMALS, placesOf(trimmed)));
}

function grouped(value: number, decimals: number): string {
  return value.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

export interface LivePrice {
  /** The price the label shows and the profits and the flicker are reckoned at. */
  price: number;
  text: string;
  /** The 24 h change badge, when the ticker has one. */
  change: { text: string; colour: string } | null;
}

/**
 * The live price label: the futures ticker's price when above 0, else the signal's own price;
 * null without either. `tickDecimals` is the symbol's tick decimals when known.
 */
export function livePrice(tickerPrice: unknown, fallback: unknown, tickDecimals: number | null, change?: unknown): LivePrice | null {
  const price = positive(tickerPrice) ?? positive(fallback);
  if (price === null) return null;
  const decimals = tickDecimals ?? ownPriceDecimals(price);
  const pct = typeof change === 'number' && Number.isFinite(change) ? change : null;
  return {
    price,
    text: `$${grouped(price, decimals)}`,
    change: pct === null ? null : { text: `${Math.abs(pct).toFixed(2)}%`, colour: pct >= 0 ? GAIN_COLOUR : LOSS_COLOUR },
  };
}

/** The open profit of a futures holding at `price`; null unless both prices are known. */
export function holdingPnl(type: 'long' | 'short', amount: number, entry: unknown, price: number | null): number | null {
  const e = positive(entry);
  if (e === null || price === null || !(price > 0) || !Number.isFinite(amount)) return null;
  const move = type === 'long' ? subtractExact(price, e) : subtractExact(e, price);
  return multiplyExact(move, amount);
}

/** " ($12.34)" and its colour: green for a gain, red for a loss. */
export function pnlText(pnl: number): { text: string; colour: string } {
  return { text: ` ($${fixedText(Math.abs(pnl), 2)})`, colour: pnl < 0 ? '#ef4444' : '#10b981' };
}

export type ToastOrder = Record<string, unknown>;

export interface PendingGroup {
  market: 'Spot' | 'Futures';
  side: string;
  type: string;
  count: number;
  quantity: string;
  /** The group's price: the highest of a BUY group, the lowest of any other; null when no order has one. */
  price: number | null;
  priceText: string;
  /** The order the cancel button takes away: the one at the group's price, else the first. */
  closest: ToastOrder;
  closestId: number | string | null;
  /** The live price lies within 0.5 % of the group's price. */
  near: boolean;
}

const upper = (v: unknown): string => (typeof v === 'string' ? v.toUpperCase() : '');

function marketOf(order: ToastOrder): 'Spot' | 'Futures' {
  if (order.market === 'spot') return 'Spot';
  const hasPositionSide = (order.positionSide ?? order.position_side) !== undefined && (order.positionSide ?? order.position_side) !== null;
  return order.market === undefined && !hasPositionSide ? 'Spot' : 'Futures';
}

function idOf(order: ToastOrder): number | string | null {
  const id = order.orderId ?? order.order_id ?? order.id;
  return typeof id === 'number' || (typeof id === 'string' && id !== '') ? id : null;
}

const quantityOf = (o: ToastOrder): unknown => o.origQty ?? o.quantity ?? o.qty;

/** The symbol's open orders, one group per market and side, in the order they first appear. */
export function pendingGroups(orders: readonly ToastOrder[], symbol: string, tickDecimals: number | null, live: number | null): PendingGroup[] {
  const wanted = symbol.toUpperCase();
  const groups = new Map<string, ToastOrder[]>();
  for (const order of orders) {
    if (upper(order.symbol) !== wanted) continue;
    const key = `${marketOf(order)}|${upper(order.side)}`;
    const list = groups.get(key);
    if (list) list.push(order);
    else groups.set(key, [order]);
  }
  return [...groups.values()].map((list) => {
    const first = list[0];
    const side = upper(first.side);
    const quantities = list.map((o) => {
      const q = quantityOf(o);
      return typeof q === 'string' ? q.replace(/,/g, '') : q;
    });
    const qtyDecimals = Math.max(0, ...quantities.map(placesOf));
    let price: number | null = null;
    let closest = first;
    for (const o of list) {
      const p = positive(o.price);
      if (p === null) continue;
      if (price === null || (side === 'BUY' ? p > price : p < price)) {
        price = p;
        closest = o;
      }
    }
    const priceDecimals = tickDecimals ?? Math.max(MIN_OWN_DECIMALS, ...list.map((o) => (positive(o.price) === null ? 0 : placesOf(o.price))));
    const type = typeof first.type === 'string' && first.type !== '' ? first.type : 'Limit';
    return {
      market: marketOf(first),
      side,
      type,
      count: list.length,
      quantity: fixedText(sumExact(quantities), qtyDecimals),
      price,
      priceText: price === null ? '-' : fixedText(price, priceDecimals),
      closest,
      closestId: idOf(closest),
      near: price !== null && live !== null && Math.abs(live - price) <= price * NEAR_PRICE_RATIO,
    };
  });
}
