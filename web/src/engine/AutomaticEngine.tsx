// The engine's host in the page: it keeps the open-order cache listening, runs the 30-second
// missing-order machinery, and follows the login and the exchange connection: when both are
// there the user's asset lists and the symbol precisions are loaded and the automatic refresh
// starts silently; when either goes away the cache and the cycle
// stamps are cleared and the refresh stops. The account's position mode is read each time the
// exchange keys arrive: with the exchange turned on, and when the account stream connects while
// the mode is not known to be hedge (keys saved after the login connect it). A switch of the market while
// the engine runs stops its cycles (the refresh and Timer 2), clears what belongs to the old
// market (the open-order cache, the skipped sides) and starts them again on the new one. The
// aging-order price check switch starts and stops Timer 2. It draws nothing: the header shows the
// countdown from the store.
import { useEffect } from 'react';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { startMissingOrderEngine } from './autoOrders';
import { autoRefresh, followAgingCheckSwitch } from './autoRefresh';
import { backgroundServiceManager } from './backgroundService';
import { systemClock, type EngineClock } from './clock';
import { configureFillClock, subscribeFillHandling } from './fills';
import { freshnessUpdateTimer } from './freshnessTimer';
import { clearOpenOrders, installOpenOrderCache } from './openOrders';
import { orderUpdateTimer } from './orderUpdateTimer';
import { configureReconcile, reconcileSymbolStep } from './reconcile';
import { forgetPositionMode, positionModeKeysChanged, readPositionMode } from './positionModeGate';
import { resetSkippedSides } from './skippedSides';
import { accountWebSocketEventBroker } from '../streams';

export const AUTO_START_DELAY_MS = 1_500;

function marketOf(type: unknown): 'futures' | 'spot' {
  return type === 'spot' ? 'spot' : 'futures';
}

/** Starts the engine's machinery; returns the function that stops it. */
export function startAutomaticEngine(clock: EngineClock = systemClock): () => void {
  const stopCache = installOpenOrderCache();
  const stopMissing = startMissingOrderEngine(clock);
  configureFillClock(clock);
  const stopAssetWatch = orderUpdateTimer.watchAssetChanges();
  configureReconcile({ clock, posted: orderUpdateTimer.updatedSymbolsInCycle });
  orderUpdateTimer.useSymbolStep(reconcileSymbolStep);
  const stopFills = subscribeFillHandling(accountWebSocketEventBroker);
  const stopAgingSwitch = followAgingCheckSwitch();
  let on = false;
  let market = marketOf(useAppStore.getState().marketType);
  let streamUp = useAppStore.getState().isAccountWebSocketConnected === true;
  let pendingStart: ReturnType<EngineClock['setTimeout']> | null = null;
  const startLater = (readMode = false): void => {
    if (pendingStart !== null) clock.clearTimeout(pendingStart);
    pendingStart = clock.setTimeout(() => {
      pendingStart = null;
      // Read ahead of the refresh's first run, which waits for it at its first futures post.
      if (readMode) void positionModeKeysChanged(marketOf(useAppStore.getState().marketType), clock);
      void backgroundServiceManager.initialize();
      if (!autoRefresh.active && !autoRefresh.starting) void autoRefresh.start(true);
    }, AUTO_START_DELAY_MS);
  };
  const follow = (): void => {
    const state = useAppStore.getState();
    const next = state.isAuthenticated && state.binanceEnabled;
    const nextMarket = marketOf(state.marketType);
    const switched = nextMarket !== market;
    market = nextMarket;
    const nextStreamUp = state.isAccountWebSocketConnected === true;
    const streamCame = nextStreamUp && !streamUp;
    streamUp = nextStreamUp;
    if (next && on && streamCame && nextMarket === 'futures' && window.__cachedPositionMode !== true) void readPositionMode(clock);
    if (next === on) {
      if (next && switched) {
        console.log(`🔀 Market switched to ${nextMarket}: the engine's cycles start again on it`);
        autoRefresh.dispose();
        orderUpdateTimer.stopOrderUpdateTimer();
        backgroundServiceManager.stopAllAutoRefresh();
        clearOpenOrders();
        resetSkippedSides();
        startLater();
      }
      return;
    }
    on = next;
    if (next) {
      const userCode = state.loggedInUser?.userCode;
      const assets = useActiveAssetsStore.getState();
      if (userCode) void assets.loadForUser(String(userCode));
      void assets.loadAllSymbolPrecisions();
      // New keys, maybe of another account: nothing known of the mode holds until it is read.
      forgetPositionMode();
      startLater(true);
    } else {
      if (pendingStart !== null) clock.clearTimeout(pendingStart);
      pendingStart = null;
      clearOpenOrders();
      resetSkippedSides();
      autoRefresh.dispose();
      backgroundServiceManager.stopAllAutoRefresh();
    }
  };
  follow();
  const unsubscribe = useAppStore.subscribe(follow);
  return () => {
    unsubscribe();
    stopAgingSwitch();
    if (pendingStart !== null) clock.clearTimeout(pendingStart);
    autoRefresh.dispose();
    stopMissing();
    stopFills();
    stopAssetWatch();
    orderUpdateTimer.stopOrderUpdateTimer();
    freshnessUpdateTimer.stopTimer();
    stopCache();
  };
}

export function AutomaticEngine(): null {
  useEffect(() => startAutomaticEngine(), []);
  return null;
}
