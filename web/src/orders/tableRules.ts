// The orders table's display rules: side labels, id and date texts, the age and proximity
// colours, the proximity map with its alert choice, and the reason the controls are locked.
// Pure functions of their inputs, so the table and its tests share one definition.
import type { OrderRecord } from '../order-entry';
import { decimalText, exactDecimal, fixedText } from '../shell/exactDecimals';

export const PROXIMITY_BEEP_THROTTLE_MS = 3_000;
const COLOUR_OPACITY = 0.64;

function upper(value: unknown): string {
  return String(value ?? '').toUpperCase().trim();
}

export function sideOf(order: OrderRecord): 'BUY' | 'SELL' | '' {
  const side = upper(order.side ?? order.order_side);
  if (side === 'BUY' || side === 'ALIŞ') return 'BUY';
  if (side === 'SELL' || side === 'SATIŞ') return 'SELL';
  return '';
}

export function priceOf(order: OrderRecord): number {
  const n = Number(String(order.price ?? '').replace(/,/g, ''));
  return Number.isFinite(n) ? n : 0;
}

/** The order id as a positive number's text, or "" when the record has none. */
export function orderIdOf(order: OrderRecord): string {
  for (const raw of [order.orderId, order.order_id]) {
    const n = Number(raw);
    if (raw !== undefined && raw !== null && raw !== '' && Number.isFinite(n) && n > 0) return String(raw);
  }
  return '';
}

/** Long ids show only their last 11 characters. */
export function displayOrderId(order: OrderRecord): string {
  const id = orderIdOf(order);
  return id.length > 11 ? id.slice(-11) : id;
}

function isReduceOnly(order: OrderRecord): boolean {
  const flag = order.reduceOnly ?? order.reduce_only;
  return flag === true || flag === 'true';
}

/** The position-side code: LO/LC for the long side, SO/SC for the short side. */
export function sideCode(order: OrderRecord): string {
  const side = sideOf(order);
  const positionSide = upper(order.positionSide ?? order.position_side);
  if (positionSide === 'LONG') return side === 'BUY' ? 'LO' : 'LC';
  if (positionSide === 'SHORT') return side === 'SELL' ? 'SO' : 'SC';
  if (side === 'BUY') return isReduceOnly(order) ? 'SC' : 'LO';
  return isReduceOnly(order) ? 'LC' : 'SO';
}

/** "BUY(LO)", prefixed "(n)-" when the asset has n > 1 distinct working orders on that side. */
export function sideLabel(order: OrderRecord, sameSideCount: number): string {
  const label = `${sideOf(order) || upper(order.side)}(${sideCode(order)})`;
  return sameSideCount > 1 ? `(${sameSideCount})-${label}` : label;
}

/** Distinct working orders (by id) of the order's symbol and side in the cache. */
export function sameSideCount(order: OrderRecord, all: readonly OrderRecord[]): number {
  const symbol = upper(order.symbol);
  const side = sideOf(order);
  const ids = new Set<string>();
  for (const o of all) {
    if (upper(o.symbol) !== symbol || sideOf(o) !== side) continue;
    const status = upper(o.status ?? o.orderStatus ?? o.order_status);
    if (status !== '' && status !== 'NEW' && status !== 'PARTIALLY_FILLED') continue;
    ids.add(orderIdOf(o) || JSON.stringify([o.price, o.origQty, o.quantity]));
  }
  return ids.size;
}

/** The quantity of a record: the first positive of its quantity fields, else "0". */
export function orderQuantityText(order: OrderRecord): string {
  for (const raw of [order.executed_quantity, order.origQty, order.quantity, order.cum_quote]) {
    const n = Number(raw);
    if (raw !== undefined && raw !== null && Number.isFinite(n) && n > 0) return String(raw);
  }
  return '0';
}

export function orderTimeMs(order: OrderRecord): number | null {
  for (const raw of [order.time, order.updateTime, order.order_time, order.created_at, order.createdAt, order.timestamp]) {
    if (raw === undefined || raw === null || raw === '') continue;
    const n = typeof raw === 'number' ? raw : Number(raw);
    const ms = Number.isFinite(n) ? (n < 1e12 ? n * 1000 : n) : Date.parse(String(raw));
    if (Number.isFinite(ms) && ms > 0) return ms;
  }
  return null;
}

