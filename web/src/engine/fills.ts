// How the engine answers the account stream: every order update the broker hands out comes to
// `handleOrderUpdate`. A fill is queued once (the processed set drops a second delivery, from
// the stream or the REST fallback), the queue is worked through one entry at a time, 500 ms
// apart, and each fill gets its counter order on the opposite side and a refill of its own side
// when that side has no working order left. An order the exchange cancelled or let expire is
// replaced once; when it had been partly filled, the filled part takes the fill road then, so
// it gets its counter order. A partly filled order is never cancelled to make room for a
// counter order. Every order goes out through `postAutoOrder`/`createAutoOrder`, so through
// `safePostOrder`.
import { apiRateLimiter, guardedInvoke, shouldBypassRestCallsAsync } from '../exchange-guards';
import {
  cancelAndConfirmOrder,
  declareCounterChunks,
  endCounterChunks,
  forgetCancelledOrder,
  isManualOrder,
  OrderLockManager,
  recentPostBesides,
  type OrderRecord,
} from '../order-entry';
import { floorToStep, stepOfDecimals, exactDecimal } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { playFilledOrderBeep } from '../supervision/beepSounds';
import { useActiveAssetsStore } from './activeAssets';
import { calculateVolumeBasedQuantity, createAutoOrder, postAutoOrder, type AutoOrderContext, type EngineSide } from './autoOrders';
import { pause, systemClock, type EngineClock } from './clock';
import { dispatch, readLocal, writeLocal } from './internal';
import { emitFuturesOrdersUpdated, ORDERS_KEY, orderStatus, readOpenOrders, requestOrderReload, setOpenOrders } from './openOrders';
import { listen } from '../shell/bridge';
import { applyStreamPosition, positionReader } from './positions';
import { saveRealizedTradePrice } from './strictPriceRule';
import { fillKey, processedOrderKeys } from '../streams';
import { futuresTickerPrice, noteSymbolFill, resetSymbolFills } from './tickerPrice';
import { updateTradingPageForSymbol } from './tradingPageRefresh';
import { calculateUnifiedOrderPrice } from './unifiedPrice';

export const QUEUE_SPACING_MS = 500;
export const CHUNK_SPACING_MS = 200;
export const STEP_PAUSE_MS = 300;
/** More chunks than this means a volume limit far below the fill: no counter order then. */
export const MAX_COUNTER_CHUNKS = 100;
export const LAST_FILLED_TIMES_KEY = 'last_filled_order_times';
export const FRESHNESS_LAST_FILLED_KEY = 'freshness_last_filled_at';
export const FILL_BASELINE_KEY = 'last_filled_order_ids';
export const REST_SYMBOL_GAP_MS = 250;

type Update = Record<string, unknown>;

export { PROCESSED_KEY_LIMIT, ProcessedKeys, processedOrderKeys } from '../streams';

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface QueuedFill {
  symbol: string;
  orderData: Update;
  timestamp: number;
}

/** The page's filled-order queue; the processed set is the one the broker shares. */
const filledQueue: QueuedFill[] = [];
let isProcessingFilledQueue = false;
let fillContext: AutoOrderContext = { clock: systemClock };

/** The clock the fill handling waits on (tests move a fake one). */
export function configureFillClock(clock: EngineClock): void {
  fillContext = { clock };
}

/**
 * What the stream reported of orders that are partly filled and still working, by
 * "{symbol}_{orderId}": the filled quantity and the quantity-weighted fill price. Read when the
 * order ends by a cancel or an expiry (whose update carries no fill price), and to recognise a
 * partly filled order the open-order cache still lists as NEW.
 */
interface PartialFill {
  filled: number;
  tradedQty: number;
  tradedValue: number;
}
const partialFills = new Map<string, PartialFill>();
export const PARTIAL_FILL_LIMIT = 1_000;

/** Empties the queue and the processed set (tests, and a fresh login). */
export function resetFillHandling(): void {
  filledQueue.length = 0;
  isProcessingFilledQueue = false;
  processedOrderKeys.clear();
  partialFills.clear();
  resetSymbolFills();
}

export function queuedFills(): readonly QueuedFill[] {
  return filledQueue;
}

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

function firstOf(update: Update, ...names: string[]): unknown {
  for (const name of names) {
    const value = update[name];
    if (value !== undefined && value !== null && value !== '') return value;
  }
  return undefined;
}

