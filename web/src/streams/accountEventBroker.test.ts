import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { AccountWebSocketEventBroker, FRESHNESS_LAST_FILLED_AT_KEY, LAST_FILLED_ORDER_TIMES_KEY, type OrderFilledDetail } from './accountEventBroker';
import { processedOrderKeys } from './processedKeys';
import { wireBrokerFillForTest } from './testSupport';
import { tradeReads } from '../exchange-guards/tradeReads';

const START = Date.UTC(2026, 0, 5, 12, 0, 0);

let shell: FakeShell;
let broker: AccountWebSocketEventBroker;
let filled: OrderFilledDetail[];
const onFilled = (e: Event): void => {
  filled.push((e as CustomEvent<OrderFilledDetail>).detail);
};
const saveRealizedTradePrice = vi.fn();
const recordFilledOrder = vi.fn();

function orderUpdate(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    symbol: 'BTCUSDT',
    orderId: 1001,
    side: 'BUY',
    orderType: 'LIMIT',
    orderStatus: 'FILLED',
    executionType: 'TRADE',
    originalQuantity: '0.010',
    price: '50000',
    cumulativeFilledQty: '0.010',
    lastFilledQty: '0.010',
    lastFilledPrice: '49999.5',
    positionSide: 'LONG',
    transactionTime: START - 1000,
    timestamp: START,
    ...over,
  };
}

const positionUpdate = { symbol: 'BTCUSDT', positionAmount: '0.01', entryPrice: '50000', positionSide: 'LONG', unrealizedPnl: '0', timestamp: START };
const balanceUpdate = { asset: 'USDT', walletBalance: '100', crossWalletBalance: '100', timestamp: START };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  delete (window as unknown as Record<string, unknown>).__lastOrderFilledEventKey;
  processedOrderKeys.clear();
  useAppStore.setState({ isAccountWebSocketConnected: false });
  shell = installFakeShell();
  broker = new AccountWebSocketEventBroker();
  filled = [];
  window.addEventListener('orderFilled', onFilled);
  saveRealizedTradePrice.mockReset();
  recordFilledOrder.mockReset();
  wireBrokerFillForTest({ saveRealizedTradePrice, recordFilledOrder });
});

