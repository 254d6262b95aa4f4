// Browser-storage guard. Once installed, the ordinary localStorage and
// sessionStorage calls of the whole web part go through it:
// - every value written to local storage is kept in an in-memory mirror, which reads prefer;
// - heavy keys go to the local database instead of browser storage;
// - a quota error purges cache keys (never protected ones) and retries; if the write
//   still fails, the value lives on in memory for the rest of the run;
// - every 30 s the stored size is measured and caches are purged above 2,097,152 characters.
// No operation raises into the caller. Clearing a storage also empties its memory
// copy, so a cleared key (a session token among them) is never read back.

import { getOrdersFromDb, saveOrdersToDb, saveSnapshotToDb } from './norvaneDb';

const HEAVY_PATTERNS = [
  'futures_orders_data',
  'klines_',
  'tooltip_cached_data',
  'norvane_onchain_alerts',
  'price_calculation_logs',
  'norvane_opportunity_notifications_log',
  'filled_order_stats_snapshot',
  'tradeHistory:snapshot:',
];

// Matched against the lower-cased key.
const PROTECTED_PATTERNS = [
  'binance_',
  'usercode',
  'norvane_credentials',
  'norvane_auth',
  'norvane-app-store',
  'gridbotsessions',
  'selectedgridbotsession',
  'grid_session_statuses',
  'loggedinuser',
  'usercredentials',
  'vps_',
  'session_',
  'auth_',
  'credentials_',
  'pwa_',
  'device_id',
  'firebase_',
];

const PURGEABLE_PATTERNS = [
  'tooltip_cached_data',
  'klines_',
  'futures_orders_data',
  'asset_percentages',
  'last_filled_order_times',
  'norvane_onchain_alerts',
  '_asset_pos_amount',
  '_header_price',
  '_header_price_ts',
  '_price_change_24h',
  'btc_price',
  'bnb_price',
  'eth_price',
  'total_position_amount_central',
  'norvane_portfolio_holdings',
  'price_calculation_logs',
  'norvane_opportunity_notifications_log',
  'tradeHistory:snapshot:',
  'asset_proximity_',
  'tradingview.',
  'chart_',
  'tv.',
  '__tradingview',
];

const FUTURES_ORDERS_KEY = 'futures_orders_data';
const PRUNE_INTERVAL_MS = 30_000;
const PRUNE_THRESHOLD_CHARS = 2 * 1024 * 1024;
const WARN_INTERVAL_MS = 60_000;

export function isHeavyKey(key: string): boolean {
  return HEAVY_PATTERNS.some((p) => key.includes(p));
}

export function isProtectedKey(key: string): boolean {
  const lower = key.toLowerCase();
  return PROTECTED_PATTERNS.some((p) => lower.includes(p));
}

export function isPurgeableKey(key: string): boolean {
  return !isProtectedKey(key) && PURGEABLE_PATTERNS.some((p) => key.includes(p));
}

export function isQuotaError(error: unknown): boolean {
  if (error === null || error === undefined) return false;
  const e = error as { name?: unknown; code?: unknown; message?: unknown };
  if (e.name === 'QuotaExceededError' || e.name === 'NS_ERROR_DOM_QUOTA_REACHED') return true;
  if (e.code === 22 || e.code === 1014) return true;
  const text = String(typeof e.message === 'string' ? e.message : error).toLowerCase();
  return text.includes('quota') || text.includes('exceeded');
}

interface NativeOps {
  setItem: Storage['setItem'];
  getItem: Storage['getItem'];
  removeItem: Storage['removeItem'];
  clear: Storage['clear'];
}

const memoryMirror = new Map<string, string>();
const sessionMemory = new Map<string, string>();
const fallbackWarnedAt = new Map<string, number>();
let installed = false;
let native: NativeOps | null = null;
let localRef: Storage | null = null;
let sessionRef: Storage | null = null;
let pruneTimer: ReturnType<typeof setInterval> | null = null;

function nativeOps(): NativeOps {
  if (native) return native;
  const proto = Storage.prototype;
  return { setItem: proto.setItem, getItem: proto.getItem, removeItem: proto.removeItem, clear: proto.clear };
}

function localGet(key: string): string | null {
  const mirrored = memoryMirror.get(key);
  if (mirrored !== undefined) return mirrored;
  try {
    const value = nativeOps().getItem.call(localRef!, key);
    if (value !== null) memoryMirror.set(key, value);
    return value;
  } catch {
    return null;
  }
}

function localRemove(key: string): void {
  memoryMirror.delete(key);
  try {
    nativeOps().removeItem.call(localRef!, key);
  } catch {
    // The mirror no longer holds it; a disk copy that cannot be removed is stale cache.
  }
}

function warnFallback(key: string): void {
  const now = Date.now();
  const last = fallbackWarnedAt.get(key);
  if (last !== undefined && now - last < WARN_INTERVAL_MS) return;
  fallbackWarnedAt.set(key, now);
  console.warn(`🛡️ [SafeStorage] Key "${key}" stored in-memory fallback (disk storage full/quota exceeded).`);
}

function localSet(key: string, value: string): void {
  memoryMirror.set(key, value);
  const ops = nativeOps();
  if (isHeavyKey(key)) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(value);
    } catch {
      // The database functions log their own failures; the mirror above keeps the value.
      void saveSnapshotToDb(key, value).catch(() => undefined);
      return;
    }
    const write =
      key === FUTURES_ORDERS_KEY ? saveOrdersToDb(key, parsed as unknown[]) : saveSnapshotToDb(key, parsed);
    void write.catch(() => undefined); // logged by the database functions
    try {
      ops.removeItem.call(localRef!, key);
    } catch {
      // The database and the mirror hold it.
    }
    return;
  }
  try {
    ops.setItem.call(localRef!, key, value);
    return;
  } catch (error) {
    if (isQuotaError(error)) {
      purgeStorageCache();
      try {
        ops.setItem.call(localRef!, key, value);
        return;
      } catch {
        // Falls through to the in-memory copy.
      }
    }
  }
  warnFallback(key);
}

