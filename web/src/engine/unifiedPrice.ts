// The limit price and the quantity scaling of every automatic order. The price starts from the
// caller's reference (the live price, or a fill price), blends it with the account's own trade
// prices, pulls it away from the market by a safety margin, gives way to the strict rule's target
// eased by the asset's trade freshness, stays off the taker side, lands on the tick and is finally
// clamped by the strict rule. Every value is read afresh on each call; nothing is kept between.
import { guardedInvoke } from '../exchange-guards';
import { ceilToStep, decimalsOf, floorToStep, multiplyExact, roundToTick } from '../shell/exactDecimals';
import { storage } from '../shell/storage';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { baseAsset, readLocal } from './internal';
import { getSidewaysState } from './sidewaysDetector';
import {
  applyStrictPriceRule,
  freshnessDecayFactor,
  getFinalTargetPrice,
  getLastRealizedTradePrice,
  netQuantityOf,
  tradeFreshnessOf,
} from './strictPriceRule';

export const PRICE_LOG_KEY = 'price_calculation_logs';
const PRICE_LOG_LIMIT = 100;
export const PRECISION_LOOKUP_TIMEOUT_MS = 5_000;
const EMERGENCY_CHANGE_PERCENT = 20;

type Side = 'ALIŞ' | 'SATIŞ';

function sideOf(side: string): Side {
  const s = String(side).toUpperCase().trim();
  return s === 'BUY' || s === 'ALIŞ' ? 'ALIŞ' : 'SATIŞ';
}

function finiteNumber(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : null;
}

