// Timer 2's look after one close-tracked asset: cancel duplicate orders, re-price an order that
// breaks the strict price rule, create a missing buy or sell, and re-price a working order whose
// price or size no longer matches what the unified price and quantity rules give now. The fill
// road uses the same re-pricing for the order opposite a fill. No order is ever re-posted before
// the exchange confirmed the cancel of the one it replaces; a busy lock skips, never waits. Every
// read, cancel and post is on the market the trader selected; futures ones only once the
// account's hedge mode is known. Sizes come from the per-order limit Settings shows, never from
// a default: an unreadable limit, or one below a step of the symbol, places nothing.
import { apiRateLimiter, guardedInvoke } from '../exchange-guards';
import { cancelAndConfirmOrder, formatQuantityWithStepSize, isCounterChunkOrder, isManualOrder, OrderLockManager, safePostOrder, type OrderRecord } from '../order-entry';
import { decimalsOf, exactDecimal, fixedText, floorToStep, roundToTick, stepOfDecimals } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { readVolumeLimit } from './autoOrders';
import { pause, systemClock, type EngineClock } from './clock';
import { baseAsset, dispatch } from './internal';
import { orderPrice, orderSideWord, orderStatus, readOpenOrders } from './openOrders';
import { isOrderCloseToLivePrice, type SymbolStep } from './orderUpdateTimer';
import { applyStrictPriceRule, checkStrictPriceRuleViolation, syncRealizedTradePricesFromBinance } from './strictPriceRule';
import { futuresTickerPrice, livePriceSinceLastFill } from './tickerPrice';
import { calculateUnifiedOrderPrice, calculateUnifiedOrderQty } from './unifiedPrice';
import { positionModeAllowsEngineOrder } from './positionModeGate';
import { clearSkippedSide, MIN_ORDER_VALUE_USDT, reportSkippedSide } from './skippedSides';

/** Two orders of one side this close (absolute) are one order twice. */
export const DUPLICATE_ABSOLUTE = '0.0001';
/** ... or this close relative to the kept one. */
export const DUPLICATE_RELATIVE = '0.001';
/** A new price nearer than this (relative) to the old one leaves the order alone. */
export const REPRICE_THRESHOLD = '0.0005';
/** A size this far (relative) from the target forces a re-post. */
export const QUANTITY_MISMATCH = '0.01';
export const REPOST_PAUSE_MS = 250;
export const POST_TIMEOUT_MS = 30_000;

export interface SymbolResult {
  total: number;
  updated: number;
  missing: number;
}

export interface SymbolEntry {
  buy: OrderRecord[];
  sell: OrderRecord[];
}

export interface ReconcileContext {
  clock: EngineClock;
  /** Symbols posted in the running Timer 2 cycle. */
  posted?: Set<string>;
  random?: () => number;
}

let context: ReconcileContext = { clock: systemClock };

