import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NorvaneDB,
  getOnChainAlertsFromDb,
  getOrdersFromDb,
  migrateHeavyLocalStorageToDb,
  saveKlinesToDb,
  saveOnChainAlertToDb,
  saveOrdersToDb,
} from './norvaneDb';

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  window.localStorage.clear();
  await Promise.all(NorvaneDB.tables.map((t) => t.clear()));
});

describe('NorvaneDB', () => {
  it('opens version 1 with the five tables and their keys', async () => {
    await NorvaneDB.open();
    expect(NorvaneDB.verno).toBe(1);
    const schema = Object.fromEntries(
      NorvaneDB.tables.map((t) => [t.name, [t.schema.primKey.src, ...t.schema.indexes.map((i) => i.src)].join(', ')]),
    );
    expect(schema).toEqual({
      klines: 'id, symbol, interval, updatedAt',
      orders: 'key, updatedAt',
      snapshots: 'key, timestamp',
      onChainAlerts: 'id, category, timestamp',
      logs: '++id, category, timestamp',
    });
  });

  it('stores candles under the upper-cased, trimmed symbol', async () => {
    await saveKlinesToDb('  btcusdt ', '1h', [[1, 2]]);
    const record = await NorvaneDB.klines.get('BTCUSDT_1h');
    expect(record).toMatchObject({ symbol: 'BTCUSDT', interval: '1h', data: [[1, 2]] });
  });

  it('tells a missing order list from an empty one, and upserts', async () => {
    expect(await getOrdersFromDb('never')).toBeNull();
    await saveOrdersToDb('k', []);
    expect(await getOrdersFromDb('k')).toEqual([]);
    await saveOrdersToDb('k', [{ orderId: 1 }]);
    expect(await getOrdersFromDb('k')).toEqual([{ orderId: 1 }]);
  });

  it('gives the latest alerts first, stamped at saving', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      for (let i = 0; i < 10; i++) {
        vi.setSystemTime(1_700_000_000_000 + i * 1000);
        await saveOnChainAlertToDb({
          id: `a${i}`, time: '', type: 'info', category: 'c', title: '', message: '', params: [], timestamp: 1,
        });
      }
    } finally {
      vi.useRealTimers();
    }
    const latest = await getOnChainAlertsFromDb(5);
    expect(latest.map((a) => a.id)).toEqual(['a9', 'a8', 'a7', 'a6', 'a5']);
    expect(latest[0].timestamp).toBe(1_700_000_009_000);
  });
});

describe('migrateHeavyLocalStorageToDb', () => {
  it('moves alerts, orders and snapshot keys once and leaves the browser copies', async () => {
    window.localStorage.setItem('norvane_onchain_alerts', JSON.stringify([{ id: 'x', title: 'T' }, {}]));
    window.localStorage.setItem('futures_orders_data', JSON.stringify([{ orderId: 7 }]));
    window.localStorage.setItem('klines_BTCUSDT_15m', JSON.stringify([[1]]));
    window.localStorage.setItem('tradeHistory:snapshot:futures', '{not json');
    await migrateHeavyLocalStorageToDb();

    const alerts = await NorvaneDB.onChainAlerts.toArray();
    expect(alerts).toHaveLength(2);
    expect(alerts.find((a) => a.id === 'x')).toMatchObject({ type: 'info', category: 'neutral', title: 'T', params: [] });
    expect(await getOrdersFromDb('futures_orders_data')).toEqual([{ orderId: 7 }]);
    expect((await NorvaneDB.snapshots.toArray()).map((s) => s.key)).toEqual(['klines_BTCUSDT_15m']);
    expect(await NorvaneDB.klines.count()).toBe(0);
    expect(window.localStorage.getItem('klines_BTCUSDT_15m')).not.toBeNull();
    expect(window.localStorage.getItem('norvane_idb_migrated_v1')).toBe('true');

    window.localStorage.setItem('klines_ETHUSDT_1h', '[[2]]');
    await migrateHeavyLocalStorageToDb();
    expect(await NorvaneDB.snapshots.get('klines_ETHUSDT_1h')).toBeUndefined();
  });

  it('sets the flag with an empty alert list and migrates nothing', async () => {
    window.localStorage.setItem('norvane_onchain_alerts', '[]');
    await migrateHeavyLocalStorageToDb();
    expect(await NorvaneDB.onChainAlerts.count()).toBe(0);
    expect(window.localStorage.getItem('norvane_idb_migrated_v1')).toBe('true');
  });
});
