// The automatic refresh, the engine's system-active state. Starting it checks that the exchange
// answers, connects the market stream, warms the caches the price rules read, fills missing
// orders once, starts the background services and then runs a cycle every 30 s (45 s while the
// account stream is down). Each start takes a new generation; a cycle of an older generation ends
// its chain at its next tick, so exactly one chain runs. Stopping only clears the active state:
// the cycle keeps running in the background until a new start replaces it.
import { checkBanBeforeApiCall, guardedInvoke, shouldBypassRestCallsAsync } from '../exchange-guards';
import { roundToTick } from '../shell/exactDecimals';
import { dedupeTrades } from '../shell/tradeUtils';
import { storage } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { closeTrackedSymbols, createAutoOrder, selectedMarket } from './autoOrders';
import { backgroundServiceManager } from './backgroundService';
import { pause, systemClock, type EngineClock, type TimerHandle } from './clock';
import { readLocal, writeLocal } from './internal';
import { ORDERS_LAST_UPDATE_KEY, orderSideWord, readOpenOrders, requestOrderRead, requestOrderReload, setHealthCheckBusy } from './openOrders';
import { engineServices, engineTimers } from './services';

export const CYCLE_MS = 30_000;
export const CYCLE_WITHOUT_STREAM_MS = 45_000;
export const STARTUP_RETRY_MS = 5_000;
export const HEALTH_FAILED_MARK_MS = 5_000;
const PREWARM_TIMEOUT_MS = 30_000;
const BACKGROUND_TIMEOUT_MS = 5_000;
const TRADE_TABLE_TIMEOUT_MS = 60_000;
export const FIRST_RUN_UNREAD_TEXT = '⚠️ First run: the open orders could not be read, no order was posted';

