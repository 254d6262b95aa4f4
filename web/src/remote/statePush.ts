// The state push: mirrors balances, positions, open orders, the connection status and the last
// events into the device document so the phone shows them. It pushes only while a device is set
// up and someone can look (VDS mode, or the phone on screen), from what the page already holds:
// the positions the account stream reported, the engine's open-order snapshot, the stores. It
// reads no positions and no orders of its own. A round runs when an input changes, at most one
// every 5 s (a change inside that window is dropped, the next one after it pushes); forced
// rounds and the hard sync at the start of the order cycle go at once.
import { getLastExecutedPrices, useActiveAssetsStore } from '../engine';
import { manualOrdersManager } from '../order-entry';
import { calculateSessionNextOrders, calculateSessionPosition, useGridBotStore } from '../grid';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { buildMiniState, portfolioHoldings, sanitiseRefusedPrices } from './miniState';
import type { RemoteClock } from './clock';
import { executedOrdersUpdates, nextBalanceHistory, sessionDocuments } from './pushExtras';
import { createExecutedRepair, createFillFollow, REPAIR_INTERVAL_MS } from './executedRepair';
import { chartWindowSymbols } from './miniState';
import { chartSymbols, createChartFeed } from './charts';
import { occasionOpportunities } from './opportunities';
import { getSymbolRiskTier } from '../analysis';
import { t } from '../shell/i18n';

function readJson(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key);
    return text ? (JSON.parse(text) as unknown) : null;
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // The history is rebuilt from the next balances.
  }
}

/** The `sessions` and `gridData` documents of the grid store's sessions. */
export function gridDocuments(reducedLevels = false, now = Date.now()): ReturnType<typeof sessionDocuments> {
  const md = useMarketDataStore.getState();
  return sessionDocuments(
    useGridBotStore.getState().sessions as unknown[],
    {
      storedJson: readJson,
      position: (session, options) => calculateSessionPosition(session as never, options as never),
      nextOrders: (session, options) => calculateSessionNextOrders(session as never, options as never),
      livePrice: (symbol) => Number(md.getFuturesPrice(symbol)) || 0,
      now,
    },
    reducedLevels,
  );
}

export const PUSH_INTERVAL_MS = 5_000;
/** Hard syncs at the start of the 30-second order cycle are at least this far apart. */
export const HARD_SYNC_GAP_MS = 25_000;
const CYCLE_START = 30;

interface Deps {
  sync: { writeDeviceData(path: string, value: unknown): Promise<void>; currentDeviceId: string };
  clock: RemoteClock;
  /** Exchange commands through the guards: only the executed-orders repair's trade reads. */
  exchange: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  /** The executor's chosen futures direction. */
  futuresDirection: () => string;
  /** The executor's phone-visible flag. */
  phoneVisible: () => boolean;
  /** True while the executor's targeted executed-orders refresh runs. */
  refreshingOrders: () => boolean;
}

/** The page's own throttle time: it outlives a remount of the push. */
interface PushWindow {
  __lastMiniStateSync?: number;
}

/** VDS mode as the push reads it: the stored switch. */
function vdsStored(): boolean {
  try {
    return window.localStorage.getItem('vds_mode_enabled') === 'true';
  } catch {
    return false;
  }
}

/** Window events after which the phone's picture is stale: a round (not forced). */
export const TICK_EVENTS = [
  'onchainDataChanged',
  'futuresPositionsUpdated',
  'futuresDisplayOrdersUpdated',
  'futuresOrdersUpdated',
  'refreshPortfolioSymbols',
  'orderPurgedFromMemory',
  'orderAddedToMemory',
] as const;
/** Window events that push at once, inside the 5 s window too. */
export const FORCE_EVENTS = ['norvane:occasion-scan-completed', 'tradeHistorySnapshotUpdated'] as const;

function storageKeys(): string[] {
  try {
    const keys: string[] = [];
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i);
      if (key !== null) keys.push(key);
    }
    return keys;
  } catch {
    return [];
  }
}