function readJson(key: string): Record<string, unknown> | null {
  try {
    const raw = readLocal(key);
    if (!raw) return null;
    const parsed: unknown = JSON.parse(raw);
    return parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function record(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

interface WeightSpec {
  key: string;
  fallback: number;
  min: number;
  max: number;
}

const WEIGHTS = {
  hybridPriceMargin: { key: 'hybridPriceMargin', fallback: 20, min: 0, max: 100 },
  last1000TradesWeightInPrice: { key: 'last1000TradesWeightInPrice', fallback: 30, min: 0, max: 100 },
  safetyMarginMinProfitRate: { key: 'safetyMarginMinProfitRate', fallback: 30, min: 0, max: 100 },
  assetPositionWeightScale: { key: 'assetPositionWeightScale', fallback: 4, min: 0, max: 10 },
  bullBearMarketScale: { key: 'bullBearMarketScale', fallback: 3, min: 0, max: 10 },
  freshnessCountdownInitial: { key: 'freshnessCountdownInitial', fallback: 5, min: 1, max: 5 },
} satisfies Record<string, WeightSpec>;

type Weights = Record<keyof typeof WEIGHTS, number>;

async function readWeight(spec: WeightSpec, userCode: string | undefined): Promise<number> {
  try {
    const n = finiteNumber(await storage.get(spec.key, userCode));
    return n !== null && n >= spec.min && n <= spec.max ? n : spec.fallback;
  } catch {
    return spec.fallback;
  }
}

async function readWeights(): Promise<Weights> {
  const userCode = useAppStore.getState().loggedInUser?.userCode;
  const entries = await Promise.all(
    (Object.keys(WEIGHTS) as (keyof typeof WEIGHTS)[]).map(async (name) => [name, await readWeight(WEIGHTS[name], userCode)] as const),
  );
  return Object.fromEntries(entries) as Weights;
}

/** clamp(x, c): c for a missing, non-finite or non-positive x, else x within [0.95·c, 1.05·c]. */
export function clampAround(value: number | null | undefined, centre: number): number {
  if (value === null || value === undefined || !Number.isFinite(value) || value <= 0) return centre;
  return Math.min(Math.max(value, 0.95 * centre), 1.05 * centre);
}

function cleanedNumber(value: unknown): number | null {
  if (value === null || value === undefined) return null;
  const text = String(value).replace(/[^0-9.-]/g, '');
  return text === '' ? null : finiteNumber(text);
}

interface TradePrices {
  avgBuy: number | null;
  avgSell: number | null;
  recentBuy: number | null;
  recentSell: number | null;
}

function filledCache(marketType: string): Record<string, unknown> | null {
  return readJson(`tooltip_cached_data_${marketType}`) ?? readJson('tooltip_cached_data');
}

function meanOfFirst(fills: unknown[], side: 'BUY' | 'SELL'): number | null {
  const prices = fills
    .map(record)
    .filter((fill): fill is Record<string, unknown> => fill !== null && String(fill.side).toUpperCase() === side)
    .slice(0, 5)
    .map((fill) => finiteNumber(fill.price))
    .filter((price): price is number => price !== null);
  return prices.length === 0 ? null : prices.reduce((sum, p) => sum + p, 0) / prices.length;
}

function tradePrices(symbol: string, asPassed: string): TradePrices {
  const state = useAppStore.getState();
  const userCode = state.loggedInUser?.userCode ?? '';
  const marketType = state.marketType || 'futures';
  const snapshot = readJson(`tradeHistory:snapshot:${userCode}:${marketType}`);
  const row = record(record(snapshot?.rowMetricsBySymbol)?.[symbol]);
  let avgBuy = cleanedNumber(row?.avgBuyPrice);
  let avgSell = cleanedNumber(row?.avgSellPrice);
  const cache = filledCache(marketType);
  const averages = record(record(cache?.avgPrices)?.[symbol]);
  if (avgBuy === null) avgBuy = finiteNumber(averages?.buy);
  if (avgSell === null) avgSell = finiteNumber(averages?.sell);
  const groups = record(cache?.assetGroups);
  const group = groups?.[symbol] ?? groups?.[asPassed];
  const fills = Array.isArray(group) ? group : [];
  return { avgBuy, avgSell, recentBuy: meanOfFirst(fills, 'BUY'), recentSell: meanOfFirst(fills, 'SELL') };
}

function mixedRsi(): number {
  const btc = finiteNumber(readLocal('btc_rsi_value')) ?? 50;
  const eth = finiteNumber(readLocal('eth_rsi_value')) ?? 50;
  return 0.65 * btc + 0.35 * eth;
}

function withTimeout<T>(promise: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** The symbol's tick size: the store's, else the native look-up (5 s); null when neither answers. */
async function tickSizeOf(symbol: string): Promise<number | null> {
  const stored = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
  if (stored && stored.tickSize > 0) return stored.tickSize;
  try {
    const answer = await withTimeout(guardedInvoke('get_asset_precision', { symbol }), PRECISION_LOOKUP_TIMEOUT_MS, 'Precision timeout');
    const tick = Array.isArray(answer) ? Number(answer[0]) : NaN;
    return Number.isFinite(tick) && tick > 0 ? tick : null;
  } catch (error) {
    console.warn(`Precision look-up failed for ${symbol}:`, error);
    return null;
  }
}

function appendRecord(entry: Record<string, unknown>): void {
  try {
    const raw = readLocal(PRICE_LOG_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : [];
    const list = Array.isArray(parsed) ? parsed : [];
    list.push(entry);
    window.localStorage.setItem(PRICE_LOG_KEY, JSON.stringify(list.slice(-PRICE_LOG_LIMIT)));
  } catch (error) {
    console.warn('Calculation log kaydetme hatası:', error);
  }
}

/**
 * The limit price of one automatic order, or null when no order should be placed (the
 * emergency brake fired or the calculation failed). `mode` is "current" or "filled"; the
 * result does not depend on it.
 */
export async function calculateUnifiedOrderPrice(
  symbolArg: string,
  sideArg: string,
  referencePrice: number,
  _mode: 'current' | 'filled' = 'current',
): Promise<number | null> {
  const started = performance.now();
  const symbol = String(symbolArg).trim().toUpperCase();
  const side = sideOf(sideArg);
  const buy = side === 'ALIŞ';
  const P = Number(referencePrice);
  const entry: Record<string, unknown> = {
    symbol,
    direction: side,
    timestamp: Date.now(),
    referencePrice: P,
    emergencyBrakeActive: false,
    emergencyReason: null,
  };
  try {
    if (!Number.isFinite(P) || P <= 0) throw new Error('reference price is not a positive number');
    try {
      const change = finiteNumber(readLocal(`${symbol}_price_change_24h`));
      if (change !== null && Math.abs(change) > EMERGENCY_CHANGE_PERCENT) {
        entry.emergencyBrakeActive = true;
        entry.emergencyReason = `Aşırı volatilite: ${change.toFixed(1)}%`;
        console.warn(`🚨 EMERGENCY BRAKE ACTIVE: ${symbol} - ${change.toFixed(1)}% fiyat değişimi!`);
        appendRecord(entry);
        return null;
      }
    } catch (error) {
      console.warn('Emergency brake kontrolü hatası:', error);
    }

    const weights = await readWeights();
    const prices = tradePrices(symbol, String(symbolArg));
    const w = weights.hybridPriceMargin / 1000;
    const a = clampAround(buy ? prices.avgBuy : prices.avgSell, P);
    const r = clampAround(buy ? prices.recentBuy : prices.recentSell, a);
    const hybrid = a * w + r * (1 - w);
    if (buy) {
      entry.avgBuyPrice = prices.avgBuy;
      entry.lastBuyPrice = prices.recentBuy;
    } else {
      entry.avgSellPrice = prices.avgSell;
      entry.lastSellPrice = prices.recentSell;
    }
    entry.hybridAvgValue = hybrid;

    const distance = (Math.abs(P - hybrid) * weights.last1000TradesWeightInPrice) / 100;
    const initial = buy ? P - distance : P + distance;
    entry.initialPrice = initial;

    try {
      const state = useAppStore.getState();
      entry.netPosition = netQuantityOf(symbol);
      entry.totalBalance = (Number(state.spotBalance) || 0) + (Number(state.futuresMarginBalance) || 0);
      entry.globalNetPos = Number(state.netPositionValue) || 0;
    } catch (error) {
      console.warn('Bakiye okuma hatası:', error);
    }

    const rsi = mixedRsi();
    let k = weights.assetPositionWeightScale;
    entry.rawWeight = k;
    if ((rsi < 35 && buy) || (rsi > 65 && !buy)) k = (k * weights.bullBearMarketScale) / 10;
    k = Math.max(1, k);
    entry.marketMode = `avgRsi:${rsi.toFixed(1)}`;
    entry.bullBearScale = weights.bullBearMarketScale;
    entry.cappedWeight = k;
    entry.riskAdjustmentApplied = false;
    entry.riskAdjustmentPercent = 0;

    const margin = P * (weights.safetyMarginMinProfitRate / 10000) * k;
    let price = buy ? initial - margin : initial + margin;
    entry.priceAfterSafety = price;

    const { targetPrice: T, strictLimit: L } = getFinalTargetPrice(symbol, side, 4, P);
    const freshness = tradeFreshnessOf(symbol, String(symbolArg));
    const decay = freshnessDecayFactor(freshness);
    entry.lastExecutedBuyPrice = getLastRealizedTradePrice(symbol, 'BUY');
    entry.lastExecutedSellPrice = getLastRealizedTradePrice(symbol, 'SELL');
    entry.lastExecutedSafetyLimit = L;
    entry.lastExecutedSafetyApplied = false;
    if (T > 0 && L > 0) {
      const interpolated = multiplyExact(T, buy ? 1 - 0.01 * decay : 1 + 0.01 * decay);
      price = buy ? Math.min(interpolated, L) : Math.max(interpolated, L);
      entry.lastExecutedSafetyApplied = true;
      console.log(
        `🛡️ [Step 5.5 ALGO DECAY] ${symbol} ${buy ? 'BUY' : 'SELL'} -> decayFactor: ${decay.toFixed(2)}, Interp: ${interpolated.toFixed(4)}, FinalTarget: ${T}, StrictLimit: ${L}`,
      );
    }

    const cap = weights.freshnessCountdownInitial;
    const spread = freshness !== null ? Math.max(0.0001, Math.min(cap / 1000, freshness / 1000)) : 0.002;
    entry.finalSpread = spread;
    let takerPrevented = false;
    if (buy) {
      const ceiling = multiplyExact(P, 1 - spread);
      if (price >= P || price > ceiling) {
        price = ceiling;
        takerPrevented = true;
        console.warn(`🛡️ TAKER PREVENTION (BUY): ${symbol} piyasa fiyatının (${P}) altında ${price} seviyesine çekildi.`);
      }
    } else {
      const floor = multiplyExact(P, 1 + spread);
      if (price <= P || price < floor) {
        price = floor;
        takerPrevented = true;
        console.warn(`🛡️ TAKER PREVENTION (SELL): ${symbol} piyasa fiyatının (${P}) üstünde ${price} seviyesine çekildi.`);
      }
    }
    entry.takerPreventionApplied = takerPrevented;

    const tick = await tickSizeOf(symbol);
    const decimals = tick !== null ? (tick < 1 ? decimalsOf(tick) : 0) : 2;
    const grid = tick ?? 0.01;
    const beforeRounding = price;
    price = roundToTick(price, grid);
    // The nearest tick may lie on the market's side of a coarse tick: step back to the maker side.
    // The taker step left the price strictly on the maker side, so its floor (buy) or ceiling
    // (sell) on the tick stays there.
    if (buy && price >= P) price = floorToStep(beforeRounding, grid);
    if (!buy && price <= P) price = ceilToStep(beforeRounding, grid);

    try {
      if (useActiveAssetsStore.getState().isChecked(symbol, 'futures')) {
        const result = applyStrictPriceRule(symbol, side, price, decimals, 0, grid);
        if (result.wasClamped) {
          console.log(
            `🛡️ [calculateUnifiedOrderPrice] 2 Temel Kural Kilitlendi: ${symbol} ${side} Orijinal=${price} ➔ Kural Fiyatı=${result.adjustedPrice} (Limit=${result.limitPrice})`,
          );
          price = result.adjustedPrice;
        }
      }
    } catch (error) {
      console.warn(`calculateUnifiedOrderPrice strict clamp error for ${symbol}:`, error);
    }

    entry.finalPrice = price;
    entry.priceChangePercent = ((price - P) / P) * 100;
    entry.totalCalculationTime = performance.now() - started;
    appendRecord(entry);
    return price;
  } catch (error) {
    console.error(`❌ Birleşik fiyat hesaplama hatası (${symbol} ${side}):`, error);
    entry.emergencyBrakeActive = true;
    entry.emergencyReason = `Hesaplama hatası: ${error instanceof Error ? error.message : String(error)}`;
    appendRecord(entry);
    return null;
  }
}

export interface UnifiedOrderQty {
  finalQty: number;
  globalMultiplier: number;
  assetMultiplier: number;
}

/**
 * Scales a base quantity: an order that reduces the account's exposure shrinks with the share
 * of the balance already exposed; one that adds to it shrinks while the market moves sideways.
 * Not rounded: the caller puts it on the step.
 */
export async function calculateUnifiedOrderQty(
  symbolArg: string,
  sideArg: string,
  baseQuantity: number,
  priceArg: number,
): Promise<UnifiedOrderQty> {
  const symbol = String(symbolArg).trim().toUpperCase();
  const side = sideOf(sideArg);
  const buy = side === 'ALIŞ';
  const globalMultiplier = 1;
  let assetMultiplier = 1;
  try {
    const state = useAppStore.getState();
    const balance = (Number(state.spotBalance) || 0) + (Number(state.futuresMarginBalance) || 0);
    if (balance > 0) {
      const price = Number(priceArg) > 0 ? Number(priceArg) : 1;
      const quantity = netQuantityOf(symbol);
      let exposure = Number(state.netPositionValue) || 0;
      if (exposure === 0) {
        exposure =
          finiteNumber(readLocal('header_net_position_value')) ?? finiteNumber(readLocal('netPositionValue')) ?? 0;
      }
      if (exposure === 0 && quantity !== 0) exposure = quantity * price;
      const reduces = (exposure < 0 && buy) || (exposure > 0 && !buy);
      if (reduces) {
        const assetRatio = Math.min(1, (Math.abs(quantity) * price) / balance);
        const portfolioRatio = Math.min(1, Math.abs(exposure) / balance);
        const ratio = Math.max(portfolioRatio, assetRatio);
        const decay = freshnessDecayFactor(tradeFreshnessOf(symbol, String(symbolArg)));
        const weight = Math.min(1, ratio * (1 + 0.5 * decay));
        assetMultiplier = Math.max(0.3, 1 - 0.7 * weight);
      } else {
        try {
          const sideways = getSidewaysState();
          if (sideways.isSideways && sideways.sidewaysIntensity > 0) {
            assetMultiplier = Math.max(0.4, 1 - 0.6 * sideways.sidewaysIntensity);
            console.log(
              `📊 [SIDEWAYS QTY REDUCTION] ${symbol} ${side} (birikim yönü): sidewaysQtyMult=${assetMultiplier.toFixed(4)}, intensity=${sideways.sidewaysIntensity.toFixed(3)}, duration=${sideways.sidewaysDurationSec}s`,
            );
          }
        } catch (error) {
          console.warn('[SIDEWAYS QTY REDUCTION] Error:', error);
        }
      }
    }
  } catch (error) {
    console.warn('Quantity risk adjustment error:', error);
  }
  const finalQty = baseQuantity * globalMultiplier * assetMultiplier;
  console.log(
    `ℹ️ Qty Scaling [${symbol} ${side}]: base=${Number(baseQuantity).toFixed(5)}, final=${finalQty.toFixed(5)}, globalMult=${globalMultiplier.toFixed(4)}, assetMult=${assetMultiplier.toFixed(4)}`,
  );
  return { finalQty, globalMultiplier, assetMultiplier };
}

export interface LastExecutedPrices {
  lastBuy: number | null;
  lastSell: number | null;
  lastExecutedSide: 'BUY' | 'SELL' | null;
}

function positiveOrNull(value: unknown): number | null {
  const n = finiteNumber(value);
  return n !== null && n > 0 ? n : null;
}

/** The last buy and sell price of the asset: the strict rule's stored ones first, then the filled-orders caches. */
export function getLastExecutedPrices(symbol: string, marketType: string): LastExecutedPrices {
  try {
    const base = baseAsset(symbol);
    const result: LastExecutedPrices = {
      lastBuy: positiveOrNull(readLocal(`trade_last_buy_${base}`)),
      lastSell: positiveOrNull(readLocal(`trade_last_sell_${base}`)),
      lastExecutedSide: null,
    };
    const side = readLocal(`trade_last_realized_side_${base}`);
    if (side === 'BUY' || side === 'SELL') result.lastExecutedSide = side;
    const names = new Set([String(symbol).trim().toUpperCase(), base, `${base}USDT`]);
    for (const key of [`tooltip_cached_data_${marketType}`, 'tooltip_cached_data', 'tooltip_cached_data_futures', 'tooltip_cached_data_spot']) {
      if (result.lastBuy !== null && result.lastSell !== null && result.lastExecutedSide !== null) break;
      const groups = record(readJson(key)?.assetGroups);
      if (!groups) continue;
      const name = Object.keys(groups).find((k) => names.has(k.trim().toUpperCase()));
      const fills = name === undefined ? null : groups[name];
      if (!Array.isArray(fills) || fills.length === 0) continue;
      const sorted = fills
        .map(record)
        .filter((f): f is Record<string, unknown> => f !== null)
        .sort((x, y) => (Number(y.time) || 0) - (Number(x.time) || 0));
      const newestOf = (wanted: string) => sorted.find((f) => String(f.side).toUpperCase() === wanted);
      if (result.lastBuy === null) result.lastBuy = positiveOrNull(newestOf('BUY')?.price);
      if (result.lastSell === null) result.lastSell = positiveOrNull(newestOf('SELL')?.price);
      if (result.lastExecutedSide === null && sorted[0]) {
        const s = String(sorted[0].side).toUpperCase();
        if (s === 'BUY' || s === 'SELL') result.lastExecutedSide = s;
      }
    }
    return result;
  } catch (error) {
    console.warn(`Error getting last executed prices for ${symbol}:`, error);
    return { lastBuy: null, lastSell: null, lastExecutedSide: null };
  }
}