function positiveNumber(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Times below 1e12 are seconds. */
function msTime(value: unknown): number {
  const n = positiveNumber(value);
  return n > 0 && n < 1e12 ? n * 1_000 : n;
}

function currentMarket(): 'spot' | 'futures' {
  return useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
}

function isCloseTracked(symbol: string): boolean {
  return useActiveAssetsStore.getState().isChecked(symbol, currentMarket());
}

function sideWord(side: string): EngineSide | null {
  const s = side.toUpperCase().trim();
  if (s === 'BUY' || s === 'ALIŞ') return 'ALIŞ';
  if (s === 'SELL' || s === 'SATIŞ') return 'SATIŞ';
  return null;
}

function orderIdOf(update: Update): string {
  return text(firstOf(update, 'orderId', 'order_id'));
}

function cachedIdOf(order: OrderRecord): string {
  return text(order.order_id ?? order.orderId);
}

/** The market of an update: its own, else spot for a "BOTH" position side, else futures. */
function updateMarket(update: Update): string {
  const own = text(update.marketType);
  if (own) return own;
  const positionSide = text(firstOf(update, 'positionSide', 'position_side')).toUpperCase();
  return positionSide === 'BOTH' ? 'spot' : 'futures';
}

/** One order update of the account stream: `{detail}`, `{payload}` or the update itself. */
export async function handleOrderUpdate(event: unknown): Promise<void> {
  const holder = event !== null && typeof event === 'object' ? (event as Record<string, unknown>) : null;
  const raw = holder ? (holder.detail ?? holder.payload ?? holder) : null;
  if (raw === null || typeof raw !== 'object') {
    console.warn('⚠️ handleOrderUpdate: no order update');
    return;
  }
  const update = raw as Update;
  const symbol = text(update.symbol).toUpperCase().trim();
  const status = text(update.orderStatus).toUpperCase().trim();
  const cancelLike = status === 'CANCELED' || status === 'EXPIRED';
  if (update.marketType !== undefined && text(update.marketType) !== currentMarket()) {
    if (!(cancelLike && isCloseTracked(symbol))) return;
    console.warn(`⚠️ handleOrderUpdate marketType mismatch bypass: ${symbol} ${status} (${updateMarket(update)})`);
  }
  if (status === 'FILLED') {
    partialFills.delete(fillKey(symbol, orderIdOf(update)));
    enqueueFill(symbol, update);
  } else if (status === 'NEW') {
    await handleNewOrder(symbol, update);
  } else if (status === 'PARTIALLY_FILLED') {
    notePartialFill(symbol, update);
  } else if (cancelLike) {
    // A partly filled order that ends here is filled as far as it went: that part is countered
    // like a fill. An update of the other market never is (it only passed for its replacement).
    if (update.marketType === undefined || text(update.marketType) === currentMarket()) enqueueEndedPartial(symbol, status, update);
    else partialFills.delete(fillKey(symbol, orderIdOf(update)));
    await handleCancelled(symbol, status, update);
  }
}

/** The stream's part fill of a working order: remembered, and marked on its cached record. */
function notePartialFill(symbol: string, update: Update): void {
  const id = orderIdOf(update);
  if (!id) return;
  const key = fillKey(symbol, id);
  const known = partialFills.get(key) ?? { filled: 0, tradedQty: 0, tradedValue: 0 };
  const lastQty = positiveNumber(update.lastFilledQty);
  const lastPrice = positiveNumber(update.lastFilledPrice);
  const next: PartialFill = {
    filled: Math.max(known.filled, positiveNumber(firstOf(update, 'cumulativeFilledQty', 'z'))),
    tradedQty: known.tradedQty + (lastQty > 0 && lastPrice > 0 ? lastQty : 0),
    tradedValue: known.tradedValue + (lastQty > 0 && lastPrice > 0 ? lastQty * lastPrice : 0),
  };
  partialFills.delete(key);
  partialFills.set(key, next);
  while (partialFills.size > PARTIAL_FILL_LIMIT) {
    const oldest = partialFills.keys().next().value;
    if (oldest === undefined) break;
    partialFills.delete(oldest);
  }
  const cache = readOpenOrders();
  let changed = false;
  const orders = cache.map((o) => {
    if (cachedIdOf(o) !== id || orderStatus(o) === 'PARTIALLY_FILLED') return o;
    changed = true;
    return { ...o, status: 'PARTIALLY_FILLED', executedQty: String(next.filled), executed_quantity: String(next.filled) };
  });
  if (changed) {
    setOpenOrders(orders, false, fillContext.clock);
    emitFuturesOrdersUpdated({ symbol, orders }, fillContext.clock);
  }
  console.log(`🧩 ${symbol} ${text(update.side)} emri kısmen doldu: ${next.filled} (orderId: ${id})`);
}

/** The filled quantity of a record of the open-order cache (0 when none is given). */
function cachedFilledQty(order: OrderRecord): number {
  return positiveNumber(firstOf(order, 'executedQty', 'executed_quantity', 'executed_qty'));
}

/**
 * A cancelled or expired order that had been partly filled: its filled quantity goes into the
 * fill queue, priced at the average the stream reported, else the cached record's average, else
 * the order's own limit price.
 */
function enqueueEndedPartial(symbol: string, status: string, update: Update): void {
  const id = orderIdOf(update);
  if (!id) return;
  const key = fillKey(symbol, id);
  const partial = partialFills.get(key);
  partialFills.delete(key);
  const cached = readOpenOrders().find((o) => cachedIdOf(o) === id);
  const filled =
    positiveNumber(firstOf(update, 'cumulativeFilledQty', 'z')) || (partial?.filled ?? 0) || (cached ? cachedFilledQty(cached) : 0);
  if (!(filled > 0)) return;
  const price =
    (partial && partial.tradedQty > 0 ? partial.tradedValue / partial.tradedQty : 0) ||
    positiveNumber(cached?.avgPrice) ||
    positiveNumber(firstOf(update, 'price', 'p')) ||
    positiveNumber(cached?.price);
  addDebugMessage('info', `🧩 ${symbol} ${status}: kısmen dolmuş emrin ${filled} dolan kısmı karşı emre gidiyor`);
  enqueueFill(symbol, { ...update, cumulativeFilledQty: String(filled), avgPrice: String(price) }, false);
}

function enqueueFill(symbol: string, update: Update, beep = true): void {
  const key = fillKey(symbol, orderIdOf(update));
  if (!processedOrderKeys.claim(key)) {
    console.log(`⏭️ Filled order zaten işlenmiş (deduplication): ${key}`);
    return;
  }
  // From now on a live price received before this moment is the market before the fill.
  noteSymbolFill(symbol, fillContext.clock.now());
  filledQueue.push({ symbol, orderData: update, timestamp: fillContext.clock.now() });
  addDebugMessage('info', `🎯 FILLED: ${symbol} kuyruğa alındı`);
  const side = text(update.side).toUpperCase();
  if (beep) playFilledOrderBeep(side === 'BUY' || side === 'ALIŞ' ? 'ALIŞ' : 'SATIŞ');
  if (isProcessingFilledQueue) {
    console.log('⏳ Kuyruk zaten işleniyor, bu emir sırada bekleyecek');
    return;
  }
  void processFilledOrderQueue().catch((error: unknown) => {
    addDebugMessage('error', `❌ Kuyruk hatası: ${errorText(error)}`);
    isProcessingFilledQueue = false;
  });
}

async function handleNewOrder(symbol: string, update: Update): Promise<void> {
  const id = orderIdOf(update);
  const cache = readOpenOrders();
  if (positiveNumber(id) > 0 && !cache.some((o) => cachedIdOf(o) === id)) {
    const quantity = text(firstOf(update, 'originalQuantity', 'origQty', 'quantity', 'q')) || '0';
    const record: OrderRecord = {
      order_id: Number(id),
      orderId: Number(id),
      symbol,
      side: text(update.side).toUpperCase(),
      quantity,
      origQty: quantity,
      executed_quantity: text(firstOf(update, 'cumulativeFilledQty', 'z')) || '0',
      price: text(firstOf(update, 'price', 'p')) || '0',
      time: msTime(firstOf(update, 'transactionTime', 'time', 'T')) || fillContext.clock.now(),
      status: 'NEW',
      order_type: (text(firstOf(update, 'orderType', 'order_type')) || 'LIMIT').toUpperCase(),
      positionSide: (text(firstOf(update, 'positionSide', 'position_side')) || 'BOTH').toUpperCase(),
      position_side: (text(firstOf(update, 'positionSide', 'position_side')) || 'BOTH').toUpperCase(),
    };
    const orders = [record, ...cache];
    setOpenOrders(orders, false, fillContext.clock);
    emitFuturesOrdersUpdated({ symbol, orders }, fillContext.clock);
  }
  const reloaded = await requestOrderReload(false);
  if (Array.isArray(reloaded)) setOpenOrders(reloaded, false, fillContext.clock);
}

async function handleCancelled(symbol: string, status: string, update: Update): Promise<void> {
  const id = orderIdOf(update);
  const key = `${symbol}_${id}_${status}`;
  if (!processedOrderKeys.claim(key)) return;
  // The exchange reports the order gone: its own post no longer refuses the side's replacement.
  if (id) forgetCancelledOrder({ orderId: id, symbol, direction: text(update.side), price: positiveNumber(firstOf(update, 'price', 'p')) });
  if (id) {
    const orders = readOpenOrders().filter((o) => cachedIdOf(o) !== id);
    setOpenOrders(orders, false, fillContext.clock);
    emitFuturesOrdersUpdated({ symbol, orders }, fillContext.clock);
    addDebugMessage('info', `🗑️ ${status} event alındı: ${symbol}`);
  }
  const side = sideWord(text(update.side));
  if (symbol && side) {
    const locks = OrderLockManager.getInstance();
    if (locks.acquireLock(symbol, side, `aws-${status.toLowerCase()}`)) {
      try {
        const wanted = side === 'ALIŞ' ? 'BUY' : 'SELL';
        const working = readOpenOrders().some(
          (o) =>
            text(o.symbol).toUpperCase() === symbol &&
            text(o.side).toUpperCase() === wanted &&
            (orderStatus(o) === 'NEW' || orderStatus(o) === 'PARTIALLY_FILLED'),
        );
        if (!working) {
          await createAutoOrder(symbol, side, true, undefined, fillContext);
          addDebugMessage('success', `✅ ${symbol} ${side} replacement post (via ${status} handler)`);
        }
      } catch (error) {
        addDebugMessage('error', `❌ ${symbol} ${side} replacement error: ${errorText(error)}`);
      } finally {
        locks.releaseLock(symbol, side);
      }
    }
  }
  if (!(await shouldBypassRestCallsAsync())) await requestOrderReload(true);
}

/** Works through the queued fills in arrival order, 500 ms apart; a second call returns at once. */
export async function processFilledOrderQueue(): Promise<void> {
  if (isProcessingFilledQueue) {
    console.log('⏳ Kuyruk zaten işleniyor, atlanıyor...');
    return;
  }
  isProcessingFilledQueue = true;
  const { clock } = fillContext;
  try {
    let first = true;
    for (let entry = filledQueue.shift(); entry !== undefined; entry = filledQueue.shift()) {
      if (!first) await pause(clock, QUEUE_SPACING_MS);
      first = false;
      try {
        await handleQueuedFill(entry);
      } catch (error) {
        addDebugMessage('error', `❌ ${entry.symbol} filled emir paketi hatası: ${errorText(error)}`);
      }
    }
  } catch (error) {
    addDebugMessage('error', `💥 Kuyruk fatal hatası: ${errorText(error)}`);
  } finally {
    isProcessingFilledQueue = false;
  }
}

function counterMechanismOn(): boolean {
  return useAppStore.getState().autoOrderEnabled === true;
}

async function handleQueuedFill(entry: QueuedFill): Promise<void> {
  const { clock } = fillContext;
  const { symbol, orderData: o } = entry;
  const side = text(o.side).toUpperCase();
  const fillPrice = positiveNumber(o.lastFilledPrice) || positiveNumber(o.avgPrice);
  const tradeTime = msTime(firstOf(o, 'transactionTime', 'orderTradeTime'));
  if (fillPrice > 0 && (side === 'BUY' || side === 'SELL')) saveRealizedTradePrice(symbol, side, fillPrice, tradeTime || undefined);

  await requestOrderReload(true);

  let countered = false;
  if (counterMechanismOn()) {
    try {
      countered = await createCounterOrder({
        symbol,
        side,
        filledQuantity: positiveNumber(firstOf(o, 'cumulativeFilledQty', 'lastFilledQty', 'executedQty')),
        filledPrice: fillPrice,
        orderId: orderIdOf(o),
        transactionTime: msTime(o.orderTradeTime),
      });
    } catch (error) {
      addDebugMessage('error', `❌ Karşı emir hatası: ${errorText(error)}`);
    }
    await pause(clock, STEP_PAUSE_MS);
  }

  if ((await shouldBypassRestCallsAsync()) && isCloseTracked(symbol)) {
    await refillFilledSide(symbol, side, fillPrice);
    await pause(clock, STEP_PAUSE_MS);
  }

  // The panel's own announcement, with the side in Turkish: readers that count exchange fills
  // take only the broker's "BUY"/"SELL" one, which went out once when the fill arrived.
  const filledTime = msTime(firstOf(o, 'transactionTime', 'orderTradeTime', 'time')) || clock.now();
  dispatch('orderFilled', {
    marketType: 'futures',
    symbol,
    price: positiveNumber(o.lastFilledPrice) || positiveNumber(o.price),
    side: side === 'BUY' || side === 'ALIŞ' ? 'ALIŞ' : 'SATIŞ',
    orderId: orderIdOf(o),
    filledQuantity: positiveNumber(firstOf(o, 'cumulativeFilledQty', 'lastFilledQty', 'executedQty')),
    filledTime,
  });
  const cachedAt = Number(readLocal('positions_cache_timestamp'));
  if (useAppStore.getState().isAccountWebSocketConnected && Number.isFinite(cachedAt) && clock.now() - cachedAt < 60_000) {
    const long = Number(readLocal(`${symbol}_long_qty`) ?? 0);
    const short = Number(readLocal(`${symbol}_short_qty`) ?? 0);
    dispatch('futuresPositionsUpdated', { positions: [{ symbol, long_qty: long, short_qty: short }] });
  } else {
    await positionReader.updatePositionForAsset(symbol);
  }
  emitFuturesOrdersUpdated({ symbol }, clock);
  recordFillTime(symbol, filledTime);
  dispatch('filledOrderDetected', { symbol });
  const realised = positiveNumber(o.lastFilledPrice) || positiveNumber(o.avgPrice) || positiveNumber(o.price);
  if (realised > 0 && (side === 'BUY' || side === 'SELL')) {
    saveRealizedTradePrice(symbol, side, realised, msTime(firstOf(o, 'transactionTime', 'orderTradeTime', 'time')) || undefined);
  }
  // A counter order placed for this fill is the other side's order, priced for it: re-pricing it
  // at once would cancel it again.
  await updateTradingPageForSymbol(symbol, countered ? undefined : side);
  const refresh = (window as unknown as { __refreshFilledStatsSnapshot?: (a: undefined, b: boolean) => unknown })
    .__refreshFilledStatsSnapshot;
  if (typeof refresh === 'function') {
    try {
      void refresh(undefined, false);
    } catch (error) {
      console.warn('⚠️ filled stats snapshot refresh failed:', error);
    }
  }
}

function recordFillTime(symbol: string, time: number): void {
  let times: Record<string, number> = {};
  try {
    const parsed: unknown = JSON.parse(readLocal(LAST_FILLED_TIMES_KEY) ?? '{}');
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) times = parsed as Record<string, number>;
  } catch {
    times = {};
  }
  if (!(Number(times[symbol]) >= time)) times[symbol] = time;
  writeLocal(LAST_FILLED_TIMES_KEY, JSON.stringify(times));
  const newest = Math.max(0, ...Object.values(times).map((t) => positiveNumber(t)));
  if (newest > 0) writeLocal(FRESHNESS_LAST_FILLED_KEY, String(newest));
}

