// The price chart's data handling, kept apart from the drawing: which candles it shows, how a
// live price moves them, when new data replaces the series, and which markers and price lines
// the orders, fills and grid sessions give. Pure functions over plain values.
import { floorToStep, multiplyExact } from '../shell/exactDecimals';
import { dedupeTrades, type TradeRecord } from '../shell/tradeUtils';
import type { KlineData } from '../streams';
import { distinctLevelPrices, gridDisplayStatus, type GridSessionSnapshot } from '../grid';

/** One candle as the chart library takes it: time in seconds. */
export interface ChartCandle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export const MAX_CHART_CANDLES = 1000;
/** One shared empty list, so that store selectors answer the same value while nothing is there. */
const NO_CANDLES: readonly KlineData[] = Object.freeze([]);
export const VISIBLE_CANDLES = 100;
export const RIGHT_OFFSET_BARS = 6;
/** A redraw replaces the whole series when the count moved by more than this. */
const REPLACE_COUNT_JUMP = 10;

const INTERVAL_SECONDS: Record<string, number> = {
  '1m': 60,
  '5m': 300,
  '15m': 900,
  '30m': 1800,
  '1h': 3600,
  '2h': 7200,
};

export function intervalSeconds(interval: string): number {
  return Object.hasOwn(INTERVAL_SECONDS, interval) ? INTERVAL_SECONDS[interval] : 900;
}

export function chartBase(symbol: string): string {
  return String(symbol ?? '').trim().toUpperCase().replace(/USDT$/, '');
}

/** The store's candles of "<BASE>USDT", else of "<BASE>", else of the symbol as given. */
export function storeCandles(
  klines: Record<string, Record<string, KlineData[]> | undefined>,
  symbol: string,
  interval: string,
): readonly KlineData[] {
  const base = chartBase(symbol);
  for (const key of [`${base}USDT`, base, symbol]) {
    const list = Object.hasOwn(klines, key) ? klines[key]?.[interval] : undefined;
    if (list && list.length > 0) return list;
  }
  return NO_CANDLES;
}

function num(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : NaN;
}

/** Candles for the chart: seconds, positive times only, ascending, no repeated time, last 1,000. */
export function toChartCandles(list: readonly KlineData[]): ChartCandle[] {
  const rows: ChartCandle[] = [];
  for (const k of list) {
    const openTime = num(k?.openTime);
    if (!(openTime > 0)) continue;
    const volume = num(k.volume);
    rows.push({
      time: Math.floor(openTime / 1000),
      open: num(k.open),
      high: num(k.high),
      low: num(k.low),
      close: num(k.close),
      volume: Number.isFinite(volume) ? volume : 0,
    });
  }
  rows.sort((a, b) => a.time - b.time);
  const out: ChartCandle[] = [];
  for (const row of rows) {
    if (!(row.time > 0)) continue;
    if (out.length > 0 && out[out.length - 1].time === row.time) continue;
    if (![row.open, row.high, row.low, row.close].every(Number.isFinite)) continue;
    out.push(row);
  }
  return out.slice(-MAX_CHART_CANDLES);
}

/** Whether new data must replace the series, or only its last two candles need updating. */
export function needsFullReplace(shown: readonly ChartCandle[], next: readonly ChartCandle[], keyChanged: boolean): boolean {
  if (keyChanged || shown.length === 0 || next.length === 0) return true;
  const lastShown = shown[shown.length - 1].time;
  if (next[0].time > lastShown || next[next.length - 1].time < lastShown) return true;
  return Math.abs(next.length - shown.length) > REPLACE_COUNT_JUMP;
}

/**
 * The candles after a live price: the last candle takes it while younger than one interval,
 * otherwise a new candle opens at the interval boundary holding it (oldest dropped above 1,000).
 * `kind` says which happened; nothing changes for a price that is not positive.
 */