afterEach(() => {
  window.removeEventListener('orderFilled', onFilled);
  FakeShell.uninstall();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('native fills', () => {
  it.each([
    ['a fill', 'FILLED', 2],
    ['a partial fill', 'PARTIALLY_FILLED', 2],
    ['a new order', 'NEW', 1],
  ])('%s of a symbol ends the sharing of its trade reads', async (_name, orderStatus, reads) => {
    await broker.setupShellListeners();
    tradeReads.accountStreamChanged(true);
    const read = vi.fn(async () => []);
    const args = { userCode: 'u1', symbol: 'BTCUSDT', limit: 1 };
    await tradeReads.read('get_merged_user_trades', args, read);
    shell.emitNative('order-update', orderUpdate({ orderStatus }));
    await tradeReads.read('get_merged_user_trades', args, read);
    expect(read).toHaveBeenCalledTimes(reads);
  });

  it('hands a fill on once: one "orderFilled", the fill-time keys, the price rule and the sideways stamp', async () => {
    const seen: unknown[] = [];
    broker.subscribeOrderUpdate((p) => seen.push(p));
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate());
    shell.emitNative('order-update', orderUpdate());
    expect(seen).toHaveLength(2); // the order engine hears every update
    expect(filled).toEqual([
      {
        marketType: 'futures',
        symbol: 'BTCUSDT',
        price: 49999.5,
        side: 'BUY',
        orderId: '1001',
        filledQuantity: 0.01,
        filledTime: START - 1000,
      },
    ]);
    expect(JSON.parse(window.localStorage.getItem(LAST_FILLED_ORDER_TIMES_KEY)!)).toEqual({ BTCUSDT: START - 1000 });
    expect(window.localStorage.getItem(FRESHNESS_LAST_FILLED_AT_KEY)).toBe(String(START - 1000));
    expect(saveRealizedTradePrice).toHaveBeenCalledTimes(1);
    expect(saveRealizedTradePrice).toHaveBeenCalledWith('BTCUSDT', 'BUY', 49999.5, START - 1000);
    expect(recordFilledOrder).toHaveBeenCalledTimes(1);
    expect(broker.getMetrics().orderUpdate).toMatchObject({ totalReceived: 2, totalEmitted: 2 });

    // The same fill again after another fill (a reconnect's replay) is not announced again,
    // and its sideways stamp is not counted twice.
    shell.emitNative('order-update', orderUpdate({ symbol: 'ethusdt', orderId: 7, marketType: 'SPOT', lastFilledPrice: undefined, avgPrice: '2000' }));
    shell.emitNative('order-update', orderUpdate());
    expect(filled.map((f) => [f.marketType, f.symbol, f.price])).toEqual([
      ['futures', 'BTCUSDT', 49999.5],
      ['spot', 'ETHUSDT', 2000],
    ]);
    expect(recordFilledOrder).toHaveBeenCalledTimes(2);
    expect(processedOrderKeys.has('BTCUSDT_1001', 'announced')).toBe(true);
    // The engine's own mark on the key is a separate one: announcing does not counter.
    expect(processedOrderKeys.has('BTCUSDT_1001', 'handled')).toBe(false);
  });

  it.each([
    ['seconds are taken as milliseconds', { transactionTime: 1_700_000_000 }, 1_700_000_000_000],
    ['the simulator key is read when the native one is absent', { transactionTime: undefined, orderTradeTime: START }, START],
    ['a missing time is 0', { transactionTime: undefined }, 0],
    ['zero is 0', { transactionTime: 0 }, 0],
  ])('fill time: %s', async (_name, over, expected) => {
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate(over));
    expect(filled.map((f) => f.filledTime)).toEqual([expected]);
    if (expected === 0) {
      expect(window.localStorage.getItem(LAST_FILLED_ORDER_TIMES_KEY)).toBeNull();
      expect(window.localStorage.getItem(FRESHNESS_LAST_FILLED_AT_KEY)).toBeNull();
      expect(saveRealizedTradePrice).toHaveBeenCalledWith('BTCUSDT', 'BUY', 49999.5);
    } else {
      expect(JSON.parse(window.localStorage.getItem(LAST_FILLED_ORDER_TIMES_KEY)!)).toEqual({ BTCUSDT: expected });
    }
  });

  it('keeps the latest fill time per symbol and overall', async () => {
    window.localStorage.setItem(LAST_FILLED_ORDER_TIMES_KEY, JSON.stringify({ BTCUSDT: START, ETHUSDT: 'x' }));
    window.localStorage.setItem(FRESHNESS_LAST_FILLED_AT_KEY, String(START + 5000));
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate({ transactionTime: START - 1 }));
    shell.emitNative('order-update', orderUpdate({ symbol: 'ETHUSDT', transactionTime: START - 2 }));
    expect(JSON.parse(window.localStorage.getItem(LAST_FILLED_ORDER_TIMES_KEY)!)).toEqual({
      BTCUSDT: START,
      ETHUSDT: START - 2,
    });
    expect(window.localStorage.getItem(FRESHNESS_LAST_FILLED_AT_KEY)).toBe(String(START + 5000));
  });

  it('dispatches nothing for a partial fill or an empty symbol, and for emitted (simulated) fills', async () => {
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate({ orderStatus: 'PARTIALLY_FILLED' }));
    shell.emitNative('order-update', orderUpdate({ symbol: '  ' }));
    broker.emitOrderUpdate(orderUpdate({ orderId: 99 }));
    expect(filled).toEqual([]);
  });

  it('a failing price rule does not stop the fill or the update', async () => {
    saveRealizedTradePrice.mockImplementation(() => {
      throw new Error('storage');
    });
    const seen: unknown[] = [];
    broker.subscribeOrderUpdate((p) => seen.push(p));
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate());
    expect(filled).toHaveLength(1);
    expect(seen).toHaveLength(1);
  });
});

