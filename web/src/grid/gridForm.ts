// The session form's arithmetic and checks, apart from the dialog so that both can be tested
// on their own. Prices and positions go through the one rounding module.
import {
  decimalText,
  fixedText,
  multiplyExact,
  roundToTick,
  stepOfDecimals,
  subtractExact,
  sumExact,
} from '../shell/exactDecimals';
import { MAX_GRID_COUNT } from './gridMath';
import type { GridLevel, GridMarginMode, GridMarketType, GridSession, GridSide, GridType } from './types';

export const MIN_FORM_GRID_COUNT = 2;
export const MAX_SESSIONS = 10;
export const MAX_SYMBOLS = 6;
export const MAX_ISOLATED = 4;

export interface GridFormFields {
  symbol: string;
  minPrice: number;
  rangeWidth: number;
  gridCount: number;
  balanceCoefficient: number;
  quantity: number;
  side: GridSide;
  gridType: GridType;
  marginMode: GridMarginMode;
  closeAllOnStop: boolean;
}

export const DEFAULT_FORM_FIELDS: GridFormFields = {
  symbol: '',
  minPrice: 0,
  rangeWidth: 0,
  gridCount: 22,
  balanceCoefficient: 50,
  quantity: 0,
  side: 'neutral',
  gridType: 'geometric',
  marginMode: 'cross',
  closeAllOnStop: false,
};

export interface GridFormDerivation {
  lower: number;
  upper: number;
  step: number;
  trigger: number;
  /** Ladder prices, highest first (row 0 is the upper price). */
  rows: number[];
  startRow: number;
  /** Per row: r × Q. */
  longColumn: number[];
  /** Per row: (n − r) × Q; empty on spot. */
  shortColumn: number[];
  initialPosition: number;
  position: number;
  quantityDecimals: number;
}

/** One decimal fewer than the tick decimals, at most 2. */
export function triggerDecimals(priceDecimals: number): number {
  return Math.min(2, Math.max(0, priceDecimals - 1));
}

/** Digits after the decimal point of the quantity's own text: 1.5 gives 1, 0.001 gives 3. */
export function quantityDecimalsOf(q: number): number {
  return (decimalText(q).split('.')[1] ?? '').length;
}

function finite(n: number): number {
  return Number.isFinite(n) ? n : 0;
}

function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}

/** The band, trigger, ladder and position columns of the form as it stands. */
export function deriveGridForm(
  fields: GridFormFields,
  priceDecimals: number,
  market: GridMarketType,
): GridFormDerivation {
  const minPrice = finite(fields.minPrice);
  const width = finite(fields.rangeWidth);
  const both = minPrice > 0 && width > 0;
  const lower = both ? minPrice : 0;
  const upper = both ? sumExact([minPrice, width]) : 0;
  const n = Number.isInteger(fields.gridCount) ? fields.gridCount : 0;
  const coefficient = clamp(Number.isFinite(fields.balanceCoefficient) ? fields.balanceCoefficient : 50, 0, 100);
  const q = finite(fields.quantity);
  const quantityDecimals = quantityDecimalsOf(q);
  const priceTick = stepOfDecimals(priceDecimals);

  const empty: GridFormDerivation = {
    lower,
    upper,
    step: 0,
    trigger: 0,
    rows: [],
    startRow: 0,
    longColumn: [],
    shortColumn: [],
    initialPosition: 0,
    position: 0,
    quantityDecimals,
  };
  if (!(upper > lower) || !(n > 0) || n > MAX_GRID_COUNT) return empty;

  const step = subtractExact(upper, lower) / n;
  const k = Math.round((n * coefficient) / 100);
  const trigger = roundToTick(upper - k * step, stepOfDecimals(triggerDecimals(priceDecimals)));
  const startRow =
    trigger >= lower && trigger <= upper ? clamp(Math.round((upper - trigger) / step), 0, n) : clamp(k, 0, n);

  let rows: number[] = [];
  if (fields.gridType === 'geometric') {
    const ratio = (upper / lower) ** (1 / n);
    if (Number.isFinite(ratio) && ratio > 1 && lower > 0 && upper > 0) {
      rows = Array.from({ length: n + 1 }, (_, r) => roundToTick(upper / ratio ** r, priceTick));
    }
  } else {
    rows = Array.from({ length: n + 1 }, (_, r) => roundToTick(upper - r * step, priceTick));
  }

  const longColumn = rows.map((_, r) => multiplyExact(r, q));
  const shortColumn = market === 'spot' ? [] : rows.map((_, r) => multiplyExact(n - r, q));
  const balanceRow = Math.round((n * coefficient) / 100);
  let initialPosition = 0;
  let position = 0;
  if (fields.side === 'long') {
    initialPosition = longColumn[balanceRow] ?? 0;
    position = initialPosition;
  } else if (fields.side === 'short' && market === 'futures') {
    position = shortColumn[balanceRow] ?? 0;
    initialPosition = -position;
  }
  initialPosition = roundToTick(initialPosition, stepOfDecimals(quantityDecimals));
  return {
    lower,
    upper,
    step,
    trigger,
    rows,
    startRow,
    longColumn,
    shortColumn,
    initialPosition,
    position,
    quantityDecimals,
  };
}

