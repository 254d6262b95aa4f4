import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRateLimiter, checkBanBeforeApiCall, UserPriorityManager } from '../exchange-guards';
import { track } from '../exchange-guards/testSupport';
import { saveRealizedTradePrice, useActiveAssetsStore } from '../engine';
import { useAppStore } from '../shell/store';
import { manualOrdersManager } from './manualOrders';
import { OrderLockManager } from './orderLocks';
import { VirtualTradingManager } from './paperTrading';
import { cancelAndConfirmOrder } from './orderChanges';
import {
  forgetCancelledOrder,
  isSamePendingPrice,
  normalizeOrderSymbol,
  ORDER_TIMEOUT_MS,
  recentPostBesides,
  safePostOrder,
  UNKNOWN_OUTCOME_HOLD_MS,
  type SafePostOrderOptions,
} from './safePostOrder';
import { isUnknownOutcome } from './orderOutcome';
import { endOrderRoadTest, loggedLine, startOrderRoadTest, USER, type LoggedLine, type OrderRoadTest } from './testSupport';
import { wireTickerPriceForTest } from '../engine/testSupport';

let road: OrderRoadTest;
let logged: LoggedLine[];
const onLog = (e: Event): void => {
  logged.push(loggedLine(e));
};

beforeEach(() => {
  road = startOrderRoadTest();
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT', 'ETHUSDT']);
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, 0.001);
  useActiveAssetsStore.getState().setSymbolPrecision('SOLUSDT', 0.01, 0.01);
  window.__cachedPositionMode = false;
  logged = [];
  window.addEventListener('addEvent', onLog);
});
afterEach(() => {
  window.removeEventListener('addEvent', onLog);
  endOrderRoadTest();
});

const AUTO = 'postAutoOrder';

function post(options: Partial<SafePostOrderOptions> = {}): Promise<boolean> {
  return safePostOrder({ symbol: 'BTCUSDT', direction: 'BUY', quantity: 0.5, price: 100, source: AUTO, ...options });
}

/** A refusal the post got, by its level and its text. */
function refusal(): { type: string; message: string } | undefined {
  return logged.find((l) => l.type === 'warning' || l.type === 'error');
}

const now = () => Date.now();
const KEY = 'BTCUSDT:BUY';

function resetTables(): void {
  window.__updateSuppression = new Map();
  window.__inFlightOrderGlobal = new Set();
  window.__orderPostClaimGlobal = new Map();
  window.__recentOrderPostGuardGlobal = new Map();
  window.__recentOrderPostPriceGlobal = new Map();
  window.__orderLockManager_posts = new Map();
}

const trackSpot = (): void => useActiveAssetsStore.getState().setCheckedSymbolsForMarket('spot', ['BTCUSDT']);

