// The `miniState` snapshot of the device document: what the phone shows of the desktop in one
// object. Pure: the state push gathers the sources and hands them in.
import type { AppState } from '../shell/store';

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
}

function parse(text: string | null): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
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
    parse(src.stored(`${lower}_price`)),
    ticker?.price,
    isObj(stats) ? stats.price : undefined,
    src.stored(`${base}USDT_header_price`),
  );
  const held = Number(src.stored(`${lower}_price_change_24h`));
  const change = Number.isFinite(held) && src.stored(`${lower}_price_change_24h`) !== null ? held : Number(ticker?.priceChangePercent) || 0;
  return { price, change };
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
    filledStatsSnapshot: parse(src.stored(`filled_order_stats_${userCode}_${market}`)),
    orders: src.orders,
    manualOrderIds: src.manualOrderIds,
    manualClientIds: src.manualClientIds,
    assetStats: src.assetStats,
    desktopPnLs: isObj(src.desktopPnLs) ? src.desktopPnLs : {},
    marketMode: src.stored('marketMode') ?? 'neutral',
    occasionThresholdLevel: Number.isFinite(level) ? level : 8,
    sortOtherByDistance: src.stored('qiromob_other_assets_sort_by_distance') === null || src.stored('qiromob_other_assets_sort_by_distance') === 'true',
    // The exchange's positions as read; the phone lists them beside the holdings.
    positions: src.positions,
    netPosition: Math.round((Number.isFinite(s.netPositionValue) ? s.netPositionValue : 0) * 100) / 100,
    totalBalance: spot + margin,
    balanceHistory: src.balanceHistory,
    spotBalance: spot,
    futuresMarginBalance: margin,
    balance: { futuresMarginBalance: margin, spotBalance: spot, totalBalance: s.totalBalance },
    isAutoRefresh: s.isAuthenticated && s.binanceEnabled && s.autoReconnectEnabled,
    onchainData: src.onchainData ?? null,
    isAgingOrderPriceCheckEnabled: s.isAgingOrderPriceCheckEnabled,
    autoOrderEnabled: s.autoOrderEnabled,
    positionAutoClose: s.positionAutoClose,
    assetPrecisions: src.assetPrecisions ?? {},
    autoAlgoMode: s.autoAlgoMode,
    btcPrice: btc.price,
    ethPrice: eth.price,
    btcChange: btc.change,
    ethChange: eth.change,
    totalPendingOrders: Array.isArray(cache) ? cache.length : 0,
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
    settings: s.settings,
    tradingParams: s.tradingParams,
    marketType: s.marketType,
    countdown: s.countdown,
    isTimerWaiting: s.isTimerWaiting,
    vdsModeEnabled: s.vdsModeEnabled,
    internetRestoredAlert: s.internetRestoredAlert,
    versionUpdateInfo: s.versionUpdateInfo,
    checkedSymbols: src.checkedSymbols,
    updatedAt: src.now,
  };
}