const NEUTRAL_RSI = 50;
const DEFAULT_SAFETY_MARGIN = 30;

function safetyMargin(): number {
  let raw: string | null = null;
  try {
    raw = window.localStorage.getItem('safetyMarginMinProfitRate');
  } catch {
    // The default margin.
  }
  const n = raw === null ? Number.NaN : Number(raw);
  return (Number.isFinite(n) ? n : DEFAULT_SAFETY_MARGIN) / 1000;
}

export function createStatePush(deps: Deps) {
  let running = false;
  // The positions the account stream reported, by symbol: a newer record replaces the older.
  const livePositions = new Map<string, unknown>();
  let busy = false;
  let force = false;
  let queued = false;
  let assets: { orders: unknown[]; stats: Record<string, unknown> } | null = null;
  const executedSent = new Map<string, string>();
  let lastHardSync = -Infinity;
  let unsubscribe: (() => void) | null = null;
  let repairTimer: unknown = null;
  const executedRepair = createExecutedRepair({
    exchange: deps.exchange,
    now: () => deps.clock.now(),
    storedJson: readJson,
    storeText: (key, text) => window.localStorage.setItem(key, text),
    storageKeys,
    removeKey: (key) => window.localStorage.removeItem(key),
    context: () => {
      const s = useAppStore.getState();
      return {
        userCode: s.isAuthenticated ? (s.loggedInUser?.userCode ?? '') : '',
        marketType: s.marketType || 'futures',
        allowed: !s.isStartupProcessActive && s.binanceEnabled,
      };
    },
  });
  // The assets the phone follows: grid sessions, open orders, positions, close tracking, the portfolio.
  const positionList = (): unknown[] => [...livePositions.values()];
  const interest = (): unknown[] => {
    const s = useAppStore.getState();
    const market = s.marketType || 'futures';
    const symbolsOf = (list: unknown): unknown[] =>
      Array.isArray(list) ? list.map((x) => (x && typeof x === 'object' ? (x as { symbol?: unknown }).symbol : undefined)) : [];
    const portfolio = readJson('norvane_portfolio_symbols');
    return [
      ...useGridBotStore.getState().getUniqueAssetSymbols('all'),
      ...symbolsOf(assets?.orders ?? []),
      ...symbolsOf(positionList()),
      ...chartWindowSymbols(useActiveAssetsStore.getState().getCheckedSymbols(market)),
      ...(Array.isArray(portfolio) ? portfolio : []),
    ];
  };
  const runRepair = (): void => {
    void executedRepair
      .repair(interest())
      .then((stored) => {
        if (stored > 0 && running) request(false);
      })
      .catch(() => undefined);
  };
  const scheduleRepair = (): void => {
    if (!running) return;
    repairTimer = deps.clock.setTimeout(() => {
      runRepair();
      scheduleRepair();
    }, REPAIR_INTERVAL_MS);
  };
  // One asset's recent fills to the phone; forced, its trades are fetched first and the fills
  // are sent even when unchanged. An asset without fills in the cache gets a background fetch.
  // Answers whether the forced fetch stored fills.
  const executedSync = async (symbol: string, marketType: string, forced: boolean): Promise<boolean> => {
    if (!running || !deps.sync.currentDeviceId) return false;
    const fetched = forced ? await executedRepair.fetchTrades(symbol, true) : false;
    const cache = readJson(`tooltip_cached_data_${marketType}`) ?? readJson('tooltip_cached_data');
    const groups = cache && typeof cache === 'object' ? (cache as { assetGroups?: unknown }).assetGroups : null;
    const entry = groups && typeof groups === 'object' ? Object.entries(groups).find(([name]) => name.toUpperCase() === symbol) : undefined;
    if (!Array.isArray(entry?.[1]) || entry[1].length === 0) {
      if (!forced) void executedRepair.fetchTrades(symbol, false);
      return fetched;
    }
    for (const update of executedOrdersUpdates({ [symbol]: entry[1] }, executedSent, forced)) {
      await deps.sync.writeDeviceData(`executedOrders/${update.symbol}`, update.fills);
    }
    return fetched;
  };
  const fillFollow = createFillFollow({ clock: deps.clock, sync: async (symbol, market, forced) => void (await executedSync(symbol, market, forced)) });
  const onOrderFilled = (event: Event): void => {
    const detail = (event as CustomEvent<{ symbol?: unknown; marketType?: unknown }>).detail;
    fillFollow.filled(detail?.symbol, detail?.marketType);
  };
  const onFilledDetected = (event: Event): void => {
    const raw = (event as CustomEvent<{ symbol?: unknown }>).detail?.symbol;
    const symbol = typeof raw === 'string' ? raw.trim().toUpperCase() : '';
    if (/^[A-Z0-9]{2,20}$/.test(symbol)) void executedSync(symbol, useAppStore.getState().marketType || 'futures', true).catch(() => undefined);
  };
  const chartFeed = createChartFeed({
    clock: deps.clock,
    getKlines: (symbol, interval) => useMarketDataStore.getState().getKlines(symbol, interval),
    loadKlines: (symbol, interval) => useMarketDataStore.getState().loadKlines(symbol, interval),
  });
  const rsi = { btc: NEUTRAL_RSI, eth: NEUTRAL_RSI };
  const onRsi = (event: Event): void => {
    const detail = (event as CustomEvent<{ btcRsi?: unknown; ethRsi?: unknown }>).detail;
    if (typeof detail?.btcRsi === 'number' && Number.isFinite(detail.btcRsi)) rsi.btc = detail.btcRsi;
    if (typeof detail?.ethRsi === 'number' && Number.isFinite(detail.ethRsi)) rsi.eth = detail.ethRsi;
    request(false);
  };

  const onPositions = (event: Event): void => {
    const list = (event as CustomEvent<{ positions?: unknown } | null>).detail?.positions;
    if (Array.isArray(list)) {
      for (const p of list) {
        const symbol = p && typeof p === 'object' ? (p as { symbol?: unknown }).symbol : undefined;
        if (typeof symbol === 'string' && symbol.trim()) livePositions.set(symbol.trim().toUpperCase(), p);
      }
    }
  };
  const onTick = (): void => request(false);
  const onForce = (): void => request(true);
  const onOrderUpdate = (event: Event): void => {
    const status = (event as CustomEvent<{ status?: unknown; orderStatus?: unknown } | null>).detail;
    if (String(status?.status ?? status?.orderStatus ?? '').toUpperCase() === 'FILLED') request(false);
  };

  /** Whether anyone can see a push: a device set up, and VDS mode or the phone on screen. */
  const watched = (): boolean => running && !!deps.sync.currentDeviceId && (vdsStored() || deps.phoneVisible());

  /**
   * One round when its time has come: a hard sync (the order cycle starts, at most every 25 s)
   * or a forced round at once, any other at most every 5 s after the last push.
   */
  const request = (forced: boolean): void => {
    if (forced) force = true;
    if (!watched()) return;
    if (busy) {
      // The running round may already be stale: one more follows it.
      queued = true;
      return;
    }
    const s = useAppStore.getState();
    const now = deps.clock.now();
    const hard = s.countdown === CYCLE_START && now - lastHardSync > HARD_SYNC_GAP_MS;
    const w = window as unknown as PushWindow;
    const last = typeof w.__lastMiniStateSync === 'number' ? w.__lastMiniStateSync : -Infinity;
    if (!hard && !force && now - last < PUSH_INTERVAL_MS) return;
    force = false;
    w.__lastMiniStateSync = now;
    if (hard) lastHardSync = now;
    void round(hard).finally(() => {
      if (!queued) return;
      queued = false;
      request(false);
    });
  };

  const round = async (hard: boolean): Promise<void> => {
    const s = useAppStore.getState();
    const user = s.loggedInUser;
    if (!s.isAuthenticated || !user?.userCode) return;
    busy = true;
    try {
      const positions = positionList();
      if (hard) {
        console.log(`[DataSync] HARD SYNC for cycle start (Countdown: ${s.countdown})`);
        // The desktop is marked online at once.
        await deps.sync.writeDeviceData('status', 'online');
      } else {
        console.log(`[DataSync] 5s sync triggered. Pending orders: ${assets?.orders.length ?? 0}`);
      }
      await deps.sync.writeDeviceData('balance', {
        futuresMarginBalance: s.futuresMarginBalance,
        futuresUsdt: s.futuresUsdt,
        totalBalance: s.totalBalance,
      });
      const grid = gridDocuments(false, deps.clock.now());
      await deps.sync.writeDeviceData('sessions', grid.sessions);
      await deps.sync.writeDeviceData('gridData', grid.gridData);
      await deps.sync.writeDeviceData('appStatus', {
        connected: s.isAccountWebSocketConnected,
        user: { name: typeof user.userName === 'string' ? user.userName : '', code: user.userCode },
        isBanned: s.isBanned,
        banLiftTime: s.banLiftTime,
        accountWebSocketBanUntil: s.accountWebSocketBanUntil,
        ipRestrictionActive: s.ipRestrictionActive,
      });
      await deps.sync.writeDeviceData(
        'events',
        s.events.slice(0, 10).map((e) => ({ type: e.type, message: e.message, time: new Date(e.timestamp).getTime() })),
      );
      const total = (Number(s.spotBalance) || 0) + (Number(s.futuresMarginBalance) || 0);
      const historyKey = `norvane_balance_history_24h_${user.userCode}`;
      const balanceHistory = nextBalanceHistory(readJson(historyKey), deps.clock.now(), total);
      if (balanceHistory.length > 0) writeJson(historyKey, balanceHistory);
      const w = window as unknown as { __desktopRibbonPnLs?: unknown; __onchainData?: unknown; __futuresAllOrders?: unknown; __refusedPrices?: unknown };
      const active = useActiveAssetsStore.getState();
      const md = useMarketDataStore.getState();
      const manual = (pick: () => string[]): string[] => {
        try {
          return pick();
        } catch {
          return [];
        }
      };
      const market = s.marketType || 'futures';
      // The engine's open orders with their distances, as the asset statistics last built them.
      const openOrders = assets?.orders ?? [];
      const refusedPrices = sanitiseRefusedPrices(
        w.__refusedPrices,
        openOrders,
        (symbol) => {
          if (!active.isChecked(symbol, market)) return null;
          const last = getLastExecutedPrices(symbol, market);
          return { lastBuy: last.lastBuy ?? 0, lastSell: last.lastSell ?? 0, lastSide: last.lastExecutedSide };
        },
        safetyMargin(),
      );
      const opportunities = occasionOpportunities({
        stored: (key) => {
          try {
            return window.localStorage.getItem(key);
          } catch {
            return null;
          }
        },
        now: deps.clock.now(),
        livePrice: (symbol) => Number(md.getFuturesPrice(symbol)) || 0,
        tickerChange: (symbol) => {
          const change = Number(md.getFuturesTicker(symbol)?.priceChangePercent);
          return Number.isFinite(change) ? change : null;
        },
        riskTier: getSymbolRiskTier,
        riskText: (key) => t(key),
      });
      const checked = active.getCheckedSymbols(market);
      const charts = chartFeed.charts(
        chartSymbols(
          openOrders.map((o) => (o && typeof o === 'object' ? (o as { symbol?: unknown }).symbol : undefined)),
          Object.keys(assets?.stats ?? {}),
          chartWindowSymbols(checked),
        ),
      );
      console.log('🔄 [DataSync] Pushing miniState. occasionOpportunities count:', opportunities.occasionOpportunities.length);
      await deps.sync.writeDeviceData(
        'miniState',
        buildMiniState({
          app: s,
          now: deps.clock.now(),
          stored: (key) => {
            try {
              return window.localStorage.getItem(key);
            } catch {
              return null;
            }
          },
          positions,
          orders: openOrders,
          assetStats: assets?.stats ?? {},
          manualOrderIds: manual(() => manualOrdersManager.getManualOrderIds()),
          manualClientIds: manual(() => manualOrdersManager.getManualClientOrderIds()),
          desktopPnLs: w.__desktopRibbonPnLs,
          onchainData: w.__onchainData,
          assetPrecisions: active.symbolPrecisions,
          checkedSymbols: checked,
          balanceHistory,
          openOrderCache: w.__futuresAllOrders,
          futuresTicker: (symbol) => md.getFuturesTicker(symbol),
          storedKeys: storageKeys,
          rsi: { ...rsi },
          futuresDirection: deps.futuresDirection(),
          refreshingOrders: deps.refreshingOrders(),
          refusedPrices,
          opportunities,
          charts,
          holdings: portfolioHoldings(readJson('futures_positions_snapshot'), positions),
        }),
      );
      const cache = (readJson(`tooltip_cached_data_${s.marketType || 'futures'}`) ?? readJson('tooltip_cached_data')) as { assetGroups?: unknown } | null;
      for (const { symbol, fills } of executedOrdersUpdates(cache?.assetGroups, executedSent)) {
        await deps.sync.writeDeviceData(`executedOrders/${symbol}`, fills);
      }
    } finally {
      busy = false;
    }
  };

  // Every change of the store's values is a change of the phone's picture; the 30-second order
  // cycle also starts a strategic sync (executed orders checked again) when it restarts or
  // starts waiting, and its start is the hard sync.
  const followStore = (state: { countdown: number; isTimerWaiting: boolean }, prev: { countdown: number; isTimerWaiting: boolean }): void => {
    const reset = state.countdown === CYCLE_START && prev.countdown !== CYCLE_START;
    const waiting = state.isTimerWaiting && !prev.isTimerWaiting;
    if ((reset || waiting) && watched()) {
      console.log(`🔄 [DataSync] Strategic Sync triggered (Reset: ${reset}, Waiting: ${waiting})`);
      runRepair();
    }
    request(false);
  };

  return {
    start(): void {
      if (running) return;
      running = true;
      executedSent.clear();
      window.addEventListener('rsiUpdated', onRsi);
      window.addEventListener('orderFilled', onOrderFilled);
      window.addEventListener('filledOrderDetected', onFilledDetected);
      window.addEventListener('futuresPositionsUpdated', onPositions);
      window.addEventListener('order-update', onOrderUpdate);
      for (const name of TICK_EVENTS) window.addEventListener(name, onTick);
      for (const name of FORCE_EVENTS) window.addEventListener(name, onForce);
      unsubscribe = useAppStore.subscribe(followStore);
      request(true);
      runRepair();
      scheduleRepair();
    },
    stop(): void {
      running = false;
      window.removeEventListener('rsiUpdated', onRsi);
      window.removeEventListener('orderFilled', onOrderFilled);
      window.removeEventListener('filledOrderDetected', onFilledDetected);
      window.removeEventListener('futuresPositionsUpdated', onPositions);
      window.removeEventListener('order-update', onOrderUpdate);
      for (const name of TICK_EVENTS) window.removeEventListener(name, onTick);
      for (const name of FORCE_EVENTS) window.removeEventListener(name, onForce);
      fillFollow.stop();
      unsubscribe?.();
      unsubscribe = null;
      if (repairTimer !== null) deps.clock.clearTimeout(repairTimer);
      repairTimer = null;
    },
    /** The latest per-asset statistics and open-order snapshot: an input change, so a round. */
    setAssetStats(next: { orders: unknown[]; stats: Record<string, unknown> } | null): void {
      assets = next;
      request(false);
    },
    /** A round now; `force` pushes inside the 5 s window too. */
    tick(forced: boolean): void {
      request(forced);
    },
    /** The executed-orders repair: the assets the phone follows whose fills the cache lacks. */
    repair(): void {
      if (running) runRepair();
    },
    /** Reads one asset's trades again (forced) and sends its fills; true when fills came. */
    refreshExecuted(symbol: string): Promise<boolean> {
      return executedSync(symbol, useAppStore.getState().marketType || 'futures', true);
    },
  };
}
