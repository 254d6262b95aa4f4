// What the orders panel takes from the engine: its stores and readers, used as they are.
import { autoRefresh, futuresTickerPrice, readOpenOrders, requestOrderReload, useActiveAssetsStore } from '../engine';
import { followGridPositions } from '../engine/positions';
import { engineServices, engineTimers } from '../engine/services';
import type { OrderRecord } from '../order-entry';
import { useAppStore } from '../shell/store';

export function panelMarket(): 'futures' | 'spot' {
  return useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
}

/** The close-tracked symbols of the current market. */
export function trackedSymbols(): string[] {
  return useActiveAssetsStore.getState().getCheckedSymbols(panelMarket());
}

export function livePrice(symbol: string): number | null {
  return futuresTickerPrice(symbol);
}

export function cachedOrders(): OrderRecord[] {
  return readOpenOrders();
}

export function displayOrders(): OrderRecord[] {
  return Array.isArray(window.__futuresDisplayOrders) ? window.__futuresDisplayOrders : [];
}

export async function reloadOrdersForPanel(force = false): Promise<OrderRecord[]> {
  return requestOrderReload(force);
}

export async function buildFillBaselineForPanel(): Promise<void> {
  await engineTimers.buildFillBaseline(trackedSymbols());
}

export function healthState(): { running: boolean; step: 0 | 1 | 2; failed: boolean } {
  const s = autoRefresh.state();
  return { running: s.healthRunning, step: s.healthStep, failed: s.healthFailed };
}

/** The automatic refresh on or off, as the panel's refresh switch and the remote toggle ask. */
export async function toggleAutoRefreshForPanel(): Promise<void> {
  await autoRefresh.toggle();
}

export function autoRefreshState(): { active: boolean; starting: boolean } {
  const s = autoRefresh.state();
  return { active: s.active, starting: s.starting };
}

/** The net positions follow the grid runtime's position writes while the panel is mounted. */
export function followGridPositionsForPanel(): () => void {
  return followGridPositions();
}

/** The phone's copy of an asset's skip flag is cleared too; a failed write leaves the local reset standing. */
export function clearRemoteSkip(symbol: string): void {
  void Promise.resolve()
    .then(() => engineServices.syncDeviceData(`settings/skippedAssets/${symbol.toUpperCase()}`, false))
    .catch((error: unknown) => console.warn(`⚠️ ${symbol}: the device document's skip flag was not cleared:`, error));
}
