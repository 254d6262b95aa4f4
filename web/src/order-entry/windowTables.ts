// The process-wide tables of the order road. They live on the window object so that every
// module, and every load of a module, sees the same ones until the page reloads.
import type { OrderRecord } from './orderRecord';

export interface ClaimEntry {
  ts: number;
  price: number;
  /** The exchange's id of the order, once its answer came back. */
  orderId?: string;
}

export interface LockEntry {
  acquiredAt: number;
  source: string;
}

export interface PostRecord {
  timestamp: number;
  price: number;
  /** The exchange's id of the order; absent when the post did not learn it. */
  orderId?: string;
}

declare global {
  interface Window {
    __updateSuppression?: Map<string, number>;
    __inFlightOrderGlobal?: Set<string>;
    __orderPostClaimGlobal?: Map<string, ClaimEntry>;
    __recentOrderPostGuardGlobal?: Map<string, number>;
    __recentOrderPostPriceGlobal?: Map<string, number>;
    __recentOrderPostIdGlobal?: Map<string, string>;
    __orderLockManager_locks?: Map<string, LockEntry>;
    __orderLockManager_posts?: Map<string, PostRecord>;
    __cachedPositionMode?: boolean;
    __orderPostingInProgress?: boolean;
    __lastOrderPostCompletedAt?: number;
    __futuresAllOrders?: OrderRecord[];
    /** The engine's live positions: {symbol, long_qty or longQty, short_qty or shortQty}. */
    __futuresPositions?: unknown[];
  }
}

type MapTable =
  | '__updateSuppression'
  | '__orderPostClaimGlobal'
  | '__recentOrderPostGuardGlobal'
  | '__recentOrderPostPriceGlobal'
  | '__recentOrderPostIdGlobal'
  | '__orderLockManager_locks'
  | '__orderLockManager_posts';

/** The named map; a missing one, or anything else left under that name, is replaced by an empty map. */
export function windowMap<K extends MapTable>(name: K): NonNullable<Window[K]> {
  const current = window[name];
  if (current instanceof Map) return current as NonNullable<Window[K]>;
  const fresh = new Map() as NonNullable<Window[K]>;
  (window as unknown as Record<string, unknown>)[name] = fresh;
  return fresh;
}

export function inFlightSet(): Set<string> {
  const current = window.__inFlightOrderGlobal;
  if (current instanceof Set) return current;
  const fresh = new Set<string>();
  window.__inFlightOrderGlobal = fresh;
  return fresh;
}
