// The automatic order engine: for every close-tracked asset one working buy and one working sell
// limit order on the market the trader selected (futures or spot): a cycle reads, decides and
// posts on that one market, and a cycle that finds the market switched under it posts nothing.
// Futures orders wait for the account's hedge mode (positionModeGate.ts). An order is never
// larger than the per-order volume limit Settings shows; a limit that cannot be read, or one
// below one step of the symbol, places nothing and is reported (skippedSides.ts).
// A 30-second countdown triggers the missing-order guard,
// which confirms each gap at the exchange before `createAutoOrder` prices the order with the
// unified price and hands it to `safePostOrder`, the only road an order takes. A fallback timer
// runs the guard when no check completed for 35 s.
//
// Fills, counter orders and the refill of a filled side call `createAutoOrder` and `postAutoOrder`
// with their own flags; they are not here.
import { ApiTrafficCoordinator, checkBanBeforeApiCall, guardedInvoke, shouldBypassRestCallsAsync, UserPriorityManager } from '../exchange-guards';
import { OrderLockManager, safePostOrder, VirtualTradingManager, type OrderRecord } from '../order-entry';
import { floorToStep, stepOfDecimals } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { pause, systemClock, type EngineClock, type TimerHandle } from './clock';
import { baseAsset, readLocal, writeLocal } from './internal';
import { emitFuturesOrdersUpdated, isPaperMode, isWorking, orderSideWord, readOpenOrders, requestOrderReload, setOpenOrders } from './openOrders';
import { positionReader } from './positions';
import { rsiUpdateTimer } from './rsiTimer';
import { engineServices } from './services';
import { getLastRealizedTradePrice } from './strictPriceRule';
import { futuresTickerPrice } from './tickerPrice';
import { calculateUnifiedOrderPrice } from './unifiedPrice';
import { positionModeAllowsEngineOrder } from './positionModeGate';
import { clearSkippedSide, MIN_ORDER_VALUE_USDT, reportSkippedSide } from './skippedSides';

export const COUNTDOWN_SECONDS = 30;
export const SAFETY_TIMEOUT_MS = 8_000;
export const TRIGGER_DELAY_MS = 500;
export const RESTART_DELAY_MS = 300;
export const FALLBACK_TICK_MS = 10_000;
export const FALLBACK_SILENCE_MS = 35_000;
export const SYMBOL_GAP_MS = 300;
export const TICKER_FALLBACK_TIMEOUT_MS = 3_000;
export const MISSING_ORDER_STAMP_KEY = 'missing_order_last_updated';
export const TRIGGER_EVENT = 'triggerMissingOrderCheck';
export const COMPLETED_EVENT = 'missingOrderCheckCompleted';

