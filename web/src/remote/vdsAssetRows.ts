// The rows of the VDS asset table from one snapshot of the program's state: which symbols get a
// row, each row's figures, the order of the rows and the summary the dashboard shows. Pure, so
// the panel only gathers the snapshot and draws the result.
import { entryPnl, isFlat, orderDistance, projectedPnl, freeQuantity, type PriceQty } from './assetsPanelMath';
import { baseOf, numeric } from './assetStats';

type Loose = Record<string, unknown>;
const isObj = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);

export interface PanelOrder {
  symbol: string;
  side: 'BUY' | 'SELL';
  price: number;
  qty: number;
  orderId: string;
  positionSide: string | null;
  raw: Loose;
}

export interface PanelSession {
  symbol: string;
  nextBuyPrice: number;
  nextSellPrice: number;
}

export interface PanelInputs {
  loggedIn: boolean;
  marketType: string;
  knownSymbols: readonly string[];
  closeTracked: readonly string[];
  sessions: readonly PanelSession[];
  orders: readonly PanelOrder[];
  holdings: readonly unknown[];
  /** Per-asset statistics, keyed by the full or the base symbol. */
  stats: Loose;
  /** Filled-order statistics rows, keyed likewise. */
  filledStats: Loose;
  ribbon: Loose;
  percentages: Loose;
  totalPositionCentral: number;
  /** Browser storage. */
  stored: (key: string) => string | null;
  livePrices: Readonly<Record<string, number>>;
  futuresTicker: (symbol: string) => number;
  spotTicker: (symbol: string) => number;
  futuresPrice: (symbol: string) => number;
  pnlPercentage: number;
  marginBalance: number;
  sortByDistance: boolean;
}

export interface AssetRow {
  symbol: string;
  fullSym: string;
  baseSym: string;
  isCloseWatch: boolean;
  livePrice: number;
  longQty: number;
  shortQty: number;
  netPosQty: number;
  posPercentage: number;
  totalPnL: number | null;
  hasPnL: boolean;
  totalFreeQty: number;
  pendingBuyCount: number;
  pendingSellCount: number;
  pendingBuyQty: number;
  pendingSellQty: number;
  closestBuyPrice: number | null;
  closestSellPrice: number | null;
  closestBuyOrder: PanelOrder | null;
  closestSellOrder: PanelOrder | null;
  projectedPnL: number;
  entryPrice: number;
  isReached: boolean;
  /** Position value at entry (else live) for the risk figure. */
  risk: number;
}

export interface PanelSummary {
  signedNetPositionUsd: number;
  otherAssetsTotalPnL: number;
  pendingOrders: number;
}

export interface PanelRows {
  closeWatch: AssetRow[];
  others: AssetRow[];
  summary: PanelSummary;
}

export const normBase = (s: unknown): string => (typeof s === 'string' ? baseOf(s) : '');

const SYMBOL = /^[A-Z0-9]{1,20}$/;

/** Open orders from any of the cached shapes; entries without a usable symbol or side are left out. */
export function panelOrders(list: unknown): PanelOrder[] {
  if (!Array.isArray(list)) return [];
  const out: PanelOrder[] = [];
  for (const item of list.slice(0, 5_000)) {
    if (!isObj(item)) continue;
    const symbol = typeof item.symbol === 'string' ? item.symbol.toUpperCase().trim() : '';
    const side = typeof item.side === 'string' ? item.side.toUpperCase() : '';
    if (!SYMBOL.test(symbol) || (side !== 'BUY' && side !== 'SELL')) continue;
    const price = numeric(item.price);
    const qty = [item.origQty, item.quantity, item.qty].map(numeric).find((n) => Number.isFinite(n)) ?? 0;
    const id = item.orderId ?? item.order_id;
    out.push({
      symbol,
      side,
      price: Number.isFinite(price) ? price : 0,
      qty,
      orderId: id === undefined || id === null ? '' : String(id),
      positionSide: typeof item.positionSide === 'string' ? item.positionSide : null,
      raw: item,
    });
  }
  return out;
}

const finiteOr0 = (v: unknown): number => {
  const n = numeric(v);
  return Number.isFinite(n) ? n : 0;
};
const firstPositive = (...values: unknown[]): number => {
  for (const v of values) {
    const n = numeric(v);
    if (Number.isFinite(n) && n > 0) return n;
  }
  return 0;
};