export function applyLivePrice(
  candles: readonly ChartCandle[],
  price: number,
  nowSeconds: number,
  interval: string,
): { candles: ChartCandle[]; kind: 'none' | 'update' | 'append' } {
  if (!(price > 0) || candles.length === 0) return { candles: [...candles], kind: 'none' };
  const step = intervalSeconds(interval);
  const last = candles[candles.length - 1];
  if (nowSeconds - last.time < step) {
    const updated = { ...last, close: price, high: Math.max(last.high, price), low: Math.min(last.low, price) };
    return { candles: [...candles.slice(0, -1), updated], kind: 'update' };
  }
  const time = floorToStep(nowSeconds, step);
  const next = [...candles, { time, open: price, high: price, low: price, close: price, volume: 0 }];
  return { candles: next.slice(-MAX_CHART_CANDLES), kind: 'append' };
}

/** The price format: the symbol's decimals, moving by its tick when that is a positive number. */
export function priceFormat(decimals: number, tickSize: number | undefined): { precision: number; minMove: number } {
  const precision = Number.isInteger(decimals) && decimals >= 0 && decimals <= 12 ? decimals : 2;
  const minMove = typeof tickSize === 'number' && tickSize > 0 ? tickSize : 10 ** -precision;
  return { precision, minMove };
}

/** A quantity with the step's decimals (else 3), trailing zeros removed; "0" for zero. */
export function quantityText(quantity: number, stepDecimals?: number): string {
  if (!Number.isFinite(quantity) || quantity === 0) return '0';
  const places = Number.isInteger(stepDecimals) && (stepDecimals as number) >= 0 ? Math.min(stepDecimals as number, 12) : 3;
  const text = quantity.toFixed(places);
  const trimmed = text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
  return trimmed === '-0' || trimmed === '' ? '0' : trimmed;
}

export interface ChartMarker {
  time: number;
  position: 'aboveBar' | 'belowBar';
  color: string;
  shape: 'circle';
  text: string;
  size: number;
}

export const HIGH_COLOUR = '#ef4444';
export const LOW_COLOUR = '#10b981';

/** The high and low of the visible period: red above the highest bar, green below the lowest. */
export function highLowMarkers(
  candles: readonly ChartCandle[],
  from: number,
  to: number,
  decimals: number,
): ChartMarker[] {
  let high: ChartCandle | null = null;
  let low: ChartCandle | null = null;
  for (const c of candles) {
    if (c.time < from || c.time > to) continue;
    if (!high || c.high > high.high) high = c;
    if (!low || c.low < low.low) low = c;
  }
  if (!high || !low) return [];
  return [
    { time: high.time, position: 'aboveBar', color: HIGH_COLOUR, shape: 'circle', text: high.high.toFixed(decimals), size: 0.8 },
    { time: low.time, position: 'belowBar', color: LOW_COLOUR, shape: 'circle', text: low.low.toFixed(decimals), size: 0.8 },
  ];
}

/** A fill as the merged-trades command and the executed-trades cache hold it. */
export interface ChartFill {
  symbol?: string;
  order_id?: number | string;
  side?: string;
  quantity?: number;
  price?: number;
  quote_qty?: number;
  commission?: number;
  commission_asset?: string;
  time?: number;
  is_buyer?: boolean;
  is_maker?: boolean;
  trade_count?: number;
}

export const MAX_CHART_FILLS = 300;

/** What "orderFilled" tells of a fill. */
export interface FilledAnnouncement {
  symbol?: unknown;
  price?: unknown;
  side?: unknown;
  filledQuantity?: unknown;
  filledTime?: unknown;
  orderId?: unknown;
}

/** The side of an announced fill: BUY when its text names a buy in either language, else SELL. */
export function announcedSide(side: unknown): 'BUY' | 'SELL' {
  const text = String(side ?? '').toUpperCase();
  return ['BUY', 'ALIŞ', 'ALIS'].some((word) => text.includes(word)) ? 'BUY' : 'SELL';
}

/** An announced fill time in milliseconds: below 10^12 it is read as seconds; none (or unreadable) is now. */
export function announcedTimeMs(time: unknown, now: number): number {
  const n = Number(time);
  if (!(Number.isFinite(n) && n > 0)) return now;
  return n < 1e12 ? n * 1000 : n;
}

