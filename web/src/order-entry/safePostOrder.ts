// The only road by which the web part places a limit order. Every automatic and manual
// order decision comes here; it is the last place that can stop a duplicate, an oversized
// order or an order during a ban before money moves. It refuses what must not go out,
// shapes what does (position side, tick rounding, the strict price rule, the quantity from
// the per-order volume limit), waits at the weight limiter and then either hands the order
// to the paper-trading simulator or places it with the native smart limit order command.
//
// The checks and writes of the suppression, in-flight and claim tables happen without an
// await in between, so two concurrent posts of one symbol and side cannot both pass.
import type { CommandArgMap } from '../shell/commands';
import { decimalsOf, decimalText, exactDecimal, limitOnTick, roundToTick, stepOfDecimals } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { apiRateLimiter, checkBanBeforeApiCall, guardedInvoke, isBanRefusal, UserPriorityManager } from '../exchange-guards';
import {
  applyStrictPriceRule,
  calculateUnifiedOrderQty,
  futuresTickerPrice,
  getStrictRuleBoundaries,
  useActiveAssetsStore,
} from '../engine';
import { generateManualClientOrderId, manualOrdersManager } from './manualOrders';
import { laterChunkAllowance, recordChunkPosted } from './counterChunks';
import { lockKey, OrderLockManager } from './orderLocks';
import { baseOf, memoryOrders, statusOf, storedOrders, writeOrders, type OrderRecord } from './orderRecord';
import { VirtualTradingManager } from './paperTrading';
import { formatQuantityWithStepSize, getLivePositionQty, getUpperVolumeLimitPerOrder } from './quantity';
import { inFlightSet, windowMap } from './windowTables';
import {
  findOpenOrderByClientId,
  forgetUnknownOutcome,
  generateAutoClientOrderId,
  isUnknownOutcome,
  rememberUnknownOutcome,
  unknownOutcome,
  type UnknownOutcome,
} from './orderOutcome';

export interface SafePostOrderOptions {
  /** With or without "USDT", any case. */
  symbol: string;
  /** "ALIŞ" or "BUY" for a buy, "SATIŞ" or "SELL" for a sell; nothing else is accepted. */
  direction: string;
  /** Base-asset quantity; 0 lets the automatic rules choose it. */
  quantity: number;
  price: number;
  positionSide?: string | null;
  /** Who posts; decides manual or automatic handling. */
  source: string;
  /** None means the global store's market type. */
  marketType?: 'futures' | 'spot' | null;
  /** Skips the suppression and the recent-post check, and replaces same-side orders in the cache. */
  force?: boolean;
  /** A refusal throws an error with its text instead of answering false. */
  mustPost?: boolean;
  /** Accepted for callers; an order always goes first at the weight limiter. */
  priority?: boolean;
  isManual?: boolean;
  /** Keep the caller's quantity, only floored to the step size. */
  skipQuantityRecalc?: boolean;
  /** One child order of a split order: the posting-in-progress flag belongs to the caller. */
  isSplitChild?: boolean;
  clientOrderId?: string | null;
  /** Accepted and not used. */
  bypassCheckedAsset?: boolean;
  /** The token of a declared multi-chunk counter order this order is a chunk of. */
  counterChunkOf?: string;
}

/** The longest the native side holds an order at its weight throttle before it sends it. */
export const NATIVE_THROTTLE_WAIT_MS = 30_000;
/** The native side's limit on the order request itself. */
export const NATIVE_ORDER_REQUEST_MS = 30_000;
/** The page's wait covers the native side's whole limit, with a margin for the bridge. */
export const ORDER_TIMEOUT_MS = NATIVE_THROTTLE_WAIT_MS + NATIVE_ORDER_REQUEST_MS + 5_000;
/** How long after sending an order whose outcome is unknown may still reach the exchange. */
export const UNKNOWN_OUTCOME_HOLD_MS = ORDER_TIMEOUT_MS;
export const PRECISION_TIMEOUT_MS = 10_000;
const SUPPRESSION_MS = 5_000;
const CLAIM_WINDOW_MS = 15_000;
const RECENT_POST_MS = 3_000;
const SAME_PRICE_RATIO = 0.003;
const MANUAL_VOLUME_SLACK = 0.08;

const MANUAL_SOURCES = new Set([
  'confirmCreateOrder',
  'pwaConfirmOrder',
  'pwaEditOrder',
  'editOrder',
  'modifyOrReplaceOrder',
  'refused-popup-force-apply',
]);
const REPOST_SOURCES = new Set(['timer2-repost', 'modifyOrReplaceOrder', 'modifyOrReplaceOrder-split', 'backupMissingOrder']);
const REPLACEMENT_SOURCES = new Set(['modifyOrReplaceOrder', 'modifyOrReplaceOrder-split']);