describe('safePostOrder refusals reach nothing at the native order command', () => {
  interface RefusalCase {
    name: string;
    setup?: () => void;
    options?: Partial<SafePostOrderOptions>;
    level: 'warning' | 'error';
    text: string;
  }
  const cases: RefusalCase[] = [
    {
      name: 'no login',
      setup: () => useAppStore.setState({ isAuthenticated: false }),
      level: 'warning',
      text: '🔒 AUTH(postAutoOrder): User not authenticated, order post cancelled',
    },
    {
      name: 'exchange switched off',
      setup: () => useAppStore.setState({ binanceEnabled: false }),
      level: 'warning',
      text: '🔒 AUTH(postAutoOrder): User not authenticated, order post cancelled',
    },
    {
      name: 'a ban with 90 s left',
      setup: () => useAppStore.setState({ accountWebSocketBanUntil: now() + 90_000 }),
      level: 'error',
      text: '🚫 BAN ACTIVE(postAutoOrder): Order post blocked (1m 30s remaining)',
    },
    {
      name: 'a ban with 90.001 s left, rounded up',
      setup: () => useAppStore.setState({ accountWebSocketBanUntil: now() + 90_001 }),
      level: 'error',
      text: '🚫 BAN ACTIVE(postAutoOrder): Order post blocked (1m 31s remaining)',
    },
    {
      name: 'the weight limiter during the bare ban flag',
      setup: () => {
        trackSpot();
        useAppStore.setState({ isBanned: true });
      },
      options: { marketType: 'spot' },
      level: 'error',
      text: '🚫 BAN ACTIVE: API call blocked. 🚫 BAN AKTİF (Süre belirsiz)',
    },
    {
      name: 'the position-mode weight during the bare ban flag',
      setup: () => useAppStore.setState({ isBanned: true }),
      level: 'error',
      text: '🚫 BAN ACTIVE: API call blocked. 🚫 BAN AKTİF (Süre belirsiz)',
    },
    {
      name: 'suppression of the same symbol and side',
      setup: () => window.__updateSuppression?.set(KEY, now() + 1),
      level: 'warning',
      text: '🛑 SUPPRESSION(postAutoOrder): BTCUSDT:BUY active, skipped',
    },
    {
      name: 'a post of the same key in flight, even when forced',
      setup: () => window.__inFlightOrderGlobal?.add(KEY),
      options: { force: true },
      level: 'warning',
      text: '🔒 IN-FLIGHT(postAutoOrder): BTCUSDT:BUY locked, skipped',
    },
    {
      name: 'an active order of the same side in the cache',
      setup: () => {
        window.__futuresAllOrders = [
          { symbol: 'BTC', side: 'BUY', status: 'NEW', price: '90' },
          { symbol: 'BTCUSDT', order_side: 'buy', orderStatus: 'PARTIALLY_FILLED', price: '80' },
          { symbol: 'BTCUSDT', side: 'SELL', status: 'NEW', price: '120' },
          { symbol: 'BTCUSDT', side: 'BUY', status: 'FILLED', price: '95' },
        ];
      },
      level: 'warning',
      text: '🛑 [KATI KURAL ENGELLENMESİ] BTCUSDT BUY yönünde zaten 2 aktif emir var. Otomatik algoritmalar mevcut emri silip Binance teyidi almadan yeni otomatik emir üretemez! (postAutoOrder)',
    },
    {
      name: 'an active order in browser storage, which counts before the window list',
      setup: () => {
        window.__futuresAllOrders = [];
        window.localStorage.setItem('futures_orders_data', JSON.stringify([{ symbol: 'BTCUSDT', side: 'buy' }]));
      },
      level: 'warning',
      text: '🛑 [KATI KURAL ENGELLENMESİ] BTCUSDT BUY yönünde zaten 1 aktif emir var. Otomatik algoritmalar mevcut emri silip Binance teyidi almadan yeni otomatik emir üretemez! (postAutoOrder)',
    },
    {
      name: 'a claim 14.999 s old within 0.3 %',
      setup: () => window.__orderPostClaimGlobal?.set(KEY, { ts: now() - 14_999, price: 100.29 }),
      level: 'warning',
      text: '🛑 CLAIM-DEDUPE(postAutoOrder): BTCUSDT:BUY last=100.29 new=100 (Mükerrer otomatik emir engellendi)',
    },
    {
      name: 'a post by another mechanism within 10 s',
      setup: () => OrderLockManager.getInstance().recordOrderPost('BTC', 'ALIŞ', 90),
      level: 'warning',
      text: '🛑 CROSS-DEDUPE(postAutoOrder): BTCUSDT BUY recently posted via other mechanism (Mükerrer engel)',
    },
    {
      name: 'a live post 2.999 s ago within 0.3 %, also for a re-post',
      setup: () => {
        window.__recentOrderPostGuardGlobal?.set(KEY, now() - 2_999);
        window.__recentOrderPostPriceGlobal?.set(KEY, 100.29);
      },
      options: { source: 'timer2-repost' },
      level: 'warning',
      text: '🛑 DEDUPE(±0.3%)(timer2-repost): BTCUSDT BUY last=100.29 new=100',
    },
    {
      name: 'an automatic quantity that floors to 0',
      options: { quantity: 0.0004 },
      level: 'warning',
      text: '🚫 MAX-USDT(postAutoOrder): BTCUSDT quantity could not be calculated',
    },
    {
      name: 'a manual order without quantity',
      options: { source: 'confirmCreateOrder', quantity: 0 },
      level: 'warning',
      text: '🚫 (confirmCreateOrder): BTCUSDT invalid quantity (0)',
    },
    {
      name: 'a price below half a tick',
      options: { source: 'confirmCreateOrder', price: 0.004 },
      level: 'warning',
      text: '🚫 (confirmCreateOrder): BTCUSDT invalid price (0.004)',
    },
    {
      name: 'an automatic buy whose limit lies below one tick',
      setup: () => {
        useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.5, 0.001);
        saveRealizedTradePrice('BTC', 'BUY', 0.4);
      },
      options: { price: 1 },
      level: 'warning',
      text: '🚫 (postAutoOrder): BTCUSDT invalid price (1)',
    },
    {
      name: 'a manual order of 50.1 USDT over a limit of 50',
      options: { source: 'pwaConfirmOrder', price: 50.1, quantity: 1 },
      level: 'error',
      text: '⚠️ MANUEL EMİR ENGELLENDİ: BTCUSDT için girilen emir hacmi (50.10 USDT), Ayarlar formundaki hacim üst sınırını (50.00 USDT) aşıyor!',
    },
    {
      name: 'an automatic order outside close tracking',
      options: { symbol: 'SOL', quantity: 1 },
      level: 'error',
      text: '🚫 KATI KURAL ENGELLENMESİ: SOLUSDT Yakın Takip Listesinde değil. Yakın takip dışı varlıklar için otomatik emir üretilemez (Sadece TP Pozisyon Kapatma izni vardır).',
    },
    {
      name: 'a pending order at 0.1 % of the price',
      setup: () => {
        window.__futuresAllOrders = [{ symbol: 'BTCUSDT', side: 'BUY', status: 'NEW', price: '100.1' }];
      },
      options: { source: 'timer2-repost' },
      level: 'warning',
      text: '🚨 [MÜKERRER FİYAT İHLALİ ENGELLENDİ] BTCUSDT BUY @ 100 — Bekleyen emirler arasında %0.1 yakınlıkta zaten açık bir emir var! Gönderim durduruldu (Source: timer2-repost).',
    },
    {
      name: 'a direction in none of the four forms',
      options: { direction: 'buy' },
      level: 'error',
      text: '🚫 DIRECTION(postAutoOrder): BTCUSDT unknown order direction, order post cancelled',
    },
  ];

  it.each(cases)('$name', async ({ setup, options, level, text }) => {
    const fresh = (): void => {
      resetTables();
      setup?.();
    };
    fresh();
    await expect(post(options)).resolves.toBe(false);
    expect(refusal()).toEqual({ type: level, message: text });
    expect(road.orderCalls()).toEqual([]);
    expect(window.__orderPostingInProgress).not.toBe(true);

    // The same refusal, for a caller that must post, is an error carrying the text.
    fresh();
    await expect(post({ ...options, mustPost: true })).rejects.toThrow(text);
    expect(road.orderCalls()).toEqual([]);
  });

  it('a refusal at the ban step leaves the posting flag false and reaches no command at all', async () => {
    useAppStore.setState({ accountWebSocketBanUntil: now() + 90_000 });
    window.__cachedPositionMode = undefined;
    await post({ source: 'confirmCreateOrder' });
    expect(window.__orderPostingInProgress).toBe(false);
    expect(road.invoked()).toEqual([]);
    expect(UserPriorityManager.getInstance().activeUserActions.size).toBe(0);
  });

  it('a cool-down after a ban does not stop the post at the ban step', async () => {
    // The ban has ended; the guard still refuses while its cool-down runs, and so does the limiter.
    trackSpot();
    useAppStore.setState({ accountWebSocketBanUntil: now() + 1 });
    checkBanBeforeApiCall();
    vi.advanceTimersByTime(2);
    await expect(post({ marketType: 'spot' })).resolves.toBe(false);
    expect(refusal()?.message).toMatch(/^🚫 BAN ACTIVE: API call blocked\. 🕐 Post-ban cooldown/);
  });

  it('passes what the checks let through: forced past suppression, old claims, other prices', async () => {
    window.__updateSuppression = new Map([[KEY, now() + 5_000]]);
    await expect(post({ source: 'confirmCreateOrder', quantity: 0.1 })).resolves.toBe(true);
    await expect(post({ force: true, price: 120, source: 'timer2-repost', quantity: 0.1 })).resolves.toBe(true);
    expect(road.orderCalls()).toHaveLength(2);

    window.__futuresAllOrders = [];
    window.localStorage.removeItem('futures_orders_data');
    window.__updateSuppression.delete(KEY);
    window.__orderPostClaimGlobal = new Map([[KEY, { ts: now() - 15_000, price: 100 }]]);
    window.__orderLockManager_posts = new Map();
    window.__recentOrderPostGuardGlobal = new Map();
    await expect(post()).resolves.toBe(true);
    expect(road.orderCalls()).toHaveLength(3);
  });
});