function newOrdersOfSide(symbol: string, wanted: string): { count: number; fromWindow: boolean } {
  const stored = readLocal(ORDERS_KEY);
  let list: OrderRecord[] = [];
  let fromWindow = false;
  if (stored !== null) {
    try {
      const parsed: unknown = JSON.parse(stored);
      list = Array.isArray(parsed) ? (parsed as OrderRecord[]) : [];
    } catch {
      list = [];
    }
  } else {
    fromWindow = true;
    list = Array.isArray(window.__futuresAllOrders) ? window.__futuresAllOrders : [];
  }
  const count = list.filter(
    (o) =>
      text(o.symbol).toUpperCase() === symbol &&
      text(o.side).toUpperCase() === wanted &&
      text(o.status ?? o.orderStatus).toUpperCase() === 'NEW',
  ).length;
  return { count, fromWindow };
}

async function refillFilledSide(symbol: string, filledSide: string, fillPrice: number): Promise<void> {
  try {
    let owner = 'aws-trigger';
    try {
      const stats = apiRateLimiter.getStats();
      if (stats.isWarning && stats.percentage >= 90) {
        addDebugMessage('warning', `⏭️ Rate limiter: Eksik emir kontrolü atlandı (${stats.percentage.toFixed(1)}%)`);
        return;
      }
    } catch {
      owner = 'aws-trigger-fallback';
    }
    const side: EngineSide = filledSide === 'BUY' ? 'ALIŞ' : 'SATIŞ';
    const locks = OrderLockManager.getInstance();
    if (!locks.acquireLock(symbol, side, owner)) return;
    try {
      const { count, fromWindow } = newOrdersOfSide(symbol, side === 'ALIŞ' ? 'BUY' : 'SELL');
      if (count === 0) {
        await createAutoOrder(symbol, side, true, fillPrice > 0 ? fillPrice : undefined, fillContext);
        addDebugMessage(
          'success',
          fromWindow
            ? `✅ ${symbol} ${side} emri post edildi (AWS tetikleme - window fallback)`
            : `✅ ${symbol} ${side} emri post edildi (AWS tetikleme - doldurulan: ${side})`,
        );
      }
    } finally {
      locks.releaseLock(symbol, side);
    }
  } catch (error) {
    addDebugMessage('error', `❌ Eksik emir hatası: ${errorText(error)}`);
  }
}