export type EngineSide = 'ALIŞ' | 'SATIŞ';

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function dispatch(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** The order symbol: base + "USDT", or the trimmed upper-cased input when the base is empty. */
export function orderSymbol(symbol: string): string {
  const base = baseAsset(symbol);
  return base ? `${base}USDT` : String(symbol).toUpperCase().trim();
}

/** The market the trader selected: every read, decision and post of a cycle is on it. */
export function selectedMarket(): 'futures' | 'spot' {
  return useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
}

/** The close-tracked symbols of the current market type, sorted. */
export function closeTrackedSymbols(): string[] {
  const market = selectedMarket();
  return useActiveAssetsStore
    .getState()
    .getCheckedSymbols(market)
    .map((s) => s.toUpperCase().trim())
    .filter(Boolean)
    .sort((a, b) => a.localeCompare(b));
}

function isTracked(symbol: string): boolean {
  return useActiveAssetsStore.getState().isChecked(symbol, selectedMarket());
}

function counterMechanismOn(): boolean {
  return useAppStore.getState().autoOrderEnabled === true;
}

function stampCheck(clock: EngineClock): void {
  writeLocal(MISSING_ORDER_STAMP_KEY, String(clock.now()));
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

export const BUY_LIMIT_KEY = 'upperVolumeLimitPerBuyOrder';
export const SELL_LIMIT_KEY = 'upperVolumeLimitPerOrder';
const LIMIT_RANGE = [10, 1_000] as const;

/**
 * The side's per-order volume limit in USDT as Settings holds it (a whole number from 10 to
 * 1,000), or null when browser storage holds none or something else: no default stands in.
 */
export function readVolumeLimit(side: EngineSide): number | null {
  const stored = readLocal(side === 'ALIŞ' ? BUY_LIMIT_KEY : SELL_LIMIT_KEY);
  if (stored === null || !/^\s*\d+\s*$/.test(stored)) return null;
  const limit = Number.parseInt(stored, 10);
  return limit >= LIMIT_RANGE[0] && limit <= LIMIT_RANGE[1] ? limit : null;
}

/**
 * The order quantity from the side's per-order USDT limit: floored onto the symbol's step on the
 * exact-decimal road, so the order is worth at most the limit. 0 when no quantity can be had (no
 * readable limit, or a limit below one step at the price): the caller then places no order, and
 * the side is reported with the limit and the exchange's minimum.
 */
export function calculateVolumeBasedQuantity(symbol: string, side: EngineSide, price: number): number {
  try {
    if (!(price > 0)) return 0;
    const upper = String(symbol).toUpperCase().trim();
    const word = side === 'ALIŞ' ? 'BUY' : 'SELL';
    const precision = useActiveAssetsStore.getState().getSymbolPrecision(upper);
    const step = precision && precision.stepSize > 0 ? precision.stepSize : stepOfDecimals(precision?.stepDecimals ?? 3);
    const minimum = Math.max(step * price, MIN_ORDER_VALUE_USDT);
    const limit = readVolumeLimit(side);
    if (limit === null) {
      reportSkippedSide({ symbol: upper, side: word, limit: null, minimumUsdt: minimum, market: selectedMarket() });
      return 0;
    }
    const quantity = floorToStep(limit / price, step);
    addDebugMessage('info', `📊 Quantity Validated (${symbol}): ${limit} USDT / ${price} = ${quantity} (${side})`);
    if (!(Number.isFinite(quantity) && quantity > 0) || quantity * price < MIN_ORDER_VALUE_USDT) {
      reportSkippedSide({ symbol: upper, side: word, limit, minimumUsdt: minimum, market: selectedMarket() });
      return 0;
    }
    return quantity;
  } catch (error) {
    addDebugMessage('error', `❌ Quantity calculation error (${symbol}): ${errorText(error)}`);
    return 0;
  }
}

async function tickerFallbackPrice(symbol: string, clock: EngineClock): Promise<number> {
  try {
    const answer = await withTimeout(
      guardedInvoke('get_futures_ticker', { symbol }),
      TICKER_FALLBACK_TIMEOUT_MS,
      'Ticker timeout',
      clock,
    );
    const record = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
    const price = Number(record.price ?? record.lastPrice);
    return Number.isFinite(price) && price > 0 ? price : 0;
  } catch (error) {
    console.warn(`⚠️ ${symbol} ticker fallback failed:`, error);
    return 0;
  }
}

export interface AutoOrderContext {
  clock: EngineClock;
  /** The market the calling cycle read and decided on; its post goes there or nowhere. */
  market?: 'futures' | 'spot';
}

const defaultContext: AutoOrderContext = { clock: systemClock };

/** Hands one automatic order to the order road; the road logs its own refusals. */
export async function postAutoOrder(
  symbol: string,
  side: EngineSide,
  quantity: number,
  price: number,
  isCounter = false,
  isBackup = false,
  priority = false,
  bypassCheckedAsset = false,
  context: AutoOrderContext = defaultContext,
  counterChunkOf?: string,
): Promise<boolean> {
  const source = isBackup ? 'backupMissingOrder' : isCounter ? 'counterOrder' : 'postAutoOrder';
  const market = context.market ?? selectedMarket();
  if (market !== selectedMarket()) {
    console.warn(`⛔ ${symbol} ${side}: the market was switched to ${selectedMarket()} during the ${market} cycle, no order`);
    return false;
  }
  const positionSide = market === 'futures' ? (side === 'ALIŞ' || String(side) === 'BUY' ? 'LONG' : 'SHORT') : undefined;
  try {
    if (!(await positionModeAllowsEngineOrder(market, context.clock))) return false;
    const posted = await safePostOrder({
      symbol,
      direction: side,
      quantity,
      price,
      positionSide,
      marketType: market,
      source,
      priority,
      force: isCounter || isBackup,
      skipQuantityRecalc: isCounter,
      bypassCheckedAsset: bypassCheckedAsset || isCounter || isBackup,
      ...(counterChunkOf ? { counterChunkOf } : {}),
    });
    if (!posted) return false;
    clearSkippedSide(symbol, side === 'ALIŞ' || String(side) === 'BUY' ? 'BUY' : 'SELL');
    addDebugMessage('success', `✅ Auto order posted: ${symbol} ${side} @ ${price}`);
    const streamUp = useAppStore.getState().isAccountWebSocketConnected;
    context.clock.setTimeout(
      () => {
        void requestOrderReload(false).then(() =>
          streamUp ? addDebugMessage('info', '✅ Order list updated (fallback)') : addDebugMessage('success', '✅ Order list updated'),
        );
      },
      streamUp ? 2_000 : 1_000,
    );
    emitFuturesOrdersUpdated({ symbol, direction: side, price, quantity }, context.clock);
    addDebugMessage('info', `📊 Chart update event sent: ${symbol}`);
    return true;
  } catch (error) {
    addDebugMessage('error', `❌ Auto order post error: ${errorText(error)}`);
    dispatch('autoOrderToast', { message: `Auto order error: ${errorText(error)}`, durationMs: 5_000 });
    return false;
  }
}

/**
 * Prices and posts one automatic order for a close-tracked symbol. `referencePrice` is a fill
 * price (counter orders and refills): a sell then starts from the higher, a buy from the lower
 * of it and the live price.
 */
export async function createAutoOrder(
  symbolArg: string,
  side: EngineSide,
  isBackup = false,
  referencePrice?: number,
  context: AutoOrderContext = defaultContext,
): Promise<void> {
  const symbol = orderSymbol(symbolArg);
  try {
    if (context.market !== undefined && context.market !== selectedMarket()) {
      console.warn(`⛔ ${symbol} ${side}: the market was switched during the ${context.market} cycle, no order`);
      return;
    }
    if (!isTracked(symbol)) {
      console.warn(`⛔ [AutoOrder Hard Block] ${symbol} Yakın Takip Listesinde değil. Otomatik emir iptal edildi.`);
      return;
    }
    const wanted = side === 'ALIŞ' ? 'BUY' : 'SELL';
    if (!counterMechanismOn() && !isBackup) {
      const base = baseAsset(symbol);
      const working = readOpenOrders().filter(
        (o) => baseAsset(String(o.symbol ?? '')) === base && orderSideWord(o) === wanted && isWorking(o),
      ).length;
      if (working > 0) {
        console.log(`🛡️ [Counter-Off Cap Guard] ${symbol} ${side}: ${working} working order(s) already, no further order`);
        return;
      }
    }

    const live = futuresTickerPrice(symbol) ?? 0;
    let basePrice = live;
    const reference = Number(referencePrice);
    if (Number.isFinite(reference) && reference > 0) {
      basePrice = side === 'SATIŞ' ? Math.max(live, reference) : live > 0 ? Math.min(live, reference) : reference;
    }
    if (!(basePrice > 0)) basePrice = getLastRealizedTradePrice(symbol) ?? 0;
    if (!(basePrice > 0)) {
      const base = baseAsset(symbol);
      const cached = readOpenOrders().find((o) => baseAsset(String(o.symbol ?? '')) === base);
      const price = Number(String(cached?.price ?? '').replace(/,/g, ''));
      basePrice = Number.isFinite(price) && price > 0 ? price : 0;
    }
    if (!(basePrice > 0)) basePrice = await tickerFallbackPrice(symbol, context.clock);
    if (!(basePrice > 0)) {
      addDebugMessage('warning', `⚠️ ${symbol} için canlı fiyat alınamadı`);
      return;
    }

    // The price rules weigh the futures position: read it first, unless the account stream
    // serves it (its position updates keep the stored position current, and a read per order
    // would only add weight); without it the price is computed anyway. Spot holds no positions.
    if (selectedMarket() === 'futures' && !(await shouldBypassRestCallsAsync())) {
      try {
        await positionReader.updatePositionForAsset(symbol);
      } catch (error) {
        addDebugMessage('warning', `⚠️ ${symbol} pozisyon güncelleme hatası (fiyat hesaplama devam ediyor): ${error instanceof Error ? error.message : String(error)}`);
      }
    }
    const price = (await calculateUnifiedOrderPrice(symbol, side, basePrice, 'current')) ?? 0;
    if (!(price > 0)) {
      console.warn(`⚠️ ${symbol} ${side}: no price computed, no order`);
      return;
    }
    const quantity = calculateVolumeBasedQuantity(symbol, side, price);
    if (!(quantity > 0)) {
      const limitKey = side === 'ALIŞ' ? BUY_LIMIT_KEY : SELL_LIMIT_KEY;
      addDebugMessage(
        'warning',
        `⚠️ ${symbol} ${side}: miktar hesaplanamadı (limit ${limitKey}=${readLocal(limitKey) ?? 'varsayılan'}), emir gönderilmedi`,
      );
      return;
    }
    await postAutoOrder(symbol, side, quantity, price, false, isBackup, false, false, context);
    addDebugMessage('info', "✅ Emir post edildi - WebSocket NEW event'i bekleniyor");
  } catch (error) {
    addDebugMessage('error', `❌ Otomatik emir oluşturma hatası: ${errorText(error)}`);
    throw error;
  }
}

function sidesMissing(orders: readonly OrderRecord[], base: string): EngineSide[] {
  const own = orders.filter((o) => baseAsset(String(o.symbol ?? '')) === base && isWorking(o));
  const missing: EngineSide[] = [];
  if (!own.some((o) => orderSideWord(o) === 'BUY')) missing.push('ALIŞ');
  if (!own.some((o) => orderSideWord(o) === 'SELL')) missing.push('SATIŞ');
  return missing;
}

/**
 * Finds the close-tracked sides without a working order in the cache, confirms each symbol at
 * the exchange and creates what is really missing. True when at least one creation ran through.
 */
export async function checkAndCreateSingleMissingOrder(context: AutoOrderContext = defaultContext): Promise<boolean> {
  const { clock } = context;
  // One market for the whole check: the one selected when it began.
  const market = selectedMarket();
  const cycle: AutoOrderContext = { ...context, market };
  const finish = (result: boolean): boolean => {
    stampCheck(clock);
    dispatch(COMPLETED_EVENT);
    return result;
  };
  try {
    const state = useAppStore.getState();
    if (!state.binanceEnabled) return finish(false);
    const paper = isPaperMode();
    const userCode = state.loggedInUser?.userCode ?? (paper ? 'PAPER_USER' : undefined);
    if (!userCode) return finish(false);
    const symbols = closeTrackedSymbols();
    if (symbols.length === 0) {
      console.log('⏸️ 30sn Döngüsü: Yakın takipte aktif asset bulunamadı, eksik emir kontrolü tamamlandı.');
      return finish(false);
    }
    if (!paper && !checkBanBeforeApiCall()) {
      console.warn('🚫 30sn Döngüsü: Ban aktif, eksik emir kontrolü atlanıyor');
      return finish(false);
    }

    const source: OrderRecord[] = paper
      ? (VirtualTradingManager.getInstance().getOpenOrders() as unknown as OrderRecord[])
      : readOpenOrders();
    // One pass over the cache: the working orders of the tracked assets, by base asset.
    const trackedBases = new Set(symbols.map(baseAsset));
    const keptByBase = new Map<string, OrderRecord[]>();
    for (const o of source) {
      if (typeof o.symbol !== 'string' || !isWorking(o)) continue;
      const base = baseAsset(o.symbol);
      if (!trackedBases.has(base)) continue;
      const list = keptByBase.get(base);
      if (list) list.push(o);
      else keptByBase.set(base, [o]);
    }
    const candidates: string[] = [];
    for (const symbol of symbols) {
      const base = baseAsset(symbol);
      if (sidesMissing(keptByBase.get(base) ?? [], base).length > 0) candidates.push(symbol);
    }
    if (candidates.length === 0) {
      console.log(`✅ 30sn Döngüsü: Tüm yakın takip assetlerde (${symbols.join(', ')}) Alış ve Satış emirleri tam (lokal).`);
      return finish(false);
    }
    console.log(`🔍 30sn Döngüsü: Lokal taramada ${candidates.length} eksik aday tespit edildi. REST teyit başlatılıyor...`);

    let created = false;
    for (const [index, symbol] of candidates.entries()) {
      if (!paper && !checkBanBeforeApiCall()) {
        console.warn('🚫 30sn Döngüsü: Ban aktif, kalan eksik emir adayları atlanıyor');
        break;
      }
      if (index > 0) await pause(clock, SYMBOL_GAP_MS);
      if (selectedMarket() !== market) {
        console.warn(`⛔ 30sn Döngüsü: the market was switched during the ${market} check, the rest of it is dropped`);
        break;
      }
      const base = baseAsset(symbol);
      try {
        let answered: OrderRecord[];
        if (paper) {
          answered = VirtualTradingManager.getInstance().getOpenOrders() as unknown as OrderRecord[];
        } else {
          const answer = await guardedInvoke(
            'get_futures_orders',
            { userCode, marketType: market, symbol: `${base}USDT` },
            { stillWanted: () => selectedMarket() === market },
          );
          // Money first: an answer that is no list is no read, and no read places no order.
          if (!Array.isArray(answer)) throw new Error('the open-order answer is not a list');
          answered = answer as OrderRecord[];
        }
        if (selectedMarket() !== market) {
          console.warn(`⛔ 30sn Döngüsü: the market was switched during the ${market} check, no order`);
          break;
        }
        const confirmed = answered.filter((o) => baseAsset(String(o.symbol ?? '')) === base && isWorking(o));
        const missing = sidesMissing(confirmed, base);
        if (missing.length === 0) {
          console.log(`✅ 30sn Döngüsü: REST teyidinde ${symbol} için zaten hem ALIŞ hem SATIŞ emri mevcut. Yeni emir atlandı.`);
        }
        if (!paper) {
          const repaired = [...readOpenOrders().filter((o) => baseAsset(String(o.symbol ?? '')) !== base), ...confirmed];
          setOpenOrders(repaired);
          emitFuturesOrdersUpdated({ orders: repaired }, clock);
        }
        for (const side of missing) {
          addDebugMessage('info', `📝 30sn Döngüsü: ${symbol} ${side} eksik emir (API teyitli) telafi ediliyor...`);
          const locks = OrderLockManager.getInstance();
          if (!locks.acquireLock(symbol, side, '30s-guard')) {
            console.log(`🛑 30sn Döngüsü: ${symbol} ${side} — başka mekanizma işliyor, atlanıyor`);
            continue;
          }
          try {
            await createAutoOrder(symbol, side, true, undefined, cycle);
            created = true;
          } catch (error) {
            console.error(`❌ 30sn Döngüsü: Oluşturma hatası (${symbol} ${side}):`, error);
          } finally {
            locks.releaseLock(symbol, side);
          }
        }
      } catch (error) {
        console.error(`30sn Döngüsü REST teyit hatası (${symbol}):`, error);
      }
    }
    if (created) clock.setTimeout(() => void requestOrderReload(false), 2_000);
    return finish(created);
  } catch (error) {
    console.error('30sn Döngüsü eksik emir kontrol hatası:', error);
    return finish(false);
  }
}

/**
 * The missing-order guard: one automatic task that checks and fills the gaps, then refreshes the
 * RSI. Every path ends with the completion event, so the countdown always restarts.
 */
export class MissingOrderGuard {
  private running = false;

  constructor(private readonly context: AutoOrderContext = defaultContext) {}

  get isRunning(): boolean {
    return this.running;
  }

  async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      await UserPriorityManager.getInstance().requestAutoTaskExecution('30s_MissingOrderGuard', () => this.body());
    } catch (error) {
      console.error('30sn Döngüsü eksik emir kontrol hatası:', error);
    } finally {
      this.running = false;
    }
  }

  private async body(): Promise<void> {
    const { clock } = this.context;
    const state = useAppStore.getState();
    const paper = isPaperMode();
    const banUntil = state.accountWebSocketBanUntil;
    if ((!state.isAuthenticated && !paper) || !state.binanceEnabled || (!paper && typeof banUntil === 'number' && banUntil > clock.now())) {
      dispatch(COMPLETED_EVENT);
      return;
    }
    const traffic = ApiTrafficCoordinator.getInstance();
    try {
      try {
        await traffic.requestGreenLight('30s-MissingOrderCheck');
      } catch (error) {
        console.warn('⚠️ 30sn Döngüsü: green light failed:', error);
      }
      await checkAndCreateSingleMissingOrder(this.context);
      try {
        await rsiUpdateTimer.updateRsi();
      } catch (error) {
        console.warn('⚠️ 30sn Döngüsü: RSI güncelleme hatası:', error);
      }
      try {
        await engineServices.syncDeviceData('status', 'online');
      } catch (error) {
        console.warn('⚠️ 30sn Döngüsü: cihaz durumu yazılamadı:', error);
      }
    } finally {
      traffic.releaseGreenLight('30s-MissingOrderCheck', 2_500);
      stampCheck(clock);
      writeLocal('startup_step1_missing_completed', String(clock.now()));
      dispatch(COMPLETED_EVENT);
    }
  }
}