describe('subscribers', () => {
  it('a throwing subscriber does not stop the others, of any kind', () => {
    const seen: string[] = [];
    broker.subscribeBalanceUpdate(() => {
      throw new Error('boom');
    });
    broker.subscribeBalanceUpdate(() => seen.push('balance'));
    broker.subscribePositionUpdate(() => seen.push('position'));
    broker.subscribeMarginBalanceUpdate(() => seen.push('margin'));
    broker.emitBalanceUpdate(balanceUpdate);
    broker.emitPositionUpdate(positionUpdate);
    broker.emitMarginBalanceUpdate({ marginBalance: 1, timestamp: 1 });
    expect(seen).toEqual(['balance', 'position', 'margin']);
    expect(console.error).toHaveBeenCalledWith(expect.stringMatching(/^❌ Subscriber balance_\d+_\w+ balance-update callback hatası:$/), expect.any(Error));
  });

  it('ids carry their kind; unsubscribe removes one and warns on an unknown id', () => {
    const seen: unknown[] = [];
    const id = broker.subscribeOrderUpdate((p) => seen.push(p));
    expect(id).toMatch(/^order_\d+_[0-9a-z]{1,9}$/);
    expect(broker.subscribeMarginBalanceUpdate(() => undefined)).toMatch(/^margin_balance_/);
    broker.unsubscribe('nope');
    expect(console.warn).toHaveBeenCalledWith('⚠️ Broker: Subscriber bulunamadı (nope)');
    broker.unsubscribe(id);
    broker.emitOrderUpdate(orderUpdate());
    expect(seen).toEqual([]);
  });

  it('cleanup removes the native listeners and keeps subscribers; a throwing handle does not stop the rest', async () => {
    const seen: unknown[] = [];
    broker.subscribeBalanceUpdate((p) => seen.push(p));
    await broker.setupShellListeners();
    await broker.setupShellListeners(); // a second set-up replaces the first
    shell.emitNative('balance-update', balanceUpdate);
    expect(seen).toHaveLength(1);
    await broker.cleanupShellListeners();
    shell.emitNative('balance-update', balanceUpdate);
    expect(seen).toHaveLength(1);
    expect(broker.getMetrics().subscribers.balanceUpdate).toBe(1);
  });

  it('a listener that cannot be installed fails the set-up', async () => {
    FakeShell.uninstall();
    await expect(broker.setupShellListeners()).rejects.toThrow();
  });
});

describe('pause and resume', () => {
  it('queues while paused and delivers in order on resume; a fill is still announced at once', async () => {
    const seen: string[] = [];
    broker.subscribeOrderUpdate((p) => seen.push(`order:${(p as { orderId: number }).orderId}`));
    broker.subscribePositionUpdate(() => seen.push('position'));
    broker.subscribeMarginBalanceUpdate(() => seen.push('margin'));
    await broker.setupShellListeners();
    broker.pause();
    shell.emitNative('order-update', orderUpdate());
    shell.emitNative('account-position-update', positionUpdate);
    shell.emitNative('margin-balance-update', { marginBalance: 'not checked' });
    expect(filled).toHaveLength(1);
    expect(seen).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('⚠️ Broker paused: buffering events (queue=0)');
    broker.resume();
    expect(seen).toEqual(['order:1001', 'position', 'margin']);
    expect(broker.getMetrics().queue).toEqual({ size: 0, isPaused: false });
    expect(broker.getMetrics().orderUpdate.totalEmitted).toBe(2);
  });

  it('keeps the newest 100 entries', () => {
    const seen: number[] = [];
    broker.subscribeOrderUpdate((p) => seen.push((p as { orderId: number }).orderId));
    broker.pause();
    for (let i = 1; i <= 101; i += 1) broker.emitOrderUpdate(orderUpdate({ orderId: i }));
    expect(broker.getMetrics().queue.size).toBe(100);
    broker.resume();
    expect(seen[0]).toBe(2);
    expect(seen).toHaveLength(100);
  });

  it('drops entries 300 s old at the prune and warns about buffering at most every 10 s', async () => {
    const seen: number[] = [];
    broker.subscribeOrderUpdate((p) => seen.push((p as { orderId: number }).orderId));
    broker.pause();
    broker.emitOrderUpdate(orderUpdate({ orderId: 1 }));
    await vi.advanceTimersByTimeAsync(5_000);
    broker.emitOrderUpdate(orderUpdate({ orderId: 2 }));
    await vi.advanceTimersByTimeAsync(5_000);
    broker.emitOrderUpdate(orderUpdate({ orderId: 3 }));
    const warnings = vi.mocked(console.warn).mock.calls.filter((c) => String(c[0]).startsWith('⚠️ Broker paused'));
    expect(warnings.map((c) => c[0])).toEqual([
      '⚠️ Broker paused: buffering events (queue=0)',
      '⚠️ Broker paused: buffering events (queue=2)',
    ]);
    await vi.advanceTimersByTimeAsync(290_000); // the prune at 300 s drops the entry queued at 0 s
    broker.resume();
    expect(seen).toEqual([2, 3]);
  });

  it('type-checks queued payloads on resume and skips the bad ones', () => {
    const seen: string[] = [];
    broker.subscribeOrderUpdate(() => seen.push('order'));
    broker.subscribePositionUpdate(() => seen.push('position'));
    broker.subscribeBalanceUpdate(() => seen.push('balance'));
    broker.pause();
    const bad = [
      orderUpdate({ orderId: null }),
      orderUpdate({ transactionTime: '1' }),
      orderUpdate({ side: 1 }),
      'not an object',
    ];
    for (const p of bad) broker.emitOrderUpdate(p);
    broker.emitOrderUpdate(orderUpdate({ orderId: 'abc', transactionTime: undefined, orderTradeTime: 5 }));
    broker.emitPositionUpdate({ ...positionUpdate, entryPrice: 50000 });
    broker.emitPositionUpdate(positionUpdate);
    broker.emitBalanceUpdate({ asset: 'USDT', walletBalance: '1' });
    broker.emitBalanceUpdate(balanceUpdate);
    broker.resume();
    expect(seen).toEqual(['order', 'position', 'balance']);
    const skipped = vi.mocked(console.warn).mock.calls.map((c) => c[0]).filter((m) => String(m).startsWith('⚠️ Broker resume'));
    expect(skipped).toEqual([
      ...bad.map(() => '⚠️ Broker resume: order-update payload tipi geçersiz, atlandı'),
      '⚠️ Broker resume: position-update payload tipi geçersiz, atlandı',
      '⚠️ Broker resume: balance-update payload tipi geçersiz, atlandı',
    ]);
  });
});

