// The control panel's operations, apart from its drawing: the shared snapshot, the refresh of
// the rows' figures and the xlsx export. Every exchange call goes through guardedInvoke.
import { useActiveAssetsStore } from '../engine/activeAssets';
import { guardedInvoke } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import {
  applyFills,
  exportKey,
  rowKey,
  snapshotKey,
  splitRowKey,
  SNAPSHOT_CACHE_VERSION,
  type Market,
  type TradeHistoryRowMetrics,
  type UserTradeFill,
} from './tradeMetrics';

export const SNAPSHOT_EVENT = 'tradeHistorySnapshotUpdated';
export const SNAPSHOT_SOURCE = 'ControlPanel';
export const ITEM_PAUSE_MS = 120;
export const MARKETS: readonly Market[] = ['spot', 'futures'];

function notify(type: 'info' | 'success' | 'warning' | 'error', message: string, details?: unknown): void {
  useAppStore.getState().addEvent({ type, message, details });
}

function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

type Metrics = Record<string, TradeHistoryRowMetrics>;

/** The stored figures of one market, by upper-case symbol; empty when missing or unreadable. */
export function readSnapshot(userCode: string, market: Market): Metrics {
  try {
    const raw = readLocal(snapshotKey(userCode, market));
    if (!raw) return {};
    const parsed: unknown = JSON.parse(raw);
    const rows = (parsed as { rowMetricsBySymbol?: unknown })?.rowMetricsBySymbol;
    if (!rows || typeof rows !== 'object') return {};
    const out: Metrics = {};
    for (const [symbol, value] of Object.entries(rows as Record<string, unknown>)) {
      if (symbol && value && typeof value === 'object') out[symbol.toUpperCase()] = value as TradeHistoryRowMetrics;
    }
    return out;
  } catch (e) {
    console.warn('[ControlPanel] Failed to load snapshot:', e);
    return {};
  }
}

/** Both markets' snapshots as one figures map keyed by row key. */
export function loadSnapshots(userCode: string): Metrics {
  const out: Metrics = {};
  for (const market of MARKETS)
    for (const [symbol, m] of Object.entries(readSnapshot(userCode, market))) out[rowKey(market, symbol)] = m;
  return out;
}

/** Stores a market's figures and tells the other screens. */
export function writeSnapshot(userCode: string, market: Market, rows: Metrics, now = Date.now()): void {
  try {
    writeLocal(
      snapshotKey(userCode, market),
      JSON.stringify({ updatedAt: now, cacheVersion: SNAPSHOT_CACHE_VERSION, rowMetricsBySymbol: rows }),
    );
    window.dispatchEvent(new CustomEvent(SNAPSHOT_EVENT, { detail: { marketType: market, source: SNAPSHOT_SOURCE } }));
  } catch (e) {
    console.warn('[ControlPanel] Failed to persist snapshot:', e);
  }
}

/** Each market's entries of the figures map into its own snapshot. */
export function writeAllSnapshots(userCode: string, metrics: Metrics, now = Date.now()): void {
  for (const market of MARKETS) {
    const rows: Metrics = {};
    for (const [key, m] of Object.entries(metrics)) {
      const parts = splitRowKey(key);
      if (parts?.market === market) rows[parts.symbol] = m;
    }
    writeSnapshot(userCode, market, rows, now);
  }
}

export interface RefreshDeps {
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  /** Each row's new figures as they arrive. */
  onRow?: (key: string, metrics: TradeHistoryRowMetrics) => void;
}

export interface RefreshError {
  marketType: Market;
  symbol: string;
  error: string;
}

let refreshInFlight = false;

/** Only for tests: forget a refresh left in flight. */
export function resetRefreshGuard(): void {
  refreshInFlight = false;
}

/** A symbol's tick and step size; the native command answers them as `[tick, step]`. */
async function precisionOf(symbol: string): Promise<{ tickSize: number; stepSize: number } | undefined> {
  try {
    const p = await guardedInvoke('get_asset_precision', { symbol });
    if (!Array.isArray(p) || p.length < 2) return undefined;
    const tickSize = Number(p[0]);
    const stepSize = Number(p[1]);
    return Number.isFinite(tickSize) && tickSize > 0 && Number.isFinite(stepSize) && stepSize > 0
      ? { tickSize, stepSize }
      : undefined;
  } catch {
    return undefined;
  }
}

/** The stored export choice of both markets (upper-case symbols); empty where none is stored. */
export function loadExportChoice(userCode: string): Record<Market, string[]> {
  const out: Record<Market, string[]> = { spot: [], futures: [] };
  for (const market of MARKETS) {
    try {
      const parsed: unknown = JSON.parse(readLocal(exportKey(userCode, market)) ?? '[]');
      if (Array.isArray(parsed))
        out[market] = [...new Set(parsed.map((s) => String(s ?? '').trim().toUpperCase()).filter(Boolean))];
    } catch {
      // An unreadable choice starts empty.
    }
  }
  return out;
}

/**
 * Refreshes every row: only fills after each row's `nextFromId`, one row after another with a
 * short pause, a failing row keeping its figures. Answers the new figures map, or null when a
 * refresh was already running or nothing could start.
 */
