// The component without visible output that pairs the desktop's device sync with the stored
// device id, carries out the phone's commands and mirrors the desktop's state to the phone.
import { useEffect } from 'react';
import { useActiveAssetsStore } from '../engine';
import { sidewaysDetector } from '../engine/sidewaysDetector';
import { storage } from '../shell/storage';
import { useMarketDataStore } from '../streams';
import { AutoTuner } from './autoTuning';
import type { PositionSides } from './assetStats';
import { mergeLivePositions, runAssetStats, STATS_INTERVAL_MS } from './assetStatsRunner';
import { playProximityBeep } from '../supervision';
import { useAppStore } from '../shell/store';
import { systemClock } from './clock';
import { DEVICE_ID_CHANGED, storedDeviceId } from './pairing';
import { executor, statePush } from './pageServices';
import { BEEP_CHECK_MS, checkProximity } from './proximityBeep';
import { deviceSync, isVdsMode } from './sync';
import { readLocal, writeLocal } from '../shell/storeSlices/support';

// The executor and the state push live in their own module; the component starts and stops them.
export { executor, statePush };

export const autoTuner = new AutoTuner({
  clock: systemClock,
  ticker: () => useMarketDataStore.getState().getFuturesTicker('BTCUSDT'),
  storageGet: readLocal,
  storageSet: writeLocal,
  saveSetting: (key, value) => {
    const user = useAppStore.getState().loggedInUser?.userCode;
    return user ? storage.set(key, value, user) : undefined;
  },
  updateTradingParams: (params) => useAppStore.getState().updateTradingParams(params),
  notifyStorage: () => window.dispatchEvent(new Event('storage')),
  sideways: sidewaysDetector,
});

/** The per-asset statistics every 3 s while the page or the phone is looking. */
function useAssetStats(): void {
  useEffect(() => {
    const live = new Map<string, PositionSides>();
    let snapshot: readonly unknown[] = [];
    const beeped = new Map<string, number>();
    const onPositions = (e: Event): void => {
      const list = ((e as CustomEvent).detail as { positions?: unknown } | null)?.positions;
      // Newer records replace older ones of the same symbol, a closed (flat) one included.
      mergeLivePositions(live, list);
    };
    const run = (): void => {
      // What the stream reported belongs to the user it reported for.
      if (!useAppStore.getState().isAuthenticated) live.clear();
      if (document.hidden && !deviceSync.isPwaScreenActive()) return;
      try {
        const result = runAssetStats(live);
        statePush.setAssetStats(result ? { orders: result.orders, stats: result.stats } : null);
        snapshot = result?.orders ?? [];
      } catch (error) {
        console.warn('⚠️ [DataSync] Asset statistics failed:', error);
      }
    };
    window.addEventListener('futuresPositionsUpdated', onPositions);
    run();
    const timer = setInterval(run, STATS_INTERVAL_MS);
    const beepTimer = setInterval(() => {
      const s = useAppStore.getState();
      checkProximity(
        {
          now: () => Date.now(),
          orders: () => snapshot,
          gridValue: () => Number(s.gridValue) || 0,
          enabled: () => !isVdsMode() && s.settings?.soundAlerts !== false && (window as unknown as { __proximityBeepEnabled?: unknown }).__proximityBeepEnabled === true,
          beep: playProximityBeep,
        },
        beeped,
      );
    }, BEEP_CHECK_MS);
    return () => {
      window.removeEventListener('futuresPositionsUpdated', onPositions);
      clearInterval(timer);
      clearInterval(beepTimer);
    };
  }, []);
}

/** The fills the tuning remembers having counted. */
const FILL_KEYS_KEPT = 500;