function sessionSet(key: string, value: string): void {
  try {
    nativeOps().setItem.call(sessionRef!, key, value);
  } catch {
    // The memory copy below keeps it readable for this run.
  }
  sessionMemory.set(key, value);
}

function sessionGet(key: string): string | null {
  try {
    const value = nativeOps().getItem.call(sessionRef!, key);
    if (value !== null) return value;
  } catch {
    // Answered from memory.
  }
  return sessionMemory.get(key) ?? null;
}

function sessionRemove(key: string): void {
  sessionMemory.delete(key);
  try {
    nativeOps().removeItem.call(sessionRef!, key);
  } catch {
    // Nothing more to remove.
  }
}

function realKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null) keys.push(key);
  }
  return keys;
}

/** Removes every purgeable key, largest first, and returns the characters freed. */
export function purgeStorageCache(): number {
  const target = localRef ?? window.localStorage;
  const candidates: { key: string; size: number }[] = [];
  for (const key of realKeys(target)) {
    if (!isPurgeableKey(key)) continue;
    const value = installed ? localGet(key) : target.getItem(key);
    candidates.push({ key, size: value?.length ?? 0 });
  }
  candidates.sort((a, b) => b.size - a.size);
  let total = 0;
  for (const { key, size } of candidates) {
    try {
      if (installed) localRemove(key);
      else target.removeItem(key);
      total += size;
    } catch {
      // Skipped; the next purge tries again.
    }
  }
  if (total > 0) {
    console.log(`🧹 [SafeStorage] Auto-purged ${(total / 1024).toFixed(1)} KB cache (Protected keys preserved).`);
  }
  return total;
}

function pruneCheck(): void {
  try {
    let sum = 0;
    for (const key of realKeys(localRef!)) sum += key.length + (localGet(key)?.length ?? 0);
    if (sum > PRUNE_THRESHOLD_CHARS) {
      console.log(
        `🧹 [SafeStorage] Proactive storage prune triggered (Current usage: ${(sum / 1048576).toFixed(2)} MB)`,
      );
      purgeStorageCache();
    }
  } catch (error) {
    console.warn('[SafeStorage] Proactive prune check error:', error);
  }
}

/** Installs the guard once; later calls do nothing. */
export function installSafeStorage(): void {
  if (installed || typeof window === 'undefined' || typeof Storage === 'undefined') return;
  installed = true;
  const proto = Storage.prototype;
  native = { setItem: proto.setItem, getItem: proto.getItem, removeItem: proto.removeItem, clear: proto.clear };
  const ops = native;
  try {
    localRef = window.localStorage;
  } catch {
    localRef = null;
  }
  try {
    sessionRef = window.sessionStorage;
  } catch {
    sessionRef = null;
  }

  void getOrdersFromDb(FUTURES_ORDERS_KEY)
    .then((orders) => {
      // A write made meanwhile is newer than the database copy.
      if (Array.isArray(orders) && !memoryMirror.has(FUTURES_ORDERS_KEY)) {
        memoryMirror.set(FUTURES_ORDERS_KEY, JSON.stringify(orders));
      }
    })
    .catch(() => undefined); // logged by getOrdersFromDb; the mirror stays empty

  // Patched on the prototype: assigning to a Storage instance would store an item instead.
  proto.setItem = function (this: Storage, key: string, value: string): void {
    if (localRef && this === localRef) return localSet(String(key), String(value));
    if (sessionRef && this === sessionRef) return sessionSet(String(key), String(value));
    return ops.setItem.call(this, key, value);
  };
  proto.getItem = function (this: Storage, key: string): string | null {
    if (localRef && this === localRef) return localGet(String(key));
    if (sessionRef && this === sessionRef) return sessionGet(String(key));
    return ops.getItem.call(this, key);
  };
  proto.removeItem = function (this: Storage, key: string): void {
    if (localRef && this === localRef) return localRemove(String(key));
    if (sessionRef && this === sessionRef) return sessionRemove(String(key));
    return ops.removeItem.call(this, key);
  };
  proto.clear = function (this: Storage): void {
    if (localRef && this === localRef) memoryMirror.clear();
    if (sessionRef && this === sessionRef) sessionMemory.clear();
    return ops.clear.call(this);
  };

  pruneTimer = setInterval(pruneCheck, PRUNE_INTERVAL_MS);
  console.log('🛡️ [SafeStorage] Zero-downtime WebStorage protection & protected session layer active.');
}

/**
 * Puts the engine's own storage operations back and forgets every memory copy, as a
 * new page load would. For tests that simulate a restart.
 */
export function uninstallSafeStorage(): void {
  if (native) {
    const proto = Storage.prototype;
    proto.setItem = native.setItem;
    proto.getItem = native.getItem;
    proto.removeItem = native.removeItem;
    proto.clear = native.clear;
  }
  if (pruneTimer !== null) clearInterval(pruneTimer);
  pruneTimer = null;
  native = null;
  localRef = null;
  sessionRef = null;
  installed = false;
  memoryMirror.clear();
  sessionMemory.clear();
  fallbackWarnedAt.clear();
}
