// The per-asset statistics the phone, the VDS views and the state push read: an open-order
// snapshot with each order's distance from the live price, and per symbol the net position,
// entries, averages, order counts, the traded round's profit and the share of total exposure.
// On the way the browser-storage position keys other views read are kept up to date.

export interface PositionSides {
  longQty: number;
  shortQty: number;
  longEntry: number;
  shortEntry: number;
}

export interface StatsRow {
  avgBuyPrice?: unknown;
  avgSellPrice?: unknown;
  totalPnl?: unknown;
  minQtyTotal?: unknown;
  buyQtyTotal?: unknown;
  sellQtyTotal?: unknown;
}

export interface CachedFill {
  side?: unknown;
  quantity?: unknown;
  qty?: unknown;
}

export interface AssetStatsInput {
  /** The open-order cache. */
  orders: readonly unknown[];
  /** Full symbols (BASEUSDT) to compute. */
  symbols: readonly string[];
  livePositions: ReadonlyMap<string, PositionSides>;
  snapshotPositions: ReadonlyMap<string, PositionSides>;
  livePrice: (symbol: string) => number;
  tickerPrice: (symbol: string) => number;
  tickerChange: (symbol: string) => number;
  gridQty: (symbol: string) => number;
  gridCount: (symbol: string) => number;
  statsRow: (symbol: string) => StatsRow | null;
  cachedAverages: (symbol: string) => { buy?: unknown; sell?: unknown } | null;
  cachedFills: (symbol: string) => readonly CachedFill[];
  freshness: Readonly<Record<string, unknown>>;
  isCloseTracked: (symbol: string) => boolean;
  isManualOrder: (order: unknown) => boolean;
  formatPrice: (value: number, symbol: string) => string;
  storageGet: (key: string) => string | null;
  storageSet: (key: string, value: string) => void;
}

export interface AssetStatsRecord {
  netPnl: number;
  longQty: number;
  shortQty: number;
  gridQty: number;
  longCount: number;
  shortCount: number;
  gridCount: number;
  price: number;
  change: number;
  entryPrice: number;
  longEntryPrice: number;
  shortEntryPrice: number;
  avgBuy: number | null;
  avgSell: number | null;
  avgBuyPrice: string | null;
  avgSellPrice: string | null;
  pnl1000: number | null;
  freshness: number;
  posPercentage: number;
}

export interface AssetStatsResult {
  orders: Record<string, unknown>[];
  stats: Record<string, AssetStatsRecord>;
  percentages: Record<string, number>;
  /** Sum of |net × price|. */
  total: number;
  /** Sum of net × price. */
  signedTotal: number;
}

/** The statistics' symbols go to the precision store at most this often. */
export const PRECISION_HANDOFF_MS = 30_000;

/**
 * Hands a symbol set to `ensure` (the precision store's loader) at most once per 30 s; a failing
 * request is ignored and the next one waits its turn too.
 */
export function createPrecisionHandOff(ensure: (symbols: string[]) => Promise<void> | void, now: () => number): (symbols: readonly string[]) => void {
  let last = -Infinity;
  return (symbols) => {
    const at = now();
    if (symbols.length === 0 || at - last < PRECISION_HANDOFF_MS) return;
    last = at;
    try {
      Promise.resolve(ensure([...symbols])).catch(() => undefined);
    } catch {
      // The precisions stay as they are until the next hand-off.
    }
  };
}

export const baseOf = (symbol: string): string => symbol.toUpperCase().trim().replace(/USDT$/, '');
export const fullOf = (symbol: string): string => `${baseOf(symbol)}USDT`;

/** A number from a number or a text with thousands commas; NaN when neither. */
export function numeric(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value.replace(/,/g, ''));
  return NaN;
}

const pos = (v: unknown): number | null => {
  const n = numeric(v);
  return Number.isFinite(n) && n > 0 ? n : null;
};

