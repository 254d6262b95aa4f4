// Advisory per-symbol-and-side locks and post records for the engine's automatic
// mechanisms and the modify service. Nothing here is enforced: callers take a lock around
// their own multi-step work and release it; a holder that never releases is freed after
// 10 s. The post records let one mechanism see that another just posted.
import { windowMap, type PostRecord } from './windowTables';

const WINDOW_MS = 10_000;

/** "btcusdt", "ALIŞ" gives "BTC:BUY". */
export function lockKey(symbol: string, side: string): string {
  const base = String(symbol).toUpperCase().replace('USDT', '').trim();
  const word = String(side).toUpperCase().replace('ALIŞ', 'BUY').replace('SATIŞ', 'SELL');
  return `${base}:${word}`;
}

export class OrderLockManager {
  private static instance: OrderLockManager | undefined;

  static getInstance(): OrderLockManager {
    if (!OrderLockManager.instance) OrderLockManager.instance = new OrderLockManager();
    return OrderLockManager.instance;
  }

  acquireLock(symbol: string, side: string, source = 'unknown'): boolean {
    const key = lockKey(symbol, side);
    const locks = windowMap('__orderLockManager_locks');
    const held = locks.get(key);
    const now = Date.now();
    if (held) {
      const age = now - held.acquiredAt;
      if (age > WINDOW_MS) {
        console.warn(`⚠️ LOCK EXPIRED: ${key} (source: ${held.source}, age: ${age}ms) — temizleniyor`);
        locks.delete(key);
      } else {
        console.warn(`🛑 LOCK BUSY: ${key} (held by: ${held.source}, age: ${age}ms, requester: ${source})`);
        return false;
      }
    }
    locks.set(key, { acquiredAt: now, source });
    console.log(`🔒 LOCK ACQUIRED: ${key} (source: ${source})`);
    return true;
  }

  releaseLock(symbol: string, side: string): void {
    const key = lockKey(symbol, side);
    if (windowMap('__orderLockManager_locks').delete(key)) console.log(`🔓 LOCK RELEASED: ${key}`);
  }

  isLocked(symbol: string, side: string): boolean {
    const key = lockKey(symbol, side);
    const locks = windowMap('__orderLockManager_locks');
    const held = locks.get(key);
    if (!held) return false;
    if (Date.now() - held.acquiredAt <= WINDOW_MS) return true;
    locks.delete(key);
    return false;
  }

  recordOrderPost(symbol: string, side: string, price: number, orderId?: string): void {
    const key = lockKey(symbol, side);
    windowMap('__orderLockManager_posts').set(key, orderId === undefined ? { timestamp: Date.now(), price } : { timestamp: Date.now(), price, orderId });
    console.log(`📝 POST RECORDED: ${key} @ ${Number(price).toFixed(6)}`);
  }

  /** The side's post record while it is younger than the 10 s window, else undefined. */
  recentPost(symbol: string, side: string): PostRecord | undefined {
    const post = windowMap('__orderLockManager_posts').get(lockKey(symbol, side));
    return post && Date.now() - post.timestamp <= WINDOW_MS ? post : undefined;
  }

  wasRecentlyPosted(symbol: string, side: string): boolean {
    const key = lockKey(symbol, side);
    const post = windowMap('__orderLockManager_posts').get(key);
    if (!post) return false;
    const age = Date.now() - post.timestamp;
    if (age > WINDOW_MS) return false;
    console.warn(
      `🛑 CROSS-DEDUPE: ${key} — POST ${Math.round(age / 1000)}sn önce yapıldı (cooldown: ${WINDOW_MS / 1000}sn)`,
    );
    return true;
  }
}
