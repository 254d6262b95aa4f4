// The rules of the ticker ribbon of untracked holdings: which assets it shows, each row's
// orders, proximity and open profit, their order and the total, and the profits it publishes
// for the remote mirror. Pure functions over the inputs; the component reads the stores.

export interface RibbonHolding {
  symbol: string;
  market: string;
  type: string;
  amount: number | string;
  entryPrice?: number | string;
  long_entry_price?: unknown;
  short_entry_price?: unknown;
  longEntryPrice?: unknown;
  shortEntryPrice?: unknown;
  entry_price?: unknown;
}

export type RibbonOrder = Record<string, unknown>;

export interface RibbonSignal {
  symbol: string;
  direction: 'long' | 'short' | string;
}

export interface RibbonRow {
  symbol: string;
  base: string;
  longQty: number;
  shortQty: number;
  longEntry: number;
  shortEntry: number;
  closestBuy: RibbonOrder | null;
  closestSell: RibbonOrder | null;
  buyOrderQty: number;
  sellOrderQty: number;
  livePrice: number | null;
  tickDec: number;
  stepDec: number;
  isBuyNear: boolean;
  isSellNear: boolean;
  isAnyOrderNear: boolean;
  occasionDirection: string | null;
  totalPnL: number;
  hasPnL: boolean;
  activeSide: 'long' | 'short' | null;
  activeQty: number;
}

export const NEAR_FRACTION = 0.005;

export function baseOf(symbol: unknown): string {
  return String(symbol ?? '').toUpperCase().trim().replace(/USDT$/, '');
}

function num(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value.replace(/,/g, '')) : NaN;
  return Number.isFinite(n) ? n : 0;
}

export function holdingEntry(h: RibbonHolding): number {
  for (const key of ['entryPrice', 'long_entry_price', 'short_entry_price', 'longEntryPrice', 'shortEntryPrice', 'entry_price'] as const) {
    const n = num(h[key]);
    if (n > 0) return n;
  }
  return 0;
}

export function orderMarket(o: RibbonOrder): 'spot' | 'futures' {
  if (o.market === 'spot') return 'spot';
  if (o.market === undefined && o.positionSide === undefined && o.position_side === undefined) return 'spot';
  return 'futures';
}

const orderQty = (o: RibbonOrder): number => num(o.origQty ?? o.quantity ?? o.qty);

export interface CandidateInput {
  market: 'futures' | 'spot';
  holdings: readonly RibbonHolding[];
  orders: readonly RibbonOrder[];
  nonchecked: readonly string[];
  tracked: readonly string[];
  signals: readonly RibbonSignal[];
  showOccasionSignals: boolean;
}

/** Held, ordered or untracked-listed symbols of the market, less tracked and (with the strip on) signalled bases. */
export function ribbonCandidates(input: CandidateInput): string[] {
  const tracked = new Set(input.tracked.map(baseOf));
  const signalled = new Set(input.showOccasionSignals ? input.signals.map((s) => baseOf(s.symbol)) : []);
  const seen = new Map<string, string>();
  const add = (symbol: unknown): void => {
    const s = String(symbol ?? '').toUpperCase().trim();
    const b = baseOf(s);
    if (b === '' || tracked.has(b) || signalled.has(b) || seen.has(b)) return;
    seen.set(b, s);
  };
  for (const h of input.holdings) if (h.market === input.market && num(h.amount) > 0) add(h.symbol);
  for (const o of input.orders) if (orderMarket(o) === input.market) add(o.symbol);
  for (const s of input.nonchecked) add(s);
  return [...seen.values()];
}

/** The order of the side nearest the live price; without a price the first one. */
function closest(orders: RibbonOrder[], live: number | null): RibbonOrder | null {
  if (orders.length === 0) return null;
  if (live === null) return orders[0];
  return orders.reduce((best, o) => (Math.abs(num(o.price) - live) < Math.abs(num(best.price) - live) ? o : best));
}

const near = (o: RibbonOrder | null, live: number | null): boolean =>
  o !== null && live !== null && live > 0 && Math.abs(num(o.price) - live) / live <= NEAR_FRACTION;

export interface RowInput {
  market: 'futures' | 'spot';
  holdings: readonly RibbonHolding[];
  orders: readonly RibbonOrder[];
  signals: readonly RibbonSignal[];
  showOccasionSignals: boolean;
  livePrice: (symbol: string) => number | null;
  precision: (symbol: string) => { tickDecimals?: number; stepDecimals?: number } | undefined;
}

