// The web part's one composition root. Every subsystem declares what it needs of the others as
// a record of service slots; this module, called once by the boot before anything mounts,
// hands each record its complete implementation and refuses the start when any slot is left
// unwired. Subsystems import none of each other's internals: what crosses a border crosses
// here.
import { desktopLogout, endSession, loginFlowSlots, logoutSlots, tokenHolder } from '../accounts';
import { reloadPage } from '../boot/pageReload';
import {
  backgroundServiceManager,
  buildFillBaseline,
  detectFillsByRest,
  engineServiceSlots,
  engineTimerSlots,
  freshnessUpdateTimer,
  getLastExecutedPrices,
  orderUpdateTimer,
  positionReader,
  prepareInitialFreshness,
  reduceFreshnessOverTime,
  refreshAccountReads,
  requestOrderReload,
  retimeEngineTimers,
  rsiUpdateTimer,
  saveRealizedTradePrice,
  sidewaysDetector,
  tickerPriceSlots,
  updateBalance,
  useActiveAssetsStore,
} from '../engine';
import { notifyBanDetected } from '../exchange-guards';
import { gridSessionSymbols, triggerGridLevels, useGridBotStore } from '../grid';
import { headerSlots } from '../header';
import { chartSlots, COIN_INFO_REQUEST_CAP, coinInfoSlots, fetchSpotHeaderKlines, headerChartSlots } from '../market';
import { NEWS_REQUEST_CAP, newsSlots } from '../orders';
import { cancelAndConfirmOrder, paperTradingSlots, VirtualTradingManager } from '../order-entry';
import { deviceSync, remoteSlots } from '../remote';
import { settingsSlots } from '../sidebar';
import { cappedFetchText, RequestCap } from '../shell/requestCap';
import { assertAllSlotsWired } from '../shell/slots';
import { syncSettingsToLocalStorage } from '../shell/storage';
import { appStoreSlots, useAppStore } from '../shell/store';
import {
  accountWebSocketEventBroker,
  brokerFillSlots,
  dataFlowMonitor,
  marketDataSlots,
  openMiniTickerStream,
  useMarketDataStore,
} from '../streams';
import { invalidateOpportunityScan, startSupervision, supervisionSlots, type Supervision } from '../supervision';
import { accountSlots, sessionToken } from './accountSlot';
import { closeApplication, exitSlots } from './closeRoad';
import { loginSuccessSlots } from './loginSuccess';
import { accountServiceBase, loadSettingsFromRemote, saveSettingsToRemote } from './remoteSettings';
import { getCachedUserData } from './settingsLoad';
import { startupSlots } from './startupProcess';
import { restoreAllUserDataOnLogin } from './userPersistence';

/** Outside hosts of the page, set when the web part is built; empty means none. */
function buildSetting(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}


