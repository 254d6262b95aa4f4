// The strict price rule: an automatic buy may not sit above 99 % and an automatic sell not below
// 101 % of the asset's last realised trade price (else of the live futures price). While the
// account builds up an exposure a risk buffer pushes the target further away. The fill handling
// records realised prices here; the unified price, Timer 2 and the order road read them.
import { guardedInvoke } from '../exchange-guards';
import { limitOnTick, multiplyExact, roundToTick, stepOfDecimals } from '../shell/exactDecimals';
import { useAppStore } from '../shell/store';
import { baseAsset, readLocal, writeLocal } from './internal';
import { getSidewaysState } from './sidewaysDetector';
import { futuresTickerPrice } from './tickerPrice';

interface RealizedEntry {
  lastTradePrice?: number;
  lastTradeTime?: number;
  lastBuyPrice?: number;
  lastBuyTime?: number;
  lastSellPrice?: number;
  lastSellTime?: number;
}

const table = new Map<string, RealizedEntry>();

const BUY_FACTOR = 0.99;
const SELL_FACTOR = 1.01;
/** Allowance of the boundary comparisons: a price this close to its limit counts as on it. */
const LIMIT_EPSILON = 0.000001;

function positive(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function readNumber(key: string): number {
  const n = Number(readLocal(key));
  return Number.isFinite(n) ? n : 0;
}

function sideWord(side: string): 'BUY' | 'SELL' {
  const s = String(side).toUpperCase().trim();
  return s === 'BUY' || s === 'ALIŞ' ? 'BUY' : 'SELL';
}

function entryOf(base: string): RealizedEntry {
  let entry = table.get(base);
  if (!entry) {
    entry = {};
    table.set(base, entry);
  }
  return entry;
}

/**
 * Remembers a realised trade. Each value only moves forward in time: a fill reported late
 * (older than the one held) changes nothing. No time means now.
 */
export function saveRealizedTradePrice(symbol: string, side: string, price: number, time?: number): void {
  const base = baseAsset(symbol);
  const value = positive(price);
  if (!base || value === null) return;
  const at = typeof time === 'number' && Number.isFinite(time) ? time : Date.now();
  const upper = String(side).toUpperCase().trim();
  const word = upper === 'ALIŞ' ? 'BUY' : upper === 'SATIŞ' ? 'SELL' : upper;
  const entry = entryOf(base);
  if (at >= (entry.lastTradeTime ?? 0)) {
    entry.lastTradePrice = value;
    entry.lastTradeTime = at;
    writeLocal(`trade_last_realized_${base}`, String(value));
    writeLocal(`trade_last_realized_side_${base}`, word);
  }
  if (word === 'BUY' && at >= (entry.lastBuyTime ?? 0)) {
    entry.lastBuyPrice = value;
    entry.lastBuyTime = at;
    writeLocal(`trade_last_buy_${base}`, String(value));
  } else if (word === 'SELL' && at >= (entry.lastSellTime ?? 0)) {
    entry.lastSellPrice = value;
    entry.lastSellTime = at;
    writeLocal(`trade_last_sell_${base}`, String(value));
  }
}

function gridPrice(base: string): number | null {
  try {
    const raw = readLocal('grid_last_trade_prices');
    if (!raw) return null;
    const map = JSON.parse(raw) as Record<string, unknown>;
    return positive(map?.[base]) ?? positive(map?.[`${base}USDT`]);
  } catch {
    return null;
  }
}

function positionEntryPrice(base: string, side: 'BUY' | 'SELL' | null): number | null {
  const list = (window as { __futuresPositions?: unknown }).__futuresPositions;
  if (!Array.isArray(list)) return null;
  const wanted = side === null ? null : side === 'BUY' ? 'LONG' : 'SHORT';
  for (const item of list) {
    if (item === null || typeof item !== 'object') continue;
    const record = item as Record<string, unknown>;
    const symbol = String(record.symbol ?? '').trim().toUpperCase();
    if (symbol !== `${base}USDT` && symbol !== base) continue;
    const positionSide = String(record.positionSide ?? record.position_side ?? 'BOTH').toUpperCase();
    if (wanted !== null && positionSide !== 'BOTH' && positionSide !== wanted) continue;
    const amount = Number(record.positionAmt ?? record.amount ?? 0);
    if (!Number.isFinite(amount) || amount === 0) continue;
    const entry = positive(record.entryPrice ?? record.entry_price);
    if (entry !== null) return entry;
  }
  return null;
}

/**
 * The last realised trade price of the asset: of the side when one is given, else of any side,
 * then the grid's last trade price, then an open position's entry price; null when none is known.
 */
export function getLastRealizedTradePrice(symbol: string, side?: string): number | null {
  const base = baseAsset(symbol);
  if (!base) return null;
  const entry = entryOf(base);
  const word = side === undefined || side === null || side === '' ? null : sideWord(side);
  if (word === 'BUY') {
    const held = positive(entry.lastBuyPrice) ?? positive(readLocal(`trade_last_buy_${base}`));
    if (held !== null) {
      entry.lastBuyPrice = held;
      return held;
    }
  } else if (word === 'SELL') {
    const held = positive(entry.lastSellPrice) ?? positive(readLocal(`trade_last_sell_${base}`));
    if (held !== null) {
      entry.lastSellPrice = held;
      return held;
    }
  }
  const any = positive(entry.lastTradePrice) ?? positive(readLocal(`trade_last_realized_${base}`));
  if (any !== null) {
    entry.lastTradePrice = any;
    return any;
  }
  return gridPrice(base) ?? positionEntryPrice(base, word);
}

/** The last realised trade price of any side (the form the order road reads). */
export function getLastRealizedPrice(symbol: string): number | null {
  return getLastRealizedTradePrice(symbol);
}

/** Forgets the prices held in memory (storage is left alone). */
export function resetRealizedPrices(): void {
  table.clear();
}

export interface StrictRuleBoundaries {
  maxBuyLimit: number | null;
  minSellLimit: number | null;
  lastRealizedPrice: number | null;
}

export function getStrictRuleBoundaries(symbol: string): StrictRuleBoundaries {
  const base = baseAsset(symbol);
  const reference = base ? (getLastRealizedTradePrice(base) ?? futuresTickerPrice(base)) : null;
  if (reference === null) return { maxBuyLimit: null, minSellLimit: null, lastRealizedPrice: null };
  return {
    maxBuyLimit: multiplyExact(reference, BUY_FACTOR),
    minSellLimit: multiplyExact(reference, SELL_FACTOR),
    lastRealizedPrice: reference,
  };
}

export interface DynamicRiskBuffer {
  isAccumulating: boolean;
  isDischarging: boolean;
  portfolioRatio: number;
  assetRatio: number;
  /** A fraction: 0.05 is 5 %. */
  bufferPercent: number;
  targetPrice: number;
  strictLimit: number;
  isSideways: boolean;
  sidewaysRelaxation: number;
}

function emptyBuffer(): DynamicRiskBuffer {
  return {
    isAccumulating: false,
    isDischarging: false,
    portfolioRatio: 0,
    assetRatio: 0,
    bufferPercent: 0,
    targetPrice: 0,
    strictLimit: 0,
    isSideways: false,
    sidewaysRelaxation: 0,
  };
}

/** The freshness start value: "freshnessCountdownInitial", 5 when absent, unreadable or 0. */
export function freshnessStartValue(): number {
  const n = Number(readLocal('freshnessCountdownInitial'));
  return Number.isFinite(n) && n !== 0 ? n : 5;
}

/** The trade freshness of the first key found in "tradeFreshnessMap", or null. */
export function tradeFreshnessOf(...keys: string[]): number | null {
  try {
    const raw = readLocal('tradeFreshnessMap');
    if (!raw) return null;
    const map = JSON.parse(raw) as Record<string, unknown>;
    if (map === null || typeof map !== 'object') return null;
    for (const key of keys) {
      const value = map[key];
      if (typeof value === 'number' && Number.isFinite(value)) return value;
    }
  } catch {
    // Unreadable map: no freshness.
  }
  return null;
}

/** 0 to 1: how far the freshness F has risen from 1 towards the start value. */
export function freshnessDecayFactor(freshness: number | null): number {
  if (freshness === null || !(freshness > 1)) return 0;
  return Math.min(1, Math.max(0, (freshness - 1) / Math.max(0.1, freshnessStartValue() - 1)));
}

/** Net quantity of the asset: "{base}_net_position", else long − short + grid position. */
export function netQuantityOf(key: string): number {
  if (readLocal(`${key}_net_position`) !== null) return readNumber(`${key}_net_position`);
  return readNumber(`${key}_long_qty`) - readNumber(`${key}_short_qty`) + readNumber(`${key}_grid_pos`);
}

export function calculateDynamicRiskBuffer(symbol: string, side: string, referencePrice: number): DynamicRiskBuffer {
  const base = baseAsset(symbol);
  if (!base) return emptyBuffer();
  const word = sideWord(side);
  const boundaries = getStrictRuleBoundaries(base);
  const anchor = positive(boundaries.lastRealizedPrice) ?? positive(referencePrice) ?? futuresTickerPrice(base);
  if (anchor === null) return emptyBuffer();
  const strictLimit =
    word === 'BUY'
      ? (boundaries.maxBuyLimit ?? multiplyExact(anchor, BUY_FACTOR))
      : (boundaries.minSellLimit ?? multiplyExact(anchor, SELL_FACTOR));

  const state = useAppStore.getState();
  let exposure = Number(state.netPositionValue) || 0;
  if (exposure === 0) {
    exposure =
      readLocal('header_net_position_value') !== null ? readNumber('header_net_position_value') : readNumber('netPositionValue');
  }
  let balance = (Number(state.spotBalance) || 0) + (Number(state.futuresMarginBalance) || 0);
  if (!(balance > 0)) {
    balance = readLocal('header_total_balance') !== null ? readNumber('header_total_balance') : readNumber('totalBalance');
  }
  const assetValue = netQuantityOf(base) * anchor;
  const portfolioRatio = balance > 0 ? exposure / balance : 0;
  const assetRatio = balance > 0 ? assetValue / balance : 0;

  const direction = exposure !== 0 ? exposure : assetValue;
  const isAccumulating = (direction < 0 && word === 'SELL') || (direction > 0 && word === 'BUY');
  const isDischarging = (direction < 0 && word === 'BUY') || (direction > 0 && word === 'SELL');
  const intensity = balance > 0 ? Math.min(1, Math.abs(direction) / balance) : 0;
  const decay = freshnessDecayFactor(tradeFreshnessOf(`${base}USDT`, base));

  let buffer = 0;
  if (isAccumulating && intensity > 0) buffer = 0.05 * Math.min(1, intensity * (1 + 0.5 * decay));

  let isSideways = false;
  let sidewaysRelaxation = 0;
  if (isAccumulating && buffer > 0) {
    try {
      const sideways = getSidewaysState();
      if (sideways.isSideways && sideways.sidewaysIntensity > 0) {
        const original = buffer;
        sidewaysRelaxation = 0.6 * sideways.sidewaysIntensity;
        buffer = Math.max(0.001, buffer * (1 - sidewaysRelaxation));
        isSideways = true;
        console.log(
          `📊 [SIDEWAYS RELAXATION] ${base} ${word}: originalBuffer=${original.toFixed(5)}, relaxedBuffer=${buffer.toFixed(5)}, relaxation=${(sidewaysRelaxation * 100).toFixed(1)}%, intensity=${sideways.sidewaysIntensity.toFixed(3)}, duration=${sideways.sidewaysDurationSec}s`,
        );
      }
    } catch (error) {
      console.warn('[SIDEWAYS RELAXATION] Error reading sideways state, no relaxation applied:', error);
    }
  }

  let targetPrice = strictLimit;
  if (isAccumulating && buffer > 0) {
    targetPrice =
      word === 'BUY'
        ? multiplyExact(anchor, Math.max(0.75, 0.99 - buffer))
        : multiplyExact(anchor, Math.min(1.25, 1.01 + buffer));
  }
  return {
    isAccumulating,
    isDischarging,
    portfolioRatio,
    assetRatio,
    bufferPercent: buffer,
    targetPrice,
    strictLimit,
    isSideways,
    sidewaysRelaxation,
  };
}

export interface FinalTargetPrice {
  targetPrice: number;
  strictLimit: number;
  delta: number;
}

/** The target and the strict limit, each rounded to the nearest value at `decimals`. */
export function getFinalTargetPrice(symbol: string, side: string, decimals = 2, referencePrice = 0): FinalTargetPrice {
  const buffer = calculateDynamicRiskBuffer(symbol, side, referencePrice);
  if (!(buffer.targetPrice > 0)) return { targetPrice: 0, strictLimit: 0, delta: 0 };
  const grid = stepOfDecimals(decimals);
  return {
    targetPrice: roundToTick(buffer.targetPrice, grid),
    strictLimit: roundToTick(buffer.strictLimit, grid),
    delta: buffer.bufferPercent,
  };
}

export interface StrictPriceResult {
  adjustedPrice: number;
  wasClamped: boolean;
  limitPrice: number | null;
  lastRealizedPrice: number | null;
}

/**
 * Clamps a buy down to, or a sell up to, its limit on the grid: onto `tickSize` when it is a
 * number above 0 (the price that goes out then needs no further rounding), else onto the grid
 * of `decimals` places. A buy's limit is floored and a sell's ceiled onto the grid, so the clamped
 * price never crosses the rule. `fallbackReference` is used only when no boundary is known.
 */
export function applyStrictPriceRule(
  symbol: string,
  side: string,
  price: number,
  decimals = 2,
  fallbackReference = 0,
  tickSize = 0,
): StrictPriceResult {
  const unchanged: StrictPriceResult = { adjustedPrice: price, wasClamped: false, limitPrice: null, lastRealizedPrice: null };
  const base = baseAsset(symbol);
  if (!base || !Number.isFinite(price) || price <= 0) return unchanged;
  let { maxBuyLimit, minSellLimit, lastRealizedPrice } = getStrictRuleBoundaries(base);
  const fallback = positive(fallbackReference);
  if (lastRealizedPrice === null && fallback !== null) {
    lastRealizedPrice = fallback;
    maxBuyLimit = multiplyExact(fallback, BUY_FACTOR);
    minSellLimit = multiplyExact(fallback, SELL_FACTOR);
  }
  const grid =
    Number.isFinite(tickSize) && tickSize > 0 ? tickSize : stepOfDecimals(Math.max(0, Math.min(12, Math.trunc(decimals))));
  const word = sideWord(side);
  if (word === 'BUY' && maxBuyLimit !== null) {
    const limit = limitOnTick('BUY', maxBuyLimit, grid);
    if (price > limit + LIMIT_EPSILON) return { adjustedPrice: limit, wasClamped: true, limitPrice: limit, lastRealizedPrice };
  } else if (word === 'SELL' && minSellLimit !== null) {
    const limit = limitOnTick('SELL', minSellLimit, grid);
    if (price < limit - LIMIT_EPSILON) return { adjustedPrice: limit, wasClamped: true, limitPrice: limit, lastRealizedPrice };
  }
  return unchanged;
}

export interface StrictRuleViolation {
  isViolated: boolean;
  lastRealizedPrice: number | null;
  limitPrice: number | null;
  ruleType: 'BUY_BELOW_BUY' | 'SELL_ABOVE_SELL' | null;
}

export function checkStrictPriceRuleViolation(symbol: string, side: string, price: number): StrictRuleViolation {
  const none: StrictRuleViolation = { isViolated: false, lastRealizedPrice: null, limitPrice: null, ruleType: null };
  const base = baseAsset(symbol);
  if (!base || !Number.isFinite(price) || price <= 0) return none;
  const { maxBuyLimit, minSellLimit, lastRealizedPrice } = getStrictRuleBoundaries(base);
  const word = sideWord(side);
  if (word === 'BUY' && maxBuyLimit !== null && price > maxBuyLimit + LIMIT_EPSILON) {
    return { isViolated: true, lastRealizedPrice, limitPrice: maxBuyLimit, ruleType: 'BUY_BELOW_BUY' };
  }
  if (word === 'SELL' && minSellLimit !== null && price < minSellLimit - LIMIT_EPSILON) {
    return { isViolated: true, lastRealizedPrice, limitPrice: minSellLimit, ruleType: 'SELL_ABOVE_SELL' };
  }
  return { ...none, lastRealizedPrice, limitPrice: word === 'BUY' ? maxBuyLimit : minSellLimit };
}

function timeMs(value: unknown): number {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return n < 1e12 ? n * 1000 : n;
}

/** Takes the newest buy, the newest sell and then the newest fill of either side from the exchange. */
export async function syncRealizedTradePricesFromBinance(symbol: string): Promise<void> {
  try {
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    const base = baseAsset(symbol);
    if (!userCode || !base) return;
    const answer = await guardedInvoke('get_filled_order_history', {
      userCode,
      symbol: `${base}USDT`,
      limit: 20,
      marketType: state.marketType || 'futures',
    });
    if (!Array.isArray(answer) || answer.length === 0) return;
    const orders = (answer as Record<string, unknown>[])
      .filter((o) => o !== null && typeof o === 'object')
      .map((o) => ({ order: o, time: timeMs(o.orderTradeTime ?? o.time) }))
      .sort((a, b) => b.time - a.time);
    const record = (entry: { order: Record<string, unknown>; time: number } | undefined): void => {
      if (!entry) return;
      const price = positive(entry.order.avgPrice) ?? positive(entry.order.price);
      if (price !== null) saveRealizedTradePrice(base, String(entry.order.side ?? '').toUpperCase(), price, entry.time);
    };
    record(orders.find((o) => String(o.order.side).toUpperCase() === 'BUY'));
    record(orders.find((o) => String(o.order.side).toUpperCase() === 'SELL'));
    record(orders[0]);
  } catch (error) {
    console.warn(`syncRealizedTradePricesFromBinance failed for ${symbol}:`, error);
  }
}
