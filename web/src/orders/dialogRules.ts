// The order dialog's price and quantity rules: the proposed price, the effective price with
// quick mode and the clamp near the market, the step limits, the checks that disable "Send",
// and the one-line error text shown to the trader.

import { fixedText, floorToStep, roundToTick, stepOfDecimals } from '../shell/exactDecimals';

export type DialogSide = 'BUY' | 'SELL';

export const QUICK_BUY_FACTOR = 0.999;
export const QUICK_SELL_FACTOR = 1.001;
export const LIVE_CLAMP = 1.003;
export const MIN_NOTIONAL_USDT = 5;
const VOLUME_SLACK_USDT = 0.08;

/** The value at `decimals` places, halves away from zero, on the exact decimal road. */
export function roundTo(value: number, decimals: number): number {
  const d = Math.max(0, Math.min(20, Math.trunc(decimals)));
  return roundToTick(value, stepOfDecimals(d));
}

// A dialog price goes straight onto the tick: first put on the tick's decimal places (tick 0.5 or
// 10 gives whole numbers), the order road would then move it a whole tick on its own rounding.
function onTick(value: number, tick: number, decimals: number): number {
  return Number.isFinite(tick) && tick > 0 ? roundToTick(value, tick) : roundTo(value, decimals);
}

/** The freshness margin: 2 %, or the stored freshness value of the symbol held to 1–3 %. */
export function freshnessMargin(freshness: number | null | undefined): number {
  if (typeof freshness !== 'number' || !Number.isFinite(freshness)) return 0.02;
  return Math.min(0.03, Math.max(0.01, freshness / 100));
}

export interface ProposalInputs {
  side: DialogSide;
  base: number;
  netPosition: number;
  freshness?: number | null;
  tick: number;
  decimals: number;
}

/** The proposed limit price: off the market by the freshness and position margins, one tick further away. */
export function proposedPrice({ side, base, netPosition: n, freshness, tick, decimals }: ProposalInputs): number {
  const f = freshnessMargin(freshness);
  const p = Math.min(0.02, Math.max(0, (Math.abs(n) * base) / 1000 / 100));
  let price: number;
  if (side === 'BUY') {
    if (n > 0) price = base / (1 + f + p);
    else if (n < 0) price = base / (1 + Math.max(0.001, f - p));
    else price = base / (1 + f);
  } else if (n > 0) price = base * (1 + Math.max(0.001, f - p));
  else if (n < 0) price = base * (1 + f + p);
  else price = base * (1 + f);
  price = onTick(price, tick, decimals);
  price = side === 'BUY' ? Math.max(0, price - tick) : price + tick;
  return onTick(price, tick, decimals);
}

export interface EffectiveInputs {
  side: DialogSide;
  price: number;
  live: number;
  tick: number;
  decimals: number;
  offset: number;
  quick: boolean;
}

/** The price the dialog would send: quick mode near the market, else the proposal moved by whole ticks and kept off the market. */
export function effectivePrice({ side, price, live, tick, decimals, offset, quick }: EffectiveInputs): number {
  if (quick && live > 0) return onTick(live * (side === 'BUY' ? QUICK_BUY_FACTOR : QUICK_SELL_FACTOR), tick, decimals);
  if (offset === 0) return price;
  let moved = onTick(price + offset * tick, tick, decimals);
  if (live > 0) {
    if (side === 'BUY') moved = Math.min(moved, onTick(live / LIVE_CLAMP, tick, decimals));
    else moved = Math.max(moved, onTick(live * LIVE_CLAMP, tick, decimals));
  }
  return moved;
}

/** How far the price may move against the market, in percent of the proposal. */
export function stepAllowancePercent(side: DialogSide, netPosition: number): number {
  if (side === 'BUY') return netPosition < 0 ? 1.7 : 0.4;
  return netPosition > 0 ? 0.4 : 1.7;
}

/** Whether one more tick up (buy) or down (sell) stays within the allowance; the other way is always free. */
export function canStep(side: DialogSide, up: boolean, price: number, offset: number, tick: number, netPosition: number): boolean {
  const x = stepAllowancePercent(side, netPosition) / 100;
  if (side === 'BUY') return !up || price + (offset + 1) * tick <= price * (1 + x) + 1e-12;
  return up || price + (offset - 1) * tick >= price * (1 - x) - 1e-12;
}

/** The largest quantity: the position when closing, else what the volume limit allows at the price. */
export function maxQuantity(closing: boolean, positionQty: number, proposedQty: number, limit: number, price: number, qtyDecimals: number): number {
  if (closing) return positionQty > 0 ? positionQty : proposedQty;
  if (!(price > 0)) return 0;
  return floorToStep(limit / price, stepOfDecimals(qtyDecimals));
}