/** Feeds the tuner BTC's price all the time and switches it with the store's switch. */
function useAutoTuning(deviceReady: () => boolean): void {
  useEffect(() => {
    const unPrice = useMarketDataStore.subscribe((next, prev) => {
      const price = next.futuresTickers.BTCUSDT?.price;
      if (price !== prev.futuresTickers.BTCUSDT?.price && typeof price === 'number') autoTuner.notePrice(price);
    });
    autoTuner.setEnabled(useAppStore.getState().autoAlgoMode);
    const unMode = useAppStore.subscribe((next, prev) => {
      if (next.autoAlgoMode !== prev.autoAlgoMode) autoTuner.setEnabled(next.autoAlgoMode);
    });
    // The broker and the orders panel each announce a fill: the tuning counts it once.
    const counted = new Set<string>();
    const onFilled = (e: Event): void => {
      const d = ((e as CustomEvent).detail ?? {}) as { symbol?: unknown; marketType?: unknown; orderId?: unknown };
      if (!deviceReady() || typeof d.symbol !== 'string') return;
      const id = d.orderId === undefined || d.orderId === null ? '' : String(d.orderId);
      if (id !== '') {
        const key = `${d.symbol.toUpperCase()}_${id}`;
        if (counted.has(key)) return;
        counted.add(key);
        if (counted.size > FILL_KEYS_KEPT) counted.delete(counted.values().next().value as string);
      }
      const market = d.marketType === 'spot' || d.marketType === 'futures' ? d.marketType : useAppStore.getState().marketType;
      if (useActiveAssetsStore.getState().isChecked(d.symbol, market)) autoTuner.noteFill(d.symbol);
    };
    window.addEventListener('orderFilled', onFilled);
    return () => {
      unPrice();
      unMode();
      window.removeEventListener('orderFilled', onFilled);
      autoTuner.setEnabled(false);
    };
  }, [deviceReady]);
}

// The device the sync runs under, '' while none is set up: close-tracked fills count for the
// tuning only then.
let currentDevice = '';
const deviceReady = (): boolean => currentDevice !== '';

export function DataSync() {
  const authenticated = useAppStore((s) => s.isAuthenticated);
  const vds = useAppStore((s) => s.vdsModeEnabled);
  const userCode = useAppStore((s) => s.loggedInUser?.userCode ?? null);
  useAutoTuning(deviceReady);
  useAssetStats();

  useEffect(() => {
    let current = '';
    let stop: (() => void) | null = null;
    let lastInit = 0;
    const setUp = (id: string): void => {
      if (!id || id === current) return;
      current = id;
      currentDevice = id;
      console.log('🔄 [DataSync] Setting up Firebase with ID:', id);
      try {
        deviceSync.initFirebase(id);
      } catch (error) {
        console.warn('initFirebase failed:', error);
      }
      stop?.();
      stop = deviceSync.onCommandReceived((command) => void executor.handle(command));
      statePush.start();
    };
    const forget = (reason: string): void => {
      if (!current) return;
      void deviceSync.invalidateDeviceById(current, reason);
      stop?.();
      stop = null;
      statePush.stop();
      current = '';
      currentDevice = '';
    };
    const initial = storedDeviceId();
    console.log('🏁 [DataSync] Initial mount. Stored ID:', initial);
    const s = useAppStore.getState();
    if (initial && s.vdsModeEnabled && s.isAuthenticated) setUp(initial);
    else if (initial && !isVdsMode()) {
      console.log('🧹 [DataSync] Cleaning up previous session ID on startup:', initial);
      void deviceSync.invalidateDeviceById(initial, 'startup_cleanup');
      try {
        window.localStorage.removeItem('norvane_device_id');
      } catch {
        // Nothing stored that could be removed.
      }
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onChanged = (): void => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const id = storedDeviceId();
        if (id && useAppStore.getState().isAuthenticated) setUp(id);
        else if (!id) forget('device_id_removed');
      }, 100);
    };
    const onWake = (): void => {
      if (!current || Date.now() - lastInit < 10_000) return;
      lastInit = Date.now();
      deviceSync.initFirebase(current);
    };
    const unsubscribe = useAppStore.subscribe((next, prev) => {
      if (next.isAuthenticated === prev.isAuthenticated && next.vdsModeEnabled === prev.vdsModeEnabled) return;
      const id = storedDeviceId();
      if (next.isAuthenticated && next.vdsModeEnabled && id) {
        console.log('⚡ [DataSync] VDS Mode Auto-Resume triggered via state change:', id);
        setUp(id);
      }
    });
    window.addEventListener('storage', onChanged);
    window.addEventListener(DEVICE_ID_CHANGED, onChanged);
    window.addEventListener('online', onWake);
    window.addEventListener('focus', onWake);
    const unfollow = executor.followDirection(window);
    return () => {
      unfollow();
      unsubscribe();
      window.removeEventListener('storage', onChanged);
      window.removeEventListener(DEVICE_ID_CHANGED, onChanged);
      window.removeEventListener('online', onWake);
      window.removeEventListener('focus', onWake);
      if (timer) clearTimeout(timer);
      stop?.();
      statePush.stop();
      currentDevice = '';
    };
  }, []);

  useEffect(() => {
    if (userCode) deviceSync.setDeviceUserCode(userCode);
  }, [userCode]);

  useEffect(() => {
    if (authenticated && vds) statePush.tick(true);
  }, [authenticated, vds]);

  return null;
}
