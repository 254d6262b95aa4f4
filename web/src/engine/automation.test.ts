// The engine's time-driven parts, on the fake clock of the test set-up: nothing here sleeps.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endOrderRoadTest, loggedLine, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { apiRateLimiter } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import {
  calculateVolumeBasedQuantity,
  checkAndCreateSingleMissingOrder,
  COMPLETED_EVENT,
  createAutoOrder,
  MISSING_ORDER_STAMP_KEY,
  MissingOrderCountdown,
  MissingOrderGuard,
  startMissingOrderFallback,
} from './autoOrders';
import { refreshAccountReads } from './accountReads';
import { AutoRefreshController, FIRST_RUN_UNREAD_TEXT, followAgingCheckSwitch, freshnessFromFillTimes } from './autoRefresh';
import { ONE_WAY_TEXT, resetPositionModeGate, UNREAD_TEXT } from './positionModeGate';
import { dismissPositionModeQuestion, usePositionModeQuestion } from '../order-entry/positionModeQuestion';
import { BackgroundServiceManager, MAIN_REFRESH } from './backgroundService';
import { systemClock } from './clock';
import { OrderReloadCoalescer, readOrdersFromExchange, setOpenOrders } from './openOrders';
import { engineTimers } from './services';
import { storeVolumeLimits, wireEngineForTest, wireEngineTimersForTest, wireTickerPriceForTest } from './testSupport';
import { resetSkippedSides, useSkippedSidesStore } from './skippedSides';

let road: OrderRoadTest;
let lines: { type: string; message: string }[];
const onLine = (e: Event): void => {
  lines.push(loggedLine(e));
};

beforeEach(() => {
  road = startOrderRoadTest();
  lines = [];
  window.addEventListener('addEvent', onLine);
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.001);
  wireTickerPriceForTest((s) => (s.toUpperCase().startsWith('BTC') ? 100 : null));
  storeVolumeLimits(50, 50);
  resetSkippedSides();
  resetPositionModeGate();
});
afterEach(() => {
  window.removeEventListener('addEvent', onLine);
  endOrderRoadTest();
});