export interface FilledOrder {
  symbol: string;
  side: string;
  filledQuantity: number;
  filledPrice: number;
  orderId: string | number;
  transactionTime?: number;
  status?: string;
  orderStatus?: string;
}

/**
 * The quantities the counter order of `total` is posted in: chunks of `chunk`, the last one the
 * rest (a rest within 1e-9 of the chunk counts as one chunk), each floored onto the symbol's
 * step. A chunk flooring to 0 is dropped.
 */
export function counterChunks(total: number, chunk: number, step: number): number[] {
  const whole = exactDecimal(total);
  const size = exactDecimal(chunk);
  if (whole === null || !whole.gt(0)) return [];
  if (size === null || !size.gt(0) || size.gte(whole)) {
    const q = floorToStep(total, step);
    return q > 0 ? [q] : [];
  }
  const chunks: number[] = [];
  let rest = whole;
  while (rest.gt(0) && chunks.length <= MAX_COUNTER_CHUNKS) {
    const take = rest.minus(size).abs().lt(1e-9) || rest.lt(size) ? rest : size;
    chunks.push(Number(take.toString()));
    rest = rest.minus(take);
  }
  return chunks.map((q) => floorToStep(q, step)).filter((q) => q > 0);
}

function stepOf(symbol: string): number {
  const precision = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
  return precision && precision.stepSize > 0 ? precision.stepSize : stepOfDecimals(precision?.stepDecimals ?? 3);
}