export function buildRow(symbol: string, input: RowInput): RibbonRow {
  const base = baseOf(symbol);
  const mine = input.holdings.filter((h) => h.market === input.market && baseOf(h.symbol) === base && num(h.amount) > 0);
  const long = mine.find((h) => h.type === 'long' || h.type === 'spot_holding');
  const short = mine.find((h) => h.type === 'short');
  const orders = input.orders.filter((o) => orderMarket(o) === input.market && baseOf(o.symbol) === base);
  const buys = orders.filter((o) => String(o.side ?? '').toUpperCase() === 'BUY');
  const sells = orders.filter((o) => String(o.side ?? '').toUpperCase() === 'SELL');
  const rawLive = input.livePrice(symbol) ?? input.livePrice(`${base}USDT`);
  const live = rawLive !== null && rawLive > 0 ? rawLive : null;
  const closestBuy = closest(buys, live);
  const closestSell = closest(sells, live);
  const isBuyNear = near(closestBuy, live);
  const isSellNear = near(closestSell, live);
  const precision = input.precision(`${base}USDT`) ?? input.precision(symbol);
  const longQty = long ? num(long.amount) : 0;
  const shortQty = short ? num(short.amount) : 0;
  const longEntry = long ? holdingEntry(long) : 0;
  const shortEntry = short ? holdingEntry(short) : 0;
  let totalPnL = 0;
  let activeSide: RibbonRow['activeSide'] = null;
  let activeQty = 0;
  if (live !== null) {
    const longPnl = longQty > 0 ? (live - (longEntry || live)) * longQty : null;
    const shortPnl = shortQty > 0 ? ((shortEntry || live) - live) * shortQty : null;
    if (longPnl !== null && (shortPnl === null || longPnl >= shortPnl)) {
      [totalPnL, activeSide, activeQty] = [longPnl, 'long', longQty];
    } else if (shortPnl !== null) {
      [totalPnL, activeSide, activeQty] = [shortPnl, 'short', shortQty];
    }
  }
  const signal = input.showOccasionSignals ? undefined : input.signals.find((s) => baseOf(s.symbol) === base);
  return {
    symbol,
    base,
    longQty,
    shortQty,
    longEntry,
    shortEntry,
    closestBuy,
    closestSell,
    buyOrderQty: buys.reduce((sum, o) => sum + orderQty(o), 0),
    sellOrderQty: sells.reduce((sum, o) => sum + orderQty(o), 0),
    livePrice: live,
    tickDec: precision?.tickDecimals ?? 2,
    stepDec: precision?.stepDecimals ?? 2,
    isBuyNear,
    isSellNear,
    isAnyOrderNear: isBuyNear || isSellNear,
    occasionDirection: signal ? signal.direction : null,
    totalPnL,
    hasPnL: longQty > 0 || shortQty > 0,
    activeSide,
    activeQty,
  };
}

/** Active rows (held, or with fills in the statistics) first, higher profit first; then by base. */
export function sortRows(rows: readonly RibbonRow[], filledCount: (row: RibbonRow) => number): RibbonRow[] {
  const active = (r: RibbonRow): boolean => r.longQty > 0 || r.shortQty > 0 || filledCount(r) > 0;
  return [...rows].sort((a, b) => {
    const [x, y] = [active(a), active(b)];
    if (x !== y) return x ? -1 : 1;
    if (x && a.totalPnL !== b.totalPnL) return b.totalPnL - a.totalPnL;
    return a.base < b.base ? -1 : a.base > b.base ? 1 : 0;
  });
}

/** Sum of both legs of every position of the given bases, at live prices. */
export function positionProfit(holdings: readonly RibbonHolding[], market: string, base: string, live: number | null): number {
  if (live === null || !(live > 0)) return 0;
  let sum = 0;
  for (const h of holdings) {
    if (h.market !== market || baseOf(h.symbol) !== base) continue;
    const q = num(h.amount);
    const e = holdingEntry(h);
    if (!(q > 0) || !(e > 0)) continue;
    sum += h.type === 'short' ? (e - live) * q : (live - e) * q;
  }
  return sum;
}

const TOTAL_TITLES: Record<string, string> = { TR: 'Toplam PnL', EN: 'Total PnL', RU: 'Общий PnL', ZN: '总盈亏' };
export const totalTitle = (language: string): string => TOTAL_TITLES[language] ?? 'Total PnL';

