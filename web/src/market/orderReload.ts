// The chart's working orders of its symbol, reloaded from the open-order cache when the chart is
// ready, for a new symbol, when the orders are announced changed and on the proximity check: at
// most every 500 ms unless forced. Each reload reads the cache: a forced one follows an announced
// change, which a list read before it would miss. Only a changed list is taken over. The chart draws its order lines and proximity classes from it; the money paths (Force
// Apply) read the cache themselves.
import { chartBase, workingOrders, type WorkingOrder } from './chartData';

export const ORDER_RELOAD_GAP_MS = 500;

export interface OrderReloadDeps {
  now: () => number;
  /** The open-order cache as it stands (the page's list, else the stored one). */
  readCache: () => unknown;
  debug: (message: string) => void;
}

export interface OrderReload {
  /** The symbol whose orders these are ("<BASE>USDT", upper case). */
  symbol: string;
  /** Reloads; answers whether a changed list was taken over. */
  reload: (forced: boolean) => boolean;
  orders: () => readonly WorkingOrder[];
}

const sameOrder = (a: WorkingOrder, b: WorkingOrder): boolean =>
  a.orderId === b.orderId && a.side === b.side && a.price === b.price && a.quantity === b.quantity &&
  a.executedQty === b.executedQty && a.qtyText === b.qtyText;

export function createOrderReload(symbol: string, marketType: string, deps: OrderReloadDeps): OrderReload {
  const upper = symbol.toUpperCase();
  let list: readonly WorkingOrder[] = [];
  let lastReload = Number.NEGATIVE_INFINITY;
  return {
    symbol: upper,
    orders: () => list,
    reload: (forced) => {
      // No working orders are drawn on spot.
      if (marketType === 'spot') return false;
      const now = deps.now();
      if (!forced && now - lastReload < ORDER_RELOAD_GAP_MS) return false;
      lastReload = now;
      const next = workingOrders(deps.readCache(), upper);
      if (next.length === list.length && next.every((o, i) => sameOrder(o, list[i]))) return false;
      list = next;
      console.log(`📋 TradingChart: ${next.length} orders for ${upper} (${marketType})`);
      deps.debug(`✅ Loaded ${next.length} orders for ${upper} (Market: ${marketType})`);
      return true;
    },
  };
}

/**
 * What a "futuresOrdersUpdated" event asks of the chart of `symbol`: a forced reload when it
 * names this symbol (any case, with or without its quote) or carries orders for every symbol; nothing when it names another
 * symbol, or neither a symbol nor orders.
 */
export function ordersEventForces(detail: unknown, symbol: string): boolean {
  if (!detail || typeof detail !== 'object') return false;
  const d = detail as { symbol?: unknown; orders?: unknown };
  if (typeof d.symbol === 'string' && d.symbol !== '') return chartBase(d.symbol) === chartBase(symbol);
  return Array.isArray(d.orders);
}
