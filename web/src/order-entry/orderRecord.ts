// The shared open-order cache of the web part (`window.__futuresAllOrders`, mirrored as
// JSON under "futures_orders_data"). Entries come from several writers, so fields exist
// in camelCase and snake_case and readers accept either.

export interface OrderRecord {
  orderId?: number | string;
  order_id?: number | string;
  id?: number | string;
  clientOrderId?: string;
  client_order_id?: string;
  symbol?: string;
  side?: string;
  order_side?: string;
  status?: string;
  orderStatus?: string;
  order_status?: string;
  price?: string | number;
  origQty?: string | number;
  quantity?: string | number;
  qty?: string | number;
  positionSide?: string;
  position_side?: string;
  time?: number;
  [field: string]: unknown;
}

export const FUTURES_ORDERS_KEY = 'futures_orders_data';

function isRecordList(value: unknown): value is OrderRecord[] {
  return Array.isArray(value) && value.every((e) => typeof e === 'object' && e !== null && !Array.isArray(e));
}

/** The cache list on the window, or an empty list when none (or something else) is there. */
export function memoryOrders(): OrderRecord[] {
  const list = window.__futuresAllOrders;
  return isRecordList(list) ? list : [];
}

/**
 * The mirrored list from browser storage: null when the key is absent. Throws when the
 * key holds something that is not a list of records, so a caller can tell "no orders"
 * from "cannot tell".
 */
export function storedOrders(): OrderRecord[] | null {
  const text = window.localStorage.getItem(FUTURES_ORDERS_KEY);
  if (text === null) return null;
  const parsed: unknown = JSON.parse(text);
  if (!isRecordList(parsed)) throw new Error('stored order list is not a list of records');
  return parsed;
}

/** Stores the list on the window and in browser storage. */
export function writeOrders(list: OrderRecord[]): void {
  window.__futuresAllOrders = list;
  window.localStorage.setItem(FUTURES_ORDERS_KEY, JSON.stringify(list));
}

export function baseOf(symbol: unknown): string {
  return String(symbol ?? '').toUpperCase().trim().replace('USDT', '').trim();
}

export function statusOf(order: OrderRecord): string {
  return String(order.status ?? order.orderStatus ?? order.order_status ?? '').toUpperCase().trim();
}