declare global {
  interface Window {
    __autoRefreshRunning?: boolean;
    __handleRefreshTable?: () => Promise<unknown> | unknown;
    __refreshFilledStatsSnapshot?: (symbol?: string, force?: boolean) => unknown;
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function withTimeout<T>(promise: Promise<T>, ms: number, text: string, clock: EngineClock): Promise<T> {
  let timer: TimerHandle | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = clock.setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => {
    if (timer !== undefined) clock.clearTimeout(timer);
  });
}

function setPersistedFlag(on: boolean): void {
  writeLocal('isAutoRefresh', on ? 'true' : 'false');
  void storage.set(STORAGE_KEYS.AUTO_REFRESH, on, useAppStore.getState().loggedInUser?.userCode).catch((error: unknown) =>
    console.warn('isAutoRefresh could not be saved:', error),
  );
}

/** Whether the exchange answers (without a request while the account stream serves the data). */
export async function testBinanceApiHealthy(progress: (step: 1 | 2) => void = () => undefined): Promise<boolean> {
  const state = useAppStore.getState();
  if (!state.isAuthenticated || !state.binanceEnabled) return false;
  if (!checkBanBeforeApiCall()) {
    console.log('🚫 testBinanceApiHealthy atlandı - Ban aktif');
    return false;
  }
  try {
    if (await shouldBypassRestCallsAsync()) return true;
    progress(1);
    const answer = (await guardedInvoke('binance_http_health_check', {})) as Record<string, unknown> | null;
    progress(2);
    return answer?.httpOk === true;
  } catch {
    return false;
  }
}

interface FilledOrder {
  order_id?: unknown;
  orderId?: unknown;
  side?: unknown;
  price?: unknown;
  avgPrice?: unknown;
  quantity?: unknown;
  executedQty?: unknown;
  qty?: unknown;
  time?: unknown;
  tradeTime?: unknown;
  orderTradeTime?: unknown;
  [field: string]: unknown;
}

function timeOf(order: FilledOrder): number {
  const n = Number(order.time ?? order.tradeTime ?? order.orderTradeTime);
  return Number.isFinite(n) ? n : 0;
}

function weightedAverage(orders: FilledOrder[], side: 'BUY' | 'SELL'): number | null {
  let amount = 0;
  let quantity = 0;
  for (const order of orders) {
    if (String(order.side ?? '').toUpperCase() !== side) continue;
    const price = Number(order.avgPrice ?? order.price);
    const qty = Number(order.quantity ?? order.executedQty ?? order.qty);
    if (!(price > 0) || !(qty > 0)) continue;
    amount += price * qty;
    quantity += qty;
  }
  return quantity > 0 ? amount / quantity : null;
}

/**
 * Freshness of each asset from its newest fill time: the least recently filled gets 1, the most
 * recent the top value, linearly between; all equal gives the top. One decimal.
 */
export function freshnessFromFillTimes(times: Record<string, number>, top: number): Record<string, number> {
  const values = Object.values(times);
  if (values.length === 0) return {};
  const min = Math.min(...values);
  const max = Math.max(...values);
  const map: Record<string, number> = {};
  for (const [symbol, time] of Object.entries(times)) {
    const value = max === min ? top : ((time - min) / (max - min)) * (top - 1) + 1;
    map[symbol] = roundToTick(value, 0.1);
  }
  return map;
}

/** Warms the filled-orders cache, the newest fill ids and times, and the freshness map. */
export async function prewarmTradingCache(symbols: string[]): Promise<void> {
  try {
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    const marketType = state.marketType === 'spot' ? 'spot' : 'futures';
    if (!userCode || symbols.length === 0) return;
    let answer: unknown;
    try {
      answer = await guardedInvoke(
        'get_filled_orders_and_stats_bulk',
        { userCode, symbols, limit: 50, marketType },
        { weight: Math.max(10, 5 * symbols.length) },
      );
    } catch (error) {
      if (errorText(error).includes('BAN ACTIVE')) return;
      throw error;
    }
    const bySymbol = answer !== null && typeof answer === 'object' ? (answer as Record<string, { orders?: unknown }>) : {};
    let cache: Record<string, unknown>;
    try {
      cache = JSON.parse(readLocal(`tooltip_cached_data_${marketType}`) ?? readLocal('tooltip_cached_data') ?? 'null') as Record<string, unknown>;
    } catch {
      cache = {} as Record<string, unknown>;
    }
    if (cache === null || typeof cache !== 'object') cache = {};
    const groups = { ...((cache.assetGroups as Record<string, unknown[]>) ?? {}) };
    const averages = { ...((cache.avgPrices as Record<string, unknown>) ?? {}) };
    const newestIds: Record<string, unknown> = {};
    const newestTimes: Record<string, number> = {};
    for (const [symbolName, entry] of Object.entries(bySymbol)) {
      const orders = (Array.isArray(entry?.orders) ? (entry.orders as FilledOrder[]) : [])
        .filter((o) => o !== null && typeof o === 'object')
        .sort((a, b) => timeOf(b) - timeOf(a));
      const symbol = symbolName.toUpperCase().trim();
      if (orders[0]) {
        newestIds[symbol] = orders[0].order_id ?? orders[0].orderId;
        newestTimes[symbol] = timeOf(orders[0]);
      }
      const group = (dedupeTrades(orders) as FilledOrder[]).slice(0, 300);
      groups[symbol] = group;
      averages[symbol] = { buy: weightedAverage(group, 'BUY'), sell: weightedAverage(group, 'SELL') };
    }
    const next = {
      cacheVersion: 2,
      maxOrdersPerAsset: 300,
      ...cache,
      assetGroups: groups,
      avgPrices: averages,
      filledOrders: dedupeTrades(Object.values(groups).flat() as FilledOrder[]),
      updatedAt: Date.now(),
    };
    const text = JSON.stringify(next);
    writeLocal(`tooltip_cached_data_${marketType}`, text);
    writeLocal('tooltip_cached_data', text);
    window.dispatchEvent(new CustomEvent('tooltipCachedDataUpdated', { detail: { marketType, source: 'prewarm' } }));

    const merge = (key: string, values: Record<string, unknown>) => {
      let held: Record<string, unknown> = {};
      try {
        held = JSON.parse(readLocal(key) ?? '{}') as Record<string, unknown>;
      } catch {
        held = {};
      }
      writeLocal(key, JSON.stringify({ ...held, ...values }));
    };
    merge('last_filled_order_ids', newestIds);
    merge('last_filled_order_times', newestTimes);

    const topSetting = Number(await storage.get(STORAGE_KEYS.FRESHNESS_COUNTDOWN_INITIAL, userCode));
    const top = topSetting >= 1 && topSetting <= 5 ? topSetting : 5;
    const freshnessMap = freshnessFromFillTimes(newestTimes, top);
    writeLocal('tradeFreshnessMap', JSON.stringify(freshnessMap));
    window.dispatchEvent(new CustomEvent('tradeFreshnessUpdated', { detail: { freshnessMap } }));
    addDebugMessage('info', `✅ Trading cache prewarm tamamlandı (${symbols.length} asset)`);
  } catch (error) {
    addDebugMessage('warning', `⚠️ Trading cache prewarm sırasında sorun: ${errorText(error)}`);
  }
}

/** The leading run's assets: the tracked ones, those of the trade-history snapshots and those with a position. */
export function leadingRunAssets(): string[] {
  const userCode = useAppStore.getState().loggedInUser?.userCode ?? '';
  const assets = new Set(closeTrackedSymbols());
  for (const market of ['spot', 'futures']) {
    try {
      const snapshot = JSON.parse(readLocal(`tradeHistory:snapshot:${userCode}:${market}`) ?? '{}') as Record<string, unknown>;
      const rows = snapshot?.rowMetricsBySymbol;
      if (rows && typeof rows === 'object') for (const symbol of Object.keys(rows)) assets.add(symbol.toUpperCase().trim());
    } catch {
      // An unreadable snapshot adds nothing.
    }
  }
  try {
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i) ?? '';
      const match = /^(.*)_(net_position|long_qty)$/.exec(key);
      if (!match) continue;
      const symbol = match[1].trim().toUpperCase();
      if (symbol.length < 3 || symbol.length > 14) continue;
      if (Math.abs(Number(readLocal(key))) > 1e-5) assets.add(symbol);
    }
  } catch {
    // Storage unreadable: the tracked assets remain.
  }
  return [...assets].filter(Boolean);
}