function keyed(map: Loose, base: string): Loose | null {
  const v = map[`${base}USDT`] ?? map[base];
  return isObj(v) ? v : null;
}

interface Holding {
  base: string;
  type: string;
  amount: number;
  raw: Loose;
}

function holdingsOf(list: readonly unknown[], marketType: string): Holding[] {
  const out: Holding[] = [];
  for (const h of list) {
    if (!isObj(h)) continue;
    const market = typeof h.market === 'string' ? h.market : 'futures';
    if (market !== marketType) continue;
    const base = normBase(h.symbol);
    if (!base) continue;
    out.push({ base, type: typeof h.type === 'string' ? h.type : '', amount: Math.abs(finiteOr0(h.amount ?? h.positionAmt)), raw: h });
  }
  return out;
}

/** The base-symbol figure stored under "<B><suffix>", else "<B>USDT<suffix>". */
function storedFigure(stored: PanelInputs['stored'], base: string, suffix: string): number {
  for (const key of [`${base}${suffix}`, `${base}USDT${suffix}`]) {
    const n = numeric(stored(key));
    if (Number.isFinite(n)) return n;
  }
  return NaN;
}

const RIBBON_CLOSE = ['CLOSE_WATCH_', 'CLOSE_WATCH_', 'CONTROL_PANEL_', 'CONTROL_PANEL_', '', ''];

function ribbonPnl(ribbon: Loose, base: string, closeWatch: boolean): number | null {
  const keys = closeWatch ? RIBBON_CLOSE.map((p, i) => `${p}${base}${i % 2 ? 'USDT' : ''}`) : [base, `${base}USDT`];
  for (const k of keys) {
    const entry = ribbon[k];
    if (isObj(entry)) {
      const n = numeric(entry.pnl);
      if (Number.isFinite(n)) return n;
    }
  }
  return null;
}

function firstFinite(o: Loose | null, keys: string[]): number | null {
  if (!o) return null;
  for (const k of keys) {
    const n = numeric(o[k]);
    if (Number.isFinite(n)) return n;
  }
  return null;
}