/**
 * The fill record an announced fill of the asset stands for until the exchange's own list is read
 * again; null when the announcement names another asset or no price.
 */
export function announcedFill(detail: FilledAnnouncement | null | undefined, base: string, now: number): Required<ChartFill> | null {
  if (!detail || chartBase(String(detail.symbol ?? '')) !== base) return null;
  const price = Number(detail.price);
  if (!(Number.isFinite(price) && price > 0)) return null;
  const quantity = Number(detail.filledQuantity);
  const qty = Number.isFinite(quantity) && quantity > 0 ? quantity : 0;
  const side = announcedSide(detail.side);
  return {
    symbol: `${base}USDT`,
    order_id: typeof detail.orderId === 'number' || typeof detail.orderId === 'string' ? detail.orderId : '',
    side,
    quantity: qty,
    price,
    quote_qty: multiplyExact(qty, price),
    commission: 0,
    commission_asset: '',
    time: announcedTimeMs(detail.filledTime, now),
    is_buyer: side === 'BUY',
    is_maker: false,
    trade_count: 1,
  };
}

/** The fill first in the list, repeats of the same fill dropped, at most 300 kept. */
export function withFill(list: readonly ChartFill[], fill: ChartFill): ChartFill[] {
  return (dedupeTrades([fill, ...list] as TradeRecord[]) as ChartFill[]).slice(0, MAX_CHART_FILLS);
}

/** The newest 300 fills inside the visible period: SELL red above its bar, BUY green below. */
export function fillMarkers(
  fills: readonly ChartFill[],
  interval: string,
  from: number,
  to: number,
  stepDecimals?: number,
): ChartMarker[] {
  const step = intervalSeconds(interval);
  const newest = [...fills].sort((a, b) => num(b.time) - num(a.time)).slice(0, MAX_CHART_FILLS);
  const out: ChartMarker[] = [];
  for (const fill of newest) {
    const ms = num(fill.time);
    if (!(ms > 0)) continue;
    const time = Math.floor(Math.floor(ms / 1000) / step) * step;
    if (time < from || time > to) continue;
    const sell = String(fill.side ?? '').toUpperCase() === 'SELL';
    out.push({
      time,
      position: sell ? 'aboveBar' : 'belowBar',
      color: sell ? HIGH_COLOUR : LOW_COLOUR,
      shape: 'circle',
      text: quantityText(num(fill.quantity), stepDecimals),
      size: 0.5,
    });
  }
  return out;
}

export const FILL_REFRESH_GAP_MS = 60_000;

/** Whether an asset's fills may be asked for again: once, then not before a minute has passed. */
export class FillRefreshGate {
  private readonly asked = new Map<string, number>();

  constructor(private readonly now: () => number) {}

  take(symbol: string): boolean {
    const now = this.now();
    const last = this.asked.get(symbol);
    if (last !== undefined && now - last < FILL_REFRESH_GAP_MS) return false;
    this.asked.set(symbol, now);
    return true;
  }
}

