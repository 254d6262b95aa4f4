// The first cycles of the trading engine after a login with exchange keys, in their fixed
// order, and the completion marks that tell the start-up dialog how far they got. Every step
// writes its own mark even when it fails, so no failing step holds the dialog open.
import { useActiveAssetsStore } from '../engine';
import { guardedInvoke } from '../exchange-guards';
import { defineSlots } from '../shell/slots';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { checkedUserCode } from './userCode';

export const STARTUP_STEPS = [
  { id: 1, label: 'Checking for Missing Orders...', marks: ['missing_order_last_updated', 'startup_step1_missing_completed'] },
  { id: 2, label: 'Initializing Filled Orders Data...', marks: ['filled_stats_last_updated', 'startup_step2_stats_completed'] },
  { id: 3, label: 'Calculating Freshness Updates...', marks: ['freshness_last_updated', 'startup_step3_freshness_completed'] },
  { id: 4, label: 'Syncing Control Panel Statistics...', marks: ['timer2_last_cycle_completed', 'startup_step4_sync_completed'] },
  { id: 5, label: 'Running Occasion Signal Scan...', marks: ['occasion_scan_last_completed'] },
] as const;

export const OWN_MARKS = STARTUP_STEPS.flatMap((s) => s.marks.filter((m) => m.startsWith('startup_step')));
export const BASE_SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'USDTTRY'] as const;

/** Engine services the start-up runs, handed over by the composition root. */
export interface StartupServices {
  loadGridSessions: () => Promise<void> | void;
  loadAssetsForUser: (userCode: string) => Promise<void> | void;
  reclassifyAssets: () => void;
  startAutoRefresh: () => Promise<void> | void;
  reduceFreshness: () => Promise<void> | void;
  gridSessionSymbols: () => string[];
}

export const startupSlots = defineSlots<StartupServices>('startup', {
  loadGridSessions: true,
  loadAssetsForUser: true,
  reclassifyAssets: true,
  startAutoRefresh: true,
  reduceFreshness: true,
  gridSessionSymbols: true,
});
const services: StartupServices = startupSlots.use;

declare global {
  interface Window {
    __initialOpenOrdersLoaded?: boolean;
    __loadFuturesOrders?: (force?: boolean) => Promise<unknown>;
    __syncDetailedControlPanelStats?: (marketType?: unknown, symbols?: unknown, force?: boolean) => Promise<unknown>;
  }
}

function mark(key: string): void {
  try {
    window.localStorage.setItem(key, String(Date.now()));
  } catch {
    // The safety time-out closes the dialog without the mark.
  }
}

function markOf(key: string): number {
  const value = Number(window.localStorage.getItem(key));
  return Number.isFinite(value) ? value : 0;
}

/** The steps done, by the marks at or after the threshold; step 5 counts only after step 4. */
export function completedSteps(threshold: number): Set<number> {
  const done = new Set<number>();
  for (const step of STARTUP_STEPS) {
    if (step.id === 5 && !done.has(4)) continue;
    if (Math.max(...step.marks.map(markOf)) >= threshold) done.add(step.id);
  }
  return done;
}

export function clearOwnMarks(): void {
  for (const key of OWN_MARKS) window.localStorage.removeItem(key);
}

async function quietly(label: string, work: () => Promise<unknown> | unknown): Promise<void> {
  try {
    await work();
  } catch (error) {
    console.warn(label, error);
  }
}

async function loadOpenOrders(userCode: string | null): Promise<void> {
  window.__initialOpenOrdersLoaded = false;
  try {
    if (window.__loadFuturesOrders) {
      await window.__loadFuturesOrders(true);
    } else if (userCode) {
      const orders = await guardedInvoke('get_futures_orders', { userCode, marketType: useAppStore.getState().marketType });
      if (Array.isArray(orders)) {
        window.__futuresAllOrders = orders as NonNullable<Window['__futuresAllOrders']>;
        window.localStorage.setItem('futures_orders_data', JSON.stringify(orders));
        window.localStorage.setItem('futures_orders_timestamp', String(Date.now()));
      }
    }
    window.__initialOpenOrdersLoaded = true;
    await quietly('⚠️ Asset re-classification failed:', () => services.reclassifyAssets());
  } catch (error) {
    console.warn('⚠️ Open orders could not be loaded at start-up:', error);
  }
}

/** Runs the initialization; rejects only when it breaks as a whole (the first loads). */
export async function runStartupInitialization(): Promise<void> {
  const userCode = checkedUserCode(useAppStore.getState().loggedInUser?.userCode);
  await Promise.all([
    Promise.resolve().then(() => services.loadGridSessions()),
    Promise.resolve().then(() => (userCode ? services.loadAssetsForUser(userCode) : undefined)),
  ]);
  await loadOpenOrders(userCode);
  window.dispatchEvent(new Event('triggerMissingOrderCheck'));
  mark('startup_step1_missing_completed');
  await quietly('⚠️ Background refresh start failed:', () => services.startAutoRefresh());
  mark('startup_step2_stats_completed');
  await quietly('⚠️ Freshness update failed:', () => services.reduceFreshness());
  mark('startup_step3_freshness_completed');
  const sync = window.__syncDetailedControlPanelStats;
  if (sync) await quietly('⚠️ Control panel sync failed:', () => sync(undefined, undefined, false));
  mark('startup_step4_sync_completed');
}

/** The market stream with the base symbols, the grid sessions' and the market's checked ones. */
export function connectStartupSymbols(): void {
  const market = useAppStore.getState().marketType;
  const checked = useActiveAssetsStore.getState().checkedSymbols[market] ?? [];
  const symbols = [...new Set([...BASE_SYMBOLS, ...services.gridSessionSymbols(), ...checked])];
  Promise.resolve()
    .then(() => useMarketDataStore.getState().connectWebSocket(symbols))
    .catch((error: unknown) => console.warn('⚠️ Market stream connect after start-up failed:', error));
}
