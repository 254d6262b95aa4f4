// The `miniState` snapshot of the device document: what the phone shows of the desktop in one
// object. Pure: the state push gathers the sources and hands them in.
import type { AppState } from '../shell/store';
import { parseJsonText } from '../shell/storeSlices/support';
import { shownRefusedPrice, type LastExecuted } from '../market/refusedPrices';
import type { Opportunity } from './opportunities';

type Loose = Record<string, unknown>;
const isObj = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);

export interface MiniStateSources {
  app: AppState;
  now: number;
  /** Browser storage. */
  stored: (key: string) => string | null;
  positions: unknown[];
  orders: unknown[];
  assetStats: Loose;
  manualOrderIds: string[];
  manualClientIds: string[];
  desktopPnLs: unknown;
  onchainData: unknown;
  assetPrecisions: unknown;
  checkedSymbols: string[];
  balanceHistory: unknown[];
  /** The open-order cache (`window.__futuresAllOrders`). */
  openOrderCache: unknown;
  futuresTicker: (symbol: string) => { price?: number; priceChangePercent?: number } | null;
  /** Every browser-storage key (the skipped assets and the trade-history fallbacks scan them). */
  storedKeys: () => string[];
  /** The last RSI values of the RSI timer (50 until it reports). */
  rsi: { btc: number; eth: number };
  /** The executor's chosen futures direction ("" when none). */
  futuresDirection: string;
  /** The opportunity list (`occasionOpportunities`). */
  opportunities: { occasionOpportunities: Opportunity[]; occasionLastScanTime: number };
  /** The holdings (`portfolioHoldings`). */
  holdings: Loose[];
  /** The sanitised refused prices (`sanitiseRefusedPrices`). */
  refusedPrices: Loose;
  /** The half-hour candles per asset (`charts`). */
  charts: Loose;
  /** True while a targeted executed-orders refresh runs. */
  refreshingOrders: boolean;
}

const positive = (...values: unknown[]): number => {
  for (const v of values) {
    const n = Number(v);
    if (Number.isFinite(n) && n > 0) return n;
  }
  return 0;
};

function priceOf(src: MiniStateSources, base: 'BTC' | 'ETH'): { price: number; change: number } {
  const ticker = src.futuresTicker(`${base}USDT`);
  const stats = src.assetStats[`${base}USDT`] ?? src.assetStats[base];
  const lower = base.toLowerCase();
  const price = positive(
    parseJsonText(src.stored(`${lower}_price`)),
    ticker?.price,
    isObj(stats) ? stats.price : undefined,
    src.stored(`${base}USDT_header_price`),
  );
  const held = Number(src.stored(`${lower}_price_change_24h`));
  const change = Number.isFinite(held) && src.stored(`${lower}_price_change_24h`) !== null ? held : Number(ticker?.priceChangePercent) || 0;
  return { price, change };
}

const SAME_PRICE_SHARE = 0.0005;

/**
 * The engine's refused prices as the phone may show them: each side kept only beside an open
 * order of that side, on the right side of it and (for a close-tracked asset) of the last
 * executed prices with margin m; a price within 0.05 % of the order's is dropped.
 */