/** The rows, their order and the summary. */
export function computePanelRows(input: PanelInputs): PanelRows {
  const empty: PanelRows = { closeWatch: [], others: [], summary: { signedNetPositionUsd: 0, otherAssetsTotalPnL: 0, pendingOrders: 0 } };
  if (!input.loggedIn) return empty;
  const holdings = holdingsOf(input.holdings, input.marketType);
  const ordersBy = new Map<string, PanelOrder[]>();
  for (const o of input.orders) {
    const b = normBase(o.symbol);
    if (!b) continue;
    const list = ordersBy.get(b) ?? [];
    list.push(o);
    ordersBy.set(b, list);
  }
  const sessionsBy = new Map<string, PanelSession[]>();
  for (const s of input.sessions) {
    const b = normBase(s.symbol);
    if (!b) continue;
    const list = sessionsBy.get(b) ?? [];
    list.push(s);
    sessionsBy.set(b, list);
  }
  const known = new Set([...input.knownSymbols, ...input.closeTracked].map(normBase).filter(Boolean));
  const closeWatch = new Set([...input.closeTracked.map(normBase), ...sessionsBy.keys()].filter(Boolean));
  const stats = (b: string) => keyed(input.stats, b);

  const active = (b: string): boolean => {
    if (closeWatch.has(b)) return true;
    if (!known.has(b) && !ordersBy.has(b) && !sessionsBy.has(b)) return false;
    if (holdings.some((h) => h.base === b && h.amount !== 0)) return true;
    if (storedFigure(input.stored, b, '_long_qty') > 0 || storedFigure(input.stored, b, '_short_qty') > 0) return true;
    const net = storedFigure(input.stored, b, '_net_position');
    if (Number.isFinite(net) && net !== 0) return true;
    const st = stats(b);
    if (st && (finiteOr0(st.longQty) > 0 || finiteOr0(st.shortQty) > 0 || finiteOr0(st.gridQty) !== 0)) return true;
    return ordersBy.has(b) || sessionsBy.has(b);
  };

  const order: string[] = [];
  const seen = new Set<string>();
  const push = (b: string): void => {
    if (b && !seen.has(b)) {
      seen.add(b);
      order.push(b);
    }
  };
  for (const b of closeWatch) push(b);
  for (const b of [...known, ...ordersBy.keys(), ...sessionsBy.keys()]) if (active(b)) push(b);

  const rows: AssetRow[] = [];
  for (const b of order) {
    const row = rowOf(input, b, closeWatch.has(b), holdings, ordersBy.get(b) ?? [], sessionsBy.get(b) ?? [], stats(b));
    if (row) rows.push(row);
  }

  // Shares come last: their fallback total is a sum over all rows.
  let storedTotal = 0;
  for (const r of rows) {
    const net = storedFigure(input.stored, r.baseSym, '_net_position');
    if (Number.isFinite(net)) storedTotal += Math.abs(net) * r.livePrice;
  }
  const total = input.totalPositionCentral > 0 ? input.totalPositionCentral : storedTotal > 0 ? storedTotal : Math.max(1, input.marginBalance);
  for (const r of rows) {
    const given = firstPositive(input.percentages[r.fullSym], input.percentages[r.baseSym]);
    const qty = r.netPosQty !== 0 ? r.netPosQty : r.longQty - r.shortQty;
    r.posPercentage = given > 0 ? Math.round(given * 10) / 10 : Math.round(((Math.abs(qty) * r.livePrice) / total) * 1000) / 10;
  }

  const cw = rows.filter((r) => r.isCloseWatch);
  const others = rows.filter((r) => !r.isCloseWatch);
  sortOthers(others, input.sortByDistance);
  let signed = 0;
  let otherPnl = 0;
  let pending = 0;
  for (const r of rows) {
    const qty = r.netPosQty !== 0 ? r.netPosQty : r.longQty - r.shortQty;
    signed += qty * r.livePrice;
    pending += r.pendingBuyCount + r.pendingSellCount;
    if (!r.isCloseWatch && r.totalPnL !== null && Number.isFinite(r.totalPnL)) otherPnl += r.totalPnL;
  }
  return { closeWatch: cw, others, summary: { signedNetPositionUsd: signed, otherAssetsTotalPnL: otherPnl, pendingOrders: pending } };
}