describe('health check', () => {
  it('resumes a paused broker whose stream is connected', async () => {
    const seen: unknown[] = [];
    broker.subscribeOrderUpdate((p) => seen.push(p));
    broker.pause();
    broker.emitOrderUpdate(orderUpdate());
    useAppStore.setState({ isAccountWebSocketConnected: true });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(broker.isPaused).toBe(false);
    expect(seen).toHaveLength(1);
  });

  it('silence with subscribers on a connected stream is healthy, whatever its length', async () => {
    const recovery = vi.fn(async () => undefined);
    broker.setAutoRecoveryCallback(recovery);
    broker.subscribeOrderUpdate(() => undefined);
    useAppStore.setState({ isAccountWebSocketConnected: true });
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate({ orderStatus: 'NEW' }));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(broker.isHealthy).toBe(true);
    expect(recovery).not.toHaveBeenCalled();
  });

  it('without subscribers, starts the recovery once order updates are 120 s silent, then at most every 300 s', async () => {
    const recovery = vi.fn(async () => undefined);
    broker.setAutoRecoveryCallback(recovery);
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate({ orderStatus: 'NEW' }));
    const startsAt: number[] = [];
    recovery.mockImplementation(async () => {
      startsAt.push((Date.now() - START) / 1000);
    });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(broker.isHealthy).toBe(false); // 60 s of silence: starved, not yet critical
    expect(recovery).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(840_000);
    expect(startsAt).toEqual([150, 480, 810]);
    expect(console.warn).toHaveBeenCalledWith('   ⏳ Auto-recovery rate limit: 270s içinde tekrar denenebilir');
  });

  it('a failing recovery is logged; without a routine it only suggests a reconnect', async () => {
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate({ orderStatus: 'NEW' }));
    await vi.advanceTimersByTimeAsync(150_000);
    expect(console.warn).toHaveBeenCalledWith('   💡 ÖNERİ: Account WebSocket reconnect gerekebilir!');
    broker.setAutoRecoveryCallback(async () => {
      throw new Error('no shell');
    });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(console.error).toHaveBeenCalledWith('❌ AUTO-RECOVERY BAŞARISIZ:', expect.any(Error));
  });

  it('reports its figures', async () => {
    broker.subscribeOrderUpdate(() => undefined);
    await broker.setupShellListeners();
    shell.emitNative('order-update', orderUpdate({ orderStatus: 'NEW' }));
    vi.advanceTimersByTime(4_000);
    const report = broker.getDiagnosticReport();
    expect(report.split('\n')[0]).toBe('📊 BROKER DIAGNOSTIC REPORT');
    expect(report).toContain('Order updates: 1 received, last 4s ago');
    expect(report).toContain('Balance updates: 0 received, last Never');
    expect(report).toContain('paused: NO');
    expect(report).toContain('✅ HEALTHY');
  });
});
