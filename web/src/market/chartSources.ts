// Where the price charts read what they draw besides candles: symbol precisions, the open-order
// cache, the executed-trades cache, the asset's fills and the grid sessions. Each read treats
// unparsable stored JSON as missing.
import { guardedInvoke, checkBanBeforeApiCall } from '../exchange-guards';
import { useActiveAssetsStore } from '../engine';
import type { GridSessionSnapshot } from '../grid';
import { addDebugMessage } from '../shell/debugLog';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { chartBase, MAX_CHART_FILLS, withFill, type ChartFill } from './chartData';
import type { Direction, LastExecuted, StoredRefused } from './refusedPrices';
import { defineSlots } from '../shell/slots';

export type ChartGridSession = GridSessionSnapshot & { params?: { symbol?: string; lastTradePrice?: number } | null };

/** What other subsystems hand the charts (the grid sessions, the last executed prices), through the composition root. */
export interface ChartServices {
  gridSessions: () => readonly ChartGridSession[];
  /** Calls `onChange` whenever the grid sessions change; answers the end of that. */
  followGridSessions: (onChange: () => void) => () => void;
  /** The engine's last executed prices of an asset; null while it has none to tell. */
  lastExecutedPrices: (symbol: string) => LastExecuted | null;
  /** The phone's copy of an asset's skip flag ("settings/skippedAssets/<SYMBOL>" of the device document). */
  syncSkippedAsset: (symbol: string, skipped: boolean) => Promise<void>;
}

export const chartSlots = defineSlots<ChartServices>('chart', {
  gridSessions: true,
  followGridSessions: true,
  lastExecutedPrices: true,
  syncSkippedAsset: true,
});
const services: ChartServices = chartSlots.use;

export function chartLastExecuted(symbol: string): LastExecuted | null {
  try {
    return services.lastExecutedPrices(symbol);
  } catch {
    return null;
  }
}

/** Writes the asset's skip flag into the device document; a failed write leaves the local flag standing. */
export function syncChartSkip(symbol: string, skipped: boolean): void {
  void Promise.resolve()
    .then(() => services.syncSkippedAsset(symbol, skipped))
    .catch((error: unknown) => console.warn(`⚠️ ${symbol}: the device document's skip flag was not written:`, error));
}

/** Follows the grid sessions' changes; the end of that is answered. */
export function followChartGridSessions(onChange: () => void): () => void {
  return services.followGridSessions(onChange);
}