type Level = 'warning' | 'error';

/** A decision not to post; turned into false (or the caller's error with `mustPost`) at the top. */
class Refusal extends Error {
  constructor(
    readonly level: Level,
    message: string,
  ) {
    super(message);
  }
}

function refuse(level: Level, text: string): never {
  throw new Refusal(level, text);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function withTimeout<T>(promise: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** "btc" and "BTCUSDT" both give "BTCUSDT". */
export function normalizeOrderSymbol(symbol: string): string {
  const upper = String(symbol).toUpperCase().trim();
  const base = upper.replace('USDT', '');
  return base ? `${base}USDT` : upper;
}

function sideOf(direction: string): 'BUY' | 'SELL' | null {
  if (direction === 'ALIŞ' || direction === 'BUY') return 'BUY';
  if (direction === 'SATIŞ' || direction === 'SELL') return 'SELL';
  return null;
}

function isManualSource(source: string, isManual: boolean | undefined): boolean {
  return (
    isManual === true ||
    MANUAL_SOURCES.has(source) ||
    source.startsWith('handleReverseOrdersConfirm') ||
    source.startsWith('pwa') ||
    source.includes('manual')
  );
}

function readNumber(key: string): number {
  try {
    const n = Number(window.localStorage.getItem(key));
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
}

function netPositionValue(base: string, price: number): number {
  let net = Number(useAppStore.getState().netPositionValue) || 0;
  if (net === 0) {
    const header = window.localStorage.getItem('header_net_position_value');
    net = header !== null ? readNumber('header_net_position_value') : readNumber('netPositionValue');
  }
  if (net === 0 && window.localStorage.getItem(`${base}_net_position`) !== null) {
    net = readNumber(`${base}_net_position`) * (price === 0 ? 1 : price);
  }
  return net;
}

function orderSide(order: OrderRecord): string {
  return String(order.side ?? order.order_side ?? '').toLowerCase().trim();
}

/** Same price for the duplicate check: closer than 0.0001, or within 0.1 % of the smaller price. */
export function isSamePendingPrice(a: number, b: number): boolean {
  const diff = Math.abs(a - b);
  return diff < 0.0001 || diff - 0.001 * Math.min(a, b) <= 1e-12;
}

function idOf(answer: Record<string, unknown>, camel: string, snake: string): unknown {
  return answer[camel] ?? answer[snake];
}

/** Puts an order the exchange shows standing into the order cache, as a post of its side. */
function adoptStandingOrder(symbol: string, side: 'BUY' | 'SELL', order: OrderRecord): void {
  const id = order.orderId ?? order.order_id;
  if (id === undefined || id === null || String(id) === '' || Number(id) === 0) return;
  const price = Number(order.price);
  OrderLockManager.getInstance().recordOrderPost(symbol, side, Number.isFinite(price) ? price : 0, String(id));
  const list = memoryOrders();
  if (list.some((o) => String(o.orderId ?? o.order_id ?? '') === String(id))) return;
  const standing: OrderRecord = { ...order, symbol, side, status: String(order.status ?? 'NEW') };
  const updatedAll = [standing, ...list];
  writeOrders(updatedAll);
  window.dispatchEvent(new CustomEvent('orderAddedToMemory', { detail: { syntheticOrder: standing, isReplacement: false, updatedAll } }));
}

/**
 * An earlier order of this key went out with no clear answer: it is looked up by its client
 * order id before anything is sent. Found, it is put into the cache, and the post is refused when
 * it is automatic (the side has its order) or a retry of that order (a price within 0.3 % of
 * it); a manual order at another price goes on. Not found while it may still arrive, or with
 * the open orders unreadable, nothing is sent.
 */
async function resolveUnknownOutcome(record: UnknownOutcome, userCode: string, source: string, manual: boolean, price: number): Promise<void> {
  const what = `${record.key} order ${record.clientOrderId}`;
  let found: OrderRecord | null;
  try {
    found = await findOpenOrderByClientId(userCode, record.symbol, record.marketType, record.clientOrderId);
  } catch (error) {
    refuse('warning', `🛑 UNKNOWN-OUTCOME(${source}): ${what} unconfirmed and the open orders unreadable (${messageOf(error)}), nothing sent`);
  }
  if (found) {
    forgetUnknownOutcome(record.key, record.clientOrderId);
    adoptStandingOrder(record.symbol, record.side, found);
    addDebugMessage('info', `ℹ️ UNKNOWN-OUTCOME(${source}): ${what} stands at the exchange (order ${String(found.orderId ?? found.order_id)})`);
    const retry = record.price > 0 && Math.abs(price - record.price) / record.price < SAME_PRICE_RATIO;
    if (!manual || retry) refuse('warning', `🛑 UNKNOWN-OUTCOME(${source}): ${what} stands, not sent again`);
    return;
  }
  if (Date.now() - record.sentAt < UNKNOWN_OUTCOME_HOLD_MS) {
    refuse('warning', `🛑 UNKNOWN-OUTCOME(${source}): ${what} not standing yet and may still reach the exchange, nothing sent`);
  }
  forgetUnknownOutcome(record.key, record.clientOrderId);
  console.log(`[safePostOrder] ${what} never came to stand; the side is free again`);
}

/**
 * Places one limit order, or refuses it. True: placed (or taken by the paper-trading
 * simulator). False: refused, with the reason in the event log, or the native side answered
 * that it dropped the order as a repeat. Throws, also without `mustPost`, when no user code
 * is known, when the native command fails (its error text) and after 30 s without answer.
 */
export async function safePostOrder(options: SafePostOrderOptions): Promise<boolean> {
  const source = String(options.source);
  const side = sideOf(String(options.direction));
  const manual = isManualSource(source, options.isManual);
  const forced = options.force === true || manual;
  const repostLike = REPOST_SOURCES.has(source) || source.includes('repost');
  const lowerSource = source.toLowerCase();
  const symbol = normalizeOrderSymbol(options.symbol);
  // A later chunk of a declared counter order: its earlier chunks are not twins to refuse.
  const chunk = side === null ? null : laterChunkAllowance(options.counterChunkOf, `${symbol}:${side}`, Number(options.price));
  const ownChunk = (order: OrderRecord): boolean => chunk !== null && chunk.ownIds.has(String(order.orderId ?? order.order_id ?? ''));
  const replacement =
    chunk === null &&
    (options.force === true ||
    REPLACEMENT_SOURCES.has(source) ||
    lowerSource.includes('repost') ||
    lowerSource.includes('edit') ||
    lowerSource.includes('replace'));
  const callerPositionSide = options.positionSide ?? undefined;
  const closing = (side === 'BUY' && callerPositionSide === 'SHORT') || (side === 'SELL' && callerPositionSide === 'LONG');
  const base = baseOf(symbol);
  const postKey = `${symbol}:${side}`;
  // Fixed for the whole call: an order that started as a paper order never reaches the exchange.
  const paper = VirtualTradingManager.isPaperTradingMode();

  let actionId: string | undefined;
  let inFlightAdded = false;
  let postingMarked = false;
  const endAction = (): void => {
    if (actionId === undefined) return;
    UserPriorityManager.getInstance().endUserAction(actionId);
    actionId = undefined;
  };

  try {
    // A direction of another form would be sent as a sell; when unsure, nothing goes out.
    if (side === null) refuse('error', `🚫 DIRECTION(${source}): ${symbol} unknown order direction, order post cancelled`);

    if (manual) {
      actionId = UserPriorityManager.getInstance().startUserAction(
        `post_order_${options.symbol}`,
        'order',
        source.includes('pwa') ? 'pwa' : 'desktop',
      );
    }

    let authenticated = false;
    try {
      const state = useAppStore.getState();
      authenticated = state.isAuthenticated && state.binanceEnabled;
    } catch (error) {
      refuse('error', `🔒 AUTH(${source}): Error checking authentication status: ${messageOf(error)}`);
    }
    if (!authenticated) refuse('warning', `🔒 AUTH(${source}): User not authenticated, order post cancelled`);

    if (options.isSplitChild !== true) {
      window.__orderPostingInProgress = true;
      postingMarked = true;
    }

    try {
      if (!checkBanBeforeApiCall()) {
        const until = useAppStore.getState().accountWebSocketBanUntil;
        const now = Date.now();
        // Only a running ban stops the post here; a cool-down or the bare flag is left to the native check.
        if (typeof until === 'number' && until > now) {
          const seconds = Math.ceil((until - now) / 1000);
          refuse(
            'error',
            `🚫 BAN ACTIVE(${source}): Order post blocked (${Math.floor(seconds / 60)}m ${seconds % 60}s remaining)`,
          );
        }
      }
    } catch (error) {
      if (error instanceof Refusal) throw error;
      refuse('error', `🚫 BAN CHECK FAILED(${source}): Order post blocked`);
    }

    const store = useAppStore.getState();
    const market = options.marketType ?? store.marketType;
    const userCode = store.loggedInUser?.userCode;

    if (market === 'futures' && userCode && !paper) {
      try {
        // Every call on an order's road goes first at the limiter; its name alone would not say so.
        if (typeof window.__cachedPositionMode === 'boolean') {
          await apiRateLimiter.recordCall('get_futures_position_mode', true);
        } else {
          // The guarded call counts its own weight at the limiter: the read is not charged twice.
          const mode = await guardedInvoke('get_futures_position_mode', { userCode }, { priority: true });
          if (typeof mode === 'boolean') window.__cachedPositionMode = mode;
        }
      } catch (error) {
        if (isBanRefusal(error)) refuse('error', messageOf(error));
        console.warn('Error during single order positionSide determination:', error);
      }
    }

    const suppression = windowMap('__updateSuppression');
    if (!forced) {
      const until = suppression.get(postKey);
      if (until !== undefined && Date.now() < until) refuse('warning', `🛑 SUPPRESSION(${source}): ${postKey} active, skipped`);
      suppression.set(postKey, Date.now() + SUPPRESSION_MS);
    }

    const inFlight = inFlightSet();
    if (inFlight.has(postKey)) refuse('warning', `🔒 IN-FLIGHT(${source}): ${postKey} locked, skipped`);
    inFlight.add(postKey);
    inFlightAdded = true;

    if (!paper && userCode) {
      const earlier = unknownOutcome(postKey);
      if (earlier) await resolveUnknownOutcome(earlier, String(userCode), source, manual, Number(options.price));
    }

    let price = Number(options.price);
    const claims = windowMap('__orderPostClaimGlobal');
    const automaticFirstPost = !manual && !repostLike;
    if (automaticFirstPost) {
      let list: OrderRecord[];
      try {
        list = storedOrders() ?? memoryOrders();
      } catch (error) {
        console.warn('[safePostOrder] Stored order list unreadable, using the in-memory list:', error);
        list = memoryOrders();
      }
      const wantedSide = side.toLowerCase();
      const active = list.filter((order) => {
        const status = String(order.status ?? order.orderStatus ?? '').toUpperCase().trim();
        return (
          baseOf(order.symbol) === base &&
          orderSide(order) === wantedSide &&
          (status === 'NEW' || status === 'PARTIALLY_FILLED' || status === '') &&
          !ownChunk(order)
        );
      }).length;
      if (active > 0) {
        refuse(
          'warning',
          `🛑 [KATI KURAL ENGELLENMESİ] ${symbol} ${side} yönünde zaten ${active} aktif emir var. Otomatik algoritmalar mevcut emri silip Binance teyidi almadan yeni otomatik emir üretemez! (${source})`,
        );
      }
      const claim = claims.get(postKey);
      if (
        claim &&
        !(chunk !== null && claim.ts === chunk.lastClaimAt) &&
        Date.now() - claim.ts < CLAIM_WINDOW_MS &&
        Math.abs(price - claim.price) / (claim.price || 1) < SAME_PRICE_RATIO
      ) {
        refuse('warning', `🛑 CLAIM-DEDUPE(${source}): ${postKey} last=${claim.price} new=${price} (Mükerrer otomatik emir engellendi)`);
      }
    }

    const postTime = Date.now();
    claims.set(postKey, { ts: postTime, price });

    const ownLastPost = chunk !== null && windowMap('__orderLockManager_posts').get(lockKey(symbol, side))?.timestamp === chunk.lastPostAt;
    if (automaticFirstPost && !ownLastPost && OrderLockManager.getInstance().wasRecentlyPosted(symbol, side)) {
      refuse('warning', `🛑 CROSS-DEDUPE(${source}): ${symbol} ${side} recently posted via other mechanism (Mükerrer engel)`);
    }

    const recentTimes = windowMap('__recentOrderPostGuardGlobal');
    const recentPrices = windowMap('__recentOrderPostPriceGlobal');
    if (!forced) {
      const lastPrice = recentPrices.get(postKey);
      if (
        postTime - (recentTimes.get(postKey) ?? 0) < RECENT_POST_MS &&
        typeof lastPrice === 'number' &&
        lastPrice > 0 &&
        Math.abs(price - lastPrice) / lastPrice < SAME_PRICE_RATIO
      ) {
        refuse('warning', `🛑 DEDUPE(±0.3%)(${source}): ${symbol} ${side} last=${lastPrice} new=${price}`);
      }
    }

    let tickSize = 0;
    let stepSize = 0;
    try {
      const stored = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
      if (stored && stored.tickSize > 0 && stored.stepSize > 0) {
        tickSize = stored.tickSize;
        stepSize = stored.stepSize;
      } else if (!paper) {
        const answer = await withTimeout(
          guardedInvoke('get_asset_precision', { symbol }, { priority: true }),
          PRECISION_TIMEOUT_MS,
          'Get asset precision timeout (10s)',
        );
        if (!Array.isArray(answer) || answer.length < 2) throw new Error('precision answer is not [tickSize, stepSize]');
        tickSize = Number(answer[0]);
        stepSize = Number(answer[1]);
      }
      if (Number.isFinite(tickSize) && tickSize > 0) price = roundToTick(price, tickSize);
    } catch (error) {
      console.warn('Precision handling failed:', error);
    }

    if (!manual) {
      const decimals = tickSize > 0 && tickSize < 1 ? decimalsOf(tickSize) : 2;
      // A clamped price lands on the tick itself, on the side of the limit: the native side then
      // has nothing left to round, so it cannot move the price across the limit.
      const grid = Number.isFinite(tickSize) && tickSize > 0 ? tickSize : stepOfDecimals(decimals);
      try {
        const { maxBuyLimit, minSellLimit } = getStrictRuleBoundaries(symbol);
        if (side === 'BUY' && maxBuyLimit !== null && price > maxBuyLimit + 0.000001) {
          const clamped = limitOnTick('BUY', maxBuyLimit, grid);
          console.warn(`🚨 safePostOrder ROOT FIREWALL: ${symbol} BUY ${price} > ${maxBuyLimit} → ${clamped}`);
          price = clamped;
        } else if (side === 'SELL' && minSellLimit !== null && price < minSellLimit - 0.000001) {
          const clamped = limitOnTick('SELL', minSellLimit, grid);
          console.warn(`🚨 safePostOrder ROOT FIREWALL: ${symbol} SELL ${price} < ${minSellLimit} → ${clamped}`);
          price = clamped;
        }
      } catch (error) {
        console.warn('safePostOrder firewall check failed:', error);
      }
      try {
        if (useActiveAssetsStore.getState().isChecked(symbol, useAppStore.getState().marketType || 'futures')) {
          const result = applyStrictPriceRule(symbol, side, price, decimals, futuresTickerPrice(symbol) ?? 0, grid);
          if (result.wasClamped) {
            addDebugMessage(
              'info',
              `🛡️ Katı Fiyat Kuralı uygulandı (${symbol} ${side}): Orijinal=${price} ➔ Güvenli Fiyat=${result.adjustedPrice}`,
            );
            price = result.adjustedPrice;
          }
        }
      } catch (error) {
        console.warn('safePostOrder strict price rule failed:', error);
      }
    }

    // A price that is no number or fell to 0 on the tick (a limit below one tick) is no order anyone meant.
    if (!Number.isFinite(price) || price <= 0) refuse('warning', `🚫 (${source}): ${symbol} invalid price (${options.price})`);

    const tracked = useActiveAssetsStore.getState().isChecked(symbol, market);
    const cap = getUpperVolumeLimitPerOrder(side);
    const givenQuantity = Number(options.quantity);
    let quantity: number;
    if (!manual && options.skipQuantityRecalc !== true) {
      const net = netPositionValue(base, price);
      const increases = (net < 0 && side === 'SELL') || (net > 0 && side === 'BUY');
      const baseQuantity =
        increases || !(givenQuantity > 0) ? (tracked ? cap : cap / 10) / price : givenQuantity;
      let unified = baseQuantity;
      if (Number.isFinite(baseQuantity) && baseQuantity > 0 && Number.isFinite(price) && price > 0) {
        try {
          unified = (await calculateUnifiedOrderQty(symbol, side, baseQuantity, price)).finalQty;
        } catch (error) {
          console.warn('safePostOrder unified quantity failed, using the base quantity:', error);
        }
      }
      quantity = formatQuantityWithStepSize(unified, symbol, stepSize);
      if (!Number.isFinite(quantity) || quantity <= 0) {
        refuse('warning', `🚫 MAX-USDT(${source}): ${symbol} quantity could not be calculated`);
      }
    } else {
      quantity = formatQuantityWithStepSize(givenQuantity, symbol, stepSize);
      if (!Number.isFinite(quantity) || quantity <= 0) {
        refuse('warning', `🚫 (${source}): ${symbol} invalid quantity (${options.quantity})`);
      }
    }

    let positionSide = callerPositionSide;
    if (market === 'futures' && window.__cachedPositionMode === true) {
      const given = String(callerPositionSide ?? '').toUpperCase();
      if (manual && (given === 'LONG' || given === 'SHORT')) {
        positionSide = given;
      } else {
        const opposite = getLivePositionQty(symbol, side === 'BUY' ? 'short' : 'long');
        const closes = opposite >= quantity && opposite > 0;
        positionSide = side === 'BUY' ? (closes ? 'SHORT' : 'LONG') : closes ? 'LONG' : 'SHORT';
      }
    }

    const currentUser = useAppStore.getState().loggedInUser?.userCode;
    if (!currentUser) throw new Error('User code not found - API call cannot be made');

    const volume = price * quantity;
    if (manual && !closing && tracked && volume > cap + MANUAL_VOLUME_SLACK) {
      const text = `⚠️ MANUEL EMİR ENGELLENDİ: ${symbol} için girilen emir hacmi (${volume.toFixed(2)} USDT), Ayarlar formundaki hacim üst sınırını (${cap.toFixed(2)} USDT) aşıyor!`;
      useAppStore.getState().addEvent({ type: 'error', message: text });
      refuse('error', text);
    }
    if (!manual && !tracked && !closing) {
      const text = `🚫 KATI KURAL ENGELLENMESİ: ${symbol} Yakın Takip Listesinde değil. Yakın takip dışı varlıklar için otomatik emir üretilemez (Sadece TP Pozisyon Kapatma izni vardır).`;
      useAppStore.getState().addEvent({ type: 'error', message: text });
      refuse('error', text);
    }

    if (!manual) {
      let pending = memoryOrders();
      if (pending.length === 0) {
        try {
          pending = storedOrders() ?? [];
        } catch (error) {
          console.warn('[safePostOrder] Stored order list unreadable for the duplicate price check:', error);
        }
      }
      const wantedSide = side.toLowerCase();
      const duplicate = pending.some((order) => {
        const status = statusOf(order);
        const orderPrice = Number(order.price);
        return (
          baseOf(order.symbol) === base &&
          orderSide(order) === wantedSide &&
          (status === 'NEW' || status === 'PARTIALLY_FILLED') &&
          orderPrice > 0 &&
          isSamePendingPrice(orderPrice, price) &&
          !ownChunk(order)
        );
      });
      if (duplicate) {
        refuse(
          'warning',
          `🚨 [MÜKERRER FİYAT İHLALİ ENGELLENDİ] ${symbol} ${side} @ ${price} — Bekleyen emirler arasında %0.1 yakınlıkta zaten açık bir emir var! Gönderim durduruldu (Source: ${source}).`,
        );
      }
    }

    if (!paper) {
      try {
        // Orders always go first: the limiter only forces priority for its own label.
        await apiRateLimiter.recordCall('create_futures_order', true);
      } catch (error) {
        if (isBanRefusal(error)) refuse('error', messageOf(error));
        console.warn('safePostOrder weight limiter failed, continuing:', error);
      }
    }

    // Every live order carries a client order id: an order whose answer is lost is found by it.
    const clientOrderId =
      options.clientOrderId || (manual ? generateManualClientOrderId() : paper ? undefined : generateAutoClientOrderId());

    if (paper) {
      const result = VirtualTradingManager.getInstance().createOrder({
        symbol,
        direction: side,
        quantity,
        price,
        orderType: 'LIMIT',
        positionSide: positionSide ?? undefined,
        clientOrderId,
      });
      if (!result.success) refuse('error', 'Virtual order creation failed');
      addDebugMessage('info', `✅ [VirtualTrading] Sanal emir oluşturuldu: ${symbol} ${side} @ ${price} (Qty: ${quantity})`);
      return true;
    }

    const upperDirection = String(options.direction).toUpperCase();
    const args: CommandArgMap['create_futures_limit_order_smart'] = {
      userCode: currentUser,
      symbol,
      userDirection: side === 'BUY' || upperDirection === 'ALIŞ' ? 'ALIŞ' : 'SATIŞ',
      quantity,
      price,
      marketType: market,
      isSymbolChecked: tracked,
      isManualSource: manual,
      upperVolumeLimit: cap,
    };
    if (positionSide) args.positionSide = positionSide;
    if (clientOrderId) args.clientOrderId = clientOrderId;

    const sentAt = Date.now();
    const call = guardedInvoke('create_futures_limit_order_smart', args, { priority: true });
    let raw: unknown;
    try {
      raw = await withTimeout(call, ORDER_TIMEOUT_MS, `Create order timeout (${ORDER_TIMEOUT_MS / 1000}s)`);
    } catch (error) {
      if (!clientOrderId || !isUnknownOutcome(error)) throw error;
      // The order may stand: remembered until it is found or cannot arrive any more, and looked
      // up at once by its client order id.
      rememberUnknownOutcome({ key: postKey, symbol, side, clientOrderId, price, marketType: market, sentAt });
      call.then(
        (late) => {
          const order = late !== null && typeof late === 'object' ? (late as OrderRecord) : null;
          const id = order ? Number(order.orderId ?? order.order_id) : 0;
          if (order === null || !(id > 0)) return;
          forgetUnknownOutcome(postKey, clientOrderId);
          adoptStandingOrder(symbol, side, order);
          addDebugMessage('info', `ℹ️ UNKNOWN-OUTCOME(${source}): ${postKey} order ${clientOrderId} answered late, it stands (order ${id})`);
        },
        () => undefined,
      );
      let found: OrderRecord | null = null;
      try {
        found = await findOpenOrderByClientId(currentUser, symbol, market, clientOrderId);
      } catch (lookup) {
        console.warn('[safePostOrder] Open orders unreadable after an unknown order outcome:', lookup);
      }
      if (!found) {
        addDebugMessage(
          'warning',
          `⚠️ UNKNOWN-OUTCOME(${source}): ${symbol} ${side} @ ${price} order ${clientOrderId}: ${messageOf(error)}; not among the open orders yet, nothing of ${postKey} is sent until it is resolved`,
        );
        throw error;
      }
      forgetUnknownOutcome(postKey, clientOrderId);
      addDebugMessage('info', `ℹ️ UNKNOWN-OUTCOME(${source}): ${postKey} order ${clientOrderId} found standing (order ${String(found.orderId ?? found.order_id)})`);
      raw = found;
    }
    const answer = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
    const answeredId = idOf(answer, 'orderId', 'order_id');

    if (answeredId !== undefined && answeredId !== null && Number(answeredId) === 0) {
      // The native side dropped the order as a repeat of one it placed moments ago: nothing new stands.
      addDebugMessage('info', `ℹ️ REPEAT-SUPPRESSED(${source}): ${symbol} ${side} @ ${price} not placed, the same order was just posted`);
      return false;
    }

    const orderId = answeredId ?? Date.now();
    const answeredClientId = idOf(answer, 'clientOrderId', 'client_order_id') ?? clientOrderId;

    if (manual) {
      try {
        manualOrdersManager.registerManualOrder(orderId, answeredClientId);
      } catch (error) {
        console.warn('[safePostOrder] Manual order registration failed:', error);
      }
    }
    // The records carry the order's id, so a confirmed cancel of this very order can drop them.
    const knownId = answeredId === undefined || answeredId === null ? undefined : String(answeredId);
    OrderLockManager.getInstance().recordOrderPost(symbol, side, price, knownId);
    const ownClaim = claims.get(postKey);
    if (knownId !== undefined && ownClaim !== undefined && ownClaim.ts === postTime) claims.set(postKey, { ...ownClaim, orderId: knownId });
    recordChunkPosted(
      options.counterChunkOf,
      postKey,
      Number(options.price),
      orderId,
      postTime,
      windowMap('__orderLockManager_posts').get(lockKey(symbol, side))?.timestamp ?? -1,
    );
    try {
      useActiveAssetsStore.getState().recordTradedAsset(symbol, market);
    } catch (error) {
      console.warn('[safePostOrder] Traded asset record failed:', error);
    }

    try {
      const syntheticOrder: OrderRecord = {
        orderId: orderId as number | string,
        clientOrderId: answeredClientId === undefined ? undefined : String(answeredClientId),
        symbol,
        side,
        price: decimalText(price),
        origQty: decimalText(quantity),
        quantity: decimalText(quantity),
        qty: decimalText(quantity),
        status: 'NEW',
        positionSide: positionSide || 'BOTH',
        time: Date.now(),
      };
      let list = memoryOrders();
      if (replacement) {
        list = list.filter((order) => {
          const cachedSide = String(order.side ?? order.order_side ?? '').toUpperCase();
          const sameSide = (cachedSide === 'BUY' || cachedSide === 'ALIŞ' ? 'BUY' : 'SELL') === side;
          return !(String(order.symbol ?? '').toUpperCase().trim() === symbol && sameSide);
        });
      }
      const updatedAll = [syntheticOrder, ...list];
      writeOrders(updatedAll);
      window.dispatchEvent(
        new CustomEvent('orderAddedToMemory', { detail: { syntheticOrder, isReplacement: replacement, updatedAll } }),
      );
    } catch (error) {
      console.warn('[safePostOrder] Failed to inject synthetic order into memory:', error);
    }

    recentTimes.set(postKey, postTime);
    recentPrices.set(postKey, price);
    const recentIds = windowMap('__recentOrderPostIdGlobal');
    if (knownId !== undefined) recentIds.set(postKey, knownId);
    else recentIds.delete(postKey);
    return true;
  } catch (error) {
    if (!(error instanceof Refusal)) throw error;
    endAction();
    addDebugMessage(error.level, error.message);
    if (options.mustPost === true) throw new Error(error.message);
    return false;
  } finally {
    if (inFlightAdded) inFlightSet().delete(postKey);
    endAction();
    if (postingMarked) {
      window.__orderPostingInProgress = false;
      window.__lastOrderPostCompletedAt = Date.now();
    }
  }
}

/** An order the exchange confirmed gone: its id, and where known its symbol, side and price. */
export interface CancelledOrder {
  orderId: number | string;
  symbol?: string;
  direction?: string;
  price?: number;
}

function isRecordOf(recordId: string | undefined, recordPrice: number | undefined, orderId: string, price: number | undefined): boolean {
  if (recordId !== undefined) return recordId === orderId;
  const p = exactDecimal(price);
  const r = exactDecimal(recordPrice);
  // Exact: 100.3 against 100 is 0.3 % and so another price, not 0.29999... % in binary.
  return p !== null && r !== null && p.gt(0) && r.gt(0) && r.minus(p).abs().div(p).lt(SAME_PRICE_RATIO);
}

/**
 * After the exchange confirmed the cancel of an order (or the account stream reported it
 * cancelled or expired), its post no longer stands: the post record, the claim and the recent
 * post that would refuse the side's next order as a repeat are dropped when they are that
 * order's. A record carrying an id is that order's only by id; a record made before its id was
 * known, by a price within 0.3 % of the order's (only where the symbol and side are known).
 * A post still waiting for its answer is another order and keeps its claim.
 */
export function forgetCancelledOrder(order: CancelledOrder): void {
  const orderId = String(order.orderId ?? '').trim();
  if (!orderId) return;
  const side = order.direction === undefined ? null : sideOf(String(order.direction).toUpperCase().trim());
  const symbol = order.symbol ? normalizeOrderSymbol(order.symbol) : '';
  const wanted = symbol && side ? `${symbol}:${side}` : null;
  const price = wanted === null ? undefined : Number(order.price);
  const inFlight = inFlightSet();

  const wantedLock = symbol && side ? lockKey(symbol, side) : null;
  const posts = windowMap('__orderLockManager_posts');
  for (const [key, post] of posts) {
    if (isRecordOf(post.orderId, post.price, orderId, key === wantedLock ? price : undefined)) posts.delete(key);
  }
  const claims = windowMap('__orderPostClaimGlobal');
  for (const [key, claim] of claims) {
    if (claim.orderId === undefined && inFlight.has(key)) continue;
    if (isRecordOf(claim.orderId, claim.price, orderId, key === wanted ? price : undefined)) claims.delete(key);
  }
  const recentTimes = windowMap('__recentOrderPostGuardGlobal');
  const recentPrices = windowMap('__recentOrderPostPriceGlobal');
  const recentIds = windowMap('__recentOrderPostIdGlobal');
  for (const key of [...recentPrices.keys()]) {
    if (isRecordOf(recentIds.get(key), recentPrices.get(key), orderId, key === wanted ? price : undefined)) {
      recentPrices.delete(key);
      recentTimes.delete(key);
      recentIds.delete(key);
    }
  }
}

/**
 * True when the side's last post, within the 10 s window, was an order other than the ones about
 * to be cancelled. Cancelling them then would leave the side empty: their replacement would be a
 * true repeat of that post, and the road refuses it.
 */
export function recentPostBesides(symbolArg: string, direction: string, orders: readonly { orderId: number | string; price?: number }[]): boolean {
  const side = sideOf(String(direction).toUpperCase().trim());
  if (side === null) return false;
  const post = OrderLockManager.getInstance().recentPost(normalizeOrderSymbol(symbolArg), side);
  if (post === undefined) return false;
  return !orders.some((o) => isRecordOf(post.orderId, post.price, String(o.orderId ?? ''), Number(o.price)));
}