const two = (n: number): string => String(n).padStart(2, '0');

/** "05.03.26 14:07" in local time; "-" without a readable time. */
export function formatOrderDate(ms: number | null): string {
  if (ms === null) return '-';
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${two(d.getFullYear() % 100)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function rgba(red: number, green: number, blue: number): string {
  return `rgba(${Math.trunc(red)}, ${Math.trunc(green)}, ${Math.trunc(blue)}, ${COLOUR_OPACITY})`;
}

/** Age colour of rank r (0 newest … 1 oldest): green through yellow to red. */
export function ageColour(rank: number): string {
  const r = Math.min(1, Math.max(0, rank));
  if (r <= 0.5) return rgba(255 * 2 * r, 255, 0);
  return rgba(255, 255 * (1 - 2 * (r - 0.5)), 0);
}

/** Age colour per row, by the row's rank among the rows sorted newest first. */
export function ageColours(times: readonly (number | null)[]): string[] {
  const order = times.map((t, i) => ({ t: t ?? -Infinity, i })).sort((a, b) => b.t - a.t);
  const colours = new Array<string>(times.length);
  order.forEach(({ i }, index) => {
    colours[i] = ageColour(times.length > 1 ? index / (times.length - 1) : 0);
  });
  return colours;
}

/** |1 − price / live| × 100, or null without a live price. */
export function proximityPercent(price: number, live: number | null): number | null {
  if (live === null || !(live > 0)) return null;
  return Math.abs(1 - price / live) * 100;
}

export function formatProximity(value: number | null): string {
  return value === null ? 'N/A' : value.toFixed(2);
}

/** Background of one Prox % value ranked between the rows' min and max. */
export function proximityColour(value: number, min: number, max: number): string {
  if (max === min) return rgba(255, 255, 0);
  const r = (value - min) / (max - min);
  if (r <= 0.33) return rgba((255 * r) / 0.33, 255, 0);
  if (r <= 0.66) return rgba(255, 255 * (1 - (0.5 * (r - 0.33)) / 0.33), 0);
  return rgba(255, 127 * (1 - (r - 0.66) / 0.34), 0);
}

export interface ProximityEntry {
  isNear: boolean;
  isCritical: boolean;
  side: 'buy' | 'sell' | null;
  distance: number;
}

export function proximityKey(order: OrderRecord): string {
  return `${upper(order.symbol)}_${orderIdOf(order)}`;
}

/**
 * Per symbol with a live price, the buy and the sell nearest to the market are near below
 * 2g % and critical below g % (g: the grid value in percent); every other order is neither.
 */
export function buildProximityMap(
  orders: readonly OrderRecord[],
  livePrice: (symbol: string) => number | null,
  gridValue: number,
): Map<string, ProximityEntry> {
  const map = new Map<string, ProximityEntry>();
  const g = gridValue / 100;
  const bySymbol = new Map<string, OrderRecord[]>();
  for (const o of orders) {
    const s = upper(o.symbol);
    bySymbol.set(s, [...(bySymbol.get(s) ?? []), o]);
  }
  for (const [symbol, own] of bySymbol) {
    const live = livePrice(symbol);
    for (const side of ['BUY', 'SELL'] as const) {
      if (live === null || !(live > 0)) continue;
      let best: { order: OrderRecord; distance: number } | null = null;
      for (const o of own) {
        if (sideOf(o) !== side) continue;
        const distance = Math.abs(live - priceOf(o)) / live;
        if (best === null || distance < best.distance) best = { order: o, distance };
      }
      if (best === null) continue;
      const isCritical = best.distance < g;
      const isNear = best.distance < 2 * g;
      if (isNear || isCritical) {
        map.set(proximityKey(best.order), { isNear, isCritical, side: side === 'BUY' ? 'buy' : 'sell', distance: best.distance });
      }
    }
  }
  return map;
}

/** The critical entry nearest to the market, which decides the alert sound; null when none. */
export function alertSide(map: ReadonlyMap<string, ProximityEntry>): 'buy' | 'sell' | null {
  let best: ProximityEntry | null = null;
  for (const entry of map.values()) {
    if (entry.isCritical && (best === null || entry.distance < best.distance)) best = entry;
  }
  return best?.side ?? null;
}

/** Alert frequency: 600 Hz for a buy, 2,000 Hz for a sell. */
export function alertFrequency(side: 'buy' | 'sell'): number {
  return side === 'buy' ? 600 : 2000;
}

/** Lets one alert through at most every 3 s. */
export class BeepThrottle {
  private last = -Infinity;
  allow(now: number): boolean {
    if (now - this.last <= PROXIMITY_BEEP_THROTTLE_MS) return false;
    this.last = now;
    return true;
  }
}

export interface LockInputs {
  ipRestrictionActive: boolean;
  paperMode: boolean;
  isAuthenticated: boolean;
  binanceEnabled: boolean;
  isAccountWebSocketConnected: boolean;
  accountWebSocketReconnecting: boolean;
  isListenKeyCreating: boolean;
  isWebSocketConnecting: boolean;
}

/** Whether the selectors and buttons are locked, and the reason shown as their tooltip. */
export function lockState(s: LockInputs): { locked: boolean; reason: string } {
  if (s.ipRestrictionActive) return { locked: true, reason: 'Binance IP Restriction - Locked' };
  if (
    !s.paperMode &&
    s.isAuthenticated &&
    s.binanceEnabled &&
    !s.isAccountWebSocketConnected &&
    !s.accountWebSocketReconnecting &&
    !s.isListenKeyCreating &&
    !s.isWebSocketConnecting
  ) {
    return { locked: true, reason: 'AWS Connection Closed - Locked' };
  }
  if (s.isAuthenticated && !s.binanceEnabled) return { locked: true, reason: 'Binance Connection Required - Locked' };
  if (!s.binanceEnabled) return { locked: true, reason: '' };
  return { locked: false, reason: '' };
}

/**
 * The Amount column: the quantity with its symbol's step decimals (0.014 ETH on a 0.001 step
 * shows "0.014"), two decimals where the step is not known; where that would show a working
 * order as zero (0.001 BTC at two decimals) the amount is shown with the digits it has, so no
 * order looks empty.
 */
export function amountText(quantity: number, stepDecimals: number | null = null): string {
  if (!Number.isFinite(quantity)) return '0.00';
  const text = fixedText(quantity, stepDecimals ?? 2);
  return quantity !== 0 && /^-?0(\.0*)?$/.test(text) ? decimalText(quantity) : text;
}

/**
 * The side-orders tooltip of a row whose asset has more than one order on its side: the other
 * working orders of that asset and side, their quantity-weighted average price and their total
 * quantity (exact decimals). Null when there are no others.
 */
export function otherSideOrders(
  order: OrderRecord,
  all: readonly OrderRecord[],
): { orders: OrderRecord[]; averagePrice: number; totalQuantity: number } | null {
  if (sameSideCount(order, all) < 2) return null;
  const symbol = upper(order.symbol);
  const side = sideOf(order);
  const own = orderIdOf(order);
  const working = (o: OrderRecord): boolean => {
    const status = upper(o.status ?? o.orderStatus ?? o.order_status);
    return status === '' || status === 'NEW' || status === 'PARTIALLY_FILLED';
  };
  const others = all.filter(
    (o) => o !== order && working(o) && upper(o.symbol) === symbol && sideOf(o) === side && (own === '' || orderIdOf(o) !== own),
  );
  let total = exactDecimal(0);
  let weighted = exactDecimal(0);
  for (const o of others) {
    const q = exactDecimal(orderQuantityText(o));
    const p = exactDecimal(String(o.price ?? '').replace(/,/g, ''));
    if (!q || !p || !total || !weighted) continue;
    total = total.plus(q);
    weighted = weighted.plus(p.times(q));
  }
  if (others.length === 0 || !total || !weighted) return null;
  return { orders: others, averagePrice: total.gt(0) ? Number(weighted.div(total)) : 0, totalQuantity: Number(total) };
}
