// Timer 2 on the fake clock: its period, its scheduling, the skips, the order read that never
// takes a failure or an empty answer for an empty book (a failed read posts nothing), the one
// market of a cycle, and the two sanitizers' cancel-then-repost.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiTrafficCoordinator, apiRateLimiter, loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { OrderLockManager, type OrderRecord } from '../order-entry';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock } from './clock';
import { setOpenOrders } from './openOrders';
import { isOrderCloseToLivePrice, OrderUpdateTimer, readPeriodMinutes, UNREAD_CYCLE_TEXT, type SymbolStep } from './orderUpdateTimer';
import { configureReconcile, reconcileSymbolStep } from './reconcile';
import { storeVolumeLimits, wireTickerPriceForTest } from './testSupport';
import { useAppStore } from '../shell/store';

let road: OrderRoadTest;
let book: OrderRecord[];
let cancelAnswer: () => unknown;

const order = (orderId: number, side: string, price: string, positionSide: string, extra: Record<string, unknown> = {}): OrderRecord => ({
  orderId,
  symbol: 'BTCUSDT',
  side,
  price,
  origQty: '0.2',
  positionSide,
  status: 'NEW',
  ...extra,
});

function calls(cmd: string): Record<string, unknown>[] {
  return road.shell.commands.filter((c) => c.cmd === cmd).map((c) => c.args);
}

function timer(step?: SymbolStep, random = () => 0): OrderUpdateTimer {
  return new OrderUpdateTimer(systemClock, step, random);
}

// The guards load these on first use; loaded here, they are not left racing the fake clock.
beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});

/** One cycle, with the fake clock moved on far enough for its waits and the traffic cool-down. */
async function cycle(t: OrderUpdateTimer): Promise<void> {
  const done = t.executeCycle();
  await vi.advanceTimersByTimeAsync(60_000);
  await done;
}

beforeEach(() => {
  book = [];
  cancelAnswer = () => ({ status: 'CANCELED' });
  road = startOrderRoadTest({
    get_futures_orders: () => book,
    get_futures_positions: () => [],
    cancel_futures_order: () => cancelAnswer(),
    get_futures_order: () => ({ status: 'NEW' }),
  });
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 0.001);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  wireTickerPriceForTest((s) => (s.toUpperCase().startsWith('BTC') ? 100 : null));
});
afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__lastGeneralFreshnessUpdate;
  endOrderRoadTest();
});

describe('the period', () => {
  it.each([
    // [stored minutes, period]
    [null, 6],
    ['2', 6],
    ['16', 6],
    ['abc', 6],
    ['4.5', 6],
    ['3', 3],
    ['15', 15],
  ])('from a stored %s is %d minutes', (stored, minutes) => {
    if (stored !== null) window.localStorage.setItem('freshnessDuration', stored);
    expect(readPeriodMinutes()).toBe(minutes);
  });
});