function rowOf(
  input: PanelInputs,
  b: string,
  isCloseWatch: boolean,
  holdings: Holding[],
  orders: PanelOrder[],
  sessions: PanelSession[],
  st: Loose | null,
): AssetRow | null {
  const { stored } = input;
  const longH = holdings.find((h) => h.base === b && h.type === 'long');
  const shortH = holdings.find((h) => h.base === b && h.type === 'short');
  const statNet = firstFinite(st, ['chartNetP', 'netPnl', 'netPosition', 'netPos']);
  const storedLong = storedFigure(stored, b, '_long_qty');
  const storedShort = storedFigure(stored, b, '_short_qty');
  const statLong = st && typeof st.longQty === 'number' ? st.longQty : null;
  const statShort = st && typeof st.shortQty === 'number' ? st.shortQty : null;
  const long = longH
    ? longH.amount
    : statNet !== null && statNet > 0
      ? statNet
      : statLong !== null
        ? statLong
        : Number.isFinite(storedLong)
          ? storedLong
          : 0;
  const short = shortH
    ? shortH.amount
    : statNet !== null && statNet < 0
      ? Math.abs(statNet)
      : statShort !== null
        ? statShort
        : Number.isFinite(storedShort)
          ? storedShort
          : 0;
  const statLongEntry = st ? firstPositive(st.longEntryPrice, st.avgBuy, st.avgBuyPrice, st.entryPrice, st.weightedAvgBuyPrice) : 0;
  const statShortEntry = st ? firstPositive(st.shortEntryPrice, st.avgSell, st.avgSellPrice, st.entryPrice, st.weightedAvgSellPrice) : 0;
  const longEntry =
    (longH ? firstPositive(longH.raw.entryPrice, longH.raw.long_entry_price, longH.raw.longEntryPrice) : 0) ||
    firstPositive(storedFigure(stored, b, '_long_entry_price')) ||
    statLongEntry;
  const shortEntry =
    (shortH ? firstPositive(shortH.raw.entryPrice, shortH.raw.short_entry_price, shortH.raw.shortEntryPrice) : 0) ||
    firstPositive(storedFigure(stored, b, '_short_entry_price')) ||
    statShortEntry;
  const gridQty = st ? finiteOr0(st.gridQty) : 0;
  let net = firstFinite(st, ['chartNetP', 'netPnl', 'netPosition']) ?? long - short + gridQty;
  if (isFlat(net)) {
    const s = storedFigure(stored, b, '_net_position');
    if (Number.isFinite(s) && !isFlat(s)) net = s;
  }

  const buys = orders.filter((o) => o.side === 'BUY');
  const sells = orders.filter((o) => o.side === 'SELL');
  const sum = (list: PanelOrder[]) => list.reduce((n, o) => n + (Number.isFinite(o.qty) ? o.qty : 0), 0);
  let closestBuyOrder: PanelOrder | null = null;
  for (const o of buys) if (o.price > 0 && (!closestBuyOrder || o.price > closestBuyOrder.price)) closestBuyOrder = o;
  let closestSellOrder: PanelOrder | null = null;
  for (const o of sells) if (o.price > 0 && (!closestSellOrder || o.price < closestSellOrder.price)) closestSellOrder = o;
  const closestBuyPrice = closestBuyOrder?.price ?? (sessions.map((s) => s.nextBuyPrice).find((p) => p > 0) || null);
  const closestSellPrice = closestSellOrder?.price ?? (sessions.map((s) => s.nextSellPrice).find((p) => p > 0) || null);

  const full = `${b}USDT`;
  const filled = keyed(input.filledStats, b);
  let live: number;
  if (b === 'BTC' || b === 'ETH') {
    live = firstPositive(input.futuresTicker(full), input.spotTicker(full), stored(`${full}_last_price`));
  } else {
    const middle =
      closestBuyPrice !== null && closestSellPrice !== null ? (closestBuyPrice + closestSellPrice) / 2 : (closestBuyPrice ?? closestSellPrice ?? 0);
    live = firstPositive(
      st?.price,
      st?.lastPrice,
      input.livePrices[full],
      input.livePrices[b],
      input.futuresTicker(full),
      input.futuresTicker(b),
      input.spotTicker(full),
      input.spotTicker(b),
      input.futuresPrice(full),
      storedFigure(stored, b, '_last_price'),
      storedFigure(stored, b, '_header_price'),
      filled?.price,
      filled?.lastPrice,
      middle,
      longEntry,
      shortEntry,
    );
  }

  const pendingBuyQty = sum(buys);
  const pendingSellQty = sum(sells);
  const fromEntries = entryPnl({ long, short, longEntry, shortEntry, live });
  let pnl = fromEntries.pnl;
  let found = pnl !== null;
  const override = isCloseWatch
    ? (firstFinite(st, ['pnl1000']) ?? firstFinite(filled, ['pnl1000', 'totalPnl', 'pnl']) ?? ribbonPnl(input.ribbon, b, true))
    : ribbonPnl(input.ribbon, b, false);
  if (override !== null) {
    pnl = override;
    found = true;
  }
  const refSide = fromEntries.side;
  const refQty = refSide === 'long' ? long : refSide === 'short' ? short : 0;
  const refEntry = refSide === 'long' ? longEntry : refSide === 'short' ? shortEntry : 0;
  const refPrice = refEntry > 0 ? refEntry : live;
  const pct = input.pnlPercentage > 0 ? input.pnlPercentage : 15;
  const isReached = found && pnl !== null && refQty > 0 && pnl >= (refQty * refPrice * pct) / 100;

  if (!isCloseWatch && !(long > 0) && !(short > 0) && isFlat(net) && orders.length === 0) return null;

  const entryPrice =
    net > 0 || (long >= short && long > 0)
      ? longEntry || live
      : net < 0 || short > long
        ? shortEntry || live
        : longEntry || shortEntry || live;
  const toPq = (list: PanelOrder[]): PriceQty[] => list.map((o) => ({ price: o.price, qty: o.qty }));
  return {
    symbol: full,
    fullSym: full,
    baseSym: b,
    isCloseWatch,
    livePrice: live,
    longQty: long,
    shortQty: short,
    netPosQty: net,
    posPercentage: 0,
    totalPnL: found ? pnl : null,
    hasPnL: found,
    totalFreeQty: freeQuantity(long, short, pendingBuyQty, pendingSellQty),
    pendingBuyCount: buys.length,
    pendingSellCount: sells.length,
    pendingBuyQty,
    pendingSellQty,
    closestBuyPrice,
    closestSellPrice,
    closestBuyOrder,
    closestSellOrder,
    projectedPnL: projectedPnl({ long, short, net, longEntry, shortEntry, live, buys: toPq(buys), sells: toPq(sells) }),
    entryPrice,
    isReached,
    risk: Math.abs(net) * (entryPrice > 0 ? entryPrice : live),
  };
}

