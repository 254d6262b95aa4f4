// The web part's IndexedDB database for data too heavy for browser storage:
// candles, the open-order cache, copies of heavy cache keys, on-chain alerts.
// Every write is an upsert. No operation raises: failures are warnings tagged
// "[NorvaneDB]" and reads then answer null or an empty list.

import Dexie, { type Table } from 'dexie';

export interface KlinesRecord {
  id: string;
  symbol: string;
  interval: string;
  data: unknown;
  updatedAt: number;
}

export interface OrdersRecord {
  key: string;
  orders: unknown[];
  updatedAt: number;
}

export interface SnapshotRecord {
  key: string;
  data: unknown;
  timestamp: number;
}

export interface OnChainAlert {
  id: string;
  time: string;
  type: string;
  category: string;
  title: string;
  message: string;
  params: unknown[];
  timestamp: number;
  [field: string]: unknown;
}

export interface LogRecord {
  id?: number;
  category: string;
  timestamp: number;
  [field: string]: unknown;
}

export class NorvaneDatabase extends Dexie {
  klines!: Table<KlinesRecord, string>;
  orders!: Table<OrdersRecord, string>;
  snapshots!: Table<SnapshotRecord, string>;
  onChainAlerts!: Table<OnChainAlert, string>;
  logs!: Table<LogRecord, number>;

  constructor() {
    super('NorvaneDB');
    this.version(1).stores({
      klines: 'id, symbol, interval, updatedAt',
      orders: 'key, updatedAt',
      snapshots: 'key, timestamp',
      onChainAlerts: 'id, category, timestamp',
      logs: '++id, category, timestamp',
    });
  }
}

/** Opened at first use; lives for the page. */
export const NorvaneDB = new NorvaneDatabase();

export const IDB_MIGRATED_FLAG = 'norvane_idb_migrated_v1';

export async function saveKlinesToDb(symbol: string, interval: string, klines: unknown): Promise<void> {
  try {
    const normalized = String(symbol).trim().toUpperCase();
    await NorvaneDB.klines.put({
      id: `${normalized}_${interval}`,
      symbol: normalized,
      interval,
      data: klines,
      updatedAt: Date.now(),
    });
  } catch (error) {
    console.warn(`[NorvaneDB] saveKlinesToDb error for ${symbol}:`, error);
  }
}

export async function saveOrdersToDb(key: string, orders: unknown[]): Promise<void> {
  try {
    await NorvaneDB.orders.put({ key, orders, updatedAt: Date.now() });
  } catch (error) {
    console.warn(`[NorvaneDB] saveOrdersToDb error for ${key}:`, error);
  }
}

export async function getOrdersFromDb(key: string): Promise<unknown[] | null> {
  try {
    const record = await NorvaneDB.orders.get(key);
    return record?.orders ?? null;
  } catch (error) {
    console.warn(`[NorvaneDB] getOrdersFromDb error for ${key}:`, error);
    return null;
  }
}

export async function saveSnapshotToDb(key: string, data: unknown): Promise<void> {
  try {
    await NorvaneDB.snapshots.put({ key, data, timestamp: Date.now() });
  } catch (error) {
    console.warn(`[NorvaneDB] saveSnapshotToDb error for ${key}:`, error);
  }
}

/** Latest saved first. */
export async function getOnChainAlertsFromDb(limit = 100): Promise<OnChainAlert[]> {
  try {
    return await NorvaneDB.onChainAlerts.orderBy('timestamp').reverse().limit(limit).toArray();
  } catch (error) {
    console.warn('[NorvaneDB] getOnChainAlertsFromDb error:', error);
    return [];
  }
}

/** The time of saving replaces any timestamp the alert carried. */
export async function saveOnChainAlertToDb(alert: Omit<OnChainAlert, 'timestamp'> & { timestamp?: number }): Promise<void> {
  try {
    await NorvaneDB.onChainAlerts.put({ ...alert, timestamp: Date.now() } as OnChainAlert);
  } catch (error) {
    console.warn('[NorvaneDB] saveOnChainAlertToDb error:', error);
  }
}

function parseList(text: string | null): unknown[] | null {
  if (!text) return null;
  const value: unknown = JSON.parse(text);
  return Array.isArray(value) && value.length > 0 ? value : null;
}

function toAlertRecord(raw: unknown, now: number): OnChainAlert {
  const a = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    id: (a.id as string) || `alert_${now}_${Math.random()}`,
    time: (a.time as string) || new Date(now).toLocaleTimeString(),
    type: (a.type as string) || 'info',
    category: (a.category as string) || 'neutral',
    title: (a.title as string) || '',
    message: (a.message as string) || '',
    params: Array.isArray(a.params) ? a.params : [],
    timestamp: now,
  };
}

const SNAPSHOT_PREFIXES = ['klines_', 'tradeHistory:snapshot:', 'filled_order_stats_snapshot'];

/**
 * Moves what earlier runs left in browser storage into the database, once: the flag
 * is set only when the whole move ran, so a failed one is tried again next start.
 * The browser copies stay where they are.
 */
export async function migrateHeavyLocalStorageToDb(): Promise<void> {
  if (typeof window === 'undefined') return;
  try {
    const ls = window.localStorage;
    if (ls.getItem(IDB_MIGRATED_FLAG) === 'true') return;
    console.log('🔄 [NorvaneDB] Migrating heavy localStorage items to IndexedDB...');

    try {
      const alerts = parseList(ls.getItem('norvane_onchain_alerts'));
      if (alerts) {
        const now = Date.now();
        await NorvaneDB.onChainAlerts.bulkPut(alerts.map((a) => toAlertRecord(a, now)));
        console.log(`✅ [NorvaneDB] Migrated ${alerts.length} on-chain alerts to IndexedDB.`);
      }
    } catch {
      // Alerts that cannot be moved stay in browser storage.
    }

    try {
      const orders = parseList(ls.getItem('futures_orders_data'));
      if (orders) {
        await saveOrdersToDb('futures_orders_data', orders);
        console.log(`✅ [NorvaneDB] Migrated ${orders.length} orders to IndexedDB.`);
      }
    } catch {
      // As above.
    }

    const keys: string[] = [];
    for (let i = 0; i < ls.length; i++) {
      const key = ls.key(i);
      if (key !== null && SNAPSHOT_PREFIXES.some((p) => key.startsWith(p))) keys.push(key);
    }
    for (const key of keys) {
      let value: unknown;
      try {
        const text = ls.getItem(key);
        if (text === null) continue;
        value = JSON.parse(text);
      } catch {
        continue;
      }
      await saveSnapshotToDb(key, value);
    }

    ls.setItem(IDB_MIGRATED_FLAG, 'true');
    console.log('🎉 [NorvaneDB] Migration to IndexedDB completed successfully.');
  } catch (error) {
    console.warn('⚠️ [NorvaneDB] Migration error:', error);
  }
}