export interface AutoRefreshState {
  active: boolean;
  starting: boolean;
  healthRunning: boolean;
  /** The running health check's step, 1 or 2 (0 before its first). */
  healthStep: 0 | 1 | 2;
  healthFailed: boolean;
  generation: number;
}

export class AutoRefreshController {
  active = false;
  starting = false;
  healthRunning = false;
  healthStep: 0 | 1 | 2 = 0;
  healthFailed = false;
  generation = 0;
  private inFlight = false;
  private next: TimerHandle | null = null;
  private failedMark: TimerHandle | null = null;

  constructor(private readonly clock: EngineClock = systemClock) {}

  get cycleInFlight(): boolean {
    return this.inFlight;
  }

  state(): AutoRefreshState {
    return {
      active: this.active,
      starting: this.starting,
      healthRunning: this.healthRunning,
      healthStep: this.healthStep,
      healthFailed: this.healthFailed,
      generation: this.generation,
    };
  }

  private endStart(): void {
    this.active = false;
    this.starting = false;
    window.__autoRefreshRunning = false;
    this.generation += 1;
    setPersistedFlag(false);
    window.dispatchEvent(new CustomEvent('autoRefreshChanged', { detail: { isAutoRefresh: false } }));
  }

  async start(silent = false): Promise<void> {
    if (this.starting) {
      addDebugMessage('warning', '⏭️ Auto-refresh başlatma zaten sürüyor');
      return;
    }
    if (window.__autoRefreshRunning && this.active) {
      addDebugMessage('warning', '⏭️ Auto-refresh zaten çalışıyor');
      return;
    }
    this.starting = true;
    window.__autoRefreshRunning = true;
    const generation = ++this.generation;
    this.active = true;
    writeLocal('isAutoRefresh', 'true');
    this.healthRunning = true;
    setHealthCheckBusy(true);

    this.healthStep = 0;
    const healthy = await testBinanceApiHealthy((step) => {
      this.healthStep = step;
    });
    this.healthRunning = false;
    if (!healthy) {
      addDebugMessage('error', '❌ Binance API check failed (<=8s). Please try again later.');
      window.dispatchEvent(new CustomEvent('autoRefreshToast', { detail: { message: 'Binance API not ready. Please try again.', type: 'error' } }));
      this.endStart();
      this.healthFailed = true;
      if (this.failedMark !== null) this.clock.clearTimeout(this.failedMark);
      this.failedMark = this.clock.setTimeout(() => {
        this.healthFailed = false;
        setHealthCheckBusy(false);
      }, HEALTH_FAILED_MARK_MS);
      return;
    }
    setHealthCheckBusy(false);
    addDebugMessage('info', '✅ Binance API testi başarılı');
    if (!silent && typeof window.__handleRefreshTable === 'function') {
      const refresh = window.__handleRefreshTable;
      void withTimeout(Promise.resolve().then(() => (generation === this.generation ? refresh() : undefined)), TRADE_TABLE_TIMEOUT_MS, 'trade table timeout', this.clock).catch(
        (error: unknown) => console.warn('Trade history refresh failed:', error),
      );
    }

    const store = useAppStore.getState();
    if (!store.isAuthenticated) {
      addDebugMessage('warning', '⏸️ Market data WebSocket bağlantısı engellendi - Login gerekli');
      this.endStart();
      return;
    }
    if (store.connectionStatus !== 'connected') {
      const symbols = [...new Set(['BTCUSDT', 'ETHUSDT', 'USDTTRY', ...engineServices.activeGridSymbols(), ...closeTrackedSymbols()].map((s) => s.toUpperCase()))];
      try {
        await engineServices.connectMarketStream(symbols);
      } catch (error) {
        console.warn('Market stream connect failed, the start goes on:', error);
      }
    }

    await this.leadingRun();

    try {
      await withTimeout(backgroundServiceManager.startAutoRefresh(), BACKGROUND_TIMEOUT_MS, 'background services timeout', this.clock);
    } catch (error) {
      console.warn('Background services did not start in time:', error);
      void engineTimers.startOrderUpdateTimer(true).catch((again: unknown) => console.warn('Timer 2 start failed:', again));
    }

    if (generation !== this.generation) return;
    this.active = true;
    if (!silent) useAppStore.getState().setIsAutoRefresh(true);
    void storage.set(STORAGE_KEYS.AUTO_REFRESH, true, useAppStore.getState().loggedInUser?.userCode).catch(() => undefined);
    this.starting = false;
    void this.cycle(generation);
  }