function orderSymbol(order: unknown): string {
  const s = (order as { symbol?: unknown } | null)?.symbol;
  return typeof s === 'string' ? s.toUpperCase() : '';
}

function orderSide(order: unknown): string {
  const s = (order as { side?: unknown } | null)?.side;
  return typeof s === 'string' ? s.toUpperCase() : '';
}

/** The open-order snapshot: each cached order with its client id, manual flag and distance. */
export function orderSnapshot(input: Pick<AssetStatsInput, 'orders' | 'livePrice' | 'isCloseTracked' | 'isManualOrder'>): Record<string, unknown>[] {
  return input.orders
    .filter((o): o is Record<string, unknown> => !!o && typeof o === 'object')
    .map((order) => {
      const symbol = orderSymbol(order);
      const client = order.clientOrderId ?? order.client_order_id;
      const clientId = typeof client === 'string' ? client : '';
      const live = input.livePrice(symbol);
      const price = numeric(order.price);
      const proximity = live > 0 && price > 0 ? ((Math.abs(live - price) / live) * 100).toFixed(2) : '0.00';
      return {
        ...order,
        clientOrderId: clientId,
        client_order_id: clientId,
        isManual: input.isCloseTracked(symbol) && input.isManualOrder({ ...order, clientOrderId: clientId }),
        proximity,
        currentPrice: live > 0 ? live : 0,
      };
    });
}