/** A working order that has filled in part: by its status, its filled quantity or the stream's report. */
function isPartlyFilled(symbol: string, order: OrderRecord): boolean {
  if (orderStatus(order) === 'PARTIALLY_FILLED' || cachedFilledQty(order) > 0) return true;
  const id = cachedIdOf(order);
  return id !== '' && partialFills.has(fillKey(symbol, id));
}

/**
 * Makes room for a counter order: the engine's working orders of that side are cancelled, each
 * confirmed at the exchange, before the counter order replaces them. A manual order there, a
 * partly filled one (its filled part is countered when it ends), or a cancel that is not
 * confirmed, leaves the side as it is and gives false.
 */
async function clearSideForCounter(symbol: string, side: EngineSide): Promise<boolean> {
  const wanted = side === 'ALIŞ' ? 'BUY' : 'SELL';
  const base = symbol.replace('USDT', '');
  const working = readOpenOrders().filter((o) => {
    const status = orderStatus(o);
    return (
      text(o.symbol).toUpperCase().trim().replace('USDT', '') === base &&
      text(o.side ?? o.order_side).toUpperCase().trim() === wanted &&
      (status === 'NEW' || status === 'PARTIALLY_FILLED' || status === '')
    );
  });
  // Another order posted to this side moments ago: the road would refuse the counter order as
  // its repeat, so the working orders stay rather than leaving the side empty.
  if (recentPostBesides(symbol, side, working.map((o) => ({ orderId: cachedIdOf(o), price: Number(o.price) })))) {
    addDebugMessage('warning', `🛑 ${symbol} ${side}: emir az önce gönderildi, karşı emir atlandı`);
    return false;
  }
  if (working.length === 0) return true;
  if (working.some((o) => isManualOrder(o))) {
    addDebugMessage('warning', `⚠️ ${symbol} ${side}: manuel emir duruyor, karşı emir gönderilmedi`);
    return false;
  }
  if (working.some((o) => isPartlyFilled(symbol, o))) {
    addDebugMessage('warning', `⚠️ ${symbol} ${side}: kısmen dolmuş emir duruyor, iptal edilmedi, karşı emir gönderilmedi`);
    return false;
  }
  const userCode = useAppStore.getState().loggedInUser?.userCode;
  if (!userCode) return false;
  for (const order of working) {
    const id = cachedIdOf(order);
    const done = id ? await cancelAndConfirmOrder(String(userCode), symbol, id, 'futures') : { success: false, status: 'UNKNOWN' };
    if (!done.success || String(done.status ?? '').toUpperCase() !== 'CANCELED') {
      addDebugMessage('error', `❌ ${symbol} ${side}: emir ${id} iptali Binance üzerinde doğrulanamadı, karşı emir gönderilmedi`);
      return false;
    }
  }
  return true;
}