export interface ValidationInputs {
  language: string;
  side: DialogSide;
  quantity: number;
  price: number;
  proposal: number;
  decimals: number;
  qtyDecimals: number;
  closing: boolean;
  positionQty: number;
  /** Close-tracked or BTC/ETH on the futures market: the price limits apply. */
  priceLimited: boolean;
  tracked: boolean;
  volumeLimit: number;
  maxQty: number;
  netPosition: number;
}

/** The first problem of the entered values, or null when "Send" may go. */
export function validationMessage(v: ValidationInputs): string | null {
  const tr = v.language === 'TR';
  if (v.closing && v.quantity > v.positionQty) {
    return tr ? `Miktar sınırı aşıldı! En fazla kapatılabilir miktar: ${v.positionQty}` : `Quantity limit exceeded! Max closeable: ${v.positionQty}`;
  }
  if (v.priceLimited) {
    const x = stepAllowancePercent(v.side, v.netPosition) / 100;
    const price = roundTo(v.price, v.decimals);
    if (v.side === 'BUY') {
      const limit = roundTo(v.proposal * (1 + x), v.decimals);
      if (price > limit) return tr ? `Fiyat sınırı aşıldı! En fazla: ${limit}` : `Price limit exceeded! Max: ${limit}`;
    } else {
      const limit = roundTo(v.proposal * (1 - x), v.decimals);
      if (price < limit) return tr ? `Fiyat sınırı aşıldı! En az: ${limit}` : `Price limit exceeded! Min: ${limit}`;
    }
  }
  const notional = v.quantity * v.price;
  if (v.tracked && notional > v.volumeLimit + VOLUME_SLACK_USDT && v.quantity > v.maxQty) {
    return tr
      ? `Girilen miktar üst hacim limitini (${v.volumeLimit.toFixed(2)} USDT) aşıyor! Max girilebilir miktar: ${v.maxQty}`
      : `Volume limit exceeded! Max: ${v.volumeLimit.toFixed(2)} USDT (Current: ${notional.toFixed(2)} USDT). Max qty: ${v.maxQty}`;
  }
  if (notional < MIN_NOTIONAL_USDT && v.price > 0) {
    const scale = 10 ** v.qtyDecimals;
    const min = Math.ceil((MIN_NOTIONAL_USDT / v.price) * scale - 1e-9) / scale;
    return tr ? `Emir tutarı 5 USDT'nin altındadır! Bu fiyat için minimum miktar: ${min}` : `Order volume is below 5 USDT! Minimum quantity at this price: ${min}`;
  }
  return null;
}

/**
 * The information line for an asset the engine does not track whose order exceeds its (one-fifth)
 * limit: it informs and never blocks the send. Null when there is nothing to say.
 */
export function untrackedNotice(tracked: boolean, base: string, notional: number, limit: number): string | null {
  if (tracked || !(notional > limit + VOLUME_SLACK_USDT)) return null;
  return `ℹ️ Bilgilendirme: Takip dışı varlık (${base}) için girilen hacim ($${notional.toFixed(2)} USDT), tavsiye edilen hassasiyet sınırını ($${limit} USDT) aşıyor. Yetki kullanıcıdadır, engelleme yapılmaz.`;
}

const PRECISION_TEXT = 'Precision error: Price or amount exceeds maximum precision for selected asset. Values corrected automatically, please try again.';
const NOTIONAL_TEXT = 'Notional error: Order notional value too small. Minimum $5 required. Amount corrected automatically, please try again.';

function jsonMsg(text: string): string | null {
  const start = text.indexOf('{');
  const end = text.lastIndexOf('}');
  if (start < 0 || end <= start) return null;
  try {
    const parsed: unknown = JSON.parse(text.slice(start, end + 1));
    if (parsed && typeof parsed === 'object' && typeof (parsed as { msg?: unknown }).msg === 'string') return (parsed as { msg: string }).msg;
  } catch {
    // Not JSON: no exchange message in it.
  }
  return null;
}