describe('safePostOrder de-duplication across posts', () => {
  it('refuses a second automatic post within 5 s, and the repeat of a live post by the other mechanisms', async () => {
    await expect(post()).resolves.toBe(true);
    await expect(post({ price: 110 })).resolves.toBe(false);
    expect(refusal()?.message).toBe('🛑 SUPPRESSION(postAutoOrder): BTCUSDT:BUY active, skipped');

    // Past the suppression, and the order no longer in the cache: the lock manager's post record still holds.
    vi.advanceTimersByTime(5_000);
    window.__futuresAllOrders = [];
    window.localStorage.removeItem('futures_orders_data');
    logged = [];
    await expect(post({ symbol: 'BTC', price: 110 })).resolves.toBe(false);
    expect(refusal()?.message).toBe(
      '🛑 CROSS-DEDUPE(postAutoOrder): BTCUSDT BUY recently posted via other mechanism (Mükerrer engel)',
    );

    vi.advanceTimersByTime(5_001);
    window.__futuresAllOrders = [];
    window.localStorage.removeItem('futures_orders_data');
    await expect(post({ symbol: 'btc', price: 120 })).resolves.toBe(true);
    expect(road.orderCalls()).toHaveLength(2);
  });

  it('lets a "timer2-repost" through the active-order rule and the claim', async () => {
    window.__futuresAllOrders = [{ symbol: 'BTCUSDT', side: 'BUY', status: 'NEW', price: '90' }];
    window.__orderPostClaimGlobal = new Map([[KEY, { ts: now(), price: 100 }]]);
    OrderLockManager.getInstance().recordOrderPost('BTC', 'BUY', 90);
    await expect(post({ source: 'timer2-repost' })).resolves.toBe(true);
  });

  it('keeps two concurrent posts of one key from both going out', async () => {
    let release: (v: unknown) => void = () => undefined;
    road.shell.onCommand('create_futures_limit_order_smart', () => new Promise((r) => (release = r)));
    const first = track(post({ source: 'confirmCreateOrder' }));
    await vi.advanceTimersByTimeAsync(0);
    await expect(post({ source: 'confirmCreateOrder', price: 101 })).resolves.toBe(false);
    expect(refusal()?.message).toBe('🔒 IN-FLIGHT(confirmCreateOrder): BTCUSDT:BUY locked, skipped');
    release({ orderId: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(first.value()).toBe(true);
    expect(road.orderCalls()).toHaveLength(1);
    expect(window.__inFlightOrderGlobal?.size).toBe(0);
  });

  it.each([
    [100, 100.1, true],
    [100, 100.11, false],
    [100.1, 100, true],
    [0.00012, 0.000129, true],
    [0.0005, 0.00039, false],
    [50_000, 50_050, true],
    [50_000, 50_050.01, false],
  ])('the duplicate pending price of %d and %d: %s', (a, b, same) => {
    expect(isSamePendingPrice(a, b)).toBe(same);
  });
});

describe('a confirmed cancel forgets its order on the road', () => {
  // The first post's order is 1000 (the fake's first id). 5 s later, past the suppression and the
  // 3 s recent-post check, with the order no longer in the cache, only the post record (10 s) and
  // the claim (15 s) can still refuse the side's next automatic order.
  const answers = (cancel: string, query: string) => {
    road.shell.onCommand('cancel_futures_order', () => ({ status: cancel }));
    road.shell.onCommand('get_futures_order', () => ({ status: query }));
  };
  it.each([
    // [case, what happens to order 1000, next post goes out, refusal]
    ['a cancel the exchange confirms', () => cancelOrder(1000, 'CANCELED', 'CANCELED'), true, null],
    ['a cancel confirmed by the status read', () => cancelOrder(1000, 'NEW', 'CANCELED'), true, null],
    ['the account stream reporting it cancelled', () => forgetCancelledOrder({ orderId: 1000, symbol: 'BTCUSDT', direction: 'BUY', price: 100 }), true, null],
    ['a cancel that stays unconfirmed', () => cancelOrder(1000, 'NEW', 'NEW'), false, 'CLAIM-DEDUPE'],
    ['a cancel answered FILLED', () => cancelOrder(1000, 'FILLED', 'FILLED'), false, 'CLAIM-DEDUPE'],
    ['no cancel at all', async () => undefined, false, 'CLAIM-DEDUPE'],
    ['the confirmed cancel of another order', () => cancelOrder(999, 'CANCELED', 'CANCELED'), false, 'CLAIM-DEDUPE'],
  ])('after %s', async (_case, step, goesOut, refused) => {
    await expect(post()).resolves.toBe(true);
    vi.advanceTimersByTime(5_000);
    const done = step();
    await vi.advanceTimersByTimeAsync(3_000);
    await done;
    window.__futuresAllOrders = [];
    window.localStorage.removeItem('futures_orders_data');
    logged = [];
    await expect(post({ price: 100.1 })).resolves.toBe(goesOut);
    expect(road.orderCalls()).toHaveLength(goesOut ? 2 : 1);
    if (refused !== null) expect(refusal()?.message).toContain(refused);
  });

  async function cancelOrder(orderId: number, cancel: string, query: string): Promise<void> {
    answers(cancel, query);
    await cancelAndConfirmOrder(USER, 'BTCUSDT', orderId);
  }
});

describe('forgetCancelledOrder and recentPostBesides', () => {
  const SELL = 'BTCUSDT:SELL';
  function tables(): void {
    resetTables();
    window.__recentOrderPostIdGlobal = new Map();
  }
  function record(key: string, price: number, id?: string): void {
    const [symbol, side] = key.split(':') as [string, string];
    OrderLockManager.getInstance().recordOrderPost(symbol, side, price, id);
    window.__orderPostClaimGlobal?.set(key, id === undefined ? { ts: now(), price } : { ts: now(), price, orderId: id });
    window.__recentOrderPostGuardGlobal?.set(key, now());
    window.__recentOrderPostPriceGlobal?.set(key, price);
    if (id !== undefined) window.__recentOrderPostIdGlobal?.set(key, id);
  }
  const kept = (key: string) => ({
    post: window.__orderLockManager_posts?.has(key.replace('USDT', '')) ?? false,
    claim: window.__orderPostClaimGlobal?.has(key) ?? false,
    recent: window.__recentOrderPostPriceGlobal?.has(key) ?? false,
  });
  const all = (v: boolean) => ({ post: v, claim: v, recent: v });

  it.each([
    // [case, record of the side: [price, id], cancelled order, records kept]
    ['its own records, by id', [100, '7'], { orderId: 7, symbol: 'BTC', direction: 'SATIŞ', price: 100 }, all(false)],
    ['by id also without symbol and side', [100, '7'], { orderId: '7' }, all(false)],
    ['another order of the side at the same price', [100, '8'], { orderId: 7, symbol: 'BTCUSDT', direction: 'SELL', price: 100 }, all(true)],
    ['a record of unknown id within 0.3 %', [100.29, undefined], { orderId: 7, symbol: 'BTCUSDT', direction: 'SELL', price: 100 }, all(false)],
    ['a record of unknown id 0.3 % away', [100.3, undefined], { orderId: 7, symbol: 'BTCUSDT', direction: 'SELL', price: 100 }, all(true)],
    ['a record of unknown id when the side is not known', [100, undefined], { orderId: 7 }, all(true)],
    ['a record of unknown id on the other side', [100, undefined], { orderId: 7, symbol: 'BTCUSDT', direction: 'BUY', price: 100 }, all(true)],
  ])('a cancel drops %s', (_case, [price, id], cancelled, expected) => {
    tables();
    record(SELL, Number(price), id === undefined ? undefined : String(id));
    forgetCancelledOrder(cancelled);
    expect(kept(SELL)).toEqual(expected);
  });

  it("keeps the claim of a post still waiting for its answer: that is another order's", () => {
    tables();
    window.__orderPostClaimGlobal?.set(SELL, { ts: now(), price: 100 });
    window.__inFlightOrderGlobal?.add(SELL);
    forgetCancelledOrder({ orderId: 7, symbol: 'BTCUSDT', direction: 'SELL', price: 100 });
    expect(window.__orderPostClaimGlobal?.has(SELL)).toBe(true);
  });

  it.each([
    // [case, the side's last post: [price, id, age ms], orders about to be cancelled, another order posted]
    ['no post', null, [{ orderId: 7, price: 100 }], false],
    ['the post of the order itself', [100, '7', 0], [{ orderId: 7, price: 100 }], false],
    ['the post of one of the orders', [101, '8', 0], [{ orderId: 7, price: 100 }, { orderId: '8', price: 101 }], false],
    ['a post of unknown id at its price', [100.2, undefined, 0], [{ orderId: 7, price: 100 }], false],
    ['another order posted moments ago', [102, '9', 0], [{ orderId: 7, price: 100 }], true],
    ['a post of unknown id at another price', [102, undefined, 0], [{ orderId: 7, price: 100 }], true],
    ['another order posted 10 s ago', [102, '9', 10_000], [{ orderId: 7, price: 100 }], true],
    ['another order posted more than 10 s ago', [102, '9', 10_001], [{ orderId: 7, price: 100 }], false],
    ['another order posted moments ago, nothing to cancel', [102, '9', 0], [], true],
  ])('recentPostBesides with %s', (_case, post, orders, expected) => {
    tables();
    if (post !== null) {
      const [price, id, age] = post as [number, string | undefined, number];
      OrderLockManager.getInstance().recordOrderPost('BTCUSDT', 'SELL', price, id);
      vi.advanceTimersByTime(age);
    }
    expect(recentPostBesides('BTC', 'SATIŞ', orders)).toBe(expected);
  });
});

describe('safePostOrder shapes what goes out', () => {
  it('sends the normalised order to the smart limit order command, once, with priority at the limiter', async () => {
    const spy = vi.spyOn(apiRateLimiter, 'recordCall');
    await expect(post({ symbol: ' btc ', direction: 'ALIŞ' })).resolves.toBe(true);
    expect(road.invoked()).toEqual(['create_futures_limit_order_smart']);
    expect(road.orderCalls()[0]).toEqual({
      userCode: USER,
      symbol: 'BTCUSDT',
      userDirection: 'ALIŞ',
      quantity: 0.5,
      price: 100,
      marketType: 'futures',
      isSymbolChecked: true,
      isManualSource: false,
      upperVolumeLimit: 50,
      clientOrderId: expect.stringMatching(/^qiro_auto_/),
    });
    expect(spy.mock.calls).toEqual([
      ['get_futures_position_mode', true],
      ['create_futures_order', true],
      ['create_futures_limit_order_smart', true, undefined],
    ]);
  });

  it.each([
    ['SELL', 'SATIŞ'],
    ['SATIŞ', 'SATIŞ'],
    ['BUY', 'ALIŞ'],
  ])('direction %s is sent as %s', async (direction, userDirection) => {
    await post({ direction, price: direction === 'BUY' ? 100 : 100 });
    expect(road.orderCalls()[0]).toMatchObject({ userDirection });
  });

  it.each([
    ['the stored tick', () => undefined, 100.126, 100.13, 0.5],
    ['a tick of 1e-7', () => useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 1e-7, 0.001), 0.123456789, 0.1234568, 0.5],
    ['a tick of 1', () => useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 1, 0.001), 100.5, 101, 0.5],
    ['a tick of 10, its nearest multiple', () => useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 10, 0.001), 24.58, 20, 0.5],
    ['a tick of 0.5', () => useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.5, 0.001), 100.25, 100.5, 0.5],
    ['a half of a tick of 0.01', () => undefined, 1.025, 1.03, 0.5],
    ['a step of 0.00001 keeping an on-grid quantity', () => useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, 0.00001), 100, 100, 0.35],
  ])('rounds to %s', async (_name, setup, price, sent, quantity) => {
    setup();
    await post({ price, quantity, force: true });
    expect(road.orderCalls()[0]).toMatchObject({ price: sent, quantity });
  });

  it('asks the native side for the precision the store lacks, and goes on with the price unrounded after 10 s', async () => {
    useActiveAssetsStore.setState({ symbolPrecisions: {} });
    road.shell.onCommand('get_asset_precision', () => [0.1, 0.01]);
    await post({ price: 100.126, quantity: 0.567 });
    expect(road.shell.commands[0]).toEqual({ cmd: 'get_asset_precision', args: { symbol: 'BTCUSDT' } });
    expect(road.orderCalls()[0]).toMatchObject({ price: 100.1, quantity: 0.56 });

    road.shell.commands.length = 0;
    road.shell.onCommand('get_asset_precision', () => new Promise(() => undefined));
    const slow = track(post({ symbol: 'ETH', price: 20.126, quantity: 1, force: true }));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(road.orderCalls()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(slow.value()).toBe(true);
    expect(road.orderCalls()[0]).toMatchObject({ symbol: 'ETHUSDT', price: 20.126, quantity: 1 });
  });

  it('holds automatic prices to the firewall and the strict rule; manual prices stay', async () => {
    saveRealizedTradePrice('BTC', 'BUY', 100);
    await post({ price: 105, quantity: 0.1 });
    await post({ direction: 'SELL', price: 95, quantity: 0.1 });
    await post({ source: 'confirmCreateOrder', price: 105, quantity: 0.1 });
    expect(road.orderCalls().map((c) => c.price)).toEqual([99, 101, 105]);
  });

  it('clamps a tracked asset to the live price when no trade was realised, and says so', async () => {
    wireTickerPriceForTest((symbol) => (symbol === 'ETHUSDT' ? 200 : null));
    await post({ symbol: 'ETH', price: 250, quantity: 0.1 });
    expect(road.orderCalls()[0]).toMatchObject({ price: 198 });
  });

  it('applies the strict rule on the grid of the tick', async () => {
    wireTickerPriceForTest(() => 0.123456);
    useActiveAssetsStore.getState().setSymbolPrecision('ETHUSDT', 0.0001, 1);
    await post({ symbol: 'ETH', direction: 'SELL', price: 0.1, quantity: 100, skipQuantityRecalc: true });
    // 1.01 × 0.123456 = 0.12469056, up to the next tick.
    expect(road.orderCalls()[0]).toMatchObject({ price: 0.1247, quantity: 100 });
  });

  it.each([
    ['BUY', 10.3 / 0.99, 11, 'SHORT', 10],
    ['SELL', 10.3 / 1.01, 9, 'LONG', 10.5],
  ])('the firewall holds a %s to a limit of 10.3 on the tick of 0.5 itself', async (direction, realized, price, positionSide, sent) => {
    useActiveAssetsStore.getState().setSymbolPrecision('SOLUSDT', 0.5, 0.01);
    saveRealizedTradePrice('SOLUSDT', direction, realized);
    await post({ symbol: 'SOL', direction, price, quantity: 1, positionSide });
    expect(road.orderCalls()[0]).toMatchObject({ price: sent });
  });

  it('applies the firewall also to an automatic closing order outside close tracking', async () => {
    saveRealizedTradePrice('SOLUSDT', 'SELL', 10);
    await post({ symbol: 'SOL', price: 12, quantity: 1, positionSide: 'SHORT' });
    expect(road.orderCalls()[0]).toMatchObject({ symbol: 'SOLUSDT', price: 9.9, isSymbolChecked: false });
    expect(logged.some((l) => l.message.startsWith('🛡️ Katı Fiyat Kuralı'))).toBe(false);
  });

  interface QuantityCase {
    name: string;
    setup?: () => void;
    options: Partial<SafePostOrderOptions>;
    quantity: number;
  }
  const quantityCases: QuantityCase[] = [
    {
      name: 'a buy adding to a long starts from limit / price',
      setup: () => useAppStore.setState({ netPositionValue: 10 }),
      options: { price: 25, quantity: 7 },
      quantity: 2,
    },
    {
      name: 'a sell adding to a short, the net read from the header key',
      setup: () => window.localStorage.setItem('header_net_position_value', '-3'),
      options: { direction: 'SELL', price: 25, quantity: 7 },
      quantity: 2,
    },
    {
      name: 'the net from the asset key times the price',
      setup: () => window.localStorage.setItem('BTC_net_position', '0.1'),
      options: { price: 25, quantity: 7 },
      quantity: 2,
    },
    {
      name: 'a sell reducing a long keeps the caller quantity',
      setup: () => useAppStore.setState({ netPositionValue: 10 }),
      options: { direction: 'SELL', price: 25, quantity: 0.3 },
      quantity: 0.3,
    },
    {
      name: 'no quantity given',
      options: { price: 30, quantity: 0 },
      quantity: 1.666,
    },
    {
      name: 'a tenth of the limit outside close tracking',
      options: { symbol: 'SOLUSDT', price: 25, quantity: 0, positionSide: 'SHORT' },
      quantity: 0.2,
    },
    {
      name: 'the buy limit key for a buy',
      setup: () => window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '100'),
      options: { price: 25, quantity: 0 },
      quantity: 4,
    },
    {
      name: 'skipQuantityRecalc only floors to the step',
      setup: () => useAppStore.setState({ netPositionValue: 10 }),
      options: { price: 25, quantity: 7.12345, skipQuantityRecalc: true },
      quantity: 7.123,
    },
    {
      name: 'a manual order of 50.07 USDT under a limit of 50 passes',
      options: { source: 'confirmCreateOrder', price: 50.07, quantity: 1 },
      quantity: 1,
    },
    {
      name: 'a manual closing order is not held to the limit',
      options: { source: 'confirmCreateOrder', price: 100, quantity: 3, positionSide: 'SHORT' },
      quantity: 3,
    },
  ];
  it.each(quantityCases)('quantity: $name', async ({ setup, options, quantity }) => {
    setup?.();
    await expect(post(options)).resolves.toBe(true);
    expect(road.orderCalls()[0].quantity).toBe(quantity);
  });

  it.each([
    ['a buy of 1 with a short of 1 closes it', { short: 1 }, { quantity: 1 }, 'SHORT'],
    ['a buy of 1 with a short of 0.5 opens a long', { short: 0.5 }, { quantity: 1 }, 'LONG'],
    ['a sell of 1 with a long of 2 closes it', { long: 2 }, { direction: 'SELL', quantity: 1 }, 'LONG'],
    ['a sell without a long opens a short', {}, { direction: 'SELL', quantity: 1 }, 'SHORT'],
    ['an automatic order ignores the caller side', { short: 1 }, { quantity: 1, positionSide: 'LONG' }, 'SHORT'],
    ['a manual order keeps its own side', { short: 1 }, { source: 'confirmCreateOrder', quantity: 0.2, positionSide: 'long' }, 'LONG'],
  ] as [string, { short?: number; long?: number }, Partial<SafePostOrderOptions>, string][])(
    'hedge mode: %s',
    async (_name, live, options, positionSide) => {
      window.__cachedPositionMode = true;
      window.__futuresPositions = [{ symbol: 'BTCUSDT', short_qty: live.short ?? 0, long_qty: live.long ?? 0 }];
      await post({ ...options, price: 40, skipQuantityRecalc: true });
      expect(road.orderCalls()[0].positionSide).toBe(positionSide);
    },
  );

  it('reads the position mode once and keeps it; one-way mode sends the caller side', async () => {
    window.__cachedPositionMode = undefined;
    road.shell.onCommand('get_futures_position_mode', () => false);
    await post({ positionSide: 'LONG', quantity: 0.1 });
    expect(road.shell.commands[0]).toEqual({ cmd: 'get_futures_position_mode', args: { userCode: USER } });
    expect(window.__cachedPositionMode).toBe(false);
    expect(road.orderCalls()[0].positionSide).toBe('LONG');

    await post({ source: 'confirmCreateOrder', price: 120, quantity: 0.1 });
    expect(road.invoked().filter((c) => c === 'get_futures_position_mode')).toHaveLength(1);
    expect(road.orderCalls()[1]).not.toHaveProperty('positionSide');
  });

  it('goes on when the position mode cannot be read, and reads no mode for spot', async () => {
    window.__cachedPositionMode = undefined;
    road.shell.onCommand('get_futures_position_mode', () => {
      throw new Error('Position mode API request failed: 500');
    });
    await expect(post({ quantity: 0.1 })).resolves.toBe(true);
    expect(window.__cachedPositionMode).toBeUndefined();
    road.shell.commands.length = 0;
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('spot', ['ETHUSDT']);
    useActiveAssetsStore.getState().setSymbolPrecision('ETHUSDT', 0.01, 0.001);
    await post({ symbol: 'ETH', marketType: 'spot', quantity: 0.1, force: true });
    expect(road.invoked()).toEqual(['create_futures_limit_order_smart']);
    expect(road.orderCalls()[0]).toMatchObject({ marketType: 'spot', isSymbolChecked: true });
  });

  it('waits at the weight limiter before the order goes out', async () => {
    for (let i = 0; i < 40; i += 1) apiRateLimiter.calls.push({ time: now(), weight: 30 });
    const waiting = track(post());
    await vi.advanceTimersByTimeAsync(2_000);
    expect(road.orderCalls()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(waiting.value()).toBe(true);
    expect(road.orderCalls()).toHaveLength(1);
  });
});

