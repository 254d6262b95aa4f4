// The price chart's refused-price pop-ups: prices the order engine wanted but did not post, one per
// direction, kept on the right side of the asset's open order, and the "Force Apply" that re-posts
// the side's orders at such a price. Forcing is a money path: nothing is posted unless every
// cancel of the side's orders was confirmed first.
import type Big from 'big.js';
import { exactDecimal } from '../shell/exactDecimals';
import type { WorkingOrder } from './chartData';

export type Direction = 'buy' | 'sell';

export interface RefusedPopup {
  id: string;
  direction: Direction;
  price: number;
}

/** Last executed prices of a close-tracked asset, as the engine keeps them. */
export interface LastExecuted {
  lastBuy: number;
  lastSell: number;
  lastSide: 'BUY' | 'SELL' | null;
}

const SAME_PRICE_SHARE = 0.0005;

function near(price: number, order: number): boolean {
  return order > 0 && Math.abs(price - order) / order < SAME_PRICE_SHARE;
}

function firstOrderPrice(orders: readonly WorkingOrder[], direction: Direction): number {
  const side = direction === 'buy' ? 'BUY' : 'SELL';
  return orders.find((o) => o.side === side)?.price ?? 0;
}

/**
 * The price a refused price is shown at, or null when no pop-up belongs there: a buy above the
 * open BUY order comes down to it and a sell below the open SELL order goes up to it; a
 * close-tracked asset is then capped by its last executed prices with margin m; a price within
 * 0.05 % of the order's gives none.
 */
export function shownRefusedPrice(
  direction: Direction,
  refused: number,
  orders: readonly WorkingOrder[],
  closeTracked: LastExecuted | null,
  margin: number,
): number | null {
  if (!(refused > 0)) return null;
  const order = firstOrderPrice(orders, direction);
  let price = refused;
  if (order > 0) price = direction === 'buy' ? Math.min(price, order) : Math.max(price, order);
  if (closeTracked) {
    const { lastBuy, lastSell, lastSide } = closeTracked;
    if (direction === 'buy') {
      const caps = [lastSell > 0 ? lastSell * (1 - margin) : Infinity, lastSide === 'BUY' && lastBuy > 0 ? lastBuy * (1 - 2 * margin) : Infinity];
      price = Math.min(price, ...caps);
    } else {
      const floors = [lastBuy > 0 ? lastBuy * (1 + margin) : 0, lastSide === 'SELL' && lastSell > 0 ? lastSell * (1 + 2 * margin) : 0];
      price = Math.max(price, ...floors);
    }
  }
  return near(price, order) ? null : price;
}

/** The list after a refusal for a direction: its pop-up replaced, added or removed. */
export function applyRefusal(popups: readonly RefusedPopup[], direction: Direction, shown: number | null, id: string): RefusedPopup[] {
  const others = popups.filter((p) => p.direction !== direction);
  if (shown === null) return others;
  const current = popups.find((p) => p.direction === direction);
  return [...others, { id: current?.id ?? id, direction, price: shown }];
}

/** The refused prices the engine keeps for an asset, by direction (missing or unreadable: NaN or absent). */
export interface StoredRefused {
  buy?: number;
  sell?: number;
}

/**
 * The pop-ups once the engine's kept refused prices are read against the open orders: a direction
 * without a pop-up gets one when its price lies 0.05 % or more from its order's (or no order of
 * the side stands); then every buy above its order comes down to it, every sell below its order
 * goes up to it, and a pop-up within 0.05 % of its order, or whose side has no open order, goes.
 */
export function mergeStoredRefused(
  popups: readonly RefusedPopup[],
  stored: StoredRefused,
  orders: readonly WorkingOrder[],
  newId: (direction: Direction) => string,
): RefusedPopup[] {
  const list = [...popups];
  for (const direction of ['buy', 'sell'] as const) {
    const price = stored[direction];
    if (price === undefined || !(price > 0) || list.some((p) => p.direction === direction)) continue;
    if (near(price, firstOrderPrice(orders, direction))) continue;
    list.push({ id: newId(direction), direction, price });
  }
  return list.flatMap((p) => {
    const order = firstOrderPrice(orders, p.direction);
    if (!(order > 0)) return [];
    const price = p.direction === 'buy' ? Math.min(p.price, order) : Math.max(p.price, order);
    if (near(price, order)) return [];
    return [price === p.price ? p : { ...p, price }];
  });
}

export interface ForceApplyPorts {
  /** Confirms the order gone; `executedQty` is what the exchange's answer reports filled, when it tells it. */
  cancel: (orderId: string) => Promise<{ success: boolean; error?: string; executedQty?: unknown }>;
  post: (order: { side: 'BUY' | 'SELL'; quantity: number; price: number }) => Promise<boolean>;
  debug: (message: string) => void;
  event: (message: string) => void;
}

// Big values never change: one zero serves every sum.
const ZERO = exactDecimal(0) as Big;

/**
 * What is left of an order once it is gone: its quantity less what was filled, exactly. The
 * cancel's answer knows the fills up to the cancel; the cached figure may miss the latest.
 */
export function remainingQuantity(order: WorkingOrder, answeredExecuted?: unknown): Big {
  const original = exactDecimal(order.quantity);
  if (original === null || !original.gt(0)) return ZERO;
  const answered = answeredExecuted === undefined || answeredExecuted === null ? null : exactDecimal(answeredExecuted);
  const executed = answered !== null && answered.gte(0) ? answered : (exactDecimal(order.executedQty) ?? ZERO);
  const left = original.minus(executed);
  return left.gt(0) ? left : ZERO;
}

/**
 * Cancels each open order of the side in turn and, only once all are confirmed gone, posts one
 * order of what was left of them at the pop-up's price: never the quantity already filled.
 * Answers whether it was posted.
 */
export async function forceApply(
  symbol: string,
  popup: RefusedPopup,
  orders: readonly WorkingOrder[],
  ports: ForceApplyPorts,
): Promise<boolean> {
  const side = popup.direction === 'buy' ? 'BUY' : 'SELL';
  const matching = orders.filter((o) => o.side === side);
  if (matching.length === 0) {
    ports.event(`❌ Force Apply: No matching open order found for ${symbol} ${side}`);
    return false;
  }
  try {
    let left = ZERO;
    for (const o of matching) {
      const result = await ports.cancel(o.orderId);
      if (!result.success) {
        ports.debug(`❌ [Force Apply] Could not confirm cancel on Binance for order ${o.orderId}: ${result.error || 'unknown'}`);
        return false;
      }
      left = left.plus(remainingQuantity(o, result.executedQty));
    }
    if (!left.gt(0)) return false;
    return await ports.post({ side, quantity: Number(left.toString()), price: popup.price });
  } catch (error) {
    ports.event(`❌ Force Apply Error: ${error instanceof Error ? error.message : String(error)}`);
    return false;
  }
}