/** One line for the trader out of whatever an order call threw or answered. */
export function errorText(error: unknown): string {
  if (error === null || error === undefined || error === '') return 'Bilinmeyen hata';
  if (typeof error === 'string') {
    const msg = jsonMsg(error);
    return msg !== null ? `Binance: ${msg}` : error;
  }
  if (error instanceof Error) {
    const text = error.message;
    const marker = 'Binance API Error:';
    const at = text.indexOf(marker);
    if (at >= 0) {
      const rest = text.slice(at + marker.length).trim();
      return `Binance: ${jsonMsg(rest) ?? rest}`;
    }
    const msg = jsonMsg(text);
    if (msg !== null) return `Binance: ${msg}`;
    if (text.includes('Precision hatası') || text.includes('-1111') || text.includes('Precision is over the maximum')) return PRECISION_TEXT;
    if (text.includes('Notional hatası') || text.includes('-4164') || text.includes("Order's notional must be no smaller than 5")) return NOTIONAL_TEXT;
    return text || 'Hata';
  }
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export type PositionSide = 'LONG' | 'SHORT';

const QUANTITY_CAP_TEXT: Record<string, string> = {
  TR: 'Açık pozisyon miktarı aşılamaz!',
  RU: 'Нельзя превысить объем открытой позиции!',
  ZN: '不能超过持仓数量！',
};

/** The popup of a quantity held at its maximum, in the interface language. */
export function quantityCapText(language: string): string {
  return QUANTITY_CAP_TEXT[language] ?? 'Cannot exceed open position quantity!';
}

/** Whether a side with this position side closes a position: a buy closes a short, a sell a long. */
export function closesPosition(side: DialogSide, positionSide: PositionSide): boolean {
  return side === 'BUY' ? positionSide === 'SHORT' : positionSide === 'LONG';
}

/**
 * The position side the order goes out with: the trader's choice of the "⇄" switch while a
 * position on the other side exists, else the dialog's own, else the side's opening one.
 */
export function effectivePositionSide(side: DialogSide, chosen: PositionSide | '', otherSideExists: boolean, dialogSide?: PositionSide): PositionSide {
  if (chosen !== '' && otherSideExists) return chosen;
  if (dialogSide) return dialogSide;
  return side === 'BUY' ? 'LONG' : 'SHORT';
}

/** The whole number of ticks from the proposal nearest to a typed price. */
export function offsetForTypedPrice(typed: number, price: number, tick: number): number {
  if (!(tick > 0) || !Number.isFinite(typed) || !Number.isFinite(price)) return 0;
  return Math.round((typed - price) / tick);
}

/** A typed field's value: a positive finite number, else null (the field keeps its old value). */
export function typedPositive(text: string): number | null {
  const trimmed = text.trim().replace(',', '.');
  if (!/^\d+(\.\d+)?$|^\.\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export const HOLD_FIRST_REPEAT_MS = 350;

/**
 * The wait before the next step of a held button, given how many steps were taken so far: the
 * first repeat after 350 ms, then faster down to every 20 ms.
 */
export function holdRepeatDelay(stepsSoFar: number): number {
  if (stepsSoFar <= 1) return HOLD_FIRST_REPEAT_MS;
  return Math.max(20, 200 - 12 * stepsSoFar);
}

export interface HoldTimers {
  set: (fn: () => void, ms: number) => number;
  clear: (handle: number) => void;
}

const windowTimers: HoldTimers = { set: (fn, ms) => window.setTimeout(fn, ms), clear: (h) => window.clearTimeout(h) };

/** Steps once at once and repeats while held; the returned function releases the button. */
export function holdToRepeat(step: () => void, timers: HoldTimers = windowTimers): () => void {
  let steps = 0;
  let handle: number | null = null;
  const tick = (): void => {
    step();
    steps += 1;
    handle = timers.set(tick, holdRepeatDelay(steps));
  };
  tick();
  return () => {
    if (handle !== null) timers.clear(handle);
    handle = null;
  };
}

export interface EntryComparison {
  /** Signed distance of the price from the entry, two decimals and a percent sign. */
  text: string;
  profit: boolean;
  /** An open position on the side was found; without one the row is neutral. */
  held: boolean;
  tooltip: string;
}

/** The price row's distance from the position's entry; "0.00%" without an open position. */
export function entryComparison(price: number, entry: number | null, positionSide: PositionSide, decimals: number): EntryComparison {
  if (entry === null || !(entry > 0) || !(price > 0)) return { text: '0.00%', profit: false, held: false, tooltip: 'Açık pozisyon yok (0.00%)' };
  const percent = ((price - entry) / entry) * 100;
  const shown = fixedText(percent, 2);
  const text = `${Number(shown) > 0 ? '+' : ''}${shown}%`;
  const profit = positionSide === 'LONG' ? percent > 0 : percent < 0;
  return { text, profit, held: true, tooltip: `Giriş Fiyatı: $${fixedText(entry, decimals)}` };
}

export interface StrictViolation {
  isViolated: boolean;
  lastRealizedPrice: number | null;
  limitPrice: number | null;
  ruleType: string | null;
}

/** The warning line of a price past the last realized fill's 1 % rule; it never blocks sending. */
export function strictPriceWarning(direction: DialogSide, price: number, v: StrictViolation, decimals: number): string | null {
  if (!v.isViolated || v.ruleType === null) return null;
  const show = (n: number | null): string => (n === null ? '-' : fixedText(n, decimals));
  const filled = v.ruleType === 'SELL_ABOVE_SELL' ? 'SELL' : 'BUY';
  const buyRule = v.ruleType.startsWith('BUY');
  return `⚠️ UYARI: Girilen ${direction} fiyatı ($${show(price)}), en son gerçekleşen ${filled} fiyatının ($${show(v.lastRealizedPrice)}) %1 ${buyRule ? 'altında değil' : 'üstünde değil'} (${buyRule ? 'Maks: $' : 'Min: $'}${show(v.limitPrice)})`;
}