describe('safePostOrder after the answer', () => {
  it('puts the placed order in front of the cache, mirrors it and announces it', async () => {
    const added = vi.fn();
    window.addEventListener('orderAddedToMemory', added);
    const other = { symbol: 'ETHUSDT', side: 'BUY', status: 'NEW', orderId: 5, price: '10' };
    window.__futuresAllOrders = [other];
    await post({ price: 100.004 });
    const synthetic = {
      orderId: 1000,
      clientOrderId: road.orderCalls()[0].clientOrderId,
      symbol: 'BTCUSDT',
      side: 'BUY',
      price: '100',
      origQty: '0.5',
      quantity: '0.5',
      qty: '0.5',
      status: 'NEW',
      positionSide: 'BOTH',
      time: now(),
    };
    expect(window.__futuresAllOrders).toEqual([synthetic, other]);
    expect(JSON.parse(window.localStorage.getItem('futures_orders_data')!)).toEqual([synthetic, other]);
    expect(added.mock.calls[0][0].detail).toEqual({ syntheticOrder: synthetic, isReplacement: false, updatedAll: [synthetic, other] });
    expect(window.__recentOrderPostGuardGlobal?.get(KEY)).toBe(now());
    expect(window.__recentOrderPostPriceGlobal?.get(KEY)).toBe(100);
    expect(window.__orderLockManager_posts?.get('BTC:BUY')).toEqual({ timestamp: now(), price: 100, orderId: '1000' });
    expect(window.__orderPostClaimGlobal?.get(KEY)).toEqual({ ts: now(), price: 100.004, orderId: '1000' });
    expect(window.__recentOrderPostIdGlobal?.get(KEY)).toBe('1000');
    expect(useActiveAssetsStore.getState().tradedAssets.futures).toEqual(['BTC']);
    window.removeEventListener('orderAddedToMemory', added);
  });

  it('a replacement drops the cached orders of the same symbol and side first', async () => {
    window.__futuresAllOrders = [
      { symbol: 'btcusdt ', side: 'ALIŞ', orderId: 1 },
      { symbol: 'BTCUSDT', side: 'SELL', orderId: 2 },
      { symbol: 'ETHUSDT', side: 'BUY', orderId: 3 },
    ];
    await post({ source: 'modifyOrReplaceOrder', price: 90 });
    expect(window.__futuresAllOrders?.map((o) => o.orderId)).toEqual([1000, 2, 3]);
  });

  it('registers a manual order under the prefixed client id it was sent with', async () => {
    await post({ source: 'confirmCreateOrder' });
    const sent = road.orderCalls()[0];
    expect(sent.isManualSource).toBe(true);
    expect(sent.clientOrderId).toMatch(/^qiro_man_\d+_[0-9a-z]{5}$/);
    expect(manualOrdersManager.getManualOrderIds()).toEqual(['1000']);
    expect(manualOrdersManager.getManualClientOrderIds()).toEqual([sent.clientOrderId]);
    expect(UserPriorityManager.getInstance().activeUserActions.size).toBe(0);
  });

  it('a caller client id is sent as given', async () => {
    await post({ clientOrderId: 'grid_7' });
    expect(road.orderCalls()[0].clientOrderId).toBe('grid_7');
  });

  it('an answer with order id 0 is a dropped repeat: nothing recorded, false', async () => {
    road.shell.onCommand('create_futures_limit_order_smart', () => ({ orderId: 0, clientOrderId: 'x' }));
    const added = vi.fn();
    window.addEventListener('orderAddedToMemory', added);
    await expect(post({ source: 'confirmCreateOrder', mustPost: true })).resolves.toBe(false);
    expect(window.__futuresAllOrders).toBeUndefined();
    expect(window.localStorage.getItem('futures_orders_data')).toBeNull();
    expect(window.__recentOrderPostGuardGlobal?.size ?? 0).toBe(0);
    expect(window.__recentOrderPostPriceGlobal?.size ?? 0).toBe(0);
    expect(window.__orderLockManager_posts?.size ?? 0).toBe(0);
    expect(manualOrdersManager.getManualOrderIds()).toEqual([]);
    expect(added).not.toHaveBeenCalled();
    expect(logged.find((l) => l.message.startsWith('ℹ️ REPEAT-SUPPRESSED'))?.type).toBe('info');
    window.removeEventListener('orderAddedToMemory', added);
  });
});