export function money(value: number): string {
  return `$${Math.abs(value).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
}

/** The item's value: its profit while profits show and it has one, else its live price. */
export function itemText(row: RibbonRow, showProfit: boolean): string {
  if (showProfit && row.hasPnL && row.totalPnL !== 0) return money(row.totalPnL);
  if (row.livePrice === null) return '$0.00';
  return `$${row.livePrice.toFixed(Math.min(row.tickDec, 4))}`;
}

/** Part of a position not covered by orders of the closing side. */
export const uncovered = (row: RibbonRow): boolean => row.longQty > row.sellOrderQty || row.shortQty > row.buyOrderQty;

/** The symbol's colour class: reached, else by the larger position, else by the larger order side, else amber. */
export function symbolClass(row: RibbonRow, reached: boolean): string {
  if (reached) return 'symbol-reached-flicker';
  if (row.longQty > row.shortQty) return 'ribbon-green';
  if (row.shortQty > row.longQty) return 'ribbon-red';
  if (row.buyOrderQty > row.sellOrderQty) return 'ribbon-green';
  if (row.sellOrderQty > row.buyOrderQty) return 'ribbon-red';
  return 'ribbon-amber';
}

type Metrics = Record<string, unknown>;

/** One statistics row's profit: its total, else (avg sell − avg buy) × matched quantity. */
export function metricsProfit(m: Metrics): number | null {
  const total = m.totalPnl;
  if (typeof total === 'number' && Number.isFinite(total)) return total;
  if (typeof total === 'string' && total.trim() !== '' && Number.isFinite(Number(total.replace(/,/g, '')))) return Number(total.replace(/,/g, ''));
  const pick = (...keys: string[]): number | null => {
    for (const k of keys) {
      const v = m[k];
      if (v === undefined || v === null || v === '') continue;
      const n = Number(String(v).replace(/,/g, ''));
      if (Number.isFinite(n)) return n;
    }
    return null;
  };
  const buy = pick('avgBuyPrice', 'avgBuy', 'weightedAvgBuyPrice');
  const sell = pick('avgSellPrice', 'avgSell', 'weightedAvgSellPrice');
  const bought = pick('buyQtyTotal', 'totalBuyQty', 'buyQty');
  const sold = pick('sellQtyTotal', 'totalSellQty', 'sellQty');
  if (buy === null || sell === null || bought === null || sold === null || !(bought > 0) || !(sold > 0)) return null;
  return (sell - buy) * Math.min(bought, sold);
}

function metricRows(doc: unknown): Record<string, Metrics> {
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return {};
  const d = doc as Record<string, unknown>;
  for (const key of ['rowMetricsBySymbol', 'statsBySymbol', 'metrics']) {
    const v = d[key];
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) return v as Record<string, Metrics>;
  }
  return 'totalPnl' in d ? { '': d as Metrics } : {};
}

export interface PublishedPnl {
  pnl: number;
  hasPnL: boolean;
}

/** The stored snapshots' profits under their mirror keys, then each row's own under its base. */
export function publishedPnls(snapshots: readonly unknown[], rows: readonly RibbonRow[]): Record<string, PublishedPnl> {
  const out: Record<string, PublishedPnl> = Object.create(null) as Record<string, PublishedPnl>;
  for (const doc of snapshots) {
    for (const [key, metrics] of Object.entries(metricRows(doc))) {
      if (metrics === null || typeof metrics !== 'object') continue;
      const pnl = metricsProfit(metrics);
      const b = baseOf(key.includes(':') ? key.slice(key.indexOf(':') + 1) : key);
      if (pnl === null || !/^[A-Z0-9]{1,20}$/.test(b)) continue;
      for (const k of [`CLOSE_WATCH_${b}`, `CLOSE_WATCH_${b}USDT`, `CONTROL_PANEL_${b}`, `CONTROL_PANEL_${b}USDT`]) out[k] = { pnl, hasPnL: true };
    }
  }
  for (const row of rows) {
    for (const k of [row.base, `${row.base}USDT`]) if (!(k in out)) out[k] = { pnl: row.totalPnL, hasPnL: row.hasPnL };
  }
  return out;
}

/** The statistics documents for the market from browser storage (snapshots and filled-order statistics). */
export function storedSnapshots(storage: Storage, userCode: string, market: string): unknown[] {
  const keys = new Set<string>();
  for (const m of [market, 'futures', 'spot']) {
    keys.add(`tradeHistory:snapshot:${userCode}:${m}`);
    keys.add(`filled_order_stats_${userCode}_${m}`);
  }
  const lower = userCode.toLowerCase();
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key === null) continue;
    const k = key.toLowerCase();
    if ((k.startsWith('tradehistory:snapshot:') || k.startsWith('filled_order_stats_')) && k.includes(lower)) keys.add(key);
  }
  const docs: unknown[] = [];
  for (const key of keys) {
    const raw = storage.getItem(key);
    if (raw === null || raw.length > 2_000_000) continue;
    try {
      docs.push(JSON.parse(raw));
    } catch {
      // A damaged entry is skipped; the others still count.
    }
  }
  return docs;
}

/** Filled-order count of the row in the user's statistics of the market. */
export function filledOrderCount(storage: Storage, userCode: string, market: string, row: RibbonRow): number {
  const raw = storage.getItem(`filled_order_stats_${userCode}_${market}`);
  if (raw === null || raw.length > 2_000_000) return 0;
  try {
    const rows = metricRows(JSON.parse(raw));
    for (const key of [row.symbol, `${row.base}USDT`, row.base]) {
      const n = num(rows[key]?.filledOrderCount);
      if (n > 0) return n;
    }
  } catch {
    // Unreadable statistics count as none.
  }
  return 0;
}