export function sanitiseRefusedPrices(
  refused: unknown,
  orders: readonly unknown[],
  lastExecuted: (symbol: string) => LastExecuted | null,
  margin: number,
): Record<string, { BUY?: number; SELL?: number }> {
  const out: Record<string, { BUY?: number; SELL?: number }> = {};
  if (!isObj(refused)) return out;
  try {
    for (const [rawSymbol, entry] of Object.entries(refused)) {
      const symbol = rawSymbol.toUpperCase();
      if (!isObj(entry) || symbol === '__PROTO__') continue;
      const working = orders
        .filter(isObj)
        .filter((o) => String(o.symbol ?? '').toUpperCase() === symbol)
        .map((o) => ({ side: String(o.side ?? '').toUpperCase(), price: Number(o.price) }))
        .filter((o): o is { side: 'BUY' | 'SELL'; price: number } => (o.side === 'BUY' || o.side === 'SELL') && Number.isFinite(o.price) && o.price > 0)
        .map((o) => ({ ...o, symbol, quantity: 0, orderId: '' }));
      const sides: { BUY?: number; SELL?: number } = {};
      for (const side of ['BUY', 'SELL'] as const) {
        const price = Number(entry[side]);
        const order = working.find((o) => o.side === side)?.price ?? 0;
        if (!(price > 0) || !(order > 0) || Math.abs(price - order) / order < SAME_PRICE_SHARE) continue;
        const shown = shownRefusedPrice(side === 'BUY' ? 'buy' : 'sell', price, working, lastExecuted(symbol), margin);
        if (shown !== null && Number.isFinite(shown)) sides[side] = shown;
      }
      if (sides.BUY !== undefined || sides.SELL !== undefined) out[symbol] = sides;
    }
    return out;
  } catch (error) {
    console.warn('Failed to sanitize refused prices:', error);
    return {};
  }
}

const QUOTES = ['USDT', 'USDC', 'FDUSD', 'BUSD'];

export function baseOf(symbol: string): string {
  const upper = symbol.trim().toUpperCase();
  const quote = QUOTES.find((q) => upper.endsWith(q) && upper.length > q.length);
  return quote ? upper.slice(0, -quote.length) : upper;
}

function firstNumber(record: Loose, keys: readonly string[]): number {
  for (const key of keys) {
    const n = Number(record[key]);
    if (record[key] !== undefined && record[key] !== null && Number.isFinite(n)) return n;
  }
  return 0;
}

function positionList(snapshot: unknown): unknown[] {
  if (Array.isArray(snapshot)) return snapshot;
  if (!isObj(snapshot)) return [];
  if (Array.isArray(snapshot.activePositions)) return snapshot.activePositions;
  if (Array.isArray(snapshot.positions)) return snapshot.positions;
  return isObj(snapshot.rowMetricsBySymbol) ? Object.values(snapshot.rowMetricsBySymbol) : [];
}

/**
 * The futures holdings the phone lists: the stored positions snapshot, then the live positions
 * over it, one entry per asset and side with a quantity above 0.
 */
export function portfolioHoldings(storedSnapshot: unknown, live: readonly unknown[]): Loose[] {
  const held = new Map<string, Loose>();
  const apply = (position: unknown, fromSnapshot: boolean): void => {
    if (!isObj(position) || typeof position.symbol !== 'string') return;
    const base = baseOf(position.symbol);
    if (!base) return;
    const sides = [
      ['long', ['long_qty', 'longQty', 'amount'], ['long_entry_price', 'longEntryPrice', 'entry_price', 'entryPrice', ...(fromSnapshot ? ['avgBuyPrice'] : [])]],
      ['short', ['short_qty', 'shortQty'], ['short_entry_price', 'shortEntryPrice', 'entry_price', 'entryPrice', ...(fromSnapshot ? ['avgSellPrice'] : [])]],
    ] as const;
    for (const [type, amountKeys, entryKeys] of sides) {
      const key = `${base}_futures_${type}`;
      const amount = firstNumber(position, amountKeys);
      if (amount > 0) held.set(key, { symbol: base, market: 'futures', type, amount, entryPrice: firstNumber(position, entryKeys) });
      else held.delete(key);
    }
  };
  for (const p of positionList(storedSnapshot)) apply(p, true);
  for (const p of live) apply(p, false);
  return [...held.values()];
}

/** The phone's portfolio symbols: the stored list, else the assets held; none while logged out. */
export function portfolioSymbols(stored: unknown, holdings: readonly Loose[], loggedIn: boolean): string[] {
  if (!loggedIn) return [];
  if (Array.isArray(stored)) return stored.filter((x): x is string => typeof x === 'string');
  return [...new Set(holdings.filter((h) => Number(h.amount) > 0).map((h) => String(h.symbol).toUpperCase()))];
}

