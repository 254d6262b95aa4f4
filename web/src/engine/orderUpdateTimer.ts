// "Timer 2": the slow reconciliation loop. Once per freshness period (3..15 minutes, default 6)
// it re-reads the open orders and positions, cancels and re-posts the nearest working order of
// an asset when it breaks the strict price rule or sits on the wrong position side (the re-post
// only after the exchange confirmed the cancel), and then hands every close-tracked asset to the
// per-symbol step. Everything of a cycle is on the market the trader selected when it began. A
// failed order read posts nothing in that cycle (the event log says so); an empty answer keeps
// the cache: it is never taken for an empty book.
import { ApiTrafficCoordinator, checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import {
  cancelAndConfirmOrder,
  getLivePositionQty,
  isManualOrder,
  manualOrdersManager,
  recentPostBesides,
  safePostOrder,
  VirtualTradingManager,
  type OrderRecord,
} from '../order-entry';
import { roundToTick, stepOfDecimals } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { pause, systemClock, type EngineClock, type TimerHandle } from './clock';
import { baseAsset, dispatch, readLocal, writeLocal } from './internal';
import { orderPrice, orderSideWord, orderStatus, readOpenOrders, setOpenOrders } from './openOrders';
import { applyStrictPriceRule, checkStrictPriceRuleViolation } from './strictPriceRule';
import { futuresTickerPrice } from './tickerPrice';
import { positionModeAllowsEngineOrder } from './positionModeGate';

export const DEFAULT_PERIOD_MINUTES = 6;
export const ORDERS_READ_TIMEOUT_MS = 15_000;
export const HIGH_PRIORITY_POLL_MS = 500;
export const HIGH_PRIORITY_MAX_WAIT_MS = 30_000;
export const BACKUP_SYNC_COOLDOWN_MS = 30_000;
const BACKUP_SYNC_WAIT_STEP_MS = 250;

const orderPostingInProgress = (): boolean =>
  (window as unknown as { __orderPostingInProgress?: boolean }).__orderPostingInProgress === true;
export const CLOSE_TO_LIVE_TOLERANCE = 0.001501;
export const LAST_CYCLE_KEY = 'timer2_last_cycle_completed';
const GREEN_LIGHT = 'Timer-2-PriceCheck';
export const UNREAD_CYCLE_TEXT = '⚠️ Timer 2: the open orders could not be read, no order was posted this cycle';

/** True when both prices are above 0 and the order lies within the tolerance of the live price. */
export function isOrderCloseToLivePrice(price: number, live: number, tolerance = CLOSE_TO_LIVE_TOLERANCE): boolean {
  return price > 0 && live > 0 && Math.abs(price - live) / live <= tolerance;
}

/** The period in minutes: a stored integer within 3..15, else 6. */
export function readPeriodMinutes(): number {
  const parsed = Number(readLocal('freshnessDuration'));
  return Number.isInteger(parsed) && parsed >= 3 && parsed <= 15 ? parsed : DEFAULT_PERIOD_MINUTES;
}

export interface SymbolStepResult {
  created: number;
  updated: number;
}

/** The per-symbol reconciliation: creates missing orders and re-prices aged ones. */
export type SymbolStep = (symbol: string, buy: OrderRecord | null, sell: OrderRecord | null) => Promise<SymbolStepResult>;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function currentMarket(): 'spot' | 'futures' {
  return useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
}

function quantityOf(order: OrderRecord): number {
  const n = Number(order.origQty ?? order.quantity ?? order.qty);
  return Number.isFinite(n) ? n : 0;
}

function idOf(order: OrderRecord): string {
  return String(order.orderId ?? order.order_id ?? '');
}

/** Per symbol: the highest-priced buy and the lowest-priced sell. */
export function nearestOrders(orders: readonly OrderRecord[]): Map<string, { buy: OrderRecord | null; sell: OrderRecord | null }> {
  const result = new Map<string, { buy: OrderRecord | null; sell: OrderRecord | null }>();
  for (const order of orders) {
    const symbol = String(order.symbol ?? '').toUpperCase().trim();
    if (!symbol) continue;
    const entry = result.get(symbol) ?? { buy: null, sell: null };
    const side = orderSideWord(order);
    if (side === 'BUY' && (entry.buy === null || orderPrice(order) > orderPrice(entry.buy))) entry.buy = order;
    if (side === 'SELL' && (entry.sell === null || orderPrice(order) < orderPrice(entry.sell))) entry.sell = order;
    result.set(symbol, entry);
  }
  return result;
}

export class OrderUpdateTimer {
  isRunning = false;
  isCycleInFlight = false;
  currentIntervalDuration = DEFAULT_PERIOD_MINUTES * 60_000;
  readonly updatedSymbolsInCycle = new Set<string>();
  lastBackupRestSyncAt = 0;
  private updateTimeout: TimerHandle | null = null;
  /** The market the running cycle reads and posts on. */
  private cycleMarket: 'spot' | 'futures' = 'futures';

  constructor(
    private readonly clock: EngineClock = systemClock,
    private symbolStep: SymbolStep = async () => ({ created: 0, updated: 0 }),
    private readonly random: () => number = Math.random,
  ) {}

  /** The per-symbol step of each cycle (the engine host plugs the reconciliation in). */
  useSymbolStep(step: SymbolStep): void {
    this.symbolStep = step;
  }

  isTimerRunning(): boolean {
    return this.isRunning && this.updateTimeout !== null;
  }

  async startOrderUpdateTimer(forceStart = false): Promise<void> {
    if (this.isRunning && !forceStart) {
      console.log('⏸️ orderUpdateTimer zaten çalışıyor, tekrar başlatma atlandı');
      return;
    }
    this.stopOrderUpdateTimer();
    this.currentIntervalDuration = readPeriodMinutes() * 60_000;
    console.log(`⏰ Timer 2: Interval süresi: ${this.currentIntervalDuration / 60_000}dk`);
    window.__lastGeneralFreshnessUpdate = this.clock.now();
    dispatch('timerReset', undefined);
    dispatch('timer2-start', undefined);
    this.isRunning = true;
    if (forceStart) await this.executeCycle();
    else this.scheduleNext();
  }

  /** Stops scheduling; a cycle already running ends on its own and keeps its claim until then. */
  stopOrderUpdateTimer(): void {
    if (this.updateTimeout !== null) this.clock.clearTimeout(this.updateTimeout);
    this.updateTimeout = null;
    this.isRunning = false;
    dispatch('timer2-end', undefined);
  }

  /** The delay of the next cycle; a period already past is staggered 5..15 s. */
  scheduleNext(): void {
    if (!this.isRunning) return;
    if (this.updateTimeout !== null) this.clock.clearTimeout(this.updateTimeout);
    const now = this.clock.now();
    const elapsed = now - (window.__lastGeneralFreshnessUpdate ?? now);
    const remaining = Math.max(0, this.currentIntervalDuration - elapsed);
    const stagger = elapsed > this.currentIntervalDuration ? 5_000 + this.random() * 10_000 : 0;
    const delay = Math.max(1_000, remaining + stagger);
    console.log(`⏳ Timer 2: Sonraki döngü ${Math.round(delay / 1_000)}s sonra planlandı (Stagger: ${Math.round(stagger / 1_000)}s)`);
    this.updateTimeout = this.clock.setTimeout(() => {
      this.updateTimeout = null;
      void this.executeCycle();
    }, delay);
  }

  async updateTimerInterval(): Promise<void> {
    if (!this.isRunning) return;
    const now = this.clock.now();
    const start = window.__lastGeneralFreshnessUpdate ?? now;
    const elapsed = now - start;
    this.currentIntervalDuration = readPeriodMinutes() * 60_000;
    if (this.updateTimeout !== null) this.clock.clearTimeout(this.updateTimeout);
    this.updateTimeout = null;
    if (elapsed >= this.currentIntervalDuration) {
      window.__lastGeneralFreshnessUpdate = now - this.currentIntervalDuration;
      void this.executeCycle();
      return;
    }
    this.updateTimeout = this.clock.setTimeout(() => {
      this.updateTimeout = null;
      void this.executeCycle();
    }, this.currentIntervalDuration - elapsed);
  }

  /**
   * An asset ticked (again) for close tracking gets a cycle at once, started or not, so its
   * missing orders do not wait for the period. Returns the function that stops listening.
   */
  watchAssetChanges(): () => void {
    const onChange = (event: Event): void => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (detail === null || typeof detail !== 'object') return;
      const { symbol, checked } = detail as { symbol?: unknown; checked?: unknown };
      if (typeof symbol !== 'string' || symbol === '' || checked !== true) return;
      console.log(`🚀 [orderUpdateTimer] Asset ${symbol} re-added/checked in Yakın Takip. Executing immediate order check cycle...`);
      this.executeCycle().catch(() => undefined);
    };
    window.addEventListener('activeAssetsChanged', onChange);
    return () => window.removeEventListener('activeAssetsChanged', onChange);
  }

  async triggerBackupRestSync(): Promise<void> {
    const now = this.clock.now();
    if (this.lastBackupRestSyncAt > 0 && now - this.lastBackupRestSyncAt < BACKUP_SYNC_COOLDOWN_MS) {
      console.log('⚠️ triggerBackupRestSync: Cooldown aktif (30sn), REST yedek senkronizasyonu atlandı.');
      return;
    }
    this.lastBackupRestSyncAt = now;
    // A cycle already running, or an order being posted, would turn the forced cycle away and the
    // stream loss would get no read of its own: the backup waits for them, within its cool-down.
    const until = now + BACKUP_SYNC_COOLDOWN_MS;
    while ((this.isCycleInFlight || orderPostingInProgress()) && this.clock.now() < until) {
      await pause(this.clock, BACKUP_SYNC_WAIT_STEP_MS);
    }
    window.__forceRestCalls = true;
    try {
      await this.executeCycle();
    } catch (error) {
      console.error('❌ triggerBackupRestSync hatası:', error);
    } finally {
      window.__forceRestCalls = false;
    }
  }

  async executeCycle(): Promise<void> {
    if (orderPostingInProgress()) {
      console.log('⏳ Timer 2: Emir oluşturma işlemi devam ediyor, bu döngü atlandı');
      window.__lastGeneralFreshnessUpdate = this.clock.now();
      dispatch('timerReset', undefined);
      this.scheduleNext();
      return;
    }
    if (this.isCycleInFlight) {
      console.warn('⚠️ Timer 2: Döngü zaten çalışıyor, bu tetikleme atlandı');
      return;
    }
    // Claimed before the wait for the green light: a second trigger meanwhile must find the cycle
    // running, or two cycles would cancel and re-post the same order.
    this.isCycleInFlight = true;
    const traffic = ApiTrafficCoordinator.getInstance();
    try {
      try {
        await traffic.requestGreenLight(GREEN_LIGHT);
      } catch (error) {
        console.warn('⚠️ Timer 2: green light failed:', error);
      }
      this.updatedSymbolsInCycle.clear();
      window.__lastGeneralFreshnessUpdate = this.clock.now();
      dispatch('timerReset', undefined);
      await this.cycleBody();
      const at = this.clock.now();
      writeLocal(LAST_CYCLE_KEY, String(at));
      dispatch('timer2CycleCompleted', { at });
      if (this.updatedSymbolsInCycle.size > 0) {
        if (typeof window.__loadFuturesOrders === 'function') void window.__loadFuturesOrders(false);
        else dispatch('refreshFuturesOrders', undefined);
      }
    } finally {
      this.isCycleInFlight = false;
      traffic.releaseGreenLight(GREEN_LIGHT, 3_000);
      this.scheduleNext();
    }
  }

  /** The cycle's order read on `market`: null when the exchange did not answer a list. */
  private async readOrders(userCode: string, market: 'spot' | 'futures'): Promise<OrderRecord[] | null> {
    if (VirtualTradingManager.isPaperTradingMode()) {
      const orders = VirtualTradingManager.getInstance().getOpenOrders() as unknown as OrderRecord[];
      setOpenOrders(orders, false, this.clock);
      return orders;
    }
    try {
      // The guarded road charges the limiter for the read (once). A read still held there when the
      // cycle gave up on it, or when the trader switched markets, is not sent.
      let timer: TimerHandle | undefined;
      let timedOut = false;
      const timeout = new Promise<never>((_, reject) => {
        timer = this.clock.setTimeout(() => {
          timedOut = true;
          reject(new Error('Get orders timeout (15s)'));
        }, ORDERS_READ_TIMEOUT_MS);
      });
      const read = guardedInvoke('get_futures_orders', { userCode, marketType: market }, { stillWanted: () => !timedOut && currentMarket() === market });
      read.catch(() => undefined);
      const answer = await Promise.race([read, timeout]).finally(() => {
        if (timer !== undefined) this.clock.clearTimeout(timer);
      });
      if (!Array.isArray(answer)) throw new Error('the open-order answer is not a list');
      const working = (answer as OrderRecord[]).map((o) => ({ ...o, market })).filter((o) => {
        const status = orderStatus(o);
        return status === 'NEW' || status === 'PARTIALLY_FILLED';
      });
      if (working.length > 0) {
        setOpenOrders(working, true, this.clock);
        manualOrdersManager.syncWithOpenOrders(working);
        return working;
      }
      // An empty answer may have raced a post out: the cache stays as it was.
      return this.cachedWorking();
    } catch (error) {
      console.warn('⚠️ Timer 2: REST ile canlı emir çekme başarısız, bu döngüde emir gönderilmiyor:', error);
      return null;
    }
  }

  private cachedWorking(): OrderRecord[] {
    return readOpenOrders().filter((o) => {
      const status = orderStatus(o);
      return status === 'NEW' || status === 'PARTIALLY_FILLED' || status === '';
    });
  }

  private async readPositionsFresh(userCode: string, market: 'spot' | 'futures'): Promise<boolean> {
    try {
      if (VirtualTradingManager.isPaperTradingMode()) return true;
      // Spot holds no positions: no position side to put right.
      if (market === 'spot') return false;
      const answer = await guardedInvoke('get_futures_positions', { userCode, marketType: 'futures' });
      if (!Array.isArray(answer)) return false;
      const positions = answer as Record<string, unknown>[];
      (window as unknown as { __futuresPositions?: unknown }).__futuresPositions = positions;
      writeLocal(
        'futures_positions_snapshot',
        JSON.stringify(positions.filter((p) => Number(p.long_qty ?? 0) !== 0 || Number(p.short_qty ?? 0) !== 0)),
      );
      return true;
    } catch (error) {
      console.warn('⚠️ Timer 2: Canlı pozisyon çekme uyarısı:', error);
      return false;
    }
  }

  private leftAlone(order: OrderRecord, symbol: string): boolean {
    if (isManualOrder(order)) return true;
    if (!useActiveAssetsStore.getState().isChecked(symbol, currentMarket())) return true;
    return isOrderCloseToLivePrice(orderPrice(order), futuresTickerPrice(symbol) ?? 0);
  }

  /**
   * Cancels at the exchange and re-posts only once the cancel is confirmed (the confirmed cancel
   * drops the order's own post records, so the road takes the re-post). When another order was
   * posted to the side moments ago, the road would refuse the re-post as its repeat: the order
   * stays for the next cycle rather than leaving the side empty.
   */
  private async replace(userCode: string, order: OrderRecord, symbol: string, price: number, positionSide: string, source: string): Promise<void> {
    if (recentPostBesides(symbol, orderSideWord(order), [{ orderId: idOf(order), price: orderPrice(order) }])) {
      console.log(`⏳ Timer 2: ${symbol} ${idOf(order)} yanına az önce başka emir gönderildi, düzeltme sonraki döngüye kaldı`);
      return;
    }
    const market = this.cycleMarket;
    if (currentMarket() !== market) return;
    // No cancel without the certainty that the re-post can go out.
    if (!(await positionModeAllowsEngineOrder(market, this.clock))) return;
    const cancelled = await cancelAndConfirmOrder(userCode, symbol, idOf(order), market);
    if (!cancelled.success) {
      console.warn(`⚠️ Timer 2: ${symbol} ${idOf(order)} iptal teyit edilmedi, yeniden gönderilmedi`);
      return;
    }
    const posted = await safePostOrder({
      symbol,
      direction: orderSideWord(order),
      quantity: quantityOf(order),
      price,
      positionSide: market === 'futures' ? positionSide : undefined,
      marketType: market,
      source,
      force: true,
      mustPost: true,
      priority: true,
    });
    if (posted) this.updatedSymbolsInCycle.add(symbol);
  }

  private async strictSanitizer(userCode: string, order: OrderRecord, symbol: string): Promise<void> {
    const price = orderPrice(order);
    if (!(price > 0) || !idOf(order) || this.leftAlone(order, symbol)) return;
    const side = orderSideWord(order);
    const violation = checkStrictPriceRuleViolation(symbol, side, price);
    if (!violation.isViolated) return;
    console.warn(
      `🚨 [Timer 2 Sanitizer] Borsa üzerinde katı kural ihlali yapan bekleyen en yakın emir tespit edildi! ${symbol} ${side} OrderId:${idOf(order)} Fiyat:${price} (Limit:${violation.limitPrice})`,
    );
    const precision = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
    const decimals = precision?.tickDecimals ?? 2;
    const clamped = applyStrictPriceRule(symbol, side, price, decimals, 0, precision?.tickSize ?? 0).adjustedPrice;
    const onTick = roundToTick(clamped, precision && precision.tickSize > 0 ? precision.tickSize : stepOfDecimals(decimals));
    await this.replace(userCode, order, symbol, onTick, String(order.positionSide ?? order.position_side ?? ''), 'timer2_strict_rule_sanitizer');
  }

  private async directionSanitizer(userCode: string, order: OrderRecord, symbol: string): Promise<void> {
    const price = orderPrice(order);
    const quantity = quantityOf(order);
    if (!(price > 0) || !(quantity > 0) || this.leftAlone(order, symbol)) return;
    const side = orderSideWord(order);
    const closing = side === 'BUY' ? 'SHORT' : 'LONG';
    const opening = side === 'BUY' ? 'LONG' : 'SHORT';
    const held = getLivePositionQty(symbol, side === 'BUY' ? 'short' : 'long');
    const current = String(order.positionSide ?? order.position_side ?? '').toUpperCase();
    if (held <= 0 && current === closing) return;
    const expected = held >= quantity && held > 0 ? closing : opening;
    if (!current || current === expected) return;
    addDebugMessage('warning', `🚨 [Timer 2] Pozisyon yönü düzeltiliyor (${symbol} ${side}): ${current} ➔ ${expected}`);
    await this.replace(userCode, order, symbol, price, expected, 'timer2_direction_sanitizer');
  }

  private async waitForHighPriority(symbol: string): Promise<void> {
    const traffic = ApiTrafficCoordinator.getInstance();
    if (!traffic.isHighPriorityActive()) return;
    console.log(`🚥 [Timer 2] High priority action detected, pausing symbol loop for ${symbol}...`);
    const until = this.clock.now() + HIGH_PRIORITY_MAX_WAIT_MS;
    while (traffic.isHighPriorityActive() && this.clock.now() < until) await pause(this.clock, HIGH_PRIORITY_POLL_MS);
  }

  private async cycleBody(): Promise<void> {
    try {
      const state = useAppStore.getState();
      if ((state as { isStartupProcessActive?: boolean }).isStartupProcessActive === true) {
        writeLocal(LAST_CYCLE_KEY, String(this.clock.now()));
        console.warn('⚠️ Timer 2: System Initialization active. Skipping execution during startup.');
        return;
      }
      const userCode = state.loggedInUser?.userCode;
      if (!state.isAuthenticated || !state.binanceEnabled || !userCode) {
        writeLocal(LAST_CYCLE_KEY, String(this.clock.now()));
        console.log('🛑 Timer 2: User logged out. Stopping order update timer completely.');
        this.stopOrderUpdateTimer();
        return;
      }
      if (!checkBanBeforeApiCall()) {
        console.warn('🚫 Timer 2: BAN AKTİF - Futures orders çekme işlemi engellendi');
        return;
      }
      const code = String(userCode);
      const market = currentMarket();
      this.cycleMarket = market;
      const read = await this.readOrders(code, market);
      if (read === null) {
        useAppStore.getState().addEvent({ type: 'warning', message: UNREAD_CYCLE_TEXT });
        writeLocal(LAST_CYCLE_KEY, String(this.clock.now()));
        return;
      }
      const orders = read;
      const positionsFresh = await this.readPositionsFresh(code, market);
      const nearest = nearestOrders(orders);
      for (const [symbol, { buy, sell }] of nearest) {
        for (const order of [buy, sell]) {
          if (order === null) continue;
          try {
            await this.strictSanitizer(code, order, symbol);
          } catch (error) {
            console.error(`❌ Timer 2 strict sanitizer (${symbol}):`, error);
          }
        }
      }
      if (positionsFresh) {
        for (const [symbol, { buy, sell }] of nearest) {
          for (const order of [buy, sell]) {
            if (order === null) continue;
            try {
              await this.directionSanitizer(code, order, symbol);
            } catch (error) {
              console.error(`❌ Timer 2 direction sanitizer (${symbol}):`, error);
            }
          }
        }
      }
      const tracked = useActiveAssetsStore
        .getState()
        .getCheckedSymbols(currentMarket())
        .map((s) => s.trim().toUpperCase())
        .filter(Boolean);
      const work = new Map<string, { buy: OrderRecord | null; sell: OrderRecord | null }>();
      for (const symbol of tracked) work.set(`${baseAsset(symbol)}USDT`, { buy: null, sell: null });
      for (const [symbol, entry] of nearest) work.set(`${baseAsset(symbol)}USDT`, entry);
      let missing = 0;
      let updated = 0;
      if (tracked.length > 0) {
        const entries = [...work.entries()];
        for (const [index, [symbol, { buy, sell }]] of entries.entries()) {
          if (!this.isRunning) break;
          if (currentMarket() !== market) {
            console.warn(`⛔ Timer 2: the market was switched during the ${market} cycle, the rest of it is dropped`);
            break;
          }
          await this.waitForHighPriority(symbol);
          const result = await this.symbolStep(symbol, buy, sell);
          missing += result.created;
          updated += result.updated;
          if (result.created + result.updated > 0) this.updatedSymbolsInCycle.add(symbol);
          if (index < entries.length - 1) {
            await pause(this.clock, result.created + result.updated > 0 ? 1_000 + this.random() * 1_000 : 200);
          }
        }
      }
      if (missing + updated > 0) {
        useAppStore.getState().addEvent({ type: 'info', message: `✅ Timer 2: ${missing} missing orders + ${updated} price updates` });
      }
      writeLocal(LAST_CYCLE_KEY, String(this.clock.now()));
    } catch (error) {
      console.error('❌ Timer 2: updatePendingOrders hatası:', error);
      useAppStore.getState().addEvent({ type: 'error', message: `❌ Timer 2 error: ${errorText(error)}` });
    }
  }
}

export const orderUpdateTimer = new OrderUpdateTimer();