export async function refreshTable(
  userCode: string | undefined,
  symbolsByMarket: Record<Market, readonly string[]>,
  current: Metrics,
  deps: RefreshDeps = {},
): Promise<{ metrics: Metrics; errors: RefreshError[] } | null> {
  if (refreshInFlight) {
    console.log('⏳ handleRefreshTable: Refresh already in flight, skipping...');
    return null;
  }
  if (!userCode) {
    notify('warning', 'Login required first');
    return null;
  }
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const now = deps.now ?? Date.now;
  const work: { market: Market; symbol: string }[] = [];
  const seen = new Set<string>();
  const add = (market: Market, symbol: string) => {
    const s = String(symbol).trim().toUpperCase();
    const key = rowKey(market, s);
    if (!s || seen.has(key)) return;
    seen.add(key);
    work.push({ market, symbol: s });
  };
  for (const m of MARKETS) for (const s of symbolsByMarket[m]) add(m, s);
  for (const key of Object.keys(current)) {
    const parts = splitRowKey(key);
    if (parts) add(parts.market, parts.symbol);
  }
  if (work.length === 0) {
    notify('warning', 'Select at least one symbol to refresh');
    return null;
  }
  refreshInFlight = true;
  const metrics: Metrics = { ...current };
  const errors: RefreshError[] = [];
  const assets = useActiveAssetsStore.getState();
  try {
    assets.clearErrorSymbols();
    const symbols = [...new Set(work.map((w) => w.symbol))];
    const precisions = new Map(await Promise.all(symbols.map(async (s) => [s, await precisionOf(s)] as const)));
    for (let i = 0; i < work.length; i++) {
      const { market, symbol } = work[i];
      const key = rowKey(market, symbol);
      try {
        const previous = metrics[key];
        const fromId = typeof previous?.nextFromId === 'number' ? previous.nextFromId : 0;
        const args: { userCode: string; marketType: string; symbol: string; startFromId?: number; deep: boolean } = {
          userCode,
          marketType: market,
          symbol,
          deep: true,
        };
        if (fromId > 0) args.startFromId = fromId;
        const fills = (await guardedInvoke('get_user_trades_all_from_id', args)) as UserTradeFill[];
        const next = applyFills(previous, Array.isArray(fills) ? fills : [], fromId, precisions.get(symbol));
        metrics[key] = next;
        deps.onRow?.(key, next);
        const stored = readSnapshot(userCode, market);
        stored[symbol] = next;
        writeSnapshot(userCode, market, stored, now());
      } catch (e) {
        console.warn(`⚠️ Error processing ${market} ${symbol}:`, errorText(e));
        errors.push({ marketType: market, symbol, error: errorText(e) });
      }
      if (i + 1 < work.length) await sleep(ITEM_PAUSE_MS);
    }
    // Each row was stored as it arrived. The figures handed in are as old as the refresh: stored
    // whole now, they would put back rows the engine's trade-history timer wrote meanwhile.
    // The sidebar marks the failing rows by market and symbol (a bare symbol cannot tell the markets apart).
    assets.setErrorSymbols(errors.map((e) => ({ symbol: e.symbol, marketType: e.marketType })));
    if (errors.length > 0) {
      const list = errors.map((e) => `${e.marketType === 'spot' ? 'Spot' : 'Futures'} ${e.symbol}`).join(', ');
      notify('warning', `Table refreshed with ${errors.length} error(s): ${list}`);
      console.warn('⚠️ Symbols with errors:', errors);
    } else {
      notify('success', 'Table refreshed');
    }
    return { metrics, errors };
  } catch (e) {
    notify('error', `Refresh failed: ${errorText(e)}`);
    return null;
  } finally {
    refreshInFlight = false;
  }
}

/** The save dialog with the "Excel" filter; null when cancelled. */
export async function chooseExportPath(proposedName: string): Promise<string | null> {
  const shell = window.__NORVANE__;
  if (!shell) return null;
  let defaultPath = proposedName;
  try {
    const dir = await shell.path.call('resolve_directory', { directory: 'download' });
    if (typeof dir === 'string' && dir) defaultPath = `${dir.replace(/\/+$/, '')}/${proposedName}`;
  } catch {
    // Without the download folder the dialog starts where it likes.
  }
  const chosen = await shell.dialog.call('save', {
    defaultPath,
    filters: [{ name: 'Excel', extensions: ['xlsx'] }],
  });
  return typeof chosen === 'string' && chosen ? chosen : null;
}

/**
 * Exports the chosen rows that have quantities to one workbook per row; answers the written
 * path (or the native summary) or null when nothing was written.
 */
export async function exportRows(
  userCode: string | undefined,
  chosen: readonly { market: Market; symbol: string }[],
  metrics: Metrics,
  choosePath: (proposedName: string) => Promise<string | null> = chooseExportPath,
): Promise<string | null> {
  if (!userCode) {
    notify('warning', 'Login required first');
    return null;
  }
  const rows = [...chosen]
    .sort((a, b) => (a.market === b.market ? a.symbol.localeCompare(b.symbol) : a.market.localeCompare(b.market)))
    .filter((r) => {
      const m = metrics[rowKey(r.market, r.symbol)];
      return (m?.buyQtyTotal ?? 0) > 0 || (m?.sellQtyTotal ?? 0) > 0;
    });
  if (rows.length === 0) {
    notify('warning', 'Select an XLSX export option');
    return null;
  }
  const picked = await choosePath(`${rows[0].symbol}_Trade_Analyse.xlsx`);
  if (!picked) {
    notify('info', 'Export cancelled');
    return null;
  }
  const outputPath = /\.xlsx$/i.test(picked) ? picked : `${picked}.xlsx`;
  try {
    const answer = await guardedInvoke('export_trades_to_xlsx', {
      userCode,
      selections: rows.map((r) => ({ marketType: r.market, symbol: r.symbol })),
      outputPath,
    });
    const written = String(answer);
    notify('success', `Excel created: ${written}`, { outputPath: written });
    for (const market of MARKETS) {
      try {
        window.localStorage.removeItem(exportKey(userCode, market));
      } catch {
        // A key that cannot be removed only keeps the old choice.
      }
    }
    return written;
  } catch (e) {
    notify('error', `Export failed: ${errorText(e)}`);
    return null;
  }
}
