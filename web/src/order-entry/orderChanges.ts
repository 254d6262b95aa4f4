// Services that remove or change a standing exchange order. Each posts a new order only
// after the old one is verified gone: a cancel the page believes but the exchange did not
// do would leave two orders standing.
import { futuresTickerPrice, useActiveAssetsStore } from '../engine';
import { guardedInvoke, UserPriorityManager } from '../exchange-guards';
import type { CommandArgMap } from '../shell/commands';
import { exactDecimal, floorToStep, roundToTick, subtractExact, sumExact } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { generateManualClientOrderId, manualOrdersManager } from './manualOrders';
import { OrderLockManager } from './orderLocks';
import { memoryOrders, writeOrders, type OrderRecord } from './orderRecord';
import { VirtualTradingManager } from './paperTrading';
import { forgetCancelledOrder, safePostOrder } from './safePostOrder';

export type MarketType = 'futures' | 'spot';

export interface CancelConfirmResult {
  success: boolean;
  status: 'CANCELED' | 'FILLED' | 'ACTIVE' | 'UNKNOWN';
  error?: string;
  /** The quantity the exchange reports filled before the order went, when its answer tells it (decimal text). */
  executedQty?: string;
}

export interface ModifyOrReplaceResult {
  success: boolean;
  singleCallUsed: boolean;
  newOrderId?: number | string;
  cancelVerified?: boolean;
  error?: string;
}