describe('scheduling', () => {
  // A cycle marks its start as the new period start once it has the traffic light.
  const cycleStarted = (after: number): boolean => (window.__lastGeneralFreshnessUpdate ?? 0) >= after;

  it('runs the first cycle one period after the start', async () => {
    const t = timer();
    const started = Date.now();
    await t.startOrderUpdateTimer();
    await vi.advanceTimersByTimeAsync(6 * 60_000 - 1);
    expect([t.isTimerRunning(), cycleStarted(started + 1)]).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(cycleStarted(started + 6 * 60_000)).toBe(true);
    t.stopOrderUpdateTimer();
  });

  it.each([
    // [random, stagger ms]
    [0, 5_000],
    [0.5, 10_000],
    [1, 15_000],
  ])('staggers a period already past by 5..15 s (random %d gives %d ms)', async (random, stagger) => {
    const t = timer(undefined, () => random);
    t.isRunning = true;
    const now = Date.now();
    window.__lastGeneralFreshnessUpdate = now - 7 * 60_000;
    t.scheduleNext();
    await vi.advanceTimersByTimeAsync(stagger - 1);
    expect(cycleStarted(now)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(cycleStarted(now + stagger)).toBe(true);
    t.stopOrderUpdateTimer();
  });

  it('skips a cycle while an order is being posted and restarts the period from then', async () => {
    const t = timer();
    t.isRunning = true;
    (window as unknown as Record<string, unknown>).__orderPostingInProgress = true;
    window.__lastGeneralFreshnessUpdate = 0;
    await t.executeCycle();
    expect(calls('get_futures_orders')).toHaveLength(0);
    expect(window.__lastGeneralFreshnessUpdate).toBe(Date.now());
    delete (window as unknown as Record<string, unknown>).__orderPostingInProgress;
    t.stopOrderUpdateTimer();
  });

  it('stops itself when the cycle finds the user logged out', async () => {
    const t = timer();
    await t.startOrderUpdateTimer();
    road.shell.commands.length = 0;
    const { useAppStore } = await import('../shell/store');
    useAppStore.setState({ isAuthenticated: false });
    await vi.advanceTimersByTimeAsync(6 * 60_000);
    expect(t.isRunning).toBe(false);
    expect(calls('get_futures_orders')).toHaveLength(0);
  });
});

describe('one cycle at a time', () => {
  it.each([
    // [case, another task holds the light, the order read answers after (ms), second trigger after (ms), second trigger]
    ['two triggers at once', false, 0, 0, 'cycle'],
    ['two triggers at once while another task holds the light', true, 0, 0, 'cycle'],
    ['a trigger while a cycle waits for the light', true, 0, 700, 'cycle'],
    ['a forced restart while a cycle waits for the light', true, 0, 700, 'restart'],
    ['a forced restart while a cycle reads the orders', false, 2_000, 700, 'restart'],
  ] as const)('%s: one open-order read', async (_case, lightHeld, readTakes, secondAfter, second) => {
    if (readTakes > 0) road.shell.onCommand('get_futures_orders', () => new Promise((resolve) => setTimeout(() => resolve(book), readTakes)));
    const traffic = ApiTrafficCoordinator.getInstance();
    if (lightHeld) await traffic.requestGreenLight('AutoRefresh');
    const t = timer();
    t.isRunning = true;
    const first = t.executeCycle();
    if (secondAfter > 0) await vi.advanceTimersByTimeAsync(secondAfter);
    const again = second === 'cycle' ? t.executeCycle() : t.startOrderUpdateTimer(true);
    if (lightHeld) {
      await vi.advanceTimersByTimeAsync(1_000);
      traffic.releaseGreenLight('AutoRefresh', 0);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    await Promise.all([first, again]);
    expect(calls('get_futures_orders')).toHaveLength(1);
    expect(t.isCycleInFlight).toBe(false);
    t.stopOrderUpdateTimer();
  });
});

describe('the backup REST sync', () => {
  it.each([
    // [case, what keeps Timer 2 busy when the account stream is lost]
    ['a cycle reading the orders', 'cycle'],
    ['an order being posted', 'posting'],
  ] as const)('after %s still makes its own forced open-order read', async (_case, busy) => {
    const forced: boolean[] = [];
    road.shell.onCommand('get_futures_orders', () => {
      forced.push(window.__forceRestCalls === true);
      return busy === 'cycle' ? new Promise((resolve) => setTimeout(() => resolve(book), 2_000)) : book;
    });
    const flags = window as unknown as { __orderPostingInProgress?: boolean };
    const t = timer();
    t.isRunning = true;
    const first = busy === 'cycle' ? t.executeCycle() : Promise.resolve();
    if (busy === 'posting') flags.__orderPostingInProgress = true;
    await vi.advanceTimersByTimeAsync(700);
    const backup = t.triggerBackupRestSync();
    if (busy === 'posting') {
      await vi.advanceTimersByTimeAsync(1_500);
      flags.__orderPostingInProgress = false;
    }
    await vi.advanceTimersByTimeAsync(60_000);
    await Promise.all([first, backup]);
    expect(forced).toEqual(busy === 'cycle' ? [false, true] : [true]);
    expect(window.__forceRestCalls).toBe(false);
    t.stopOrderUpdateTimer();
  });
});

describe('the per-symbol loop', () => {
  it('waits while a high-priority action runs before stepping a symbol', async () => {
    const stepped: number[] = [];
    let raisedAt = 0;
    // A manual order goes out while the cycle reads the positions.
    road.shell.onCommand('get_futures_positions', () => {
      raisedAt = Date.now();
      ApiTrafficCoordinator.getInstance().registerHighPriority(3_000);
      return [];
    });
    const t = timer(async () => {
      stepped.push(Date.now());
      return { created: 0, updated: 0 };
    });
    t.isRunning = true;
    await cycle(t);
    expect(stepped).toHaveLength(1);
    expect(stepped[0] - raisedAt).toBeGreaterThanOrEqual(3_000);
    t.stopOrderUpdateTimer();
  });
});

describe('a change of the ticked assets', () => {
  it.each([
    // [case, event detail, cycles]
    ['an asset ticked', { symbol: 'ETHUSDT', marketType: 'futures', checked: true }, 1],
    ['an asset unticked', { symbol: 'ETHUSDT', marketType: 'futures', checked: false }, 0],
    ['a whole list replaced', { marketType: 'futures', symbols: ['BTCUSDT'] }, 0],
    ['the lists cleared', { cleared: true }, 0],
  ])('runs a cycle at once, started or not, for %s', async (_case, detail, cycles) => {
    const completed: unknown[] = [];
    const onCompleted = (e: Event): void => {
      completed.push((e as CustomEvent).detail);
    };
    window.addEventListener('timer2CycleCompleted', onCompleted);
    const t = timer();
    const stop = t.watchAssetChanges();
    try {
      window.dispatchEvent(new CustomEvent('activeAssetsChanged', { detail }));
      await vi.advanceTimersByTimeAsync(60_000);
      expect(completed).toHaveLength(cycles);
      expect(t.isRunning).toBe(false);
    } finally {
      stop();
      window.removeEventListener('timer2CycleCompleted', onCompleted);
    }
  });
});

describe('the order read', () => {
  it.each([
    // [case, answer, the symbol step sees the cache, the event log says nothing was posted]
    ['an empty answer keeps the cache and goes on from it', () => [], [1, 2], false],
    ['a failed read posts nothing in the cycle and says so', () => Promise.reject(new Error('network')), [], true],
    ['an answer that is no list is a failed read', () => ({ code: -1000 }), [], true],
  ] as const)('%s', async (_case, answer, stepped, reported) => {
    const cached = [order(1, 'BUY', '99', 'LONG'), order(2, 'SELL', '101', 'SHORT')];
    setOpenOrders(cached);
    useAppStore.setState({ events: [] });
    road.shell.onCommand('get_futures_orders', answer);
    const seen: (OrderRecord | null)[] = [];
    const t = timer(async (_s, buy, sell) => {
      seen.push(buy, sell);
      return { created: 0, updated: 0 };
    });
    t.isRunning = true;
    await cycle(t);
    expect(window.__futuresAllOrders).toEqual(cached);
    expect(seen.map((o) => o?.orderId)).toEqual(stepped);
    expect(useAppStore.getState().events.some((e) => e.message === UNREAD_CYCLE_TEXT)).toBe(reported);
    expect(calls('cancel_futures_order')).toEqual([]);
    t.stopOrderUpdateTimer();
  });

  it('charges the limiter once for its read, and a read still held there when it gives up is never sent', async () => {
    const charged = vi.spyOn(apiRateLimiter, 'recordCall');
    const t = timer(async () => ({ created: 0, updated: 0 }));
    t.isRunning = true;
    await cycle(t);
    expect(charged.mock.calls.filter(([cmd]) => cmd === 'get_futures_orders')).toHaveLength(1);
    expect(calls('get_futures_orders')).toHaveLength(1);

    // The limiter holds the next read past the cycle's 15 s.
    charged.mockImplementation((cmd) => (cmd === 'get_futures_orders' ? new Promise((resolve) => setTimeout(resolve, 20_000)) : Promise.resolve()));
    useAppStore.setState({ events: [] });
    await cycle(t);
    expect(calls('get_futures_orders')).toHaveLength(1);
    expect(useAppStore.getState().events.some((e) => e.message === UNREAD_CYCLE_TEXT)).toBe(true);
    charged.mockRestore();
    t.stopOrderUpdateTimer();
  });

  it('reads, cancels and posts on the selected market: spot', async () => {
    useAppStore.setState({ marketType: 'spot' });
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('spot', ['BTCUSDT']);
    storeVolumeLimits(50, 50);
    road.shell.onCommand('get_futures_orders', () => [order(1, 'BUY', '99', 'BOTH')]);
    const t = timer();
    t.useSymbolStep(reconcileSymbolStep);
    configureReconcile({ clock: systemClock });
    t.isRunning = true;
    await cycle(t);
    expect(calls('get_futures_orders').map((a) => a.marketType)).toEqual(['spot']);
    // No position read on spot, and the missing sell goes out on spot without a position side.
    expect(calls('get_futures_positions')).toEqual([]);
    expect(road.orderCalls()).toEqual([expect.objectContaining({ marketType: 'spot', userDirection: 'SATIŞ' })]);
    expect(road.orderCalls()[0]).not.toHaveProperty('positionSide');
    t.stopOrderUpdateTimer();
  });
});

describe('the sanitizers', () => {
  it('cancel a nearest buy that breaks the strict rule, then re-post it at the limit once the cancel is confirmed', async () => {
    book = [order(7, 'BUY', '99.5', 'LONG')];
    const t = timer();
    t.isRunning = true;
    await cycle(t);
    const commands = road.invoked();
    expect(calls('cancel_futures_order')[0]).toMatchObject({ symbol: 'BTCUSDT', orderId: 7 });
    expect(road.orderCalls()).toHaveLength(1);
    expect(road.orderCalls()[0]).toMatchObject({ price: 99, userDirection: 'ALIŞ', positionSide: 'LONG' });
    expect(commands.indexOf('cancel_futures_order')).toBeLessThan(commands.indexOf('create_futures_limit_order_smart'));
    t.stopOrderUpdateTimer();
  });

  it.each([
    // [case, the side's last post: [price, order id], cancelled and re-posted]
    ['with no post on the side is replaced', null, true],
    ['posted moments ago itself is replaced (its confirmed cancel drops its post)', [99.5, '7'], true],
    ['posted moments ago before its id was known is replaced', [99.5, undefined], true],
    ['next to another order posted moments ago stays for the next cycle', [98.7, '12'], false],
    ['next to a post of unknown id at another price stays for the next cycle', [98.7, undefined], false],
  ])('an order %s', async (_case, post, replaced) => {
    book = [order(7, 'BUY', '99.5', 'LONG', { time: Date.now() })];
    if (post !== null) OrderLockManager.getInstance().recordOrderPost('BTCUSDT', 'BUY', Number(post[0]), post[1] === undefined ? undefined : String(post[1]));
    const t = timer();
    t.isRunning = true;
    await cycle(t);
    expect(calls('cancel_futures_order').length > 0).toBe(replaced);
    expect(road.orderCalls()).toHaveLength(replaced ? 1 : 0);
    t.stopOrderUpdateTimer();
  });

  it('move a sell placed moments ago to the closing side at once', async () => {
    book = [order(9, 'SELL', '102', 'SHORT', { time: Date.now() })];
    OrderLockManager.getInstance().recordOrderPost('BTCUSDT', 'SELL', 102, '9');
    window.__orderPostClaimGlobal = new Map([['BTCUSDT:SELL', { ts: Date.now(), price: 102, orderId: '9' }]]);
    road.shell.onCommand('get_futures_positions', () => [{ symbol: 'BTCUSDT', long_qty: 0.5, short_qty: 0 }]);
    const t = timer();
    t.isRunning = true;
    await cycle(t);
    expect(calls('cancel_futures_order').map((a) => a.orderId)).toEqual([9]);
    expect(road.orderCalls()).toEqual([expect.objectContaining({ price: 102, positionSide: 'LONG' })]);
    t.stopOrderUpdateTimer();
  });

  it('re-post nothing when the cancel is not confirmed', async () => {
    book = [order(7, 'BUY', '99.5', 'LONG')];
    cancelAnswer = () => ({ status: 'NEW' });
    const t = timer();
    t.isRunning = true;
    await cycle(t);
    expect(calls('cancel_futures_order').length).toBeGreaterThan(0);
    expect(road.orderCalls()).toEqual([]);
    t.stopOrderUpdateTimer();
  });

  it('leave a buy within 0.1501 % of the live price alone even when it breaks the rule', async () => {
    book = [order(7, 'BUY', '99.9', 'SHORT')];
    const t = timer();
    t.isRunning = true;
    await cycle(t);
    expect(calls('cancel_futures_order')).toEqual([]);
    t.stopOrderUpdateTimer();
  });

  it('move a sell on the opening side to the closing side when a long position covers it, cancel first', async () => {
    book = [order(8, 'BUY', '98', 'LONG'), order(9, 'SELL', '102', 'SHORT')];
    road.shell.onCommand('get_futures_positions', () => [{ symbol: 'BTCUSDT', long_qty: 0.5, short_qty: 0 }]);
    const t = timer();
    t.isRunning = true;
    await cycle(t);
    expect(calls('cancel_futures_order').map((a) => a.orderId)).toEqual([9]);
    expect(road.orderCalls()).toHaveLength(1);
    expect(road.orderCalls()[0]).toMatchObject({ price: 102, positionSide: 'LONG' });
    t.stopOrderUpdateTimer();
  });

  it('leave a sell on the closing side alone when there is no long position', async () => {
    book = [order(9, 'SELL', '102', 'LONG')];
    const t = timer();
    t.isRunning = true;
    await cycle(t);
    expect(calls('cancel_futures_order')).toEqual([]);
    t.stopOrderUpdateTimer();
  });

  it.each([
    // [order, live, close]
    [99.85, 100, true],
    [100.15, 100, true],
    [99.8, 100, false],
    [0, 100, false],
    [100, 0, false],
  ])('an order at %d against %d is close to the market: %s', (price, live, close) => {
    expect(isOrderCloseToLivePrice(price, live)).toBe(close);
  });
});