/**
 * Posts the counter order of one fill on the opposite side, in chunks 200 ms apart under one
 * lock; the engine's working order of that side is replaced (cancel confirmed first). True when
 * at least one chunk went out.
 */
export async function createCounterOrder(filled: FilledOrder): Promise<boolean> {
  const { clock } = fillContext;
  const symbol = text(filled.symbol).toUpperCase().trim();
  try {
    if (!counterMechanismOn()) {
      addDebugMessage('info', `⏸️ Karşı emir atlandı - "KARŞI emir mekanizmasını etkinleştir" checkbox'ı kapalı`);
      return false;
    }
    const status = (text(filled.status ?? filled.orderStatus) || 'FILLED').toUpperCase();
    if (status !== 'FILLED') {
      addDebugMessage('warning', `⛔ Karşıt emir engellendi: ${symbol} durumu ${status} (FILLED değil)`);
      return false;
    }
    if (!isCloseTracked(symbol)) {
      console.log(`⛔ [CounterOrder Hard Block] ${symbol} Yakın Takip Listesinde değil. Karşıt otomatik emir iptal edildi.`);
      return false;
    }
    const filledSide = sideWord(text(filled.side));
    if (filledSide === null) {
      addDebugMessage('warning', `⚠️ Bilinmeyen side formatı: "${text(filled.side)}"`);
      return false;
    }
    const opposite: EngineSide = filledSide === 'ALIŞ' ? 'SATIŞ' : 'ALIŞ';
    if (!(positiveNumber(futuresTickerPrice(symbol)) > 0)) {
      addDebugMessage('warning', `⚠️ ${symbol} için canlı fiyat alınamadı`);
      return false;
    }
    const price = (await calculateUnifiedOrderPrice(symbol, opposite, filled.filledPrice, 'filled')) ?? 0;
    if (!(price > 0)) {
      addDebugMessage('warning', `⚠️ ${symbol} ${opposite} için fiyat hesaplanamadı`);
      return false;
    }
    const quantity = positiveNumber(filled.filledQuantity);
    if (!(quantity > 0)) {
      addDebugMessage('warning', `⚠️ ${symbol} için geçersiz miktar`);
      return false;
    }
    const chunks = counterChunks(quantity, calculateVolumeBasedQuantity(symbol, opposite, price), stepOf(symbol));
    if (chunks.length > MAX_COUNTER_CHUNKS) {
      addDebugMessage('warning', `⚠️ ${symbol} ${opposite}: karşı emir ${MAX_COUNTER_CHUNKS} parçadan fazla, gönderilmedi`);
      return false;
    }
    if (chunks.length === 0) {
      addDebugMessage('warning', `⚠️ ${symbol} ${opposite}: miktar adıma yuvarlanınca 0, karşı emir gönderilmedi`);
      return false;
    }
    const locks = OrderLockManager.getInstance();
    if (!locks.acquireLock(symbol, opposite, 'counter-order')) {
      addDebugMessage('warning', `🛑 ${symbol} ${opposite}: başka mekanizma işliyor, karşı emir atlandı`);
      return false;
    }
    // Several chunks are declared to the order road, which otherwise refuses every order after
    // the first on one side; a chunk that does not go out ends the counter order there.
    let placed = 0;
    let token: ReturnType<typeof declareCounterChunks> | undefined;
    try {
      if (!(await clearSideForCounter(symbol, opposite))) return false;
      token = chunks.length > 1 ? declareCounterChunks(symbol, opposite, price, chunks.length) : undefined;
      for (const [index, chunk] of chunks.entries()) {
        if (index > 0) await pause(clock, CHUNK_SPACING_MS);
        if (await postAutoOrder(symbol, opposite, chunk, price, true, false, false, false, fillContext, token)) {
          placed += 1;
        } else {
          if (index < chunks.length - 1) {
            addDebugMessage('warning', `⚠️ ${symbol} ${opposite}: karşı emir parçası ${index + 1}/${chunks.length} gönderilemedi, kalan parçalar gönderilmedi`);
          }
          break;
        }
      }
    } finally {
      if (token !== undefined) endCounterChunks(token);
      locks.releaseLock(symbol, opposite);
    }
    if (placed === 0) return false;
    addDebugMessage('success', `✅ COUNTER ORDER: ${symbol} ${opposite} ${quantity} @ ${price} (filled: ${filled.filledPrice})`);
    return true;
  } catch (error) {
    addDebugMessage('error', `❌ Karşı emir oluşturma hatası: ${errorText(error)}`);
    return false;
  }
}