/** The clock and cycle set the reconciliation uses (Timer 2 and tests set them). */
export function configureReconcile(next: ReconcileContext): void {
  context = next;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function market(): 'spot' | 'futures' {
  return useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
}

function tracked(symbol: string): boolean {
  return useActiveAssetsStore.getState().isChecked(symbol, market());
}

function idOf(order: OrderRecord): string {
  const id = order.orderId ?? order.order_id ?? order.id;
  return id === undefined || id === null ? '' : String(id);
}

function quantityOf(order: OrderRecord): number {
  const q = Number(order.origQty ?? order.orig_qty ?? order.quantity ?? order.qty ?? 0);
  return Number.isFinite(q) ? q : 0;
}

function positionSideOf(order: OrderRecord): string {
  return String(order.positionSide ?? order.position_side ?? 'BOTH').toUpperCase() || 'BOTH';
}

function sideWordTr(side: 'BUY' | 'SELL'): 'ALIŞ' | 'SATIŞ' {
  return side === 'BUY' ? 'ALIŞ' : 'SATIŞ';
}

/** |a − b| / base, exactly; null when any is not a number or the base is 0. */
function relative(a: number, b: number, base: number): ReturnType<typeof exactDecimal> {
  const x = exactDecimal(a);
  const y = exactDecimal(b);
  const z = exactDecimal(base);
  if (x === null || y === null || z === null || z.eq(0)) return null;
  return x.minus(y).abs().div(z.abs());
}

/** True when `price` is the kept order's price again: within 0.0001 or 0.1 % of it. */
export function isDuplicatePrice(price: number, kept: number): boolean {
  const p = exactDecimal(price);
  const k = exactDecimal(kept);
  if (p === null || k === null) return false;
  if (p.minus(k).abs().lte(DUPLICATE_ABSOLUTE)) return true;
  const r = relative(price, kept, kept);
  return r !== null && r.lte(DUPLICATE_RELATIVE);
}

/** True when |target − quantity| / max(target, quantity) is 1 % or more. */
export function isQuantityMismatch(quantity: number, target: number): boolean {
  if (!(quantity > 0) || !(target > 0)) return false;
  const r = relative(target, quantity, Math.max(target, quantity));
  return r !== null && r.gte(QUANTITY_MISMATCH);
}

/** True when the new price moved less than 0.05 % from the old one (the order then stays). */
export function isBelowRepriceThreshold(oldPrice: number, newPrice: number): boolean {
  const r = relative(newPrice, oldPrice, oldPrice);
  return r !== null && r.lt(REPRICE_THRESHOLD);
}

function compatiblePositionSides(a: OrderRecord, b: OrderRecord): boolean {
  const x = positionSideOf(a);
  const y = positionSideOf(b);
  return x === y || x === 'BOTH' || y === 'BOTH';
}

/**
 * Splits one side's orders, nearest the market first, into the ones kept and the duplicates:
 * an order is a duplicate of a kept one with a compatible position side at (nearly) its price.
 * Manual orders and the chunks of a counter order are always kept.
 */
export function splitDuplicates(side: 'BUY' | 'SELL', orders: readonly OrderRecord[]): { kept: OrderRecord[]; duplicates: OrderRecord[] } {
  const sorted = [...orders].sort((a, b) => (side === 'BUY' ? orderPrice(b) - orderPrice(a) : orderPrice(a) - orderPrice(b)));
  const kept: OrderRecord[] = [];
  const duplicates: OrderRecord[] = [];
  for (const order of sorted) {
    if (isManualOrder(order)) {
      console.log(`🛡️ [Timer 2] ${orderSideWord(order) || side} MANUEL emir tespit edildi. Mükerrer temizlikten muaf tutuldu.`);
      kept.push(order);
      continue;
    }
    if (isCounterChunkOrder(idOf(order))) {
      // The chunks of one counter order stand at one price on purpose.
      kept.push(order);
      continue;
    }
    const twin = kept.some((k) => compatiblePositionSides(k, order) && isDuplicatePrice(orderPrice(order), orderPrice(k)));
    (twin ? duplicates : kept).push(order);
  }
  return { kept, duplicates };
}

function clearRefusedPrice(symbol: string, side?: 'BUY' | 'SELL'): void {
  const refused = (window as unknown as { __refusedPrices?: Record<string, Record<string, unknown>> }).__refusedPrices;
  if (!refused || typeof refused !== 'object') return;
  const key = symbol.toUpperCase();
  if (side === undefined) {
    delete refused[key];
    return;
  }
  const entry = refused[key];
  if (entry && typeof entry === 'object') delete entry[side];
}

function userCode(): string {
  const code = useAppStore.getState().loggedInUser?.userCode;
  return code ? String(code) : '';
}

function volumeLimit(side: 'BUY' | 'SELL'): number | null {
  return readVolumeLimit(sideWordTr(side));
}

function stepOf(symbol: string): number {
  const precision = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
  return precision && precision.stepSize > 0 ? precision.stepSize : stepOfDecimals(precision?.stepDecimals ?? 3);
}

function reportUntradable(symbol: string, side: 'BUY' | 'SELL', limit: number | null, price: number): void {
  reportSkippedSide({ symbol, side, limit, minimumUsdt: Math.max(stepOf(symbol) * price, MIN_ORDER_VALUE_USDT), market: market() }, context.clock);
}

/** Creates the missing order of one side; true when it was posted, throws when the road refused it. */
export async function createMissingOrder(symbol: string, side: 'BUY' | 'SELL', livePrice: number): Promise<boolean> {
  const word = sideWordTr(side);
  const locks = OrderLockManager.getInstance();
  if (!locks.acquireLock(symbol, word, 'timer2-missing')) {
    console.log(`🛑 Timer 2: ${symbol} ${word} eksik emir kilitli (başka işlem yürütülüyor), atlandı.`);
    return false;
  }
  try {
    if (!tracked(symbol)) {
      console.warn(`⛔ [Timer 2 Missing Block] ${symbol} Yakın Takip Listesinde değil. Eksik emir iptal edildi.`);
      return false;
    }
    const price = await calculateUnifiedOrderPrice(symbol, word, livePrice, 'current');
    if (price === null || !(price > 0)) {
      console.log(`❌ Timer 2: ${symbol} ${word} için geçersiz fiyat hesaplandı`);
      return false;
    }
    const limit = volumeLimit(side);
    if (limit === null) {
      reportUntradable(symbol, side, null, price);
      return false;
    }
    let quantity = limit / price;
    try {
      const scaled = await calculateUnifiedOrderQty(symbol, word, quantity, price);
      if (Number.isFinite(scaled.finalQty)) quantity = scaled.finalQty;
    } catch {
      // The unscaled quantity stands.
    }
    const onStep = floorToStep(quantity, stepOf(symbol));
    if (!(onStep > 0) || onStep * price < MIN_ORDER_VALUE_USDT) {
      // Money first: a size that floors to nothing is not replaced by a made-up one.
      addDebugMessage('warning', `⚠️ Timer 2: ${symbol} için geçerli miktar belirlenemedi (${quantity}), emir atlandı`);
      if (floorToStep(limit / price, stepOf(symbol)) * price < MIN_ORDER_VALUE_USDT) reportUntradable(symbol, side, limit, price);
      return false;
    }
    const onMarket = market();
    if (!(await positionModeAllowsEngineOrder(onMarket, context.clock))) return false;
    const posted = await safePostOrder({
      symbol,
      direction: word,
      quantity: onStep,
      price,
      positionSide: onMarket === 'futures' ? (side === 'BUY' ? 'LONG' : 'SHORT') : undefined,
      source: 'backupMissingOrder',
      marketType: onMarket,
      force: true,
      mustPost: true,
      bypassCheckedAsset: true,
    });
    if (!posted) throw new Error('Timer 2: missing order skipped');
    clearSkippedSide(symbol, side);
    context.posted?.add(symbol);
    useAppStore.getState().addEvent({
      type: side === 'BUY' ? 'success' : 'sell_success',
      message: `✅ Timer 2 Engine: ${symbol} ${word} missing order created @ ${fixedText(price, 4)}`,
    });
    dispatch('futuresOrdersUpdated', { symbol, direction: word, price, quantity: onStep });
    return true;
  } finally {
    locks.releaseLock(symbol, word);
  }
}

async function tickOf(symbol: string): Promise<number> {
  try {
    const answer = await guardedInvoke('get_asset_precision', { symbol });
    const tick = Array.isArray(answer) ? Number(answer[0]) : NaN;
    if (Number.isFinite(tick) && tick > 0) return tick;
  } catch {
    // The default tick below.
  }
  return 0.001;
}

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  const { clock } = context;
  return new Promise<T>((resolve, reject) => {
    const handle = clock.setTimeout(() => reject(new Error(message)), ms);
    work.then(
      (value) => {
        clock.clearTimeout(handle);
        resolve(value);
      },
      (error: unknown) => {
        clock.clearTimeout(handle);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

/** Re-prices one order: true when it was cancelled (confirmed) and posted again. */
export async function checkAndUpdateOrder(order: OrderRecord, livePrice: number, symbol: string, isSplitChild = false): Promise<boolean> {
  const oldPrice = orderPrice(order);
  const side = orderSideWord(order);
  const quantity = quantityOf(order);
  const id = idOf(order);
  if (!id || !(oldPrice > 0) || !(quantity > 0) || side === '') return false;
  if (isManualOrder(order)) {
    clearRefusedPrice(symbol, side);
    return false;
  }
  if (isOrderCloseToLivePrice(oldPrice, livePrice)) return false;
  const word = sideWordTr(side);
  // A live price the page received before the symbol's last fill is the market before the fill:
  // the order was priced for that fill, and re-pricing it on the old market would move it back.
  // Such an order is only put right when it breaks the strict price rule, and only onto its limit.
  const fresh = livePriceSinceLastFill(symbol) !== null;
  // Straight onto the tick: a price first put on the tick's decimal places (tick 0.5 or 10 gives
  // whole numbers) lands a whole tick off when the order road then puts it on the tick.
  const computed = fresh ? await calculateUnifiedOrderPrice(symbol, word, livePrice, 'current') : null;
  if (fresh && (computed === null || !(computed > 0))) return false;
  const tick = await tickOf(symbol);
  const oldRounded = roundToTick(oldPrice, tick);
  const violation = checkStrictPriceRuleViolation(symbol, side, oldRounded);
  if (!fresh && !violation.isViolated) {
    console.log(`ℹ️ Timer 2: ${symbol} ${word} son dolumdan sonra canlı fiyat gelmedi, emir fiyatı yenilenmedi`);
    return false;
  }
  const newRounded =
    computed !== null ? roundToTick(computed, tick) : applyStrictPriceRule(symbol, side, oldRounded, decimalsOf(tick), 0, tick).adjustedPrice;
  if (!(newRounded > 0)) return false;
  // The size the re-post will be sent with: the order road sizes it from the volume cap and the
  // quantity rule and floors it onto the symbol's step. Compared unfloored, an order would differ
  // from it by the step's cut on every cycle and be re-posted again and again.
  let target = 0;
  let mismatch = false;
  const limit = readVolumeLimit(word);
  if (limit === null) {
    reportUntradable(symbol, side, null, newRounded);
    return false;
  }
  const cap = limit / (tracked(symbol) ? 1 : 10);
  try {
    if (cap > 0 && newRounded > 0) {
      target = formatQuantityWithStepSize((await calculateUnifiedOrderQty(symbol, word, cap / newRounded, newRounded)).finalQty, symbol);
      mismatch = isQuantityMismatch(quantity, target);
      if (mismatch) {
        const percent = relative(target, quantity, Math.max(target, quantity));
        console.warn(
          `🎯 [Timer 2] ${symbol} ${word} Miktar Uyumsuzluğu: Mevcut Emri=${quantity}, Olması Gereken TargetQty=${fixedText(target, 5)} (Fark: %${percent ? percent.times(100).toFixed(2) : '?'})`,
        );
      }
    }
  } catch (error) {
    console.warn('⚠️ Timer 2: miktar karşılaştırması yapılamadı:', error);
    mismatch = false;
    target = cap > 0 && newRounded > 0 ? formatQuantityWithStepSize(cap / newRounded, symbol) : 0;
  }
  if (!violation.isViolated && !mismatch && isBelowRepriceThreshold(oldRounded, newRounded)) {
    const percent = relative(newRounded, oldRounded, oldRounded);
    console.log(
      `ℹ️ Timer 2: ${symbol} ${word} hesaplanan yeni emir fiyatı (${newRounded}) mevcut emrin fiyatına (${oldRounded}) binde yarımdan daha yakın (Fark: %${percent ? percent.times(100).toFixed(4) : '?'} < %0.05). Emir fiyat yenileme by-pass edildi.`,
    );
    return false;
  }
  // A re-post that cannot be sized would be refused after the cancel, leaving the side without its
  // order: the working order stays instead.
  if (!(target > 0)) {
    console.warn(`⚠️ Timer 2: ${symbol} ${word} re-post size floors to 0 at ${newRounded}; the working order stays`);
    return false;
  }
  if (violation.isViolated) {
    console.warn(
      `⚠️ Timer 2: ${symbol} ${word} @ ${oldRounded} katı kuralı İHLAL EDİYOR (Kural: ${violation.ruleType}, Limit: ${violation.limitPrice}). Zorunlu güncelleme tetiklendi!`,
    );
  } else if (mismatch) {
    console.warn(`⚠️ Timer 2: ${symbol} ${word} miktar uyumsuzluğu nedeniyle zorunlu güncelleme tetiklendi! (Mevcut: ${quantity} ➔ Hedef: ${target})`);
  }
  dispatch('orderPriceUpdateCleared', { symbol: symbol.toUpperCase(), direction: side });
  clearRefusedPrice(symbol, side);

  const onMarket = market();
  // No cancel without the certainty that the re-post can go out.
  if (!(await positionModeAllowsEngineOrder(onMarket, context.clock))) return false;
  const locks = OrderLockManager.getInstance();
  if (!locks.acquireLock(symbol, word, 'timer2-logic')) {
    console.log(`🛑 Timer 2: ${symbol} ${word} lock busy, skipped`);
    return false;
  }
  try {
    const code = userCode();
    if (!code) {
      console.log('❌ Timer 2: Cancel için userCode bulunamadı');
      return false;
    }
    try {
      await apiRateLimiter.recordCall('cancel_futures_order');
    } catch {
      // A refusal of the bookkeeping does not stop the cancel.
    }
    const cancelled = await cancelAndConfirmOrder(code, symbol, id, onMarket);
    if (!cancelled.success || String(cancelled.status ?? '').toUpperCase() !== 'CANCELED') {
      console.error(
        `❌ [EMİR SİLME İPTAL EDİLDİ] ${symbol} order ${id} Binance üzerinde silindiği doğrulanamadı (${cancelled.error ?? cancelled.status ?? 'unknown'}). YENİ EMİR YAZILMAYACAK!`,
      );
      return false;
    }
    await pause(context.clock, REPOST_PAUSE_MS);
    const positionSide =
      onMarket === 'spot' ? undefined : positionSideOf(order) === 'BOTH' ? (side === 'BUY' ? 'LONG' : 'SHORT') : positionSideOf(order);
    try {
      const posted = await withTimeout(
        safePostOrder({
          symbol,
          direction: word,
          quantity: 0,
          price: newRounded,
          positionSide,
          source: 'timer2-repost',
          marketType: onMarket,
          force: true,
          mustPost: true,
          isSplitChild,
          bypassCheckedAsset: true,
        }),
        POST_TIMEOUT_MS,
        'Post order timeout (30s)',
      );
      if (!posted) throw new Error('refused');
    } catch (error) {
      // The old order stays cancelled; the next cycle's missing-order step replaces it.
      console.error(`❌ Timer 2: ${symbol} ${word} delete/post hatası:`, errorText(error));
      return false;
    }
    context.posted?.add(symbol);
    const moved = relative(newRounded, oldRounded, oldRounded);
    if (moved !== null && moved.gt('0.0001')) {
      useAppStore.getState().addEvent({
        type: side === 'BUY' ? 'success' : 'sell_success',
        message: `✅ ${symbol} ${side} order: ${fixedText(oldRounded, 4)} → ${fixedText(newRounded, 4)}`,
      });
    }
    return true;
  } finally {
    locks.releaseLock(symbol, word);
  }
}

/** One close-tracked asset of a Timer 2 cycle. */
export async function checkAndUpdateSymbolOrders(symbol: string, entry: SymbolEntry): Promise<SymbolResult> {
  const result: SymbolResult = { total: 0, updated: 0, missing: 0 };
  if (!tracked(symbol)) return result;
  const live = futuresTickerPrice(symbol) ?? 0;
  try {
    await syncRealizedTradePricesFromBinance(symbol);
  } catch {
    // The stored realised prices stand.
  }
  const code = userCode();
  const sides = { BUY: splitDuplicates('BUY', entry.buy), SELL: splitDuplicates('SELL', entry.sell) };
  for (const side of ['BUY', 'SELL'] as const) {
    for (const twin of sides[side].duplicates) {
      console.log(`🗑️ [MÜKERRER EMİR TEMİZLİĞİ] ${symbol} ${side} @ ${orderPrice(twin)} (orderId: ${idOf(twin)}) siliniyor...`);
      try {
        const done = await cancelAndConfirmOrder(code, symbol, idOf(twin), market());
        if (!done.success) console.warn(`⚠️ Timer 2: ${symbol} mükerrer emir ${idOf(twin)} silinemedi`);
      } catch (error) {
        console.warn(`⚠️ Timer 2: ${symbol} mükerrer emir ${idOf(twin)} silinemedi:`, error);
      }
    }
  }
  const handled = new Set<OrderRecord>();
  for (const side of ['BUY', 'SELL'] as const) {
    const first = sides[side].kept[0];
    if (first === undefined || isManualOrder(first) || isOrderCloseToLivePrice(orderPrice(first), live)) continue;
    const violation = checkStrictPriceRuleViolation(symbol, side, orderPrice(first));
    if (!violation.isViolated) continue;
    console.warn(
      `🚨 [2 KURAL SÜPÜRGESİ] ${symbol} ${side} @ ${orderPrice(first)} İHLAL (Limit: ${violation.limitPrice}, P_last: ${violation.lastRealizedPrice}). Düzeltiliyor...`,
    );
    handled.add(first);
    result.total += 1;
    if (await checkAndUpdateOrder(first, live, symbol, sides[side].kept.length > 1)) result.updated += 1;
  }
  if (!(live > 0)) {
    console.log(`⚠️ Timer 2: ${symbol} icin canli fiyat alinamadi, atlanyor`);
    return result;
  }
  for (const side of ['BUY', 'SELL'] as const) {
    if (sides[side].kept.length > 0) continue;
    clearRefusedPrice(symbol, side);
    try {
      if (await createMissingOrder(symbol, side, live)) result.missing += 1;
    } catch (error) {
      console.warn(`⚠️ [Timer 2 Engine] ${symbol} ${side} eksik emir oluşturma atlandı:`, errorText(error));
    }
  }
  if (useAppStore.getState().isAgingOrderPriceCheckEnabled !== true) {
    console.log(`ℹ️ Timer 2: Aging order price check kapalı, ${symbol} atlandı`);
    clearRefusedPrice(symbol);
    return result;
  }
  const firsts = (['BUY', 'SELL'] as const).map((side) => sides[side].kept[0]).filter((o): o is OrderRecord => o !== undefined);
  for (const [index, order] of firsts.entries()) {
    if (isManualOrder(order) || handled.has(order)) continue;
    result.total += 1;
    if (await checkAndUpdateOrder(order, live, symbol, false)) {
      result.updated += 1;
      if (index < firsts.length - 1) await pause(context.clock, REPOST_PAUSE_MS + (context.random ?? Math.random)() * 100);
    }
  }
  console.log(`✅ Timer 2: ${symbol} ozet - Toplam: ${result.total}, Guncellenen: ${result.updated}, Eksik: ${result.missing}`);
  return result;
}

function workingOrdersOf(symbol: string, statuses: readonly string[]): { buy: OrderRecord[]; sell: OrderRecord[] } {
  const base = baseAsset(symbol);
  const mine = readOpenOrders().filter((o) => baseAsset(String(o.symbol ?? '')) === base && statuses.includes(orderStatus(o) || 'NEW'));
  return { buy: mine.filter((o) => orderSideWord(o) === 'BUY'), sell: mine.filter((o) => orderSideWord(o) === 'SELL') };
}

/**
 * The per-symbol step Timer 2 runs: it takes every working order of the symbol from the cache
 * (not only the nearest two), so the duplicate purge sees the twins too.
 */
export const reconcileSymbolStep: SymbolStep = async (symbol, buy, sell) => {
  const all = workingOrdersOf(symbol, ['NEW', 'PARTIALLY_FILLED']);
  const entry: SymbolEntry = {
    buy: all.buy.length > 0 ? all.buy : buy ? [buy] : [],
    sell: all.sell.length > 0 ? all.sell : sell ? [sell] : [],
  };
  const result = await checkAndUpdateSymbolOrders(symbol, entry);
  return { created: result.missing, updated: result.updated };
};

/** Right after a fill: re-price the working order nearest the market on the other side. */
export async function forceUpdateOppositeOrder(symbol: string, filledSide: string): Promise<boolean> {
  try {
    if (!tracked(symbol)) {
      console.warn(`⛔ [CounterOrder Hard Block] ${symbol} yakın takip listesinde değil. Karşı yön emri güncelleme ATLANDI.`);
      return false;
    }
    const filled = filledSide.toUpperCase();
    const opposite: 'BUY' | 'SELL' = filled === 'BUY' || filled === 'ALIŞ' ? 'SELL' : 'BUY';
    const live = futuresTickerPrice(symbol) ?? 0;
    if (!(live > 0)) return false;
    const candidates = workingOrdersOf(symbol, ['NEW'])[opposite === 'BUY' ? 'buy' : 'sell'];
    if (candidates.length === 0) return false;
    const nearest = [...candidates].sort((a, b) => (opposite === 'BUY' ? orderPrice(b) - orderPrice(a) : orderPrice(a) - orderPrice(b)))[0];
    return nearest ? await checkAndUpdateOrder(nearest, live, symbol) : false;
  } catch (error) {
    console.error('❌ forceUpdateOppositeOrder hatası:', error);
    return false;
  }
}
