// The strict price rule in the least form the order road needs: an automatic buy may not
// sit above 99 % and an automatic sell not below 101 % of the asset's last realised trade
// price (else of the live futures price). The fill handling records realised prices here.
import { limitOnTick, multiplyExact, stepOfDecimals } from '../shell/exactDecimals';
import { baseAsset, readLocal, writeLocal } from './internal';
import { futuresTickerPrice } from './tickerPrice';

interface RealizedEntry {
  price: number;
  side: string;
  time: number;
}

const lastRealized = new Map<string, RealizedEntry>();
const lastBySide = new Map<string, { price: number; time: number }>();

const BUY_FACTOR = 0.99;
const SELL_FACTOR = 1.01;

function positive(value: unknown): number | null {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function sideWord(side: string): 'BUY' | 'SELL' {
  const s = String(side).toUpperCase().trim();
  return s === 'BUY' || s === 'ALIŞ' ? 'BUY' : 'SELL';
}

/**
 * Remembers a realised trade. Each value only moves forward in time: a fill reported
 * late (older than the one held) changes nothing. No time means now.
 */
export function saveRealizedTradePrice(symbol: string, side: string, price: number, time?: number): void {
  const asset = baseAsset(symbol);
  const value = positive(price);
  if (!asset || value === null) return;
  const at = typeof time === 'number' && Number.isFinite(time) ? time : Date.now();
  const word = sideWord(side);
  const held = lastRealized.get(asset);
  if (!held || at >= held.time) {
    lastRealized.set(asset, { price: value, side: word, time: at });
    writeLocal(`trade_last_realized_${asset}`, String(value));
    writeLocal(`trade_last_realized_side_${asset}`, word);
  }
  const sideKey = `${asset}:${word}`;
  const heldSide = lastBySide.get(sideKey);
  if (!heldSide || at >= heldSide.time) {
    lastBySide.set(sideKey, { price: value, time: at });
    writeLocal(word === 'BUY' ? `trade_last_buy_${asset}` : `trade_last_sell_${asset}`, String(value));
  }
}

/** The last realised trade price of the asset, from memory or an earlier run's storage. */
export function getLastRealizedPrice(symbol: string): number | null {
  const asset = baseAsset(symbol);
  if (!asset) return null;
  return lastRealized.get(asset)?.price ?? positive(readLocal(`trade_last_realized_${asset}`));
}

/** Forgets the prices held in memory (storage is left alone). */
export function resetRealizedPrices(): void {
  lastRealized.clear();
  lastBySide.clear();
}

export interface StrictRuleBoundaries {
  maxBuyLimit: number | null;
  minSellLimit: number | null;
  lastRealizedPrice: number | null;
}

export function getStrictRuleBoundaries(symbol: string): StrictRuleBoundaries {
  const reference = getLastRealizedPrice(symbol) ?? futuresTickerPrice(symbol);
  if (reference === null) return { maxBuyLimit: null, minSellLimit: null, lastRealizedPrice: null };
  return {
    maxBuyLimit: multiplyExact(reference, BUY_FACTOR),
    minSellLimit: multiplyExact(reference, SELL_FACTOR),
    lastRealizedPrice: reference,
  };
}

export interface StrictPriceResult {
  adjustedPrice: number;
  wasClamped: boolean;
  limitPrice: number | null;
  lastRealizedPrice: number | null;
}

/**
 * Clamps a buy down to, or a sell up to, its limit: onto `tickSize` when it is a number above 0
 * (the price that goes out then needs no further rounding), else onto the grid of `decimals` places.
 */
export function applyStrictPriceRule(
  symbol: string,
  side: string,
  price: number,
  decimals = 2,
  tickerPrice = 0,
  tickSize = 0,
): StrictPriceResult {
  const reference = getLastRealizedPrice(symbol) ?? positive(tickerPrice);
  if (reference === null || !Number.isFinite(price)) {
    return { adjustedPrice: price, wasClamped: false, limitPrice: null, lastRealizedPrice: reference };
  }
  const grid =
    Number.isFinite(tickSize) && tickSize > 0 ? tickSize : stepOfDecimals(Math.max(0, Math.min(12, Math.trunc(decimals))));
  const word = sideWord(side);
  const limit = multiplyExact(reference, word === 'BUY' ? BUY_FACTOR : SELL_FACTOR);
  const clamped = word === 'BUY' ? price > limit : price < limit;
  const adjustedPrice = clamped ? limitOnTick(word, limit, grid) : price;
  return { adjustedPrice, wasClamped: clamped, limitPrice: limit, lastRealizedPrice: reference };
}
