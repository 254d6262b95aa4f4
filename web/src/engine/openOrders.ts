// The web part's picture of the account's open orders: the open-order cache
// (`window.__futuresAllOrders`, mirrored in "futures_orders_data"), its loading from the exchange,
// one coalescer for the engine's many reload requests, the listeners that keep the cache in step
// with the order services, and the short display list of the orders table.
import { checkBanBeforeApiCall, executeWithRetry, guardedInvoke, isNotSent } from '../exchange-guards';
import { manualOrdersManager, VirtualTradingManager, type OrderRecord } from '../order-entry';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock, type EngineClock, type TimerHandle } from './clock';
import { baseAsset, readLocal } from './internal';

export const ORDERS_KEY = 'futures_orders_data';
export const ORDERS_TIMESTAMP_KEY = 'futures_orders_timestamp';
export const ORDERS_LAST_UPDATE_KEY = 'futures_orders_last_update';
export const RELOAD_DELAY_MS = 500;
export const RELOAD_MAX_WAIT_MS = 1_500;
export const CACHE_TRUST_MS = 5 * 60_000;
const EMIT_DEDUPE_MS = 100;
const DONE_STATUSES = new Set(['CANCELED', 'CANCELLED', 'FILLED', 'EXPIRED', 'REJECTED', 'EXPIRED_IN_MATCH']);

/** Keys of the cycles' time stamps, removed with the cache when the login or the exchange goes away. */
export const SESSION_STAMP_KEYS = [
  ORDERS_KEY,
  ORDERS_TIMESTAMP_KEY,
  ORDERS_LAST_UPDATE_KEY,
  'missing_order_last_updated',
  'filled_stats_last_updated',
  'timer1_last_cycle_completed',
  'freshness_last_updated',
  'timer2_last_cycle_completed',
  'startup_step4_sync_completed',
];

declare global {
  interface Window {
    __futuresDisplayOrders?: OrderRecord[];
    __initialOpenOrdersLoaded?: boolean;
  }
}

export function orderStatus(order: OrderRecord): string {
  return String(order.status ?? order.orderStatus ?? order.order_status ?? '').toUpperCase().trim();
}

export function isWorking(order: OrderRecord): boolean {
  const status = orderStatus(order);
  return status === 'NEW' || status === 'PARTIALLY_FILLED';
}

/** "BUY" or "SELL" of a record ("ALIŞ"/"SATIŞ" too); "" for anything else. */
export function orderSideWord(order: OrderRecord): 'BUY' | 'SELL' | '' {
  const side = String(order.side ?? order.order_side ?? '').toUpperCase().trim();
  if (side === 'BUY' || side === 'ALIŞ') return 'BUY';
  if (side === 'SELL' || side === 'SATIŞ') return 'SELL';
  return '';
}

/** A price text may carry thousands commas ("1,234.5"). */
export function orderPrice(order: OrderRecord): number {
  const n = Number(String(order.price ?? '').replace(/,/g, ''));
  return Number.isFinite(n) ? n : 0;
}

function orderIdText(order: OrderRecord): string {
  return String(order.orderId ?? order.order_id ?? order.id ?? '');
}

function isRecordList(value: unknown): value is OrderRecord[] {
  return Array.isArray(value) && value.every((e) => e !== null && typeof e === 'object' && !Array.isArray(e));
}

