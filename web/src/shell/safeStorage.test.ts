import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NorvaneDB, getOrdersFromDb } from './norvaneDb';
import { installSafeStorage, isProtectedKey, isPurgeableKey, purgeStorageCache, uninstallSafeStorage } from './safeStorage';

const realSetItem = Storage.prototype.setItem;
const realGetItem = Storage.prototype.getItem;
const realRemoveItem = Storage.prototype.removeItem;

// Removals that reach the disk, in order.
let diskRemovals: string[] = [];
function recordingRemoveItem(this: Storage, key: string): void {
  if (this === window.localStorage) diskRemovals.push(key);
  realRemoveItem.call(this, key);
}

// Disk of a limited size for local storage: writes beyond `quota` characters throw as the engine does.
let quota = Infinity;
function usedChars(s: Storage): number {
  let sum = 0;
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i)!;
    sum += k.length + (realGetItem.call(s, k)?.length ?? 0);
  }
  return sum;
}
function limitedSetItem(this: Storage, key: string, value: string): void {
  if (this === window.localStorage) {
    const old = realGetItem.call(this, key);
    const after = usedChars(this) - (old === null ? 0 : key.length + old.length) + key.length + value.length;
    if (after > quota) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  }
  realSetItem.call(this, key, value);
}

function diskHas(key: string): boolean {
  return realGetItem.call(window.localStorage, key) !== null;
}

async function settle(): Promise<void> {
  // The guard starts its database calls without waiting; a short round trip lets them finish.
  for (let i = 0; i < 5; i++) await NorvaneDB.orders.count();
}

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  quota = Infinity;
  window.localStorage.clear();
  window.sessionStorage.clear();
  await Promise.all(NorvaneDB.tables.map((t) => t.clear()));
  Storage.prototype.setItem = limitedSetItem;
  Storage.prototype.removeItem = recordingRemoveItem;
  diskRemovals = [];
});

afterEach(() => {
  vi.restoreAllMocks();
  uninstallSafeStorage();
  Storage.prototype.setItem = realSetItem;
  Storage.prototype.removeItem = realRemoveItem;
  vi.useRealTimers();
});

describe('key classes', () => {
  it.each([
    ['gridBotSessions', true, false],
    ['auth_token', true, false],
    ['norvane_device_id', true, false],
    ['tooltip_cached_data_futures', false, true],
    ['klines_BTCUSDT_15m', false, true],
    ['remembered_user_login', false, false],
    ['binance_klines_cache', true, false],
  ])('%s: protected %s, purgeable %s', (key, prot, purge) => {
    expect(isProtectedKey(key)).toBe(prot);
    expect(isPurgeableKey(key)).toBe(purge);
  });
});

describe('installed guard', () => {
  it('sends a heavy key to the database, off disk, and still reads it in the same run', async () => {
    installSafeStorage();
    const text = JSON.stringify([[1, 2, 3]]);
    window.localStorage.setItem('klines_BTCUSDT_15m', text);
    expect(diskHas('klines_BTCUSDT_15m')).toBe(false);
    expect(window.localStorage.getItem('klines_BTCUSDT_15m')).toBe(text);
    await settle();
    expect((await NorvaneDB.snapshots.get('klines_BTCUSDT_15m'))?.data).toEqual([[1, 2, 3]]);
  });

  it('brings "futures_orders_data" back after a restart once the database has answered', async () => {
    installSafeStorage();
    const orders = [{ orderId: 1, symbol: 'BTCUSDT' }];
    window.localStorage.setItem('futures_orders_data', JSON.stringify(orders));
    await settle();
    expect(await getOrdersFromDb('futures_orders_data')).toEqual(orders);

    uninstallSafeStorage();
    expect(diskHas('futures_orders_data')).toBe(false);
    installSafeStorage();
    await settle();
    expect(JSON.parse(window.localStorage.getItem('futures_orders_data')!)).toEqual(orders);
  });

  it('on a quota error purges purgeable keys largest first, keeps protected ones, and retries', () => {
    window.localStorage.setItem('auth_token', 't'.repeat(50));
    window.localStorage.setItem('gridBotSessions', 's'.repeat(50));
    window.localStorage.setItem('chart_small', 'x'.repeat(100));
    window.localStorage.setItem('asset_percentages', 'y'.repeat(300));
    window.localStorage.setItem('btc_price', 'z'.repeat(200));
    installSafeStorage();
    quota = usedChars(window.localStorage) + 10;
    diskRemovals = [];

    window.localStorage.setItem('remembered_user_login', 'u'.repeat(400));

    expect(diskRemovals).toEqual(['asset_percentages', 'btc_price', 'chart_small']);
    expect(diskHas('remembered_user_login')).toBe(true);
    expect(diskHas('auth_token')).toBe(true);
    expect(diskHas('gridBotSessions')).toBe(true);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('falls back to memory when the retry fails, warning once a minute per key', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
    installSafeStorage();
    quota = 0;
    window.localStorage.setItem('remembered_user_login', 'a');
    window.localStorage.setItem('remembered_user_login', 'b');
    expect(window.localStorage.getItem('remembered_user_login')).toBe('b');
    expect(diskHas('remembered_user_login')).toBe(false);
    expect(console.warn).toHaveBeenCalledTimes(1);
    vi.setSystemTime(1_700_000_060_000);
    window.localStorage.setItem('remembered_user_login', 'c');
    expect(console.warn).toHaveBeenCalledTimes(2);
  });

  it('returns the characters freed by a purge', () => {
    installSafeStorage();
    window.localStorage.setItem('btc_price', '12345');
    window.localStorage.setItem('auth_token', 'secret');
    expect(purgeStorageCache()).toBe(5);
    expect(window.localStorage.getItem('btc_price')).toBeNull();
    expect(window.localStorage.getItem('auth_token')).toBe('secret');
  });

  it('does not read a cleared key back from the mirror', () => {
    installSafeStorage();
    window.localStorage.setItem('auth_token', 'secret');
    window.sessionStorage.setItem('session_x', 'y');
    window.localStorage.clear();
    window.sessionStorage.clear();
    expect(window.localStorage.getItem('auth_token')).toBeNull();
    expect(window.sessionStorage.getItem('session_x')).toBeNull();
  });

  it('keeps a failed session-storage write readable in the same run', () => {
    Storage.prototype.setItem = function (this: Storage, k: string, v: string) {
      if (this === window.sessionStorage) throw new DOMException('full', 'QuotaExceededError');
      return limitedSetItem.call(this, k, v);
    };
    installSafeStorage();
    window.sessionStorage.setItem('pending', '1');
    expect(window.sessionStorage.getItem('pending')).toBe('1');
    window.sessionStorage.removeItem('pending');
    expect(window.sessionStorage.getItem('pending')).toBeNull();
  });

  it('starts one prune timer however often it is installed, and prunes above 2 MiB', () => {
    vi.useFakeTimers();
    const intervals = vi.spyOn(globalThis, 'setInterval');
    installSafeStorage();
    installSafeStorage();
    expect(intervals).toHaveBeenCalledTimes(1);
    window.localStorage.setItem('btc_price', 'p'.repeat(2 * 1024 * 1024));
    window.localStorage.setItem('auth_token', 'keep');
    vi.advanceTimersByTime(30_000);
    expect(diskHas('btc_price')).toBe(false);
    expect(diskHas('auth_token')).toBe(true);
  });
});