/** Markers in time order, each same time, place, colour, shape and text once. */
export function mergeMarkers(...sets: readonly ChartMarker[][]): ChartMarker[] {
  const seen = new Set<string>();
  const out: ChartMarker[] = [];
  for (const m of sets.flat()) {
    const key = `${m.time}|${m.position}|${m.color}|${m.shape}|${m.text}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(m);
  }
  return out.sort((a, b) => a.time - b.time);
}

export interface ChartPriceLine {
  key: string;
  price: number;
  color: string;
  lineWidth: 1 | 2 | 3;
  lineStyle: 'solid' | 'dotted' | 'dashed';
  title: string;
}

export const BUY_LINE = '#00ff88';
export const SELL_LINE = '#ff4444';

const CLOSED_STATUSES = new Set(['CANCELED', 'CANCELLED', 'FILLED', 'EXPIRED', 'REJECTED', 'EXPIRED_IN_MATCH']);

export interface WorkingOrder {
  symbol: string;
  side: 'BUY' | 'SELL';
  price: number;
  quantity: number;
  orderId: string;
  qtyText?: string;
  /** The quantity the cache reports filled so far (0 when it tells none). */
  executedQty?: number;
}

function orderIdOf(o: Record<string, unknown>): string {
  for (const key of ['orderId', 'order_id', 'id', 'clientOrderId']) {
    const v = o[key];
    if ((typeof v === 'string' && v !== '') || typeof v === 'number') return String(v);
  }
  return '';
}

/** The symbol's working orders of the open-order cache, each order id once. */
export function workingOrders(cache: unknown, symbol: string): WorkingOrder[] {
  if (!Array.isArray(cache)) return [];
  const wanted = String(symbol).toUpperCase();
  const seen = new Set<string>();
  const out: WorkingOrder[] = [];
  for (const item of cache) {
    if (!item || typeof item !== 'object') continue;
    const o = item as Record<string, unknown>;
    if (String(o.symbol ?? '').toUpperCase() !== wanted) continue;
    if (CLOSED_STATUSES.has(String(o.status ?? '').toUpperCase())) continue;
    const id = orderIdOf(o);
    if (id === '' || seen.has(id)) continue;
    const price = num(o.price);
    const quantity = num(o.origQty ?? o.orig_qty ?? o.quantity ?? o.qty);
    const executed = num(o.executedQty ?? o.executed_quantity ?? o.executed_qty);
    const side = String(o.side ?? '').toUpperCase();
    if (!(price > 0) || (side !== 'BUY' && side !== 'SELL')) continue;
    seen.add(id);
    out.push({
      symbol: wanted,
      side,
      price,
      quantity: Number.isFinite(quantity) ? quantity : 0,
      orderId: id,
      qtyText: typeof o.qtyText === 'string' ? o.qtyText : undefined,
      executedQty: Number.isFinite(executed) && executed > 0 ? executed : 0,
    });
  }
  return out;
}

/** One dashed line per distinct order, green for BUY and red for SELL, titled with its quantity. */
export function orderLines(orders: readonly WorkingOrder[], stepDecimals?: number): ChartPriceLine[] {
  const out = new Map<string, ChartPriceLine>();
  for (const o of orders) {
    const key = `${o.symbol}-${o.side}-${o.price}-${o.quantity}-${o.orderId}`;
    out.set(key, {
      key,
      price: o.price,
      color: o.side === 'BUY' ? BUY_LINE : SELL_LINE,
      lineWidth: 2,
      lineStyle: 'dashed',
      title: o.qtyText ?? quantityText(o.quantity, stepDecimals),
    });
  }
  return [...out.values()];
}

const SAME_PRICE = 1e-8;

/**
 * The level lines of the symbol's Working sessions: every distinct level price except one at a
 * Working session's last trade price; green below the live price, red otherwise; solid and
 * wider once the level was reported filled.
 */
export function gridLevelLines(
  sessions: readonly (GridSessionSnapshot & { params?: { symbol?: string; lastTradePrice?: number } | null })[],
  symbol: string,
  livePrice: number,
  filledPrices: ReadonlySet<number>,
  storedLastTradePrices: Readonly<Record<string, number>> = {},
): ChartPriceLine[] {
  const base = chartBase(symbol);
  const working = sessions.filter((s) => chartBase(String(s.params?.symbol ?? '')) === base && gridDisplayStatus(s.status) === 'Working');
  const lastPrices = working
    .map((s) => {
      const own = num(s.params?.lastTradePrice);
      return own > 0 ? own : num(storedLastTradePrices[s.id]);
    })
    .filter((p) => p > 0);
  const prices = new Set<number>();
  for (const s of working) for (const p of distinctLevelPrices(s.levels ?? [])) prices.add(p);
  const out: ChartPriceLine[] = [];
  for (const price of [...prices].sort((a, b) => a - b)) {
    if (lastPrices.some((l) => Math.abs(l - price) < SAME_PRICE)) continue;
    const filled = [...filledPrices].some((f) => Math.abs(f - price) < SAME_PRICE);
    const color = price < livePrice ? BUY_LINE : SELL_LINE;
    const lineWidth = filled ? 2 : 1;
    const lineStyle = filled ? 'solid' : 'dotted';
    // Keyed by its look too: a level the price crossed or that filled is drawn again.
    out.push({ key: `grid-${price}-${color}-${lineStyle}-${lineWidth}`, price, color, lineWidth, lineStyle, title: '' });
  }
  return out;
}

/** Which lines to remove and which to add to go from the drawn keys to the wanted lines. */
export function diffLines(
  drawn: ReadonlySet<string>,
  wanted: readonly ChartPriceLine[],
): { remove: string[]; add: ChartPriceLine[] } {
  const wantedKeys = new Set(wanted.map((l) => l.key));
  return {
    remove: [...drawn].filter((k) => !wantedKeys.has(k)),
    add: wanted.filter((l) => !drawn.has(l.key)),
  };
}

/** The newest fill as a solid line, green for a buy and red for a sell; none for a zero quantity. */
export function latestFillLine(fills: readonly ChartFill[], stepDecimals?: number): ChartPriceLine | null {
  let newest: ChartFill | null = null;
  for (const f of fills) if (!newest || num(f.time) > num(newest.time)) newest = f;
  if (!newest) return null;
  const price = num(newest.price);
  const title = quantityText(num(newest.quantity), stepDecimals);
  if (!(price > 0) || title === '0') return null;
  const buy = String(newest.side ?? '').toUpperCase() === 'BUY';
  return { key: `fill-${newest.order_id ?? ''}-${price}-${title}`, price, color: buy ? '#00ff88' : '#ff0000', lineWidth: 2, lineStyle: 'solid', title };
}

export const PROXIMITY_CHECK_MS = 1_000;

/**
 * The live price's classes by its distance to the nearest orders: the lowest SELL is checked
 * first, the highest BUY last (the BUY decides when both apply). Within `gridValue` % of the
 * live price is critical, within twice that near; otherwise none.
 */
export function proximityClass(orders: readonly WorkingOrder[], livePrice: number, gridValue: number): string {
  if (!(livePrice > 0) || !(gridValue > 0)) return '';
  const sells = orders.filter((o) => o.side === 'SELL' && o.price > 0).map((o) => o.price);
  const buys = orders.filter((o) => o.side === 'BUY' && o.price > 0).map((o) => o.price);
  const level = (price: number): 'critical' | 'near' | null => {
    const distance = Math.abs(livePrice - price) / livePrice;
    if (distance < gridValue / 100) return 'critical';
    if (distance < (2 * gridValue) / 100) return 'near';
    return null;
  };
  let out = '';
  if (sells.length > 0) {
    const sell = level(Math.min(...sells));
    if (sell) out = sell === 'critical' ? 'price-alert price-alert-sell' : 'approaching';
  }
  if (buys.length > 0) {
    const buy = level(Math.max(...buys));
    if (buy) out = buy === 'critical' ? 'price-alert price-alert-buy' : 'approaching';
  }
  return out;
}

/** The crosshair box of the candle chart: its size, its gap to the pointer and to the chart's edges. */
export const CROSSHAIR_BOX = { width: 200, height: 150, gap: 10, edge: 10 } as const;

/**
 * Where the crosshair box stands for a pointer at (x, y) in a chart of the given size: right of and
 * above the pointer, on the other side where it would leave the chart, never nearer an edge than 10 px.
 */
export function crosshairBoxPlace(x: number, y: number, width: number, height: number): { left: number; top: number } {
  const { width: w, height: h, gap, edge } = CROSSHAIR_BOX;
  let left = x + gap;
  if (left + w > width - edge) left = x - gap - w;
  let top = y - gap - h;
  if (top < edge) top = y + gap;
  const clamp = (v: number, max: number): number => Math.max(edge, Math.min(v, max));
  return { left: clamp(left, width - w - edge), top: clamp(top, height - h - edge) };
}
