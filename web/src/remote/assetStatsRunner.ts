// Gathers the program's state for the per-asset statistics every 3 s, publishes the result
// (browser storage, the window hook, the "assetPercentagesUpdated" event, the store's net
// position) and hands it to the state push.
import { useActiveAssetsStore } from '../engine';
import { calculateSessionPosition, useGridBotStore } from '../grid';
import { isManualOrder, manualOrdersManager } from '../order-entry';
import { formatLocaleFixed, getPriceDecimals } from '../shell/formatters';
import { useAppStore } from '../shell/store';
import { readLocal, readLocalJson, writeLocal } from '../shell/storeSlices/support';
import { useMarketDataStore } from '../streams';
import { baseOf, computeAssetStats, createPrecisionHandOff, fullOf, numeric, type AssetStatsResult, type PositionSides, type StatsRow } from './assetStats';
import { sessionPositionOptions } from './pushExtras';

export const STATS_INTERVAL_MS = 3_000;

// The symbols the statistics follow, handed to the precision store at most every 30 s.
const handPrecisions = createPrecisionHandOff((symbols) => useActiveAssetsStore.getState().ensureSymbolPrecisions(symbols), () => Date.now());

type Loose = Record<string, unknown>;
const isObj = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);

const first = (o: Loose, keys: string[]): number => {
  for (const k of keys) {
    const n = numeric(o[k]);
    if (Number.isFinite(n)) return n;
  }
  return 0;
};

/**
 * Position records (live or snapshot) by base symbol; flat ones (no long and no short) are
 * left out unless `keepFlat`, under which a flat record says the position is closed.
 */
export function positionsByBase(list: unknown, snapshot = false, keepFlat = false): Map<string, PositionSides> {
  let items: unknown[] = [];
  if (Array.isArray(list)) items = list;
  else if (isObj(list)) {
    const nested = list.activePositions ?? list.positions;
    if (Array.isArray(nested)) items = nested;
    else if (isObj(list.rowMetricsBySymbol)) items = Object.entries(list.rowMetricsBySymbol).map(([symbol, v]) => (isObj(v) ? { symbol, ...v } : v));
  }
  const out = new Map<string, PositionSides>();
  for (const item of items) {
    if (!isObj(item) || typeof item.symbol !== 'string') continue;
    const longQty = first(item, ['long_qty', 'longQty', 'amount']);
    const shortQty = first(item, ['short_qty', 'shortQty']);
    if (longQty === 0 && shortQty === 0 && !keepFlat) continue;
    out.set(baseOf(item.symbol), {
      longQty,
      shortQty,
      longEntry: first(item, ['long_entry_price', 'longEntryPrice', 'entry_price', 'entryPrice', ...(snapshot ? ['avgBuyPrice'] : [])]),
      shortEntry: first(item, ['short_entry_price', 'shortEntryPrice', 'entry_price', 'entryPrice', ...(snapshot ? ['avgSellPrice'] : [])]),
    });
  }
  return out;
}

/**
 * Merges the positions of one "futuresPositionsUpdated" into the live ones: a newer record
 * replaces the older one of its base, and a flat record (a closed position) replaces it too, so
 * a closed position is no longer counted.
 */
export function mergeLivePositions(live: Map<string, PositionSides>, list: unknown): void {
  for (const [base, sides] of positionsByBase(list, false, true)) live.set(base, sides);
}

const isFlat = (p: PositionSides): boolean => p.longQty === 0 && p.shortQty === 0;

const symbolsOf = (list: unknown): string[] =>
  Array.isArray(list) ? list.map((i) => (isObj(i) && typeof i.symbol === 'string' ? i.symbol : typeof i === 'string' ? i : '')).filter(Boolean) : [];