/** Symbol → true for every asset the trader skipped ("skip_asset_<SYMBOL>" holding "true"). */
export function skippedAssets(src: Pick<MiniStateSources, 'stored' | 'storedKeys'>): Record<string, true> {
  const out: Record<string, true> = {};
  for (const key of src.storedKeys()) {
    if (key.startsWith('skip_asset_') && key.length > 11 && src.stored(key) === 'true') out[key.slice(11)] = true;
  }
  return out;
}

/** The chart-window symbols: close-tracked symbols upper-cased and trimmed, the first six, sorted. */
export function chartWindowSymbols(checked: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const raw of checked) {
    const symbol = typeof raw === 'string' ? raw.trim().toUpperCase() : '';
    if (symbol && !seen.has(symbol)) seen.add(symbol);
  }
  return [...seen].slice(0, 6).sort();
}

function findKey(src: Pick<MiniStateSources, 'stored' | 'storedKeys'>, exact: string, prefix: string, suffix: string, minLength: number, userCode: string): unknown {
  const direct = parseJsonText(src.stored(exact));
  if (direct !== null) return direct;
  const lowUser = userCode.toLowerCase();
  for (const key of src.storedKeys()) {
    const low = key.toLowerCase();
    if (key.length > minLength && low.startsWith(prefix) && low.endsWith(suffix) && low.includes(lowUser)) return parseJsonText(src.stored(key));
  }
  return null;
}

function sumPnl(rows: unknown): number | null {
  const list = Array.isArray(rows) ? rows : isObj(rows) ? Object.values(rows) : [];
  let total: number | null = null;
  for (const row of list) {
    const n = isObj(row) && typeof row.totalPnl === 'number' ? row.totalPnl : Number.NaN;
    if (Number.isFinite(n)) total = (total ?? 0) + n;
  }
  return total;
}

/** The realised profit of the trade-history snapshot, else of the filled-order statistics; null without either. */
export function totalPnl1000(src: Pick<MiniStateSources, 'stored' | 'storedKeys'>, loggedInCode: string, market: string): number | null {
  const userCode = loggedInCode || src.stored('norvane_user_code') || src.stored('last_user_code') || '';
  const history = findKey(src, `tradeHistory:snapshot:${userCode}:${market}`, 'tradehistory:snapshot:', `:${market.toLowerCase()}`, 22, userCode);
  let total = isObj(history) ? sumPnl(history.rowMetricsBySymbol) : null;
  if (total === null) {
    const stats = findKey(src, `filled_order_stats_${userCode}_${market}`, 'filled_order_stats_', `_${market.toLowerCase()}`, 18, userCode);
    total = isObj(stats) ? sumPnl(stats.statsBySymbol) : null;
  }
  return total === null ? null : Math.round(total * 100) / 100;
}