export function computeAssetStats(input: AssetStatsInput): AssetStatsResult {
  const orders = orderSnapshot(input);
  const anyPosition = input.livePositions.size > 0 || input.snapshotPositions.size > 0;
  const stored = (base: string, suffix: string): number | null => {
    for (const key of [`${base}${suffix}`, `${base}USDT${suffix}`]) {
      const text = input.storageGet(key);
      if (text === null) continue;
      const n = numeric(text);
      if (Number.isFinite(n)) return n;
    }
    return null;
  };
  const bothForms = (base: string, suffix: string, value: string): void => {
    try {
      input.storageSet(`${base}${suffix}`, value);
      input.storageSet(`${base}USDT${suffix}`, value);
    } catch {
      // A full browser storage only loses the mirror.
    }
  };

  const work: { symbol: string; record: AssetStatsRecord; exposure: number }[] = [];
  let total = 0;
  let signedTotal = 0;
  const seen = new Set<string>();
  for (const raw of input.symbols) {
    const symbol = fullOf(raw);
    const base = baseOf(raw);
    if (base === '' || seen.has(symbol)) continue;
    seen.add(symbol);

    const live = input.livePositions.get(base);
    const snap = input.snapshotPositions.get(base);
    let longQty: number;
    let shortQty: number;
    if (live ?? snap) {
      const p = (live ?? snap)!;
      longQty = p.longQty;
      shortQty = p.shortQty;
    } else if (anyPosition) {
      // Positions are known and this symbol has none: its stored quantities are stale.
      longQty = 0;
      shortQty = 0;
      for (const suffix of ['_long_qty', '_short_qty', '_long_position', '_short_position']) bothForms(base, suffix, '0');
    } else {
      longQty = stored(base, '_long_qty') ?? stored(base, '_long_position') ?? 0;
      shortQty = stored(base, '_short_qty') ?? stored(base, '_short_position') ?? 0;
    }
    const gridQty = input.gridQty(symbol);
    const net = longQty - shortQty + gridQty;
    bothForms(base, '_net_position', String(net));

    let price = input.livePrice(symbol);
    if (!(price > 0)) price = input.livePrice(base);
    if (!(price > 0)) price = input.tickerPrice(symbol);
    if (!(price > 0)) price = stored(base, '_last_price') ?? 0;
    if (!(price > 0)) price = 0;
    const exposure = Math.abs(net * price);
    total += exposure;
    signedTotal += net * price;

    const row = input.statsRow(symbol) ?? input.statsRow(base);
    const cached = input.cachedAverages(symbol) ?? input.cachedAverages(base);
    const avgBuy = pos(row?.avgBuyPrice) ?? pos(cached?.buy);
    const avgSell = pos(row?.avgSellPrice) ?? pos(cached?.sell);

    let pnl1000: number | null = null;
    const rowTotal = numeric(row?.totalPnl);
    if (Number.isFinite(rowTotal)) pnl1000 = rowTotal;
    else if (row) {
      const minQty = pos(row.minQtyTotal);
      const buyQ = pos(row.buyQtyTotal);
      const sellQ = pos(row.sellQtyTotal);
      const q = minQty ?? (buyQ !== null && sellQ !== null ? Math.min(buyQ, sellQ) : null);
      if (q !== null && avgBuy !== null && avgSell !== null) pnl1000 = (avgSell - avgBuy) * q;
    }
    if (pnl1000 === null && avgBuy !== null && avgSell !== null) {
      let buys = 0;
      let sells = 0;
      for (const f of input.cachedFills(symbol)) {
        const q = numeric(f.quantity ?? f.qty);
        if (!Number.isFinite(q)) continue;
        if (String(f.side).toUpperCase() === 'BUY') buys += q;
        else if (String(f.side).toUpperCase() === 'SELL') sells += q;
      }
      const q = Math.min(buys, sells);
      if (q > 0) pnl1000 = (avgSell - avgBuy) * q;
    }

    const longEntry = pos(live?.longEntry) ?? pos(snap?.longEntry) ?? stored(base, '_long_entry_price') ?? avgBuy ?? 0;
    const shortEntry = pos(live?.shortEntry) ?? pos(snap?.shortEntry) ?? stored(base, '_short_entry_price') ?? avgSell ?? 0;
    if (longEntry > 0) bothForms(base, '_long_entry_price', String(longEntry));
    if (shortEntry > 0) bothForms(base, '_short_entry_price', String(shortEntry));
    const longEntryPrice = longEntry > 0 ? longEntry : (avgBuy ?? 0);
    const shortEntryPrice = shortEntry > 0 ? shortEntry : (avgSell ?? 0);

    let longCount = 0;
    let shortCount = 0;
    for (const o of input.orders) {
      if (orderSymbol(o) !== symbol) continue;
      if (orderSide(o) === 'BUY') longCount++;
      else if (orderSide(o) === 'SELL') shortCount++;
    }
    const buyShown = avgBuy ?? (longEntry > 0 ? longEntry : null);
    const sellShown = avgSell ?? (shortEntry > 0 ? shortEntry : null);
    const fresh = numeric(input.freshness[symbol] ?? input.freshness[base]);
    const change = input.tickerChange(symbol);

    work.push({
      symbol,
      exposure,
      record: {
        netPnl: net,
        longQty,
        shortQty,
        gridQty,
        longCount,
        shortCount,
        gridCount: input.gridCount(symbol),
        price: price > 0 ? price : input.tickerPrice(symbol) > 0 ? input.tickerPrice(symbol) : 0,
        change: Number.isFinite(change) ? change : 0,
        entryPrice: net > 0 ? longEntryPrice : shortEntryPrice,
        longEntryPrice,
        shortEntryPrice,
        avgBuy,
        avgSell,
        avgBuyPrice: buyShown !== null ? input.formatPrice(buyShown, symbol) : null,
        avgSellPrice: sellShown !== null ? input.formatPrice(sellShown, symbol) : null,
        pnl1000,
        freshness: Number.isFinite(fresh) ? fresh : 0,
        posPercentage: 0,
      },
    });
  }

  const stats: Record<string, AssetStatsRecord> = {};
  const percentages: Record<string, number> = {};
  for (const { symbol, record, exposure } of work) {
    record.posPercentage = total > 0 && exposure > 0 ? Math.round((exposure / total) * 1000) / 10 : 0;
    stats[symbol] = record;
    if (record.posPercentage > 0) percentages[symbol] = record.posPercentage;
  }
  return { orders, stats, percentages, total, signedTotal };
}