/** The cache: the window's list, else the stored mirror, else empty. */
export function readOpenOrders(): OrderRecord[] {
  if (isRecordList(window.__futuresAllOrders)) return window.__futuresAllOrders;
  try {
    const parsed: unknown = JSON.parse(readLocal(ORDERS_KEY) ?? '[]');
    return isRecordList(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function dispatch(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

let lastEmitKey = '';
let lastEmitAt = -Infinity;

/** "futuresOrdersUpdated", dropping a repeat of the same content within 100 ms. */
export function emitFuturesOrdersUpdated(
  detail: { symbol?: string; orders?: OrderRecord[]; direction?: string; price?: number; quantity?: number },
  clock: EngineClock = systemClock,
): void {
  const key = JSON.stringify({
    symbol: detail.symbol,
    ordersCount: detail.orders?.length ?? 0,
    direction: detail.direction,
    price: detail.price,
    quantity: detail.quantity,
  });
  const now = clock.now();
  if (key === lastEmitKey && now - lastEmitAt < EMIT_DEDUPE_MS) {
    console.log('[FuturesOrdersTable] ⏭️ Skipped duplicate futuresOrdersUpdated event:', key);
    return;
  }
  lastEmitKey = key;
  lastEmitAt = now;
  dispatch('futuresOrdersUpdated', detail);
}

/** Up to 6 close-tracked symbols with orders, each with its highest buy and lowest sell. */
export function selectDisplayOrders(orders: readonly OrderRecord[]): OrderRecord[] {
  const assets = useActiveAssetsStore.getState();
  const market = useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
  const kept = orders.filter((order) => {
    const symbol = String(order.symbol ?? '').toUpperCase();
    const orderMarket = String(order.market ?? 'futures');
    const marketMatches = market === 'spot' ? orderMarket === 'spot' : orderMarket !== 'spot';
    return assets.isChecked(symbol, market) && marketMatches && !DONE_STATUSES.has(orderStatus(order));
  });
  const tracked = assets.getCheckedSymbols(market).sort();
  const shown: OrderRecord[] = [];
  let symbols = 0;
  for (const symbol of tracked) {
    if (symbols >= 6) break;
    const own = kept.filter((o) => baseAsset(String(o.symbol ?? '')) === baseAsset(symbol));
    if (own.length === 0) continue;
    symbols += 1;
    const buys = own.filter((o) => orderSideWord(o) === 'BUY').sort((a, b) => orderPrice(b) - orderPrice(a));
    const sells = own.filter((o) => orderSideWord(o) === 'SELL').sort((a, b) => orderPrice(a) - orderPrice(b));
    if (buys[0]) shown.push(buys[0]);
    if (sells[0]) shown.push(sells[0]);
  }
  return sortOrders(shown);
}

function sortOrders(list: OrderRecord[]): OrderRecord[] {
  return [...list].sort((a, b) => {
    const bySymbol = String(a.symbol ?? '').localeCompare(String(b.symbol ?? ''));
    return bySymbol !== 0 ? bySymbol : orderPrice(b) - orderPrice(a);
  });
}

/** Replaces the cache and the display list; `stamp` records a successful load. */
export function setOpenOrders(list: OrderRecord[], stamp = false, clock: EngineClock = systemClock): void {
  window.__futuresAllOrders = list;
  window.__futuresDisplayOrders = selectDisplayOrders(list);
  try {
    window.localStorage.setItem(ORDERS_KEY, JSON.stringify(list));
    if (stamp) window.localStorage.setItem(ORDERS_TIMESTAMP_KEY, String(clock.now()));
  } catch (error) {
    console.warn('[FuturesOrdersTable] Order cache could not be stored:', error);
  }
  dispatch('futuresDisplayOrdersUpdated', { orders: window.__futuresDisplayOrders });
}

/** Empties the cache and removes the cycles' stamps (login or exchange lost). */
export function clearOpenOrders(): void {
  window.__futuresAllOrders = [];
  window.__futuresDisplayOrders = [];
  window.__initialOpenOrdersLoaded = false;
  for (const key of SESSION_STAMP_KEYS) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      // Storage refused: the keys are gone or unreachable either way.
    }
  }
  dispatch('futuresDisplayOrdersUpdated', { orders: [] });
  console.log('🧹 Orders table cleared due to auth change');
}

/**
 * The read's list with the orders that came into the cache while it ran (a post confirmed here)
 * and that the answer, sent before, cannot show yet. One that left the cache meanwhile may come
 * back from such an answer: the next read drops it, and an order thought standing is never posted
 * twice. Orders marked for the other market stay out.
 */
export function withOrdersPostedDuringRead(
  read: OrderRecord[],
  before: ReadonlySet<string>,
  now: readonly OrderRecord[],
  market: 'futures' | 'spot',
): OrderRecord[] {
  const readIds = new Set(read.map(orderIdText));
  const added = now.filter((order) => {
    const id = orderIdText(order);
    const own = order.market === undefined || order.market === null || String(order.market) === market;
    return own && id !== '' && !before.has(id) && !readIds.has(id);
  });
  return added.length === 0 ? read : [...read, ...added.map((order) => ({ ...order, market }))];
}

// The exchange health check of the automatic refresh: loads wait while it runs or just failed.
let healthBusy = false;

export function setHealthCheckBusy(busy: boolean): void {
  healthBusy = busy;
}

export function isPaperMode(): boolean {
  return readLocal('paper_trading_mode') === 'true' || VirtualTradingManager.isPaperTradingMode();
}

function selectedMarketNow(): 'futures' | 'spot' {
  return useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
}

/** One read of the open orders: the list read, or why there is none. */
export type OrderRead = { ok: true; orders: OrderRecord[] } | { ok: false; orders: OrderRecord[]; reason: string };

function unread(reason: string, orders: OrderRecord[] = readOpenOrders()): OrderRead {
  return { ok: false, orders, reason };
}

/**
 * Reads every open order of the account on the selected market. `ok` only when the exchange (or
 * the simulator) answered a list; otherwise `orders` is the cache as it stands and `reason` says
 * why nothing was read. Whoever decides on orders looks at `ok`: a cache is no read.
 */
export async function readOrdersFromExchange(force = false, clock: EngineClock = systemClock): Promise<OrderRead> {
  const state = useAppStore.getState();
  if (!state.binanceEnabled) {
    window.__futuresAllOrders = [];
    window.__futuresDisplayOrders = [];
    return unread('exchange not enabled', []);
  }
  if (!checkBanBeforeApiCall()) {
    console.log('⏭️ loadOrders atlandı - Ban aktif');
    return unread('ban active');
  }
  if (!force && healthBusy) {
    addDebugMessage('warning', '⏸️ API sağlık testi sürecinde/başarısız - loadOrders atlandı');
    return unread('health check running');
  }
  if (!state.isAuthenticated && !isPaperMode()) {
    clearOpenOrders();
    return unread('not logged in', []);
  }
  const market = state.marketType === 'spot' ? 'spot' : 'futures';
  if (useActiveAssetsStore.getState().getCheckedSymbols(market).length === 0) {
    addDebugMessage('warning', '⚠️ Hiç grid session tanımlı değil - emir listesi boş');
    setOpenOrders([]);
    return unread('no tracked asset', []);
  }
  const userCode = state.loggedInUser?.userCode ?? (isPaperMode() ? 'PAPER_USER' : undefined);
  if (!userCode) {
    addDebugMessage('error', '❌ Kullanıcı kodu bulunamadı - API çağrısı yapılamıyor');
    return unread('no user code', []);
  }
  // What the cache held when the read went out: an order posted here while the read ran is news
  // the answer cannot have.
  const before = new Set(readOpenOrders().map(orderIdText));
  try {
    let list: OrderRecord[];
    if (VirtualTradingManager.isPaperTradingMode()) {
      list = VirtualTradingManager.getInstance().getOpenOrders() as unknown as OrderRecord[];
    } else {
      const answer = await executeWithRetry(
        () => guardedInvoke('get_futures_orders', { userCode, marketType: market }, { stillWanted: () => selectedMarketNow() === market }),
        'get_futures_orders',
        { maxRetries: 2, baseDelay: 1000, maxDelay: 10000 },
      );
      if (!Array.isArray(answer)) throw new Error('the open-order answer is not a list');
      list = (answer as OrderRecord[]).map((order) => ({ ...order, market }));
      try {
        manualOrdersManager.syncWithOpenOrders(list);
      } catch (error) {
        console.warn('[FuturesOrdersTable] Manual order sync failed:', error);
      }
    }
    if (!useAppStore.getState().binanceEnabled) {
      clearOpenOrders();
      return unread('exchange not enabled', []);
    }
    // The market may have been switched while the read ran: that list belongs to the old one.
    if ((useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures') !== market) return unread('market switched');
    const sorted = sortOrders(withOrdersPostedDuringRead(list, before, readOpenOrders(), market));
    setOpenOrders(sorted, true, clock);
    window.__initialOpenOrdersLoaded = true;
    emitFuturesOrdersUpdated({ orders: sorted }, clock);
    addDebugMessage('success', `✅ loadOrders tamamlandı: ${sorted.length} emir döndürülüyor`);
    return { ok: true, orders: sorted };
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (text.includes('BAN ACTIVE')) return unread(text);
    // Switched away while the read waited at the limiter: it was not sent.
    if (isNotSent(error)) return unread('market switched');
    addDebugMessage('error', `❌ loadOrders hatası: ${text}`);
    console.warn('⚠️ loadOrders hatası - mevcut state korunuyor');
    return unread(text);
  }
}

/** Loads every open order of the account; answers the current list when it cannot. */
export async function loadOrders(force = false, clock: EngineClock = systemClock): Promise<OrderRecord[]> {
  return (await readOrdersFromExchange(force, clock)).orders;
}

/**
 * One exchange read for a burst of reload requests: 500 ms after the last request, and never
 * more than about 1.5 s after the first; a request made while a load runs waits for the next.
 */
export class OrderReloadCoalescer {
  private timer: TimerHandle | null = null;
  private firstTs: number | null = null;
  private latestForce = false;
  private running = false;
  private resolvers: ((read: OrderRead) => void)[] = [];

  constructor(
    private readonly load: (force: boolean) => Promise<OrderRecord[] | OrderRead>,
    private readonly clock: EngineClock = systemClock,
  ) {}

  request(force = false): Promise<OrderRecord[]> {
    return this.read(force).then((read) => read.orders);
  }

  /** The same coalesced load, answering whether it read the exchange. */
  read(force = false): Promise<OrderRead> {
    this.latestForce = this.latestForce || force;
    if (this.firstTs === null) this.firstTs = this.clock.now();
    const answer = new Promise<OrderRead>((resolve) => this.resolvers.push(resolve));
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    if (!this.running && this.clock.now() - this.firstTs >= RELOAD_MAX_WAIT_MS) void this.run();
    else this.timer = this.clock.setTimeout(() => void this.run(), RELOAD_DELAY_MS);
    return answer;
  }

  private async run(): Promise<void> {
    this.timer = null;
    const force = this.latestForce;
    const waiting = this.resolvers;
    this.latestForce = false;
    this.firstTs = null;
    this.resolvers = [];
    this.running = true;
    let read: OrderRead;
    try {
      const result = await this.load(force);
      if (Array.isArray(result)) read = { ok: true, orders: result };
      else if (result !== null && typeof result === 'object' && Array.isArray(result.orders)) read = result;
      else read = { ok: false, orders: [], reason: 'no answer' };
    } catch (error) {
      read = { ok: false, orders: [], reason: error instanceof Error ? error.message : String(error) };
    } finally {
      this.running = false;
    }
    for (const resolve of waiting) resolve(read);
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}

let sharedCoalescer: OrderReloadCoalescer | null = null;

function coalescer(): OrderReloadCoalescer {
  sharedCoalescer ??= new OrderReloadCoalescer((f) => readOrdersFromExchange(f));
  return sharedCoalescer;
}

/** The coalescing loader every reload of the engine goes through. */
export function requestOrderReload(force = false): Promise<OrderRecord[]> {
  return coalescer().request(force);
}

/** The same coalesced reload for a decision on orders: `ok` false when the exchange was not read. */
export function requestOrderRead(force = false): Promise<OrderRead> {
  return coalescer().read(force);
}

/**
 * Keeps the cache in step with the order services' window events and reloads on request.
 * Returns the function that removes the listeners.
 */
export function installOpenOrderCache(): () => void {
  const listeners: [string, (e: Event) => void][] = [
    ['refreshFuturesOrders', () => void requestOrderReload(false)],
    [
      'futuresOrdersUpdated',
      (e) => {
        const orders = (e as CustomEvent<{ orders?: unknown }>).detail?.orders;
        if (isRecordList(orders) && orders !== window.__futuresAllOrders) setOpenOrders(orders);
      },
    ],
    [
      'orderPurgedFromMemory',
      (e) => {
        const detail = (e as CustomEvent<{ orderId?: unknown; symbol?: unknown }>).detail;
        if (!detail || detail.orderId === undefined || detail.orderId === null || !detail.symbol) return;
        const id = String(detail.orderId);
        setOpenOrders(readOpenOrders().filter((order) => orderIdText(order) !== id));
      },
    ],
    [
      'orderAddedToMemory',
      (e) => {
        const detail = (e as CustomEvent<{ syntheticOrder?: OrderRecord; isReplacement?: boolean; updatedAll?: unknown }>).detail;
        if (!detail) return;
        if (isRecordList(detail.updatedAll)) {
          setOpenOrders(detail.updatedAll);
          return;
        }
        const added = detail.syntheticOrder;
        if (!added) return;
        let list = readOpenOrders();
        if (detail.isReplacement) {
          const symbol = String(added.symbol ?? '').toUpperCase();
          const side = orderSideWord(added) || 'SELL';
          list = list.filter((o) => !(String(o.symbol ?? '').toUpperCase() === symbol && (orderSideWord(o) || 'SELL') === side));
        }
        setOpenOrders([added, ...list]);
      },
    ],
    [
      'account-ws-connected-load-orders',
      () => {
        void requestOrderReload(true).then(() => addDebugMessage('success', '✅ Bekleyen emirler, balance ve pozisyonlar yüklendi'));
      },
    ],
  ];
  for (const [name, fn] of listeners) window.addEventListener(name, fn);
  // A recent enough cache is shown at once; an older one waits for the first load.
  const stamp = Number(readLocal(ORDERS_TIMESTAMP_KEY));
  const state = useAppStore.getState();
  if (state.isAuthenticated && state.binanceEnabled && Number.isFinite(stamp) && Date.now() - stamp < CACHE_TRUST_MS) {
    setOpenOrders(readOpenOrders());
  }
  return () => {
    for (const [name, fn] of listeners) window.removeEventListener(name, fn);
    sharedCoalescer?.cancel();
  };
}