  /** The first run of a start: warms the caches, then fills the missing sides from one read of the book. */
  async leadingRun(): Promise<void> {
    try {
      const assets = leadingRunAssets();
      if (assets.length === 0) {
        addDebugMessage('warning', '⚠️ Hiç grid session veya takip edilen asset tanımlı değil - auto-refresh için asset yok');
        addDebugMessage('warning', 'ℹ️ Grid Bot Session ekleyerek veya asset takip ederek başlatabilirsiniz');
      } else {
        try {
          await withTimeout(prewarmTradingCache(assets), PREWARM_TIMEOUT_MS, 'prewarm timeout', this.clock);
        } catch (error) {
          addDebugMessage('warning', `⚠️ Trading cache prewarm: ${errorText(error)}`);
        }
        window.__refreshFilledStatsSnapshot?.(undefined, true);
      }
      if (useAppStore.getState().autoOrderEnabled) await engineTimers.buildFillBaseline(assets);
      else window.localStorage.removeItem('last_filled_order_ids');

      await useActiveAssetsStore.getState().ensureSymbolPrecisions(closeTrackedSymbols());
      // The first run posts only from a book it has read: a failed read is no empty book.
      const market = selectedMarket();
      const read = await requestOrderRead(false);
      if (!read.ok) {
        useAppStore.getState().addEvent({ type: 'warning', message: `${FIRST_RUN_UNREAD_TEXT} (${read.reason})` });
        return;
      }
      const orders = read.orders;
      let created = 0;
      const tracked = closeTrackedSymbols();
      for (const [index, symbol] of tracked.entries()) {
        if (index > 0) await pause(this.clock, 300);
        const base = symbol.replace(/USDT$/, '');
        const own = orders.filter((o) => String(o.symbol ?? '').toUpperCase().replace(/USDT$/, '') === base);
        for (const [side, word] of [
          ['BUY', 'ALIŞ'],
          ['SELL', 'SATIŞ'],
        ] as const) {
          if (own.some((o) => orderSideWord(o) === side)) continue;
          await createAutoOrder(symbol, word, false, undefined, { clock: this.clock, market });
          created += 1;
          await pause(this.clock, 500);
        }
      }
      addDebugMessage('info', created > 0 ? `✅ First run: ${created} eksik emir tamamlandı` : '✓ First run: Eksik emir bulunamadı');
    } catch (error) {
      addDebugMessage('error', `❌ Leading run hatası: ${errorText(error)}`);
    }
  }