export const CANCEL_TIMEOUT_MS = 15_000;
export const QUERY_TIMEOUT_MS = 5_000;
export const QUERY_ATTEMPTS = 5;
export const QUERY_PAUSE_MS = 300;
const CONFIRMED_PAUSE_MS = 150;
const GONE_TEXTS = ['-2011', 'Order does not exist', 'Unknown order'];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function withTimeout<T>(promise: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function statusOfAnswer(answer: unknown): string {
  if (answer === null || typeof answer !== 'object') return '';
  const status = (answer as Record<string, unknown>).status;
  return typeof status === 'string' ? status.toUpperCase() : '';
}

/** The answer's filled quantity as decimal text; undefined when it tells none. */
function executedOfAnswer(answer: unknown): string | undefined {
  if (answer === null || typeof answer !== 'object') return undefined;
  const v = (answer as Record<string, unknown>).executedQty;
  if (typeof v !== 'string' && typeof v !== 'number') return undefined;
  const d = exactDecimal(v);
  return d === null || d.lt(0) ? undefined : d.toFixed();
}

function idOf(order: OrderRecord): string {
  const id = order.orderId ?? order.order_id ?? order.id;
  return id === undefined || id === null ? '' : String(id);
}

/**
 * Runs one native call on the requested market. The shared native client keeps the market
 * it was last set to, so the switch is undone whatever the call did.
 */
async function onMarket<T>(market: MarketType, call: () => Promise<T>): Promise<T> {
  const current = useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
  if (market === current) return call();
  try {
    await guardedInvoke('set_market_type', { marketType: market });
  } catch (error) {
    console.warn('⚠️ [CancelConfirm] market switch failed:', messageOf(error));
  }
  try {
    return await call();
  } finally {
    try {
      await guardedInvoke('set_market_type', { marketType: current });
    } catch (error) {
      console.warn('⚠️ [CancelConfirm] market switch back failed:', messageOf(error));
    }
  }
}

/** Removes the order from the shared open-order cache and tells the rest of the page; never throws. */
export function purgeCancelledOrderFromMemory(orderId: number | string, symbol?: string, side?: string): void {
  try {
    const wanted = String(orderId);
    const kept = memoryOrders().filter((order) => idOf(order) !== wanted);
    writeOrders(kept);
    window.dispatchEvent(new CustomEvent('orderPurgedFromMemory', { detail: { orderId, symbol, side, filteredOrders: kept } }));
    try {
      manualOrdersManager.unregisterManualOrder(orderId);
    } catch {
      // The registry only marks manual orders; a stale entry there changes no order.
    }
  } catch (error) {
    console.warn('⚠️ [CancelConfirm] purge from memory failed:', error);
  }
}

/** Side and price of the cached order with this id, when the cache holds it. */
function knownOrder(orderId: number | string): { direction: string; price: number } | null {
  try {
    const wanted = String(orderId);
    const order = memoryOrders().find((o) => idOf(o) === wanted);
    if (!order) return null;
    return { direction: String(order.side ?? order.order_side ?? ''), price: Number(order.price) };
  } catch {
    return null;
  }
}

/**
 * Cancels one order and answers success only once the exchange shows it gone; never throws. A
 * confirmed cancel also drops the order's post records, so the side can be posted again at once.
 */
export async function cancelAndConfirmOrder(
  userCode: string,
  symbol: string,
  orderId: number | string,
  marketType: MarketType = 'futures',
): Promise<CancelConfirmResult> {
  const priority = UserPriorityManager.getInstance();
  const actionId = priority.startUserAction(`cancel_order_${symbol}`, 'order', 'desktop');
  // Read before the cancel: the purge takes the order out of the cache.
  const known = knownOrder(orderId);
  const forget = (): void => {
    try {
      forgetCancelledOrder({ orderId, symbol, direction: known?.direction, price: known?.price });
    } catch (error) {
      console.warn('⚠️ [CancelConfirm] post records not dropped:', error);
    }
  };
  const gone = async (answer?: unknown): Promise<CancelConfirmResult> => {
    // The order is gone: its own post must not refuse the side's next order as a repeat.
    forget();
    purgeCancelledOrderFromMemory(orderId);
    await sleep(CONFIRMED_PAUSE_MS);
    const executedQty = executedOfAnswer(answer);
    return executedQty === undefined ? { success: true, status: 'CANCELED' } : { success: true, status: 'CANCELED', executedQty };
  };
  const filled: CancelConfirmResult = { success: false, status: 'FILLED', error: 'Order was filled' };
  try {
    if (VirtualTradingManager.isPaperTradingMode()) {
      const result = VirtualTradingManager.getInstance().cancelOrder(symbol, orderId);
      if (result.success) forget();
      purgeCancelledOrderFromMemory(orderId);
      return { success: result.success, status: 'CANCELED' };
    }
    // The native side reads the id as an integer: a text id would be refused, never cancelled.
    const exchangeId = Number(orderId);
    const cancel = (extra: Record<string, unknown> = {}) =>
      onMarket(marketType, () =>
        guardedInvoke('cancel_futures_order', { userCode, symbol, orderId: exchangeId, marketType, ...extra }, { priority: true }),
      );

    let firstError: string | undefined;
    let firstAnswer: unknown;
    let firstStatus = '';
    try {
      firstAnswer = await withTimeout(cancel({ timestamp: Date.now() }), CANCEL_TIMEOUT_MS, 'Cancel request timeout (15s)');
      firstStatus = statusOfAnswer(firstAnswer);
    } catch (error) {
      firstError = messageOf(error);
    }
    if (firstError === undefined) {
      if (firstStatus === 'CANCELED') return await gone(firstAnswer);
      if (firstStatus === 'FILLED') return filled;
    }

    console.warn(
      `[CancelConfirm] Cancel response inconclusive for order ${orderId}. Error: ${firstError ?? ''}. Verifying status on Binance...`,
    );
    for (let attempt = 1; attempt <= QUERY_ATTEMPTS; attempt++) {
      let status: string;
      let answer: unknown;
      try {
        answer = await withTimeout(
          onMarket(marketType, () => guardedInvoke('get_futures_order', { userCode, symbol, orderId: exchangeId, marketType }, { priority: true })),
          QUERY_TIMEOUT_MS,
          'Query request timeout (5s)',
        );
        status = statusOfAnswer(answer);
      } catch (error) {
        const text = messageOf(error);
        if (GONE_TEXTS.some((t) => text.includes(t))) {
          console.log(`[CancelConfirm] Order ${orderId} does not exist on Binance (-2011). Safe to treat as canceled.`);
          return await gone();
        }
        if (attempt < QUERY_ATTEMPTS) await sleep(QUERY_PAUSE_MS);
        continue;
      }
      if (status === 'CANCELED' || status === 'EXPIRED') return await gone(answer);
      if (status === 'FILLED') return filled;
      if (attempt === QUERY_ATTEMPTS) {
        console.error(
          `❌ [CancelConfirm] Order ${orderId} remains ${status} on Binance after ${QUERY_ATTEMPTS} attempts! Cancellation FAILED.`,
        );
        return { success: false, status: 'ACTIVE', error: `Order ${orderId} remains ${status} on Binance` };
      }
      try {
        const again = await cancel();
        if (statusOfAnswer(again) === 'CANCELED') return await gone(again);
      } catch (error) {
        console.warn(`⚠️ [CancelConfirm] re-cancel of order ${orderId} failed:`, messageOf(error));
      }
      await sleep(QUERY_PAUSE_MS);
    }
    return {
      success: false,
      status: 'UNKNOWN',
      error: firstError !== undefined ? `Cancel error: ${firstError}` : 'Could not confirm order status on Binance',
    };
  } catch (error) {
    return { success: false, status: 'UNKNOWN', error: `Unexpected error: ${messageOf(error)}` };
  } finally {
    priority.endUserAction(actionId);
  }
}

export interface ModifyOrReplaceOptions {
  userCode: string;
  symbol: string;
  orderId: number | string;
  price: number;
  quantity: number;
  side: string;
  positionSide?: string | null;
  marketType?: MarketType;
  priority?: boolean;
}

export const INVALID_CHANGE_TEXT = 'Order change refused: price or quantity is not above 0';

/**
 * Price on the tick and quantity floored to the step of the symbol's stored rules; values stay
 * as given when the rules are not loaded (the native side rounds with the exchange's rules).
 */
function onSymbolGrid(symbol: string, price: number, quantity: number): { price: number; quantity: number } {
  const rules = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
  return {
    price: rules && rules.tickSize > 0 ? roundToTick(price, rules.tickSize) : price,
    quantity: rules && rules.stepSize > 0 ? floorToStep(quantity, rules.stepSize) : quantity,
  };
}

/**
 * The new order id of a successful one-call change, or undefined when the answer does not
 * show one. A spot cancel-replace reports its new order only inside `newOrderResponse`.
 */
function modifiedOrderId(answer: unknown): { ok: boolean; id?: number | string } {
  if (answer === null || typeof answer !== 'object') return { ok: false };
  const a = answer as Record<string, unknown>;
  if (a.orderId !== undefined || a.status !== undefined) return { ok: true, id: a.orderId as number | string | undefined };
  if (a.cancelResult === 'SUCCESS' && a.newOrderResult === 'SUCCESS') {
    const inner = a.newOrderResponse;
    const id = inner !== null && typeof inner === 'object' ? (inner as Record<string, unknown>).orderId : undefined;
    return { ok: true, id: id as number | string | undefined };
  }
  return { ok: false };
}

/**
 * Changes price and quantity of a standing order: one exchange call first, else a verified
 * cancel and only then a new post. In paper mode both steps reach the simulator.
 */
export async function modifyOrReplaceOrder(options: ModifyOrReplaceOptions): Promise<ModifyOrReplaceResult> {
  const { userCode, orderId } = options;
  const marketType: MarketType = options.marketType === 'spot' ? 'spot' : 'futures';
  const SYMBOL = String(options.symbol).toUpperCase();
  const { price, quantity } = onSymbolGrid(SYMBOL, Number(options.price), Number(options.quantity));
  if (!(price > 0) || !(quantity > 0)) {
    // Checked before anything is sent: the fallback would cancel the standing order and then
    // have no valid order to post in its place.
    console.warn(`🛑 [orderModifyService] ${SYMBOL} order ${orderId}: price or quantity is not above 0 on the symbol's grid, nothing changed`);
    return { success: false, singleCallUsed: false, error: INVALID_CHANGE_TEXT };
  }
  const upperSide = String(options.side).toUpperCase();
  const side = upperSide === 'BUY' || upperSide === 'ALIŞ' ? 'BUY' : 'SELL';
  const direction = side === 'BUY' ? 'ALIŞ' : 'SATIŞ';
  const priorityManager = UserPriorityManager.getInstance();
  const actionId = priorityManager.startUserAction(`modify_order_${SYMBOL}`, 'order', 'desktop');
  try {
    if (!VirtualTradingManager.isPaperTradingMode()) {
      const clientOrderId = generateManualClientOrderId();
      try {
        const answer = await guardedInvoke(
          'modify_futures_order',
          {
            userCode,
            symbol: SYMBOL,
            orderId: Number(orderId),
            price,
            quantity,
            side,
            positionSide: options.positionSide || (side === 'BUY' ? 'LONG' : 'SHORT'),
            newClientOrderId: clientOrderId,
            marketType,
          },
          { priority: true },
        );
        const modified = modifiedOrderId(answer);
        if (modified.ok) {
          try {
            manualOrdersManager.replaceManualOrder(orderId, modified.id ?? orderId, clientOrderId);
          } catch (error) {
            console.warn('⚠️ [orderModifyService] manual order registry update failed:', error);
          }
          return { success: true, singleCallUsed: true, newOrderId: modified.id };
        }
      } catch (error) {
        console.warn(
          `⚠️ [orderModifyService] Single API call modification failed/not supported for this order: ${messageOf(error)}. Executing strict Cancel-Confirm -> Post fallback...`,
        );
      }
    }

    const locks = OrderLockManager.getInstance();
    if (!locks.acquireLock(SYMBOL, direction, 'orderModifyService')) {
      console.warn(`🛑 [orderModifyService] Lock busy for ${SYMBOL} ${direction}, skipping modify...`);
      return { success: false, singleCallUsed: false, error: 'Order modify lock busy' };
    }
    try {
      const cancelled = await cancelAndConfirmOrder(userCode, SYMBOL, Number(orderId), marketType);
      if (!cancelled.success) {
        const why = cancelled.error ?? cancelled.status;
        console.error(
          `❌ [orderModifyService] Critical Rule Enforced: Order ${orderId} cancellation could not be verified on Binance (${why}). NEW ORDER WILL NOT BE POSTED.`,
        );
        return {
          success: false,
          singleCallUsed: false,
          cancelVerified: false,
          error: `Existing order cancel failed or could not be verified on Binance: ${why}`,
        };
      }
      const clientOrderId = generateManualClientOrderId();
      try {
        const posted = await safePostOrder({
          symbol: SYMBOL,
          direction,
          quantity,
          price,
          positionSide: options.positionSide || undefined,
          source: 'modifyOrReplaceOrder',
          priority: options.priority ?? true,
          bypassCheckedAsset: true,
          skipQuantityRecalc: true,
          force: true,
          isManual: true,
          marketType,
          clientOrderId,
        });
        if (!posted) {
          return { success: false, singleCallUsed: false, cancelVerified: true, error: 'New order post returned false via safePostOrder' };
        }
        manualOrdersManager.replaceManualOrder(orderId, null, clientOrderId);
        return { success: true, singleCallUsed: false, cancelVerified: true };
      } catch (error) {
        return {
          success: false,
          singleCallUsed: false,
          cancelVerified: true,
          error: `Error posting new order after cancel verification: ${messageOf(error)}`,
        };
      }
    } finally {
      locks.releaseLock(SYMBOL, direction);
    }
  } finally {
    priorityManager.endUserAction(actionId);
  }
}

export interface FreeQtyCloseOptions {
  posSymbol: string;
  posSide: 'LONG' | 'SHORT';
  closeQty: number;
  futuresOrders: OrderRecord[];
  lang?: string;
}

function num(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function referencePrice(symbol: string, first: OrderRecord): number {
  const live = futuresTickerPrice(symbol);
  if (live !== null) return live;
  const stored = num(window.localStorage.getItem(`${symbol}_header_price`));
  return stored > 0 ? stored : num(first.price);
}

/**
 * The market close of a free-quantity close: the native side answers the number of market orders
 * the exchange accepted. Anything but a count above 0 closed nothing, and the routine must stop
 * before it touches the pending close orders that still cover the open position.
 */
async function closeAtMarket(closeArgs: CommandArgMap['panic_close_all_positions']): Promise<void> {
  const count = await guardedInvoke('panic_close_all_positions', closeArgs, { priority: true });
  if (typeof count !== 'number' || !Number.isFinite(count) || count < 1) {
    throw new Error('Position close failed: no market order was accepted');
  }
}

/**
 * Closes part or all of a futures position without losing the pending close orders it did
 * not need: the position is closed at market, then the nearest pending closes covering the
 * quantity are cancelled and what they freed beyond the close is posted again as one order.
 * A close that closed nothing (or failed) throws before any cancel.
 */
/**
 * The account's position mode for a free-quantity close: the cached one, else read once. A mode
 * that cannot be read counts as hedge mode, where an order is matched by its position side too,
 * so no order of the other side is ever cancelled or re-posted.
 */
async function isHedgeMode(userCode: string): Promise<boolean> {
  if (typeof window.__cachedPositionMode === 'boolean') return window.__cachedPositionMode;
  try {
    const mode = await guardedInvoke('get_futures_position_mode', { userCode }, { priority: true });
    if (typeof mode === 'boolean') {
      window.__cachedPositionMode = mode;
      return mode;
    }
  } catch (error) {
    console.warn('Position mode unreadable for the free-quantity close, matching position sides:', error);
  }
  return true;
}

/**
 * Whether a pending order of the closing side closes the position side `posSide`. In one-way
 * mode every such order does. In hedge mode the order's position side must be that one: a SELL
 * of the SHORT side opens a short, it does not close the long; one without a position side of
 * its own is left alone.
 */
function closesPositionSide(order: OrderRecord, posSide: string, hedge: boolean): boolean {
  if (!hedge) return true;
  return String(order.positionSide ?? order.position_side ?? '').toUpperCase().trim() === posSide.toUpperCase();
}

/** After a close: the asset leaves the active list unless other orders of it still work. */
async function syncClosedAssetLifecycle(posSymbol: string): Promise<void> {
  try {
    const symbol = posSymbol.toUpperCase().trim();
    const working = memoryOrders().some((o) => {
      const status = String(o.status ?? '').toUpperCase();
      return String(o.symbol ?? '').toUpperCase().trim() === symbol && (status === 'NEW' || status === 'PARTIALLY_FILLED');
    });
    await useActiveAssetsStore
      .getState()
      .syncAssetLifecycle({ type: 'position_closed', symbol: posSymbol, marketType: 'futures', hasOtherOrdersOrPos: working });
  } catch (error) {
    console.warn('Asset lifecycle sync after a close failed:', error);
  }
}

export async function closePositionWithFreeQtyPreservation(options: FreeQtyCloseOptions): Promise<void> {
  const paper = VirtualTradingManager.isPaperTradingMode();
  await closeWithFreeQty(options);
  // In paper mode nothing was closed.
  if (!paper) await syncClosedAssetLifecycle(options.posSymbol);
}

async function closeWithFreeQty(options: FreeQtyCloseOptions): Promise<void> {
  const { posSymbol, posSide, closeQty } = options;
  const tr = (options.lang ?? 'TR') === 'TR';
  const userCode = useAppStore.getState().loggedInUser?.userCode;
  if (!userCode) throw new Error('User code not found');
  if (VirtualTradingManager.isPaperTradingMode()) {
    // The simulator has no position close; a live close from paper mode would trade real money.
    addDebugMessage('error', 'Paper trading: position close not simulated');
    return;
  }
  const closeArgs: CommandArgMap['panic_close_all_positions'] = { userCode, marketType: 'futures', side: posSide, symbol: posSymbol, qty: closeQty };
  const closingSide = posSide === 'LONG' ? 'SELL' : 'BUY';
  const upperSymbol = posSymbol.toUpperCase();
  const hedge = await isHedgeMode(String(userCode));
  const pending = options.futuresOrders.filter(
    (o) =>
      String(o.symbol ?? '').toUpperCase() === upperSymbol &&
      String(o.side ?? '').toUpperCase() === closingSide &&
      closesPositionSide(o, posSide, hedge),
  );
  if (pending.length === 0) {
    await closeAtMarket(closeArgs);
    return;
  }

  const reference = referencePrice(upperSymbol, pending[0]);
  const sorted = [...pending].sort((a, b) => Math.abs(num(a.price) - reference) - Math.abs(num(b.price) - reference));
  const taken: OrderRecord[] = [];
  let covered = 0;
  for (const order of sorted) {
    if (covered >= closeQty) break;
    taken.push(order);
    covered = sumExact([covered, num(order.quantity ?? order.origQty)]);
  }

  const items = taken
    .map((o) => ({ order: o, item: { symbol: o.symbol ?? posSymbol, orderId: Number(o.orderId ?? o.order_id) } }))
    .filter(({ item }) => Number.isFinite(item.orderId) && item.orderId > 0);
  await closeAtMarket(closeArgs);

  // Only orders whose cancel the exchange confirmed free any quantity: a failed one still stands.
  let cancelled: OrderRecord[] = [];
  if (items.length > 0) {
    const answer = await guardedInvoke(
      'cancel_futures_orders_bulk',
      { userCode, orders: items.map((e) => e.item), marketType: 'futures' },
      { priority: true },
    );
    const failures = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>).failures : undefined;
    const failed = new Set(Array.isArray(failures) ? failures.map((f) => String((f as Record<string, unknown>)?.orderId)) : []);
    cancelled = items.filter((e) => !failed.has(String(e.item.orderId))).map((e) => e.order);
    addDebugMessage(
      'info',
      tr
        ? `🧹 ${items.length} adet bekleyen yakın close emri iptal edildi (free miktar korunacak).`
        : `🧹 ${items.length} pending close order(s) close to live price canceled (free qty will be preserved).`,
    );
  }

  // Exact sums: a freed quantity a hair below the grid would lose a whole step at the post.
  const freed = sumExact(cancelled.map((o) => num(o.quantity ?? o.origQty)));
  const free = Math.max(0, subtractExact(freed, closeQty) || 0);
  if (free <= 0 || cancelled.length === 0) return;
  const prices = cancelled.map((o) => num(o.price)).filter((p) => p > 0);
  const price = prices.length > 0 ? (closingSide === 'BUY' ? Math.min(...prices) : Math.max(...prices)) : num(cancelled[0].price);
  if (price <= 0) return;
  try {
    await safePostOrder({
      symbol: posSymbol,
      direction: closingSide,
      quantity: free,
      price,
      positionSide: String(cancelled[0].positionSide ?? '') || posSide,
      source: 'freeQtyBalance',
      marketType: 'futures',
      priority: true,
      bypassCheckedAsset: true,
      skipQuantityRecalc: true,
      mustPost: true,
    });
    addDebugMessage(
      'info',
      tr
        ? `📋 Free miktar korunması: ${free} adet ${closingSide} emri ${price} fiyatına yeniden post edildi.`
        : `📋 Free qty preserved: ${free} ${closingSide} order re-posted at ${price}.`,
    );
  } catch (error) {
    addDebugMessage(
      'error',
      tr ? `⚠️ Dengeleme emri oluşturulamadı: ${messageOf(error)}` : `⚠️ Failed to create balancing order: ${messageOf(error)}`,
    );
  }
}