interface OrderUpdateBroker {
  subscribeOrderUpdate: (callback: (payload: unknown) => void) => string;
  subscribePositionUpdate: (callback: (payload: unknown) => void) => string;
  unsubscribe: (id: string) => void;
}

/**
 * Hands the broker's order and position updates to the engine and prints the native side's
 * order-flow lines; returns the function that stops it.
 */
export function subscribeFillHandling(broker: OrderUpdateBroker): () => void {
  let stopped = false;
  let unlistenFlow: (() => void) | null = null;
  listen<{ level?: unknown; message?: unknown }>('order-flow-log', (e) => {
    console.log(`📡 Backend order flow [${text(e.payload?.level)}]: ${text(e.payload?.message)}`);
  })
    .then((unlisten) => {
      if (stopped) unlisten();
      else unlistenFlow = unlisten;
    })
    .catch((error: unknown) => console.warn('⚠️ order-flow-log listener failed:', error));
  const orders = broker.subscribeOrderUpdate((payload) => {
    void handleOrderUpdate({ detail: payload }).catch((error: unknown) => {
      console.error('❌ handleOrderUpdate error:', error);
    });
  });
  const positions = broker.subscribePositionUpdate((payload) => {
    if (payload !== null && typeof payload === 'object') applyStreamPosition(payload as Record<string, unknown>, fillContext.clock);
  });
  return () => {
    stopped = true;
    unlistenFlow?.();
    unlistenFlow = null;
    broker.unsubscribe(orders);
    broker.unsubscribe(positions);
  };
}

function readBaseline(): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(readLocal(FILL_BASELINE_KEY) ?? '{}');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, number>) : {};
  } catch {
    return {};
  }
}