/** Two records per ladder row; level 1 is the highest price. */
export function formLevels(rows: readonly number[], quantity: number, now: number, random = Math.random): GridLevel[] {
  return rows.flatMap((price, r) =>
    (['buy', 'sell'] as const).map((side) => ({
      id: [side, r, now, random()].join('_'),
      level: r + 1,
      price,
      side,
      quantity,
      totalValue: multiplyExact(price, quantity),
      triggered: false,
    })),
  );
}

/** "BTC", " btcusdt " → "BTCUSDT"; empty stays empty. */
export function formSymbol(symbol: string): string {
  const s = String(symbol ?? '').toUpperCase().trim();
  if (!s) return '';
  return s.endsWith('USDT') ? s : `${s}USDT`;
}

function sessionMargin(s: GridSession): GridMarginMode {
  return s.params?.marginMode === 'isolated' ? 'isolated' : 'cross';
}

/**
 * The first reason a create submit is refused, as the event-log text; null when it may go.
 * `sessions` are the store's sessions of the current market.
 */
export function createRefusal(
  fields: GridFormFields,
  derived: GridFormDerivation,
  sessions: readonly GridSession[],
  market: GridMarketType,
  priceDecimals: number,
): string | null {
  const symbol = formSymbol(fields.symbol);
  if (!symbol) return '❌ Asset (Symbol) is required!\n\nPlease enter a valid symbol.';
  const basic = basicRefusal(fields, false);
  if (basic) return basic;
  if (!(derived.trigger > 0))
    return '❌ Trigger price could not be calculated!\n\nPlease ensure a valid trigger price is generated.';
  if (!(derived.lower > 0) || !(derived.upper > 0))
    return '❌ Grid price range could not be calculated!\n\nCheck the range width and minimum price values.';
  if (derived.trigger < derived.lower || derived.trigger > derived.upper) {
    const p = (n: number): string => fixedText(n, priceDecimals);
    return (
      '❌ Trigger price must be within the grid range!\n\n' +
      `Lower Price: ${p(derived.lower)}\nTrigger Price: ${p(derived.trigger)}\nUpper Price: ${p(derived.upper)}\n\n` +
      `Valid range: ${p(derived.lower)} <= Trigger <= ${p(derived.upper)}`
    );
  }
  if (sessions.length >= MAX_SESSIONS)
    return '❌ Maximum 10 sessions allowed! Reduce current sessions or delete a session.';
  const symbols = [...new Set(sessions.map((s) => s.params.symbol))];
  if (!symbols.includes(symbol) && symbols.length >= MAX_SYMBOLS) {
    return (
      '❌ Maximum 6 different assets allowed!\n\n' +
      `Current assets (${symbols.length}):\n${symbols.join(', ')}\n\nYou are trying to add: ${symbol}`
    );
  }
  if (market === 'spot' && fields.side === 'short')
    return '❌ Short trading not allowed in Spot market! Please select Neutral or Long.';
  if (market === 'futures' && fields.marginMode === 'cross') {
    if (sessions.some((s) => s.params.symbol === symbol && sessionMargin(s) === 'cross')) {
      return (
        `❌ There is already a CROSS margin session for ${symbol}!\n\n` +
        'Binance rule: Maximum 1 CROSS margin grid bot per asset.\n\n' +
        'Solution: Select ISOLATED margin or delete the existing CROSS margin session.'
      );
    }
  }
  if (market === 'futures' && fields.marginMode === 'isolated') {
    const isolated = sessions.filter((s) => sessionMargin(s) === 'isolated');
    if (isolated.length >= MAX_ISOLATED) {
      return (
        '❌ Maximum 4 ISOLATED margin sessions allowed!\n\n' +
        `Current ISOLATED sessions (${isolated.length}):\n${isolated.map((s) => s.params.symbol).join(', ')}\n\n` +
        'Binance rule: Total maximum 4 ISOLATED margin grid bots.\n\n' +
        'Solution: Select CROSS margin or delete one of the existing ISOLATED sessions.'
      );
    }
  }
  return null;
}