describe('safePostOrder errors and clean-up', () => {
  it('throws the native error unchanged and records no post; the claim and the suppression stay', async () => {
    road.shell.onCommand('create_futures_limit_order_smart', () => {
      throw new Error('Insufficient margin');
    });
    await expect(post()).rejects.toThrow('Insufficient margin');
    expect(window.__recentOrderPostGuardGlobal?.size ?? 0).toBe(0);
    expect(window.__orderLockManager_posts?.size ?? 0).toBe(0);
    expect(window.__futuresAllOrders).toBeUndefined();

    await expect(post()).resolves.toBe(false);
    expect(refusal()?.message).toMatch(/^🛑 SUPPRESSION/);
    vi.advanceTimersByTime(5_000);
    logged = [];
    await expect(post({ price: 100.2 })).resolves.toBe(false);
    expect(refusal()?.message).toMatch(/^🛑 CLAIM-DEDUPE/);
    expect(road.orderCalls()).toHaveLength(1);
  });

  it('gives up on the native command only after the whole native limit (throttle and request)', async () => {
    road.shell.onCommand('create_futures_limit_order_smart', () => new Promise(() => undefined));
    expect(ORDER_TIMEOUT_MS).toBeGreaterThanOrEqual(30_000 + 30_000);
    const pending = track(post());
    await vi.advanceTimersByTimeAsync(ORDER_TIMEOUT_MS - 1);
    expect(pending.settled()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((pending.error() as Error).message).toBe(`Create order timeout (${ORDER_TIMEOUT_MS / 1000}s)`);
    expect(window.__recentOrderPostGuardGlobal?.size ?? 0).toBe(0);
    expect(window.__futuresAllOrders).toBeUndefined();
    expect(window.__orderPostingInProgress).toBe(false);
    expect(window.__inFlightOrderGlobal?.size).toBe(0);
  });

  it('throws without a user code, also for a caller that does not insist', async () => {
    useAppStore.setState({ loggedInUser: null });
    await expect(post()).rejects.toThrow('User code not found - API call cannot be made');
    expect(road.invoked()).toEqual([]);
  });

  const failNative = (): void => {
    road.shell.onCommand('create_futures_limit_order_smart', () => {
      throw new Error('boom');
    });
  };
  it.each([
    ['a success', {}, () => undefined],
    ['a refusal', { quantity: 1 }, () => undefined],
    ['a native failure', {}, failNative],
  ] as [string, Partial<SafePostOrderOptions>, () => void][])('clean-up after %s', async (_name, options, setup) => {
    setup();
    const seen: unknown[] = [];
    road.shell.onCommand('get_futures_position_mode', () => {
      seen.push(window.__orderPostingInProgress);
      return false;
    });
    window.__cachedPositionMode = undefined;
    await post({ source: 'confirmCreateOrder', ...options }).catch(() => undefined);
    expect(seen).toEqual([true]);
    expect(window.__orderPostingInProgress).toBe(false);
    expect(window.__lastOrderPostCompletedAt).toBe(now());
    expect(window.__inFlightOrderGlobal?.size ?? 0).toBe(0);
    expect(UserPriorityManager.getInstance().activeUserActions.size).toBe(0);
  });

  it('a split child leaves the posting flag to its caller', async () => {
    window.__orderPostingInProgress = true;
    await post({ isSplitChild: true });
    expect(window.__orderPostingInProgress).toBe(true);
    expect(window.__lastOrderPostCompletedAt).toBeUndefined();
  });
});

describe('safePostOrder in paper-trading mode', () => {
  beforeEach(() => {
    window.localStorage.setItem('paper_trading_mode', 'true');
    VirtualTradingManager.initialize();
    // Without a cached mode or a stored precision a live post would read both from the native side.
    window.__cachedPositionMode = undefined;
    useActiveAssetsStore.setState({ symbolPrecisions: {} });
  });

  it('hands manual and automatic orders to the simulator and invokes no native command at all', async () => {
    const added = vi.fn();
    window.addEventListener('orderAddedToMemory', added);
    await expect(post({ source: 'confirmCreateOrder', price: 100.123, quantity: 0.2 })).resolves.toBe(true);
    await expect(post({ symbol: 'ETH', direction: 'SATIŞ', price: 2000, quantity: 0.01 })).resolves.toBe(true);
    expect(road.shell.commands).toEqual([]);

    const orders = VirtualTradingManager.getOrders();
    expect(orders.map((o) => [o.symbol, o.side, o.price, o.quantity])).toEqual([
      ['BTCUSDT', 'BUY', '100.123', '0.2'],
      ['ETHUSDT', 'SELL', '2000', '0.01'],
    ]);
    expect(orders[0].clientOrderId).toMatch(/^qiro_man_/);
    expect(window.__futuresAllOrders).toEqual(orders);
    expect(window.__recentOrderPostGuardGlobal?.size ?? 0).toBe(0);
    expect(window.__recentOrderPostPriceGlobal?.size ?? 0).toBe(0);
    expect(window.__orderLockManager_posts?.size ?? 0).toBe(0);
    expect(added).not.toHaveBeenCalled();
    expect(logged.filter((l) => l.message.startsWith('✅ [VirtualTrading] Sanal emir oluşturuldu: BTCUSDT BUY @ 100.123'))).toHaveLength(1);
    window.removeEventListener('orderAddedToMemory', added);
  });

  it('still refuses what it would refuse live', async () => {
    window.__futuresAllOrders = [{ symbol: 'BTCUSDT', side: 'BUY', status: 'NEW', price: '90' }];
    await expect(post()).resolves.toBe(false);
    expect(VirtualTradingManager.getOrders()).toEqual([]);
    expect(road.shell.commands).toEqual([]);
  });
});

describe('normalizeOrderSymbol', () => {
  it.each([
    ['btc', 'BTCUSDT'],
    [' BTCUSDT ', 'BTCUSDT'],
    ['ethusdt', 'ETHUSDT'],
    ['USDT', 'USDT'],
  ])('%s gives %s', (symbol, normalised) => {
    expect(normalizeOrderSymbol(symbol)).toBe(normalised);
  });
});

describe('an order whose outcome is unknown', () => {
  // The exchange's open orders as the fake answers them; an order "stands" once put here.
  let book: Record<string, unknown>[];
  beforeEach(() => {
    book = [];
    road.shell.onCommand('get_futures_orders', () => book);
  });
  const stand = (args: Record<string, unknown>, orderId = 777) =>
    book.push({ orderId, symbol: args.symbol, side: 'BUY', price: String(args.price), origQty: String(args.quantity), status: 'NEW', clientOrderId: args.clientOrderId });
  const lookups = () => road.invoked().filter((c) => c === 'get_futures_orders').length;

  it('every live order, automatic ones too, carries a client order id', async () => {
    await post();
    expect(road.orderCalls()[0].clientOrderId).toMatch(/^qiro_auto_\d+_[0-9a-z]{5}$/);
  });

  it.each([
    ['Create order timeout (65s)', true],
    ['Failed to create smart limit order: Order creation failed: 502 Bad Gateway <html>', true],
    ['Failed to create smart limit order: {"code":-1007,"msg":"Timeout waiting for response from backend server. Send status unknown; execution status unknown."}', true],
    ['Failed to create smart limit order: Failed to send order request: Connection reset by peer', true],
    ['Failed to create smart limit order: Order creation failed: 400 Bad Request {"code":-2019,"msg":"Margin is insufficient."}', false],
    ['Insufficient margin', false],
  ])('%s: unknown outcome %s', (text, unknown) => {
    expect(isUnknownOutcome(new Error(text))).toBe(unknown);
  });

  it('a time-out whose order stands is found by its client order id: placed, recorded once, not sent again', async () => {
    road.shell.onCommand('create_futures_limit_order_smart', (args) => {
      stand(args);
      return new Promise(() => undefined);
    });
    const pending = track(post());
    await vi.advanceTimersByTimeAsync(ORDER_TIMEOUT_MS);
    expect(pending.value()).toBe(true);
    expect(window.__futuresAllOrders?.map((o) => o.orderId)).toEqual([777]);
    expect(window.__recentOrderPostIdGlobal?.get(KEY)).toBe('777');
    expect(road.orderCalls()).toHaveLength(1);
  });

  it('not standing yet: the post fails, and the key sends nothing until the order is found or can no longer arrive', async () => {
    let sent: Record<string, unknown> = {};
    road.shell.onCommand('create_futures_limit_order_smart', (args) => {
      sent = args;
      throw new Error('Failed to create smart limit order: Order creation failed: 503 Service Unavailable');
    });
    await expect(post({ force: true })).rejects.toThrow('503');
    expect(lookups()).toBe(1);

    // Another post of the key (here a forced one, past every other table): looked up, not there, refused.
    vi.advanceTimersByTime(10_000);
    logged = [];
    await expect(post({ force: true, price: 99 })).resolves.toBe(false);
    expect(refusal()?.message).toMatch(/^🛑 UNKNOWN-OUTCOME\(postAutoOrder\): BTCUSDT:BUY order qiro_auto_.* may still reach the exchange, nothing sent$/);
    expect(road.orderCalls()).toHaveLength(1);

    // The order arrives at the exchange: the next post finds it, takes it into the cache and sends nothing.
    stand(sent, 888);
    logged = [];
    await expect(post({ force: true, price: 99 })).resolves.toBe(false);
    expect(refusal()?.message).toMatch(/stands, not sent again$/);
    expect(window.__futuresAllOrders?.map((o) => o.orderId)).toEqual([888]);
    expect(road.orderCalls()).toHaveLength(1);

    // Resolved: the record is gone, and the side's own rules decide again (a manual order goes out).
    expect(window.localStorage.getItem('norvane_unknown_order_outcomes')).toBeNull();
    road.shell.onCommand('create_futures_limit_order_smart', (args) => ({ orderId: 5, clientOrderId: args.clientOrderId }));
    await expect(post({ source: 'confirmCreateOrder', price: 98 })).resolves.toBe(true);
    expect(road.orderCalls()).toHaveLength(2);
  });

  it('an order that never came to stand frees the key once it can no longer arrive; unreadable open orders send nothing', async () => {
    road.shell.onCommand('create_futures_limit_order_smart', () => {
      throw new Error('Create order timeout');
    });
    await expect(post({ force: true })).rejects.toThrow();
    road.shell.onCommand('get_futures_orders', () => {
      throw new Error('read failed');
    });
    vi.advanceTimersByTime(UNKNOWN_OUTCOME_HOLD_MS);
    logged = [];
    await expect(post({ force: true })).resolves.toBe(false);
    expect(refusal()?.message).toMatch(/open orders unreadable/);
    road.shell.onCommand('get_futures_orders', () => []);
    road.shell.onCommand('create_futures_limit_order_smart', (args) => ({ orderId: 5, clientOrderId: args.clientOrderId }));
    await expect(post({ force: true })).resolves.toBe(true);
    expect(road.orderCalls()).toHaveLength(2);
  });

  it.each([
    ['a retry at the same price is refused', 100.2, 1],
    ['an order at another price goes out', 95, 2],
  ])('a manual post after an order found standing: %s', async (_name, price, calls) => {
    let sent: Record<string, unknown> = {};
    road.shell.onCommand('create_futures_limit_order_smart', (args) => {
      sent = args;
      throw new Error('Failed to create smart limit order: Failed to send order request: Timeout was reached');
    });
    await expect(post({ source: 'confirmCreateOrder' })).rejects.toThrow('Timeout');
    stand(sent, 901);
    road.shell.onCommand('create_futures_limit_order_smart', (args) => ({ orderId: 902, clientOrderId: args.clientOrderId }));
    await expect(post({ source: 'confirmCreateOrder', price })).resolves.toBe(calls === 2);
    expect(road.orderCalls()).toHaveLength(calls);
    expect(window.__futuresAllOrders?.map((o) => o.orderId)).toContain(901);
  });

  it('a late answer after the page gave up puts the order into the cache and frees the key', async () => {
    let answer: (value: unknown) => void = () => undefined;
    road.shell.onCommand('create_futures_limit_order_smart', () => new Promise((resolve) => (answer = resolve)));
    const pending = track(post());
    await vi.advanceTimersByTimeAsync(ORDER_TIMEOUT_MS);
    expect(pending.error()).toBeInstanceOf(Error);
    answer({ orderId: 4242, symbol: 'BTCUSDT', side: 'BUY', price: '100', status: 'NEW' });
    await vi.advanceTimersByTimeAsync(0);
    expect(window.__futuresAllOrders?.map((o) => o.orderId)).toEqual([4242]);
    expect(window.localStorage.getItem('norvane_unknown_order_outcomes')).toBeNull();
  });

  it('a plain refusal is not looked up and leaves no record', async () => {
    road.shell.onCommand('create_futures_limit_order_smart', () => {
      throw new Error('Failed to create smart limit order: Order creation failed: 400 Bad Request {"code":-2019}');
    });
    await expect(post()).rejects.toThrow('-2019');
    expect(lookups()).toBe(0);
    expect(window.localStorage.getItem('norvane_unknown_order_outcomes')).toBeNull();
  });
});