export function chartGridSessions(): readonly ChartGridSession[] {
  try {
    const list = services.gridSessions();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export function parseStored(key: string): unknown {
  const text = readLocal(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

/** The open-order cache: the page's copy, else the stored one. */
export function openOrderCache(): unknown {
  if (Array.isArray(window.__futuresAllOrders)) return window.__futuresAllOrders;
  return parseStored('futures_orders_data');
}

type RefusedStore = Record<string, Record<string, unknown> | undefined>;

function refusedStore(): RefusedStore | null {
  const store = (window as unknown as { __refusedPrices?: unknown }).__refusedPrices;
  return store && typeof store === 'object' ? (store as RefusedStore) : null;
}

/** The refused prices the engine keeps for an asset (`window.__refusedPrices`, by full symbol, else base). */
export function chartRefusedPrices(base: string): StoredRefused {
  const store = refusedStore();
  const entry = store ? (store[`${base}USDT`] ?? store[base]) : undefined;
  if (!entry || typeof entry !== 'object') return {};
  const read = (v: unknown): number | undefined => (v === undefined || v === null ? undefined : Number(v));
  return { buy: read(entry.BUY), sell: read(entry.SELL) };
}

/** Forgets the engine's kept refused price of an asset's side. */
export function forgetChartRefusedPrice(base: string, direction: Direction): void {
  const store = refusedStore();
  if (!store) return;
  for (const key of [`${base}USDT`, base]) {
    const entry = store[key];
    if (entry && typeof entry === 'object') delete entry[direction === 'buy' ? 'BUY' : 'SELL'];
  }
}

/** The symbol's group of the executed-trades cache, matched by symbol, base or full form. */
export function cachedFills(symbol: string, marketType: string): ChartFill[] {
  const cache = parseStored(`tooltip_cached_data_${marketType}`) ?? parseStored('tooltip_cached_data');
  if (!cache || typeof cache !== 'object') return [];
  const groups = (cache as { assetGroups?: unknown }).assetGroups;
  if (!groups || typeof groups !== 'object') return [];
  const base = chartBase(symbol);
  const wanted = new Set([symbol.toUpperCase(), base, `${base}USDT`]);
  for (const [key, list] of Object.entries(groups as Record<string, unknown>)) {
    if (wanted.has(key.toUpperCase()) && Array.isArray(list)) return list.slice(0, MAX_CHART_FILLS) as ChartFill[];
  }
  return [];
}

/**
 * Puts an announced fill first in the asset's group of the executed-trades cache (the market's
 * copy, else the shared one; a new market copy when there is neither), at most 300 kept.
 */
export function writeCachedFill(symbol: string, marketType: string, fill: ChartFill): void {
  const marketKey = `tooltip_cached_data_${marketType}`;
  const key = readLocal(marketKey) !== null || readLocal('tooltip_cached_data') === null ? marketKey : 'tooltip_cached_data';
  const stored = parseStored(key);
  const cache = stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const groups = cache.assetGroups && typeof cache.assetGroups === 'object' ? (cache.assetGroups as Record<string, unknown>) : {};
  const base = chartBase(symbol);
  const wanted = new Set([symbol.toUpperCase(), base, `${base}USDT`]);
  const group = Object.keys(groups).find((k) => wanted.has(k.toUpperCase())) ?? symbol.toUpperCase();
  const list = Array.isArray(groups[group]) ? (groups[group] as ChartFill[]) : [];
  writeLocal(key, JSON.stringify({ ...cache, assetGroups: { ...groups, [group]: withFill(list, fill) } }));
}

/** The asset's fills: the cache, else the merged trades of the logged-in user; and whether they came from the cache. */
export async function loadChartFills(symbol: string, marketType: string, userCode: string | null): Promise<{ fills: ChartFill[]; fromCache: boolean }> {
  const cached = cachedFills(symbol, marketType);
  if (cached.length > 0) return { fills: cached, fromCache: true };
  if (!userCode) {
    addDebugMessage('warning', '⚠️ User code not found for loading filled orders');
    return { fills: [], fromCache: false };
  }
  if (!checkBanBeforeApiCall()) return { fills: [], fromCache: false };
  try {
    const answer = await guardedInvoke('get_merged_user_trades', { userCode, symbol, limit: MAX_CHART_FILLS, marketType });
    return { fills: Array.isArray(answer) ? (answer as ChartFill[]).slice(0, MAX_CHART_FILLS) : [], fromCache: false };
  } catch (error) {
    addDebugMessage('error', `❌ Failed to load filled orders: ${error instanceof Error ? error.message : String(error)}`);
    return { fills: [], fromCache: false };
  }
}

/** The first read of the user's spot holdings for the chart header; nothing while banned or when the read fails. */
export async function readChartSpotPositions(userCode: string): Promise<unknown> {
  if (!checkBanBeforeApiCall()) return null;
  try {
    return await guardedInvoke('get_futures_positions', { userCode, marketType: 'spot' });
  } catch (error) {
    console.warn('⚠️ Chart header: the spot holdings were not read:', error);
    return null;
  }
}

const precisionRequests = new Map<string, Promise<void>>();

/** Asks the native side once per symbol for its tick and step; errors leave the defaults. */
export function ensureSymbolPrecision(symbol: string): Promise<void> {
  const upper = symbol.toUpperCase();
  if (useActiveAssetsStore.getState().getSymbolPrecision(upper)) return Promise.resolve();
  const running = precisionRequests.get(upper);
  if (running) return running;
  const request = guardedInvoke('get_asset_precision', { symbol: upper })
    .then((answer) => {
      if (Array.isArray(answer) && answer.length === 2) {
        useActiveAssetsStore.getState().setSymbolPrecision(upper, Number(answer[0]), Number(answer[1]));
      }
    })
    .catch(() => undefined);
  precisionRequests.set(upper, request);
  return request;
}
