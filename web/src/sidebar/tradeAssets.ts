// The sidebar's list of traded assets: the rows built from the stored symbol lists, their
// order, which of them can go, and the toggle with its per-market limit.

export type AssetMarket = 'spot' | 'futures';

export interface TradeAssetRow {
  symbol: string;
  marketType: AssetMarket;
}

export interface TradeMetrics {
  buyQtyTotal?: number;
  sellQtyTotal?: number;
  [field: string]: unknown;
}

export type Checked = Record<AssetMarket, readonly string[]>;

/** At most this many checked symbols per market. */
export const MAX_CHECKED_PER_MARKET = 6;

const MARKETS: readonly AssetMarket[] = ['spot', 'futures'];

export function normaliseSymbols(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.map((s) => String(s ?? '').trim().toUpperCase()).filter((s) => s !== '');
}

/**
 * The stored traded-symbol list of a market with the control panel's symbols of that market (the
 * assets store's list) after it, each of those with its "USDT" quote; repeats dropped.
 */
export function withListedSymbols(stored: readonly string[], listed: readonly string[] | undefined): string[] {
  const out = [...stored];
  for (const raw of normaliseSymbols(listed ?? [])) {
    const symbol = raw.endsWith('USDT') ? raw : `${raw}USDT`;
    if (symbol !== 'USDT' && !out.includes(symbol)) out.push(symbol);
  }
  return out;
}

export function readSymbolList(read: (key: string) => string | null, userCode: string, market: AssetMarket): string[] {
  try {
    return normaliseSymbols(JSON.parse(read(`tradeHistory:symbols:${userCode}:${market}`) ?? '[]'));
  } catch {
    return [];
  }
}

/** Metrics of both markets' snapshot records, keyed "market:SYMBOL"; an unreadable record empties all. */
export function loadTradeAssetMetrics(read: (key: string) => string | null, userCode: string): Record<string, TradeMetrics> {
  const out: Record<string, TradeMetrics> = {};
  try {
    for (const market of MARKETS) {
      const record = JSON.parse(read(`tradeHistory:snapshot:${userCode}:${market}`) ?? 'null') as {
        rowMetricsBySymbol?: Record<string, unknown>;
      } | null;
      const rows = record?.rowMetricsBySymbol;
      if (!rows || typeof rows !== 'object') continue;
      for (const [symbol, value] of Object.entries(rows)) {
        if (value && typeof value === 'object') out[`${market}:${symbol.trim().toUpperCase()}`] = value as TradeMetrics;
      }
    }
  } catch {
    return {};
  }
  return out;
}

function isChecked(checked: Checked, row: TradeAssetRow): boolean {
  return checked[row.marketType].includes(row.symbol);
}

/** Rows from both markets' symbols: checked first, then spot before futures, then by symbol. */
export function buildRows(spot: readonly string[], futures: readonly string[], checked: Checked): {
  rows: TradeAssetRow[];
  market: Record<string, AssetMarket>;
} {
  const seen = new Set<string>();
  const rows: TradeAssetRow[] = [];
  for (const [marketType, list] of [['spot', spot], ['futures', futures]] as const) {
    for (const symbol of list) {
      const id = `${marketType}:${symbol}`;
      if (seen.has(id)) continue;
      seen.add(id);
      rows.push({ symbol, marketType });
    }
  }
  rows.sort(
    (a, b) =>
      Number(isChecked(checked, b)) - Number(isChecked(checked, a)) ||
      Number(a.marketType === 'futures') - Number(b.marketType === 'futures') ||
      a.symbol.localeCompare(b.symbol),
  );
  const market: Record<string, AssetMarket> = {};
  for (const row of rows) market[row.symbol] = row.marketType;
  return { rows, market };
}

export function isRemovable(metrics: TradeMetrics | undefined): boolean {
  if (!metrics) return true;
  return !(Number(metrics.buyQtyTotal) > 0) && !(Number(metrics.sellQtyTotal) > 0);
}

/** What the list shows: the traded rows, else the checked symbols, in display order. */
export function displayedRows(
  loggedIn: boolean,
  traded: readonly TradeAssetRow[],
  checked: Checked,
  metrics: Record<string, TradeMetrics>,
): TradeAssetRow[] {
  if (!loggedIn) return [];
  const base: TradeAssetRow[] =
    traded.length > 0
      ? [...traded]
      : [
          ...checked.spot.map((symbol) => ({ symbol, marketType: 'spot' as const })),
          ...checked.futures.map((symbol) => ({ symbol, marketType: 'futures' as const })),
        ];
  const removable = (r: TradeAssetRow): boolean => isRemovable(metrics[`${r.marketType}:${r.symbol}`]);
  return base.sort(
    (a, b) =>
      Number(isChecked(checked, b)) - Number(isChecked(checked, a)) ||
      Number(removable(a)) - Number(removable(b)) ||
      Number(a.marketType === 'futures') - Number(b.marketType === 'futures') ||
      a.symbol.localeCompare(b.symbol),
  );
}

export type ToggleOutcome =
  | { kind: 'login-required' }
  | { kind: 'ignored' }
  | { kind: 'limit' }
  | { kind: 'toggle'; symbol: string; market: AssetMarket };

/** What a click on an asset does, before any store is touched. */
export function decideToggle(
  loggedInCode: string | undefined,
  rawSymbol: string,
  givenMarket: AssetMarket | undefined,
  marketOf: Record<string, AssetMarket>,
  checked: Checked,
): ToggleOutcome {
  if (!loggedInCode) return { kind: 'login-required' };
  const symbol = rawSymbol.trim().toUpperCase();
  if (symbol === '') return { kind: 'ignored' };
  const market =
    givenMarket ??
    (Object.prototype.hasOwnProperty.call(marketOf, symbol) ? marketOf[symbol] : undefined) ??
    (checked.spot.includes(symbol) ? 'spot' : 'futures');
  if (!checked[market].includes(symbol) && checked[market].length >= MAX_CHECKED_PER_MARKET) return { kind: 'limit' };
  return { kind: 'toggle', symbol, market };
}

export function countdownText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