/** Checks 2 to 5 of a create; an update runs 2 to 4 with their first lines only. */
export function basicRefusal(fields: GridFormFields, update: boolean): string | null {
  const pick = (first: string, rest: string): string => (update ? first : `${first}\n\n${rest}`);
  if (!(fields.minPrice > 0))
    return pick('❌ Minimum price is required and must be greater than 0!', 'Please enter a valid minimum price.');
  if (!(fields.rangeWidth > 0))
    return pick('❌ Range width is required and must be greater than 0!', 'Please enter a valid range width.');
  const n = fields.gridCount;
  if (!Number.isInteger(n) || n < MIN_FORM_GRID_COUNT || n > MAX_GRID_COUNT)
    return pick('❌ Grid count must be between 2 and 169!', `Current: ${Number.isFinite(n) ? n : ''}`);
  if (!update && !(fields.quantity > 0))
    return pick('❌ Quantity is required and must be greater than 0!', 'Please enter a valid quantity.');
  return null;
}

/** A typed quantity: "." becomes ",", digits with at most one comma and 4 decimals; null refuses the keystroke. */
export function quantityText(typed: string): string | null {
  const text = typed.replace(/\./g, ',');
  return /^\d*(,\d{0,4})?$/.test(text) ? text : null;
}

export function quantityValue(text: string): number {
  if (!text) return 0;
  const n = Number(text.replace(',', '.'));
  return Number.isFinite(n) ? n : 0;
}

/** How a field is drawn: a warning colour, purple ones bold; null is the normal colour. */
export type FieldTone = { colour: 'purple' | 'yellow' | 'orange' | 'red'; bold: boolean } | null;

/** The range width against the live price: ratio = width / price. */
export function rangeWidthTone(width: number, livePrice: number): FieldTone {
  if (!(width > 0) || !(livePrice > 0)) return null;
  const ratio = width / livePrice;
  if (ratio > 0.5) return { colour: 'purple', bold: true };
  if (ratio > 0.25) return { colour: ratio < 0.33 ? 'yellow' : ratio < 0.42 ? 'orange' : 'red', bold: false };
  return null;
}

/** The grid count: 50 or more purple; above 22 yellow, orange, red as it grows. */
export function gridCountTone(count: number): FieldTone {
  if (!Number.isFinite(count)) return null;
  if (count >= 50) return { colour: 'purple', bold: true };
  if (count > 22) return { colour: count < 30 ? 'yellow' : count < 40 ? 'orange' : 'red', bold: false };
  return null;
}

/** The minimum price rounded to the symbol's price decimals; null when that changes nothing. */
export function correctedMinPrice(minPrice: number, priceDecimals: number): number | null {
  if (!(minPrice > 0)) return null;
  const rounded = roundToTick(minPrice, stepOfDecimals(priceDecimals));
  return rounded === minPrice ? null : rounded;
}