describe('the 30-second countdown', () => {
  function countdown(active = () => true) {
    const states: [number | null, boolean][] = [];
    const trigger = vi.fn();
    const clock = new MissingOrderCountdown({ isActive: active, onState: (s, c) => states.push([s, c]), trigger }, systemClock);
    clock.start();
    return { clock, states, trigger };
  }

  it('counts to 0, triggers 500 ms later and restarts 300 ms after the check completed', async () => {
    const { clock, states, trigger } = countdown();
    await vi.advanceTimersByTimeAsync(29_000);
    expect([clock.seconds, clock.checking]).toEqual([1, false]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect([clock.seconds, clock.checking]).toEqual([0, true]);
    await vi.advanceTimersByTimeAsync(499);
    expect(trigger).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(trigger).toHaveBeenCalledTimes(1);
    // No counting while the check runs.
    await vi.advanceTimersByTimeAsync(3_000);
    expect(clock.seconds).toBe(0);
    clock.complete();
    await vi.advanceTimersByTimeAsync(299);
    expect(clock.checking).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect([clock.seconds, clock.checking]).toEqual([30, false]);
    expect(states.at(-1)).toEqual([30, false]);
    clock.stop();
  });

  it('restarts by itself 8.3 s after reaching 0 when the completion never comes', async () => {
    const { clock, trigger } = countdown();
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(8_299);
    expect(clock.checking).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect([clock.seconds, clock.checking]).toEqual([30, false]);
    expect(trigger).toHaveBeenCalledTimes(1);
    clock.stop();
  });

  it('shows no number and resets to 30 while inactive', async () => {
    let active = true;
    const { clock, states, trigger } = countdown(() => active);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(clock.seconds).toBe(20);
    active = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect([clock.seconds, clock.checking]).toEqual([30, false]);
    expect(states.at(-1)).toEqual([null, false]);
    expect(trigger).not.toHaveBeenCalled();
    clock.stop();
  });
});

describe('the fallback timer', () => {
  it('runs the guard only after 35 s without a completed check, looking every 10 s', async () => {
    const guard = { isRunning: false, run: vi.fn(async () => undefined) } as unknown as MissingOrderGuard;
    window.localStorage.setItem(MISSING_ORDER_STAMP_KEY, String(Date.now()));
    const stop = startMissingOrderFallback(guard, systemClock);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(guard.run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(guard.run).toHaveBeenCalledTimes(1);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(guard.run).toHaveBeenCalledTimes(1);
  });
});

describe('the missing-order guard', () => {
  it.each([
    ['written', async () => undefined],
    ['failing', async () => {
      throw new Error('offline');
    }],
  ])('writes the device status "online" each run (%s), and the run still completes', async (_name, write) => {
    const syncDeviceData = vi.fn(write);
    wireEngineForTest({ syncDeviceData });
    const completed = vi.fn();
    window.addEventListener(COMPLETED_EVENT, completed);
    const run = new MissingOrderGuard().run();
    await vi.advanceTimersByTimeAsync(1_000);
    await run;
    window.removeEventListener(COMPLETED_EVENT, completed);
    expect(syncDeviceData).toHaveBeenCalledWith('status', 'online');
    expect(completed).toHaveBeenCalled();
  });
});

describe('the reload coalescer', () => {
  it('answers ten requests within 400 ms with one load 500 ms after the last', async () => {
    const load = vi.fn(async () => [{ symbol: 'BTCUSDT' }]);
    const coalescer = new OrderReloadCoalescer(load, systemClock);
    const answers: Promise<unknown>[] = [];
    for (let i = 0; i < 10; i += 1) {
      answers.push(coalescer.request(i === 3));
      await vi.advanceTimersByTimeAsync(40);
    }
    // The last request came at 360 ms.
    await vi.advanceTimersByTimeAsync(459);
    expect(load).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(load).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledWith(true);
    for (const answer of await Promise.all(answers)) expect(answer).toEqual([{ symbol: 'BTCUSDT' }]);
  });

  it('never waits much more than 1.5 s after the first request of a steady stream', async () => {
    const load = vi.fn(async () => []);
    const coalescer = new OrderReloadCoalescer(load, systemClock);
    for (let t = 0; t < 1_600; t += 400) {
      void coalescer.request();
      await vi.advanceTimersByTimeAsync(400);
    }
    // Requests at 0, 400, 800, 1,200: the one at 1,600 finds 1.5 s passed and loads at once.
    expect(load).toHaveBeenCalledTimes(0);
    void coalescer.request();
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('the missing-order check', () => {
  const working = (side: string, price: string) => ({ orderId: side === 'BUY' ? 1 : 2, symbol: 'BTCUSDT', side, price, status: 'NEW' });

  beforeEach(() => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  });

  it('with nothing tracked ends at once with the completion event and no exchange call', async () => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
    const completed = vi.fn();
    window.addEventListener(COMPLETED_EVENT, completed);
    expect(await checkAndCreateSingleMissingOrder()).toBe(false);
    window.removeEventListener(COMPLETED_EVENT, completed);
    expect(completed).toHaveBeenCalledTimes(1);
    expect(road.invoked()).toEqual([]);
    expect(window.localStorage.getItem(MISSING_ORDER_STAMP_KEY)).toBe(String(Date.now()));
  });

  it('a side empty in the cache but working at the exchange gets no order, and the cache is corrected', async () => {
    setOpenOrders([working('BUY', '99')]);
    road.shell.onCommand('get_futures_orders', () => [working('BUY', '99'), working('SELL', '101')]);
    expect(await checkAndCreateSingleMissingOrder()).toBe(false);
    expect(road.orderCalls()).toEqual([]);
    expect(window.__futuresAllOrders?.map((o) => o.side)).toEqual(['BUY', 'SELL']);
    expect(road.shell.commands.find((c) => c.cmd === 'get_futures_orders')?.args).toEqual({ userCode: 'U1', marketType: 'futures', symbol: 'BTCUSDT' });
  });

  it('creates the confirmed missing side once, on the tick and on its side of the market', async () => {
    road.shell.onCommand('get_futures_orders', () => [working('BUY', '99')]);
    // The position read before pricing waits at the limiter behind the order read.
    // (The reload 2 s after the creation is not yet due.)
    const checked = checkAndCreateSingleMissingOrder();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await checked).toBe(true);
    const orders = road.orderCalls();
    expect(orders).toHaveLength(1);
    expect(orders[0]).toMatchObject({ symbol: 'BTCUSDT', userDirection: 'SATIŞ', price: 101, positionSide: 'SHORT' });
    // The lock is free again for the next mechanism.
    expect(window.__futuresAllOrders?.filter((o) => o.side === 'SELL')).toHaveLength(1);
  });

  it('skips during a ban before any exchange call', async () => {
    useAppStore.getState().setAccountWebSocketBanUntil?.(Date.now() + 60_000);
    useAppStore.setState({ isBanned: true, accountWebSocketBanUntil: Date.now() + 60_000 });
    road.shell.onCommand('get_futures_orders', () => []);
    expect(await checkAndCreateSingleMissingOrder()).toBe(false);
    expect(road.invoked()).not.toContain('get_futures_orders');
    expect(road.orderCalls()).toEqual([]);
  });
});

describe('createAutoOrder', () => {
  beforeEach(() => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  });

  it.each([
    // [side, fill price, posted price]: a sell starts from the higher, a buy from the lower of fill and
    // live. The sell's strict target stays at 101 (the live price's 1.01), so taker prevention
    // keeps it 0.2 % above the fill: 101 × 1.002 on the 0.1 tick.
    ['SATIŞ', 101, 101.2],
    ['ALIŞ', 101, 99],
  ] as const)('a %s after a fill at %d with the live price at 100 is priced at %d', async (side, fill, price) => {
    await createAutoOrder('btc', side, true, fill);
    expect(road.orderCalls()).toHaveLength(1);
    expect(road.orderCalls()[0].price).toBe(price);
  });

  it('places nothing for a symbol outside close tracking, whatever the caller', async () => {
    await createAutoOrder('ETHUSDT', 'ALIŞ', true);
    expect(road.orderCalls()).toEqual([]);
  });

  it('skips with a warning naming the symbol and the limit when the quantity comes to 0, instead of sending 0.01', async () => {
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 1);
    window.localStorage.setItem('upperVolumeLimitPerOrder', '20');
    await createAutoOrder('BTCUSDT', 'SATIŞ', true);
    expect(road.orderCalls()).toEqual([]);
    expect(lines.some((l) => l.type === 'warning' && l.message.includes('BTCUSDT') && l.message.includes('upperVolumeLimitPerOrder=20'))).toBe(true);
  });

  it.each([
    ['answered', () => [{ symbol: 'BTCUSDT', positionAmt: '0.5', positionSide: 'LONG', entryPrice: '90' }]],
    ['failing', () => {
      throw new Error('HTTP 500');
    }],
  ])('reads the asset position before it prices (read %s), and the order goes out either way', async (_name, positions) => {
    road.shell.onCommand('get_futures_positions', positions);
    await createAutoOrder('BTCUSDT', 'ALIŞ', true);
    const order = road.invoked().indexOf('create_futures_limit_order_smart');
    const read = road.invoked().indexOf('get_futures_positions');
    expect(read).toBeGreaterThanOrEqual(0);
    expect(order).toBeGreaterThan(read);
  });

  it('reads no position of its own while the account stream serves the positions', async () => {
    useAppStore.setState({ isAccountWebSocketConnected: true, isListenKeyObtained: true, accountWebSocketReconnecting: false });
    road.shell.onCommand('get_futures_positions', () => []);
    await createAutoOrder('BTCUSDT', 'ALIŞ', true);
    expect(road.invoked()).not.toContain('get_futures_positions');
    expect(road.orderCalls()).toHaveLength(1);
  });

  it('falls back to the futures ticker command for a price', async () => {
    wireTickerPriceForTest(() => null);
    road.shell.onCommand('get_futures_ticker', () => ({ lastPrice: '100' }));
    await createAutoOrder('BTCUSDT', 'ALIŞ', true);
    expect(road.orderCalls()[0]?.price).toBe(99);
  });

  it.each([
    // [side, stored limit (null: none stored), step, price, quantity]: never worth more than the
    // limit, and no default for a limit that cannot be read.
    ['SATIŞ', '20', 0.001, 100, 0.2],
    ['ALIŞ', '100', 0.001, 30_000, 0.003],
    ['ALIŞ', '50', 0.01, 3, 16.66],
    ['ALIŞ', '50', 0.001, 95_000, 0],
    ['SATIŞ', '20', 0.001, 0, 0],
    ['ALIŞ', null, 0.001, 100, 0],
    ['SATIŞ', null, 0.001, 100, 0],
    ['ALIŞ', 'abc', 0.001, 100, 0],
    ['ALIŞ', '5', 0.001, 100, 0],
  ] as const)('volume quantity of a %s (limit %s, step %d, price %d) is %d', (side, limit, step, price, quantity) => {
    storeVolumeLimits(null, null);
    if (limit !== null) window.localStorage.setItem(side === 'ALIŞ' ? 'upperVolumeLimitPerBuyOrder' : 'upperVolumeLimitPerOrder', limit);
    useActiveAssetsStore.getState().setSymbolPrecision('ETHUSDT', 0.01, step);
    const q = calculateVolumeBasedQuantity('ETHUSDT', side, price);
    expect(q).toBe(quantity);
    if (limit !== null && Number(limit) >= 10) expect(q * price).toBeLessThanOrEqual(Number(limit));
  });
});

describe('the automatic refresh', () => {
  it('one chain per generation: a new generation ends the old chain at its next tick', async () => {
    const reduce = vi.fn();
    const original = engineTimers.reduceFreshnessOverTime;
    wireEngineTimersForTest({ reduceFreshnessOverTime: reduce });
    useAppStore.setState({ isAccountWebSocketConnected: true });
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
    setOpenOrders([{ symbol: 'BTCUSDT', side: 'BUY', status: 'NEW', price: '99' }]);
    try {
      const controller = new AutoRefreshController(systemClock);
      controller.generation = 1;
      await controller.cycle(1);
      expect(reduce).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(30_000);
      expect(reduce).toHaveBeenCalledTimes(2);
      controller.generation = 2;
      await vi.advanceTimersByTimeAsync(120_000);
      expect(reduce).toHaveBeenCalledTimes(2);
      // A cycle of an old generation does nothing.
      await controller.cycle(1);
      expect(reduce).toHaveBeenCalledTimes(2);
    } finally {
      wireEngineTimersForTest({ reduceFreshnessOverTime: original });
    }
  });

  it('without the account stream the cycle reloads the orders and the account and comes every 45 s', async () => {
    const reduce = vi.fn();
    const original = engineTimers.reduceFreshnessOverTime;
    wireEngineTimersForTest({ reduceFreshnessOverTime: reduce, refreshAccountReads: () => refreshAccountReads() });
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
    road.shell.onCommand('get_futures_orders', () => [{ symbol: 'BTCUSDT', side: 'BUY', status: 'NEW', price: '99' }]);
    road.shell.onCommand('get_futures_positions', () => []);
    road.shell.onCommand('get_futures_account_balance_summary', () => ({}));
    road.shell.onCommand('get_binance_ticker', () => ({ symbol: 'USDTTRY', price: 34.5 }));
    try {
      const controller = new AutoRefreshController(systemClock);
      controller.generation = 1;
      void controller.cycle(1);
      // The batch refresh spaces its reads 500 ms apart: the cycle is done within a few seconds.
      await vi.advanceTimersByTimeAsync(10_000);
      expect(reduce).toHaveBeenCalledTimes(1);
      expect(road.invoked()).toEqual([
        'get_futures_orders',
        'get_futures_account_balance_summary',
        'get_futures_account_balance_summary',
        'get_futures_positions',
        'get_binance_ticker',
      ]);
      // 30 s after the cycle ended nothing yet; 45 s after it the next one has run.
      await vi.advanceTimersByTimeAsync(30_000);
      expect(reduce).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(20_000);
      expect(reduce).toHaveBeenCalledTimes(2);
      controller.dispose();
    } finally {
      wireEngineTimersForTest({ reduceFreshnessOverTime: original });
    }
  });

  it('a second start while one runs is refused, and a failed health check leaves no cycle', async () => {
    let during: unknown = null;
    road.shell.onCommand('binance_http_health_check', () => {
      during = controller.state();
      return { httpOk: false };
    });
    const controller = new AutoRefreshController(systemClock);
    const first = controller.start();
    await controller.start();
    expect(lines).toContainEqual({ type: 'warning', message: '⏭️ Auto-refresh başlatma zaten sürüyor' });
    // The refresh switch pressed again while the start runs: the same answer, not a stop.
    await controller.toggle();
    expect(controller.state()).toMatchObject({ active: true, starting: true });
    expect(lines.some((l) => l.message.includes('duraklatıldı'))).toBe(false);
    await first;
    // The check's request goes out at its first step; its answer makes the second.
    expect(during).toMatchObject({ healthRunning: true, healthStep: 1 });
    expect(controller.state()).toMatchObject({ active: false, starting: false, healthStep: 2, healthFailed: true, generation: 2 });
    expect(window.__autoRefreshRunning).toBe(false);
    expect(window.localStorage.getItem('isAutoRefresh')).toBe('false');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(controller.state().healthFailed).toBe(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(lines.some((l) => l.message.includes('30sn döngüsü başladı'))).toBe(false);
  });

  it('freshness from fill times: 10:00, 10:30 and 11:00 with top 5 give 1, 3 and 5', () => {
    const at = (h: number, m: number) => Date.UTC(2026, 0, 5, h, m);
    expect(freshnessFromFillTimes({ A: at(10, 0), B: at(10, 30), C: at(11, 0) }, 5)).toEqual({ A: 1, B: 3, C: 5 });
    expect(freshnessFromFillTimes({ A: 7, B: 7 }, 4)).toEqual({ A: 4, B: 4 });
  });
});

describe('the aging-order price check switch', () => {
  it.each([
    // [case, logged in with the exchange, switch before, switch set to, Timer 2 calls]
    ['turned on in a session starts Timer 2 at once', true, false, true, ['start true']],
    ['turned off stops Timer 2', true, true, false, ['stop']],
    ['turned off outside a session stops Timer 2 too', false, true, false, ['stop']],
    ['turned on without a session starts nothing', false, false, true, []],
    ['set on again while on does nothing', true, true, true, []],
    ['set off again while off does nothing', true, false, false, []],
  ])('%s', (_case, session, before, after, expected) => {
    const seen: string[] = [];
    const original = { start: engineTimers.startOrderUpdateTimer, stop: engineTimers.stopOrderUpdateTimer };
    wireEngineTimersForTest({
      startOrderUpdateTimer: async (force) => void seen.push(`start ${String(force)}`),
      stopOrderUpdateTimer: () => void seen.push('stop'),
    });
    useAppStore.setState({ isAuthenticated: session, binanceEnabled: session, isAgingOrderPriceCheckEnabled: before });
    const stop = followAgingCheckSwitch();
    try {
      useAppStore.setState({ lastUsedQuantity: '1' });
      useAppStore.getState().setIsAgingOrderPriceCheckEnabled(after);
      expect(seen).toEqual(expected);
      stop();
      useAppStore.getState().setIsAgingOrderPriceCheckEnabled(!after);
      expect(seen).toEqual(expected);
    } finally {
      stop();
      wireEngineTimersForTest({ startOrderUpdateTimer: original.start, stopOrderUpdateTimer: original.stop });
    }
  });
});

describe('the background service manager', () => {
  it('without stored keys switches reconnection off, warns and starts nothing', async () => {
    road.shell.onCommand('load_user_api_credentials', () => null);
    const startTimer2 = vi.fn(async () => undefined);
    const original = engineTimers.startOrderUpdateTimer;
    wireEngineTimersForTest({ startOrderUpdateTimer: startTimer2 });
    try {
      const manager = new BackgroundServiceManager(systemClock);
      useAppStore.setState({ autoReconnectEnabled: true });
      await manager.startAutoRefresh();
      expect(useAppStore.getState().autoReconnectEnabled).toBe(false);
      expect(useAppStore.getState().events.some((e) => e.message.includes('⚠️ API key is missing. Please set it first.'))).toBe(true);
      expect(manager.refreshIntervals.size).toBe(0);
      expect(startTimer2).not.toHaveBeenCalled();
    } finally {
      wireEngineTimersForTest({ startOrderUpdateTimer: original });
    }
  });

  it('started twice keeps one "main" interval, which refreshes balances every five minutes', async () => {
    road.shell.onCommand('load_user_api_credentials', () => ({ apiKey: 'k' }));
    road.shell.onCommand('get_futures_positions', () => []);
    road.shell.onCommand('get_futures_account_balance_summary', (args) =>
      args.marketType === 'spot' ? { total_wallet_balance: '40' } : { total_margin_balance: '1000.5', total_wallet_balance: '990' },
    );
    useAppStore.setState({ autoReconnectEnabled: true });
    const manager = new BackgroundServiceManager(systemClock);
    await manager.startAutoRefresh();
    await manager.startAutoRefresh();
    expect([...manager.refreshIntervals.keys()]).toEqual([MAIN_REFRESH]);
    await vi.advanceTimersByTimeAsync(300_000);
    await vi.waitFor(() => expect(useAppStore.getState().totalBalance).toBe(1040.5));
    expect(useAppStore.getState()).toMatchObject({ futuresMarginBalance: 1000.5, futuresUsdt: 990, spotBalance: 40 });
    expect(road.invoked().filter((c) => c === 'get_futures_account_balance_summary')).toHaveLength(2);
    manager.stopAllAutoRefresh();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(road.invoked().filter((c) => c === 'get_futures_account_balance_summary')).toHaveLength(2);
  });
});

describe('one market, a read book and the limits Settings shows', () => {
  const working = (side: string, price: string) => ({ orderId: side === 'BUY' ? 1 : 2, symbol: 'BTCUSDT', side, price, status: 'NEW' });

  beforeEach(() => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  });

  it('on spot the check reads and posts on spot, with no position side and no position-mode read', async () => {
    useAppStore.setState({ marketType: 'spot' });
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('spot', ['BTCUSDT']);
    road.shell.onCommand('get_futures_orders', () => [working('BUY', '99')]);
    expect(await checkAndCreateSingleMissingOrder()).toBe(true);
    expect(road.shell.commands.filter((c) => c.cmd === 'get_futures_orders').map((c) => c.args.marketType)).toEqual(['spot']);
    expect(road.orderCalls()).toEqual([expect.objectContaining({ marketType: 'spot', userDirection: 'SATIŞ' })]);
    expect(road.orderCalls()[0]).not.toHaveProperty('positionSide');
    expect(road.invoked()).not.toContain('get_futures_position_mode');
  });

  it.each([
    // [case, the confirmation read's answer, the market after the read]
    ['an answer that is no list', () => ({ code: -1000 }), 'futures'],
    ['a read that fails', () => Promise.reject(new Error('500')), 'futures'],
    ['a market switched while the read ran', () => [], 'spot'],
  ] as const)('posts nothing after %s', async (_case, answer, after) => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT', 'ETHUSDT']);
    road.shell.onCommand('get_futures_orders', async () => {
      useAppStore.setState({ marketType: after });
      return answer();
    });
    const checked = checkAndCreateSingleMissingOrder();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await checked).toBe(false);
    expect(road.orderCalls()).toEqual([]);
    // After a switch the next symbol is not even read on the old market.
    const reads = road.shell.commands.filter((c) => c.cmd === 'get_futures_orders').map((c) => c.args.symbol);
    expect(reads).toEqual(after === 'spot' ? ['BTCUSDT'] : ['BTCUSDT', 'ETHUSDT']);
  });

  it.each([
    // [case, the cache before the read, what came into it while the read ran, the ids the read leaves]
    ['an order posted while the read ran stays in the book', [], [{ orderId: 7 }], ['1', '7']],
    ['one marked for the other market does not', [], [{ orderId: 7, market: 'spot' }], ['1']],
    ['one the cache held before and the answer lacks is gone', [{ orderId: 5 }], [], ['1']],
  ] as const)('%s', async (_case, cached, posted, ids) => {
    const order = (o: { orderId: number; market?: string }) => ({ symbol: 'BTCUSDT', side: 'BUY', price: '98', status: 'NEW', ...o });
    window.__futuresAllOrders = cached.map(order);
    road.shell.onCommand('get_futures_orders', async () => {
      window.__futuresAllOrders = [...cached, ...posted].map(order);
      return [working('BUY', '99')];
    });
    const read = await readOrdersFromExchange(true);
    expect(read.ok).toBe(true);
    expect(read.orders.map((o) => String(o.orderId)).sort()).toEqual(ids);
    expect((window.__futuresAllOrders ?? []).map((o) => String(o.orderId)).sort()).toEqual(ids);
  });

  it('a read of the market switched away from while it waited at the limiter is not sent, and is no read', async () => {
    // The limiter holds the read, and the trader switches to spot meanwhile.
    const held = vi.spyOn(apiRateLimiter, 'recordCall').mockImplementation(async () => {
      useAppStore.setState({ marketType: 'spot' });
    });
    const read = await readOrdersFromExchange(true);
    held.mockRestore();
    expect(read).toMatchObject({ ok: false, reason: 'market switched' });
    expect(road.invoked()).not.toContain('get_futures_orders');
  });

  it('the first run after a login posts nothing from a failed read and says so; a good read posts only what is missing', async () => {
    window.__futuresAllOrders = [];
    wireEngineTimersForTest({ buildFillBaseline: async () => undefined });
    useAppStore.setState({ autoOrderEnabled: false });
    road.shell.onCommand('get_filled_orders_and_stats_bulk', () => ({}));
    road.shell.onCommand('get_futures_orders', () => Promise.reject(new Error('HTTP 500')));
    const controller = new AutoRefreshController(systemClock);
    const first = controller.leadingRun();
    await vi.advanceTimersByTimeAsync(60_000);
    await first;
    expect(road.orderCalls()).toEqual([]);
    expect(useAppStore.getState().events.some((e) => e.message.startsWith(FIRST_RUN_UNREAD_TEXT))).toBe(true);

    road.shell.onCommand('get_futures_orders', () => [working('BUY', '99')]);
    const second = controller.leadingRun();
    await vi.advanceTimersByTimeAsync(60_000);
    await second;
    expect(road.orderCalls().map((o) => o.userDirection)).toEqual(['SATIŞ']);
  });

  it.each([
    // [case, the account's answer, orders placed, the question asked, the event-log line]
    ['a one-way account gets no order and the question', false, 0, true, ONE_WAY_TEXT],
    ['an unreadable mode gets no order', () => Promise.reject(new Error('-2015')), 0, false, UNREAD_TEXT],
    ['a hedge-mode account gets its order', true, 1, false, null],
  ] as const)('%s', async (_case, mode, placed, asked, line) => {
    resetPositionModeGate();
    dismissPositionModeQuestion();
    road.shell.onCommand('get_futures_position_mode', typeof mode === 'function' ? mode : () => mode);
    for (let i = 0; i < 2; i += 1) {
      const created = createAutoOrder('BTCUSDT', 'SATIŞ', true);
      await vi.advanceTimersByTimeAsync(5_000);
      await created;
    }
    expect(road.orderCalls()).toHaveLength(placed);
    expect(usePositionModeQuestion.getState().asked).toBe(asked);
    const warned = useAppStore.getState().events.filter((e) => e.message === ONE_WAY_TEXT || e.message === UNREAD_TEXT);
    expect(warned.map((e) => e.message)).toEqual(line === null ? [] : [line]);
    // One read for both tries: the gate does not ask the exchange again within its minute.
    expect(road.invoked().filter((c) => c === 'get_futures_position_mode')).toHaveLength(1);
  });

  it('a one-way refusal the event log turned away (a warning just before it) is said at the next refusal', async () => {
    resetPositionModeGate();
    dismissPositionModeQuestion();
    road.shell.onCommand('get_futures_position_mode', () => false);
    useAppStore.getState().addEvent({ type: 'warning', message: 'another warning' });
    const said = () => useAppStore.getState().events.filter((e) => e.message === ONE_WAY_TEXT).length;
    const first = createAutoOrder('BTCUSDT', 'SATIŞ', true);
    await first;
    expect(said()).toBe(0);
    await vi.advanceTimersByTimeAsync(5_000);
    for (let i = 0; i < 2; i += 1) {
      const again = createAutoOrder('BTCUSDT', 'SATIŞ', true);
      await vi.advanceTimersByTimeAsync(5_000);
      await again;
    }
    expect(road.orderCalls()).toEqual([]);
    expect(said()).toBe(1);
  });

  it('a side whose one step is worth more than the limit is skipped and reported once, with the limit and the minimum', async () => {
    wireTickerPriceForTest(() => 95_000);
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.001);
    await createAutoOrder('BTCUSDT', 'ALIŞ', true);
    await createAutoOrder('BTCUSDT', 'ALIŞ', true);
    expect(road.orderCalls()).toEqual([]);
    const entry = useSkippedSidesStore.getState().skipped['BTCUSDT:BUY'];
    expect(entry).toMatchObject({ symbol: 'BTCUSDT', side: 'BUY', limit: 50, market: 'futures' });
    // One step at the buy's price (just under the live price) is worth about 95 USDT.
    expect(entry.minimumUsdt).toBeGreaterThan(90);
    expect(entry.minimumUsdt).toBeLessThan(96);
    const reported = useAppStore.getState().events.filter((e) => e.message.includes('BTCUSDT BUY') && e.message.includes('50 USDT'));
    expect(reported).toHaveLength(1);
    expect(reported[0].message).toContain(`${entry.minimumUsdt?.toFixed(2)} USDT`);
  });
});