export interface CountdownHooks {
  /** Whether the clock should count (logged in or paper mode, exchange enabled). */
  isActive: () => boolean;
  /** Every change of the seconds or the checking flag; seconds null while inactive. */
  onState: (seconds: number | null, checking: boolean) => void;
  /** Fired 500 ms after the countdown reached 0. */
  trigger: () => void;
}

/**
 * The 30-second clock of the missing-order check. It counts down once a second while active and
 * not checking; at 0 it fires the trigger and waits for `complete()` (or its 8 s safety timer),
 * then starts again from 30 after 300 ms.
 */
export class MissingOrderCountdown {
  seconds = COUNTDOWN_SECONDS;
  checking = false;
  private tick: TimerHandle | null = null;
  private safety: TimerHandle | null = null;
  private pending: TimerHandle[] = [];
  private wasActive = false;

  constructor(
    private readonly hooks: CountdownHooks,
    private readonly clock: EngineClock = systemClock,
  ) {}

  start(): void {
    if (this.tick !== null) return;
    this.tick = this.clock.setInterval(() => this.onSecond(), 1_000);
    this.report();
  }

  stop(): void {
    if (this.tick !== null) this.clock.clearInterval(this.tick);
    this.tick = null;
    this.reset();
  }

  /** The check finished (its completion event). */
  complete(): void {
    if (!this.checking) return;
    if (this.safety !== null) this.clock.clearTimeout(this.safety);
    this.safety = null;
    this.later(() => {
      this.checking = false;
      this.seconds = COUNTDOWN_SECONDS;
      this.report();
    }, RESTART_DELAY_MS);
  }