  /** One cycle of a generation; it schedules the next one of the same generation. */
  async cycle(generation: number): Promise<void> {
    if (generation !== this.generation || this.inFlight) return;
    const state = useAppStore.getState();
    if (state.isStartupProcessActive) {
      this.schedule(generation, STARTUP_RETRY_MS);
      return;
    }
    this.inFlight = true;
    try {
      addDebugMessage('info', '🔄 30sn döngüsü başladı...');
      if (state.autoOrderEnabled && !state.isAccountWebSocketConnected) await engineTimers.detectFillsByRest();
      if (this.active) writeLocal(ORDERS_LAST_UPDATE_KEY, new Date(this.clock.now()).toISOString());
      const banUntil = useAppStore.getState().accountWebSocketBanUntil;
      if (typeof banUntil === 'number' && banUntil > this.clock.now()) {
        addDebugMessage('warning', '🚫 BAN AKTİF: API çağrıları durduruldu');
      } else {
        const streamDown = !useAppStore.getState().isAccountWebSocketConnected;
        const emptyCache = readOpenOrders().length === 0 && closeTrackedSymbols().length > 0;
        if (streamDown || emptyCache) {
          await requestOrderReload(false);
          await pause(this.clock, 500);
          // Balance, positions and the USDT/TRY price, 500 ms apart.
          await engineTimers.refreshAccountReads();
        }
        engineTimers.reduceFreshnessOverTime();
      }
    } catch (error) {
      addDebugMessage('error', `❌ Error in auto-refresh: ${errorText(error)}`);
    } finally {
      this.inFlight = false;
      this.schedule(generation, useAppStore.getState().isAccountWebSocketConnected ? CYCLE_MS : CYCLE_WITHOUT_STREAM_MS);
    }
  }

  private schedule(generation: number, ms: number): void {
    if (generation !== this.generation) return;
    if (this.next !== null) this.clock.clearTimeout(this.next);
    this.next = this.clock.setTimeout(() => {
      this.next = null;
      void this.cycle(generation);
    }, ms);
  }

  stop(): void {
    window.__autoRefreshRunning = false;
    this.starting = false;
    this.active = false;
    setPersistedFlag(false);
    addDebugMessage('info', '🛑 Auto-refresh duraklatıldı (SADECE fiyat güncellemeleri durdu)');
  }

  /** Ends the chain (the panel unmounts or the session ends). */
  dispose(): void {
    this.generation += 1;
    if (this.next !== null) this.clock.clearTimeout(this.next);
    this.next = null;
    window.__autoRefreshRunning = false;
    this.active = false;
    this.starting = false;
  }

  async toggle(): Promise<void> {
    // A second press while the start runs is not a stop: start() reports that it is under way.
    if (this.starting) return this.start();
    if (this.active) {
      this.stop();
      useAppStore.getState().setIsAutoRefresh(false);
      return;
    }
    useAppStore.getState().setIsAutoRefresh(true);
    await this.start();
    await requestOrderReload(false);
  }
}

export const autoRefresh = new AutoRefreshController();

export function startAutoRefresh(silent = false): Promise<void> {
  return autoRefresh.start(silent);
}

export function stopAutoRefresh(): void {
  autoRefresh.stop();
}

/**
 * The aging-order price check switch drives Timer 2: turned on while the user is logged in with
 * the exchange it starts Timer 2 at once (a forced start runs a cycle now); turned off it stops
 * it. Only a change of the flag acts. Returns the function that stops following the switch.
 */
export function followAgingCheckSwitch(): () => void {
  let enabled = useAppStore.getState().isAgingOrderPriceCheckEnabled === true;
  return useAppStore.subscribe((state) => {
    const next = state.isAgingOrderPriceCheckEnabled === true;
    if (next === enabled) return;
    enabled = next;
    if (!next) {
      engineTimers.stopOrderUpdateTimer();
    } else if (state.isAuthenticated && state.binanceEnabled) {
      void engineTimers.startOrderUpdateTimer(true).catch((error: unknown) => console.warn('Timer 2 start failed:', error));
    }
  });
}