const market = (): 'futures' | 'spot' => (useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures');
const upper = (symbols: readonly string[]): string[] => [...new Set(symbols.map((s) => String(s).toUpperCase().trim()).filter(Boolean))];

/** The grid sessions of the current market. */
function marketSessions() {
  const current = market();
  return useGridBotStore.getState().sessions.filter((s) => (s.marketType ?? 'futures') === current);
}
const sessionSymbols = (): string[] => upper(marketSessions().map((s) => String(s.params?.symbol ?? '')));
const activeSessionSymbols = (): string[] =>
  upper(marketSessions().filter((s) => s.status === 'active').map((s) => String(s.params?.symbol ?? '')));

function livePrice(symbol: string): number | null {
  const ticker = useMarketDataStore.getState().getFuturesTicker(symbol);
  const price = ticker ? Number(ticker.price) : NaN;
  return Number.isFinite(price) && price > 0 ? price : null;
}

// The supervision runs while the root component is mounted; what other subsystems ask of it
// goes to the running one, and asking while none runs is an error that says so.
let supervision: Supervision | null = null;
function runningSupervision(): Supervision {
  if (!supervision) throw new Error('The stream supervision is not running');
  return supervision;
}

/** Starts the supervision of streams, bans and address checks; returns the function that stops it. */
export function startRootSupervision(): Supervision {
  const started = startSupervision();
  supervision = started;
  return {
    ...started,
    stop: () => {
      if (supervision === started) supervision = null;
      started.stop();
    },
  };
}

/** Wires every service record; throws (and the boot shows why) when a slot is left empty. */
export function composeWebApp(): void {
  appStoreSlots.wire({
    notifyBanDetected,
    loadSessionsFromRemote: () => useGridBotStore.getState().loadSessionsFromRemote(),
    saveSettingsToRemote,
    loadSettingsFromRemote,
  });

  accountSlots.wire({
    sessionToken: () => tokenHolder.get(),
    accountLogout: () => desktopLogout(),
  });

  tickerPriceSlots.wire({
    futuresTicker: (symbol) => {
      const ticker = useMarketDataStore.getState().getFuturesTicker(symbol);
      return ticker ? { price: ticker.price, receivedAt: ticker.receivedAt } : null;
    },
  });

  engineServiceSlots.wire({
    sessionToken,
    accountServiceBase,
    activeGridSymbols: activeSessionSymbols,
    connectMarketStream: (symbols) => useMarketDataStore.getState().connectWebSocket(symbols),
    syncDeviceData: (path, value) => deviceSync.syncData(path, value),
  });

  engineTimerSlots.wire({
    startOrderUpdateTimer: (force) => orderUpdateTimer.startOrderUpdateTimer(force),
    stopOrderUpdateTimer: () => orderUpdateTimer.stopOrderUpdateTimer(),
    startFreshnessTimer: () => freshnessUpdateTimer.startTimer(),
    stopFreshnessTimer: () => freshnessUpdateTimer.stopTimer(),
    prepareInitialFreshness: () => prepareInitialFreshness(),
    retimeTimers: () => retimeEngineTimers(),
    reduceFreshnessOverTime: () => reduceFreshnessOverTime(),
    detectFillsByRest: () => detectFillsByRest(),
    buildFillBaseline: (symbols) => buildFillBaseline(symbols),
    refreshGridTriggers: () => triggerGridLevels(livePrice),
    stopDataFlowMonitor: () => dataFlowMonitor.stopMonitoring(),
    syncSettingsToLocalStorage: (userCode) => syncSettingsToLocalStorage(userCode),
    refreshAccountReads: () => refreshAccountReads(),
  });

  paperTradingSlots.wire({
    emitOrderUpdate: (payload) => accountWebSocketEventBroker.emitOrderUpdate(payload),
  });

  marketDataSlots.wire({
    paperPriceFeed: (symbol, price) => VirtualTradingManager.getInstance().onPriceUpdate(symbol, price),
  });

  brokerFillSlots.wire({
    saveRealizedTradePrice: (symbol, side, price, time) => saveRealizedTradePrice(symbol, side, price, time),
    recordFilledOrder: () => sidewaysDetector.recordFilledOrder(),
  });

  supervisionSlots.wire({
    startOrderUpdateTimer: (force) => orderUpdateTimer.startOrderUpdateTimer(force),
    startFreshnessTimer: () => freshnessUpdateTimer.startTimer(),
    updateTimerIntervals: () => backgroundServiceManager.updateTimerIntervals(),
    triggerBackupRestSync: () => orderUpdateTimer.triggerBackupRestSync(),
    startAutoRefresh: () => backgroundServiceManager.startAutoRefresh(),
    stopAllAutoRefresh: () => backgroundServiceManager.stopAllAutoRefresh(),
    hasGridSessions: () => marketSessions().length > 0,
    sessionSymbols,
    checkedSymbols: (m) => useActiveAssetsStore.getState().getCheckedSymbols(m),
    allSymbols: (m) => useActiveAssetsStore.getState().getAllSymbols(m),
    openLoginDialog: () => useAppStore.getState().setLoginOpen(true),
    sendOpportunityPush: (entry) => deviceSync.sendOpportunityPushNotification({ ...entry }),
    cancelOrder: (userCode, symbol, orderId, m) => cancelAndConfirmOrder(userCode, symbol, orderId, m),
  });

  settingsSlots.wire({
    updateTimerIntervals: () => backgroundServiceManager.updateTimerIntervals(),
  });

  startupSlots.wire({
    loadGridSessions: () => useGridBotStore.getState().loadSessionsFromStorage(),
    loadAssetsForUser: (userCode) => useActiveAssetsStore.getState().loadForUser(userCode),
    reclassifyAssets: () => void useActiveAssetsStore.getState().reclassifyNonCheckedAndTradedAssets(),
    startAutoRefresh: () => backgroundServiceManager.startAutoRefresh(),
    reduceFreshness: () => reduceFreshnessOverTime(),
    gridSessionSymbols: sessionSymbols,
  });

  loginSuccessSlots.wire({
    startAutoRefresh: () => backgroundServiceManager.startAutoRefresh(),
    forceStreamReconnect: () => runningSupervision().forceMarketReconnect(),
    invalidateOpportunityScan,
  });

  loginFlowSlots.wire({
    restoreUserData: (userCode) => restoreAllUserDataOnLogin(userCode),
    loadUserWorkspace: async (userCode) => {
      const assets = useActiveAssetsStore.getState();
      await Promise.all([
        useGridBotStore.getState().loadSessionsFromStorage(),
        assets.loadForUser(userCode),
        assets.loadAllSymbolPrecisions(),
      ]);
    },
    tickerSymbols: () => [...sessionSymbols(), ...useActiveAssetsStore.getState().getCheckedSymbols(market())],
    connectAccountStream: (userCode) => useMarketDataStore.getState().connectAccountWebSocket(userCode),
    connectTickers: (symbols) => useMarketDataStore.getState().connectWebSocket(symbols),
    accountServiceBase,
    clearActiveAssets: () => useActiveAssetsStore.getState().clearAll(),
  });

  const stopBackground = () => backgroundServiceManager.stop();
  exitSlots.wire({
    stopBackgroundServices: stopBackground,
    saveSessions: () => useGridBotStore.getState().saveSessionsToRemote(),
    invalidateDevice: (deviceId, reason) => deviceSync.invalidateDeviceById(deviceId, reason),
    endSession,
    reload: reloadPage,
  });

  logoutSlots.wire({
    invalidateDeviceById: (deviceId, reason) => deviceSync.invalidateDeviceById(deviceId, reason),
    deleteDeviceData: async (deviceId, userCode) => {
      await deviceSync.deleteDeviceData(deviceId, userCode);
      deviceSync.resetStore();
    },
    stopBackgroundService: stopBackground,
    reload: reloadPage,
  });

  remoteSlots.wire({
    closeApplication,
    startOrderUpdateTimer: (force) => orderUpdateTimer.startOrderUpdateTimer(force),
    updateTimerIntervals: () => backgroundServiceManager.updateTimerIntervals(),
    cachedUserHasApiKey: () => getCachedUserData()?.isApiKey === true,
    openPriceStream: (marketType, onTickers) => openMiniTickerStream(marketType, onTickers),
  });

  headerSlots.wire({
    sessionSymbols: () => gridSessionSymbols(),
    loadOpenOrders: (force) => requestOrderReload(force),
    updatePositions: () => positionReader.updatePositions(),
    updateBalance: () => updateBalance(),
    writeDeviceData: (path, value) => deviceSync.writeDeviceData(path, value),
    deleteDeviceData: (deviceId, userCode) => deviceSync.deleteDeviceData(deviceId, userCode),
    startRsiTimer: () => rsiUpdateTimer.start(),
  });

  chartSlots.wire({
    gridSessions: () => marketSessions(),
    followGridSessions: (onChange) =>
      useGridBotStore.subscribe((state, before) => {
        if (state.sessions !== before.sessions) onChange();
      }),
    lastExecutedPrices: (symbol) => {
      const last = getLastExecutedPrices(symbol, market());
      if (last.lastBuy === null && last.lastSell === null) return null;
      return { lastBuy: last.lastBuy ?? 0, lastSell: last.lastSell ?? 0, lastSide: last.lastExecutedSide };
    },
    syncSkippedAsset: (symbol, skipped) => deviceSync.syncData(`settings/skippedAssets/${symbol.toUpperCase()}`, skipped),
  });

  headerChartSlots.wire({
    now: () => Date.now(),
    fetchKlines: fetchSpotHeaderKlines,
  });

  coinInfoSlots.wire({
    coinDataBase: buildSetting(import.meta.env.VITE_NORVANE_COIN_DATA_URL),
    translateBase: buildSetting(import.meta.env.VITE_NORVANE_TRANSLATE_URL),
    fetchText: cappedFetchText(new RequestCap(...COIN_INFO_REQUEST_CAP)),
  });

  newsSlots.wire({
    newsBase: buildSetting(import.meta.env.VITE_NORVANE_NEWS_URL),
    fetchText: cappedFetchText(new RequestCap(...NEWS_REQUEST_CAP)),
    now: () => Date.now(),
  });

  assertAllSlotsWired();
}