const hasPosition = (r: AssetRow): boolean => r.longQty > 0 || r.shortQty > 0 || Math.abs(r.netPosQty) > 0.00001;
const pnlRank = (r: AssetRow): number => (r.totalPnL !== null && Number.isFinite(r.totalPnL) ? r.totalPnL : -Infinity);

function sortOthers(rows: AssetRow[], byDistance: boolean): void {
  rows.sort((a, b) => {
    if (byDistance) {
      const da = orderDistance(a.livePrice, a.closestBuyPrice, a.closestSellPrice);
      const db = orderDistance(b.livePrice, b.closestBuyPrice, b.closestSellPrice);
      if (da !== db) return da < db ? -1 : 1;
    } else {
      const pa = hasPosition(a);
      const pb = hasPosition(b);
      if (pa !== pb) return pa ? -1 : 1;
    }
    const pa = pnlRank(a);
    const pb = pnlRank(b);
    if (pa !== pb) return pb > pa ? 1 : -1;
    return a.baseSym.localeCompare(b.baseSym);
  });
}

/** The group's nearest row by order distance (symbol blink when nothing is within 0.1 %). */
export function nearestRow(rows: readonly AssetRow[]): AssetRow | null {
  let best: AssetRow | null = null;
  let bestD = Infinity;
  for (const r of rows) {
    const d = orderDistance(r.livePrice, r.closestBuyPrice, r.closestSellPrice);
    if (d < bestD) {
      best = r;
      bestD = d;
    }
  }
  return best;
}

/** Prices: 6 decimals below 0.01, 4 below 1, 3 below 10, else 2 (en-US). */
export function formatPanelPrice(value: number | null): string {
  if (value === null || !(value > 0)) return '-';
  const d = value < 0.01 ? 6 : value < 1 ? 4 : value < 10 ? 3 : 2;
  return value.toLocaleString('en-US', { minimumFractionDigits: d, maximumFractionDigits: d });
}

/** Net quantity: four decimals, trailing zeros cut; "-" when flat. */
export function formatNetQty(value: number): string {
  if (isFlat(value)) return '-';
  return String(Number(value.toFixed(4)));
}

export function formatQty(value: number): string {
  return value.toLocaleString('en-US', { maximumFractionDigits: 4 });
}

export function pnlText(value: number | null): { text: string; colour: string } {
  if (value === null || !Number.isFinite(value) || value === 0) return { text: '$0.00', colour: '#94a3b8' };
  return { text: `$${Math.abs(value).toFixed(2)}`, colour: value > 0 ? '#00ff88' : '#ff5555' };
}

export function symbolColour(r: AssetRow): string {
  if (r.longQty > r.shortQty) return '#34d399';
  if (r.shortQty > r.longQty) return '#ff5555';
  if (r.pendingBuyQty > r.pendingSellQty) return '#34d399';
  if (r.pendingSellQty > r.pendingBuyQty) return '#ff5555';
  return '#fbbf24';
}

/** The pill of the other rows: projected PnL and position risk, both in thousands. */
export function otherPill(rows: readonly AssetRow[]): { pnlK: string; riskK: string; pnl: number; risk: number } {
  const pnl = rows.reduce((n, r) => n + (Number.isFinite(r.projectedPnL) ? r.projectedPnL : 0), 0);
  const risk = rows.reduce((n, r) => n + (Number.isFinite(r.risk) ? r.risk : 0), 0);
  const k = pnl / 1000;
  return { pnlK: `${k < -0.005 ? '-' : ''}${Math.abs(k).toFixed(2)}K`, riskK: `${(risk / 1000).toFixed(2)}K`, pnl, risk };
}
