// The ladder shown when the pointer rests on a session's live price: the buy levels below the
// next buy and the sell levels above the next sell, each with its distance from the live price;
// for a cancelled session the manual closing orders still open.
import { fixedText } from '../shell/exactDecimals';
import { distinctLevelPrices, gridDisplayStatus } from './gridMath';
import type { FrozenOrder, GridSessionSnapshot, ManualCloseRecord } from './types';

export const LADDER_TOOLTIP_WIDTH = 400;
const OFFSET_RIGHT = 565;
const OFFSET_DOWN = 5;
const EDGE_MIN = 10;
const RIGHT_GAP = 440;
/** A distance under this many per cent is marked as close. */
const NEAR_PERCENT = 1;

export interface LadderCell {
  price: number;
  /** Distance from the live price in per cent, with one decimal; "-" without a live price. */
  percent: string;
  near: boolean;
}

export interface LadderRow {
  buy: LadderCell | null;
  sell: LadderCell | null;
}

export interface LadderTooltip {
  lower: number;
  upper: number;
  rows: LadderRow[];
  /** Set for a cancelled session without open closing orders. */
  empty: boolean;
}

export interface LadderInputs {
  live: number;
  /** The runtime's last trade price of the session, the reference inside the band. */
  mapPrice?: number | null;
  frozen?: FrozenOrder | null;
  manualClose?: ManualCloseRecord | null;
}

function positive(value: unknown): number | null {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function cell(price: number, live: number): LadderCell {
  if (!(live > 0)) return { price, percent: '-', near: false };
  const percent = (Math.abs(live - price) / live) * 100;
  return { price, percent: fixedText(percent, 1), near: percent < NEAR_PERCENT };
}

/** Where the buy and the sell columns start. */
function ladderStarts(session: GridSessionSnapshot, prices: number[], inputs: LadderInputs): { buy: number | null; sell: number | null } {
  const params = session.params ?? {};
  const nextBuy = positive(params.nextBuyPrice);
  const nextSell = positive(params.nextSellPrice);
  if (gridDisplayStatus(session.status) === 'Working' && nextBuy !== null && nextSell !== null) return { buy: nextBuy, sell: nextSell };
  const lower = positive(params.lowerPrice);
  const upper = positive(params.upperPrice);
  const live = inputs.live;
  if (live > 0 && lower !== null && upper !== null && live >= lower && live <= upper) {
    const reference = positive(inputs.mapPrice) ?? live;
    const below = prices.filter((p) => p < reference);
    const above = prices.filter((p) => p > reference);
    return { buy: below.length > 0 ? below[below.length - 1] : null, sell: above[0] ?? null };
  }
  if (inputs.frozen?.active === true) return { buy: positive(inputs.frozen.buyPrice), sell: positive(inputs.frozen.sellPrice) };
  if (live > 0 && upper !== null && live > upper) return { buy: prices.length >= 2 ? prices[prices.length - 2] : null, sell: null };
  if (live > 0 && lower !== null && live < lower) return { buy: null, sell: prices.length >= 2 ? prices[1] : null };
  return { buy: null, sell: null };
}

export function ladderTooltip(session: GridSessionSnapshot, inputs: LadderInputs): LadderTooltip {
  const params = session.params ?? {};
  const lower = positive(params.lowerPrice) ?? 0;
  const upper = positive(params.upperPrice) ?? 0;
  const live = positive(inputs.live) ?? 0;
  if (gridDisplayStatus(session.status) === 'Cancelled') {
    const record = inputs.manualClose;
    const entries = (record?.entries ?? []).filter((e) => positive(e?.price) !== null);
    const rows = entries.map((e) =>
      record?.side === 'buy' ? { buy: cell(e.price, live), sell: null } : { buy: null, sell: cell(e.price, live) },
    );
    return { lower, upper, rows, empty: rows.length === 0 };
  }
  const prices = distinctLevelPrices(session.levels);
  const start = ladderStarts(session, prices, { ...inputs, live });
  const buys = start.buy === null ? [] : prices.filter((p) => p <= (start.buy as number)).reverse();
  const sells = start.sell === null ? [] : prices.filter((p) => p >= (start.sell as number));
  const count = Math.max(1, buys.length, sells.length);
  const rows: LadderRow[] = [];
  for (let i = 0; i < count; i++) {
    rows.push({ buy: i < buys.length ? cell(buys[i], live) : null, sell: i < sells.length ? cell(sells[i], live) : null });
  }
  return { lower, upper, rows, empty: false };
}

/**
 * The tooltip's top-left corner for a live price cell: right of the cell and just below it,
 * pulled back inside the window at both sides.
 */
export function ladderTooltipPosition(cell: { left: number; bottom: number }, windowWidth: number): { left: number; top: number } {
  let left = cell.left + OFFSET_RIGHT;
  if (left < EDGE_MIN) left = 0;
  if (left + LADDER_TOOLTIP_WIDTH > windowWidth) left = Math.max(0, windowWidth - RIGHT_GAP);
  return { left, top: cell.bottom + OFFSET_DOWN };
}