/** Runs once: gathers, computes and publishes. `live` holds the positions the stream reported. */
export function runAssetStats(live: ReadonlyMap<string, PositionSides>): AssetStatsResult | null {
  const app = useAppStore.getState();
  const userCode = app.loggedInUser?.userCode;
  if (!app.isAuthenticated || !userCode) {
    app.setNetPositionValue(0);
    return null;
  }
  const market = app.marketType || 'futures';
  const w = window as unknown as { __futuresAllOrders?: unknown; __vdsAssetStats?: unknown };
  const orders = Array.isArray(w.__futuresAllOrders) ? (w.__futuresAllOrders as unknown[]) : [];
  try {
    manualOrdersManager.syncWithOpenOrders(orders);
  } catch {
    // The manual flags stay as they were.
  }
  const assets = useActiveAssetsStore.getState();
  const md = useMarketDataStore.getState();
  const sessions = useGridBotStore.getState().sessions as unknown as { params?: { symbol?: string }; symbol?: string }[];
  const sessionSymbol = (s: { params?: { symbol?: string }; symbol?: string }): string => baseOf(String(s.params?.symbol ?? s.symbol ?? ''));
  // Flat records count: they are positions known to be closed.
  const snapshot = positionsByBase(readLocalJson('futures_positions_snapshot'), true, true);
  const cache = (readLocalJson(`tooltip_cached_data_${market}`) ?? readLocalJson('tooltip_cached_data')) as Loose | null;
  const avg = isObj(cache?.avgPrices) ? cache.avgPrices : {};
  const groups = isObj(cache?.assetGroups) ? cache.assetGroups : {};
  const freshness = readLocalJson('tradeFreshnessMap');
  const history = readLocalJson(`tradeHistory:snapshot:${userCode}:${market}`) as Loose | null;
  const filled = readLocalJson(`filled_order_stats_${userCode}_${market}`) as Loose | null;
  const rows = isObj(history?.rowMetricsBySymbol) ? history.rowMetricsBySymbol : null;
  const statsBy = isObj(filled?.statsBySymbol) ? filled.statsBySymbol : null;

  const symbols = new Set<string>();
  const add = (s: string): void => {
    if (s && baseOf(s)) symbols.add(fullOf(s));
  };
  for (const o of orders) if (isObj(o) && typeof o.symbol === 'string') add(o.symbol);
  for (const s of app.chartWindowSymbols?.[market] ?? []) if (typeof s === 'string') add(s);
  for (const s of sessions) add(sessionSymbol(s));
  for (const s of assets.getCheckedSymbols(market)) add(s);
  add('BTCUSDT');
  add('ETHUSDT');
  for (const s of symbolsOf(readLocalJson('norvane_occasion_scanned_assets'))) add(s);
  for (const s of symbolsOf(readLocalJson('norvane_active_bg_toasts'))) add(s);
  handPrecisions([...symbols]);
  for (const positions of [snapshot, live]) for (const [base, sides] of positions) if (!isFlat(sides)) add(base);
  if (isObj(freshness)) for (const s of Object.keys(freshness)) add(s);
  for (const s of Object.keys(avg)) add(s);
  for (const s of assets.getAllSymbols(market)) add(s);

  // A session's position counts from its stored last trade and its manual close, as everywhere.
  const positionOptions = sessionPositionOptions(sessions, readLocalJson);
  const result = computeAssetStats({
    orders,
    symbols: [...symbols],
    livePositions: live,
    snapshotPositions: snapshot,
    livePrice: (s) => md.getFuturesPrice(s),
    tickerPrice: (s) => md.getFuturesTicker(s)?.price ?? md.tickers[fullOf(s)]?.price ?? 0,
    tickerChange: (s) => md.getFuturesTicker(s)?.priceChangePercent ?? 0,
    gridQty: (s) =>
      sessions
        .filter((x) => sessionSymbol(x) === baseOf(s))
        .reduce((sum, x) => {
          try {
            const q = calculateSessionPosition(x as never, positionOptions as never);
            return Number.isFinite(q) ? sum + q : sum;
          } catch {
            return sum;
          }
        }, 0),
    gridCount: (s) => sessions.filter((x) => sessionSymbol(x) === baseOf(s)).length,
    statsRow: (s) => {
      const row = rows?.[s] ?? statsBy?.[s];
      return isObj(row) ? (row as StatsRow) : null;
    },
    cachedAverages: (s) => (isObj(avg[s]) ? (avg[s] as { buy?: unknown; sell?: unknown }) : null),
    cachedFills: (s) => (Array.isArray(groups[s]) ? (groups[s] as never[]) : []),
    freshness: isObj(freshness) ? freshness : {},
    isCloseTracked: (s) => assets.isChecked(s, market),
    isManualOrder,
    formatPrice: (v, s) => formatLocaleFixed(v, getPriceDecimals(s)),
    storageGet: readLocal,
    storageSet: writeLocal,
  });
  app.setNetPositionValue(result.signedTotal);
  writeLocal('asset_percentages', JSON.stringify(result.percentages));
  writeLocal('total_position_amount_central', String(result.total));
  writeLocal('vds_asset_stats', JSON.stringify(result.stats));
  w.__vdsAssetStats = result.stats;
  window.dispatchEvent(new CustomEvent('assetPercentagesUpdated', { detail: { total: result.total, signedTotal: result.signedTotal } }));
  return result;
}