  private onSecond(): void {
    const active = this.hooks.isActive();
    if (!active) {
      if (this.wasActive || this.checking || this.seconds !== COUNTDOWN_SECONDS) this.reset();
      this.wasActive = false;
      return;
    }
    this.wasActive = true;
    if (this.checking) return;
    this.seconds = Math.max(0, this.seconds - 1);
    this.report();
    if (this.seconds === 0) {
      this.checking = true;
      this.report();
      this.safety = this.clock.setTimeout(() => {
        this.safety = null;
        console.warn('⚠️ [CountdownTimer] Safety recovery triggered - completed event timed out!');
        this.complete();
      }, SAFETY_TIMEOUT_MS);
      this.later(() => this.hooks.trigger(), TRIGGER_DELAY_MS);
    }
  }

  private later(fn: () => void, ms: number): void {
    const handle = this.clock.setTimeout(() => {
      this.pending = this.pending.filter((h) => h !== handle);
      fn();
    }, ms);
    this.pending.push(handle);
  }

  private reset(): void {
    if (this.safety !== null) this.clock.clearTimeout(this.safety);
    this.safety = null;
    for (const handle of this.pending) this.clock.clearTimeout(handle);
    this.pending = [];
    this.seconds = COUNTDOWN_SECONDS;
    this.checking = false;
    this.hooks.onState(null, false);
  }