/** The snapshot, keys in the order the phone expects. */
export function buildMiniState(src: MiniStateSources): Loose {
  const s = src.app;
  const user = s.loggedInUser;
  const userCode = user?.userCode ?? '';
  const market = s.marketType || 'futures';
  const level = Number.parseInt(src.stored('norvane_occasion_threshold_level') ?? '', 10);
  const spot = Number(s.spotBalance) || 0;
  const margin = Number(s.futuresMarginBalance) || 0;
  const btc = priceOf(src, 'BTC');
  const eth = priceOf(src, 'ETH');
  const streamBan = s.accountWebSocketBanUntil ?? null;
  const cache = src.openOrderCache;
  return {
    userCode,
    userName: typeof user?.userName === 'string' ? user.userName : '',
    filledStatsSnapshot: parseJsonText(src.stored(`filled_order_stats_${userCode}_${market}`)),
    orders: src.orders,
    manualOrderIds: src.manualOrderIds,
    manualClientIds: src.manualClientIds,
    refusedPrices: src.refusedPrices,
    assetStats: src.assetStats,
    desktopPnLs: isObj(src.desktopPnLs) ? src.desktopPnLs : {},
    marketMode: src.stored('marketMode') ?? 'neutral',
    occasionOpportunities: src.opportunities.occasionOpportunities,
    occasionLastScanTime: src.opportunities.occasionLastScanTime,
    occasionThresholdLevel: Number.isFinite(level) ? level : 8,
    sortOtherByDistance: src.stored('qiromob_other_assets_sort_by_distance') === null || src.stored('qiromob_other_assets_sort_by_distance') === 'true',
    // The exchange's positions as read; the phone lists them beside the holdings.
    positions: src.positions,
    portfolioSymbols: portfolioSymbols(parseJsonText(src.stored('norvane_portfolio_symbols')), src.holdings, !!userCode),
    portfolioHoldings: src.holdings,
    netPosition: Math.round((Number.isFinite(s.netPositionValue) ? s.netPositionValue : 0) * 100) / 100,
    totalPnl1000: totalPnl1000(src, userCode, market),
    totalBalance: spot + margin,
    balanceHistory: src.balanceHistory,
    spotBalance: spot,
    futuresMarginBalance: margin,
    balance: { futuresMarginBalance: margin, spotBalance: spot, totalBalance: s.totalBalance },
    futuresDirection: src.futuresDirection,
    isAutoRefresh: s.isAuthenticated && s.binanceEnabled && s.autoReconnectEnabled,
    onchainData: src.onchainData ?? null,
    isAgingOrderPriceCheckEnabled: s.isAgingOrderPriceCheckEnabled,
    autoOrderEnabled: s.autoOrderEnabled,
    positionAutoClose: s.positionAutoClose,
    skippedAssets: skippedAssets(src),
    assetPrecisions: src.assetPrecisions ?? {},
    autoAlgoMode: s.autoAlgoMode,
    btcPrice: btc.price,
    ethPrice: eth.price,
    btcChange: btc.change,
    ethChange: eth.change,
    btcRsi: src.rsi.btc,
    ethRsi: src.rsi.eth,
    totalPendingOrders: Array.isArray(cache) ? cache.length : 0,
    availableAssets: chartWindowSymbols(src.checkedSymbols),
    isAuthenticated: s.isAuthenticated,
    binanceEnabled: s.binanceEnabled,
    isAccountWebSocketConnected: s.isAccountWebSocketConnected,
    accountWebSocketReconnecting: s.accountWebSocketReconnecting,
    isListenKeyCreating: s.isListenKeyCreating,
    isWebSocketConnecting: s.isWebSocketConnecting,
    ipRestrictionActive: s.ipRestrictionActive ?? null,
    ipRestrictionMessage: s.ipRestrictionMessage ?? null,
    ipInfo: s.ipInfo ?? null,
    isBanned: s.isBanned,
    banLiftTime: s.banLiftTime,
    accountWebSocketBanUntil: streamBan,
    banStatus: {
      isBanned: s.isBanned,
      banLiftTime: s.banLiftTime ?? null,
      accountWebSocketBanUntil: streamBan,
      ipRestrictionActive: s.ipRestrictionActive,
      ipRestrictionMessage: s.ipRestrictionMessage ?? null,
      ipInfo: s.ipInfo ?? null,
      isBanActive: s.isBanned || (streamBan !== null && streamBan > src.now) || s.ipRestrictionActive,
    },
    lastUpdated: src.now,
    charts: src.charts,
    settings: s.settings,
    tradingParams: s.tradingParams,
    marketType: s.marketType,
    countdown: s.countdown,
    isTimerWaiting: s.isTimerWaiting,
    vdsModeEnabled: s.vdsModeEnabled,
    internetRestoredAlert: s.internetRestoredAlert,
    versionUpdateInfo: s.versionUpdateInfo,
    checkedSymbols: src.checkedSymbols,
    isRefreshingOrders: src.refreshingOrders,
    updatedAt: src.now,
  };
}