function trackedSymbols(): string[] {
  return useActiveAssetsStore
    .getState()
    .getCheckedSymbols(currentMarket())
    .map((s) => s.toUpperCase().trim())
    .filter(Boolean);
}

/**
 * The newest trade of the symbol (the limiter's refusal or a failed read throws). `fresh` skips
 * the shared trade reads: while the account stream is down no fill ends their sharing, so the
 * fallback's own read must not be an answer of a minute (or, when empty, ten) ago.
 */
async function newestTrade(userCode: string, symbol: string, fresh = false): Promise<Update | null> {
  const answer = await guardedInvoke('get_merged_user_trades', { userCode, symbol, limit: 1, marketType: currentMarket() }, { fresh });
  const list = Array.isArray(answer) ? (answer as Update[]) : [];
  return list[0] ?? null;
}

/** Stores the order id of each tracked symbol's newest trade: what the REST fill detection compares with. */
export async function buildFillBaseline(symbols: string[] = trackedSymbols()): Promise<void> {
  const userCode = useAppStore.getState().loggedInUser?.userCode;
  if (!userCode) return;
  if (symbols.length === 0) {
    addDebugMessage('warning', '⚠️ Hiç session yok, baseline atlandı');
    return;
  }
  const baseline: Record<string, number> = {};
  for (const [index, symbol] of symbols.entries()) {
    if (index > 0) await pause(fillContext.clock, REST_SYMBOL_GAP_MS);
    try {
      const trade = await newestTrade(String(userCode), symbol);
      baseline[symbol] = trade ? positiveNumber(firstOf(trade, 'orderId', 'order_id')) : 0;
    } catch (error) {
      console.warn(`⚠️ baseline ${symbol}:`, error);
    }
  }
  if (Object.keys(baseline).length > 0) {
    writeLocal(FILL_BASELINE_KEY, JSON.stringify(baseline));
    addDebugMessage('info', `✅ Baseline kaydedildi: ${Object.keys(baseline).length} asset - ${JSON.stringify(baseline)}`);
  } else {
    addDebugMessage('warning', '⚠️ Baseline kaydedilemedi - hiç orderId toplanamadı');
  }
}

/**
 * Fill detection while the account stream is down: a newest trade past the stored baseline
 * whose order is FILLED gets its counter order, unless the stream already handled that fill.
 */
export async function detectFillsByRest(): Promise<void> {
  console.log('🔍 30sn: Karşı emir baseline kontrolü yapılıyor (REST Fallback - WS bağlı değil)...');
  const userCode = useAppStore.getState().loggedInUser?.userCode;
  const symbols = trackedSymbols();
  if (!userCode || symbols.length === 0) return;
  const baseline = readBaseline();
  let first = true;
  for (const symbol of symbols) {
    if (!first) await pause(fillContext.clock, REST_SYMBOL_GAP_MS);
    first = false;
    let trade: Update | null;
    try {
      trade = await newestTrade(String(userCode), symbol, true);
    } catch (error) {
      console.warn(`⚠️ 30sn REST fill ${symbol}:`, error);
      continue;
    }
    const candidate = trade ? positiveNumber(firstOf(trade, 'orderId', 'order_id')) : 0;
    if (!(candidate > 0)) continue;
    const known = Number(baseline[symbol]);
    const key = fillKey(symbol, String(candidate));
    if (Number.isFinite(known) && known > 0 && candidate > known && !processedOrderKeys.has(key)) {
      try {
        const order = (await guardedInvoke('get_futures_order', { userCode, symbol, orderId: candidate })) as Update | null;
        // The stream may have delivered the same fill while the order was being read: the
        // claim, not the look before the read, decides who counters it.
        if (order && text(order.status ?? order.orderStatus).toUpperCase() === 'FILLED' && processedOrderKeys.claim(key)) {
          noteSymbolFill(symbol, fillContext.clock.now());
          addDebugMessage('info', `🎯 30sn: Yeni fill tespit edildi (${symbol}), karşı emir oluşturuluyor...`);
          await createCounterOrder({
            symbol,
            side: text(order.side ?? trade?.side),
            filledQuantity: positiveNumber(firstOf(order, 'executed_quantity', 'executed_qty', 'executedQty')),
            filledPrice: positiveNumber(firstOf(order, 'avg_price', 'avgPrice', 'price')),
            orderId: candidate,
            transactionTime: msTime(firstOf(order, 'time')) || msTime(trade?.time),
          });
        }
      } catch (error) {
        console.warn(`⚠️ 30sn REST fill order read ${symbol}:`, error);
      }
      baseline[symbol] = candidate;
    } else if (!(known > 0) || candidate > known) {
      baseline[symbol] = candidate;
    }
  }
  writeLocal(FILL_BASELINE_KEY, JSON.stringify(baseline));
}