  private report(): void {
    this.hooks.onState(this.hooks.isActive() ? this.seconds : null, this.checking);
  }
}

/**
 * Runs the guard when no check completed for 35 s, looking every 10 s. Returns the stop function.
 */
export function startMissingOrderFallback(guard: MissingOrderGuard, clock: EngineClock = systemClock): () => void {
  const handle = clock.setInterval(() => {
    const last = Number(readLocal(MISSING_ORDER_STAMP_KEY));
    const since = clock.now() - (Number.isFinite(last) ? last : 0);
    if (since <= FALLBACK_SILENCE_MS || guard.isRunning) return;
    console.log('⏰ [MissingOrderFallback] 35s yedek zamanlayıcı ile eksik emir kontrolü tetikleniyor...');
    void guard.run();
  }, FALLBACK_TICK_MS);
  return () => clock.clearInterval(handle);
}

/**
 * The engine's 30-second machinery: the countdown, the guard on its trigger event, and the
 * fallback timer. Returns the function that stops all of it.
 */
export function startMissingOrderEngine(clock: EngineClock = systemClock): () => void {
  const context: AutoOrderContext = { clock };
  const guard = new MissingOrderGuard(context);
  const countdown = new MissingOrderCountdown(
    {
      isActive: () => {
        const s = useAppStore.getState();
        return (s.isAuthenticated || isPaperMode()) && s.binanceEnabled;
      },
      onState: (seconds, checking) => useAppStore.getState().setTimerState(seconds ?? COUNTDOWN_SECONDS, checking),
      trigger: () => dispatch(TRIGGER_EVENT),
    },
    clock,
  );
  const onTrigger = (): void => void guard.run();
  const onCompleted = (): void => countdown.complete();
  window.addEventListener(TRIGGER_EVENT, onTrigger);
  window.addEventListener(COMPLETED_EVENT, onCompleted);
  countdown.start();
  const stopFallback = startMissingOrderFallback(guard, clock);
  return () => {
    window.removeEventListener(TRIGGER_EVENT, onTrigger);
    window.removeEventListener(COMPLETED_EVENT, onCompleted);
    countdown.stop();
    stopFallback();
  };
}
