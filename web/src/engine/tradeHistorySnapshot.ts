// The trade-history snapshot: per user, market and symbol, running aggregates of the account's
// own trades (bought and sold quantities and amounts, average prices, the matched profit, first and
// last trade times and the trade id the next fetch continues from). After fills the freshness
// timer brings it up to date here, incrementally: only the filled symbols, from the stored id on.
import { checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { pause, systemClock, type EngineClock } from './clock';
import { readLocal, writeLocal } from './internal';

export const SNAPSHOT_VERSION = 3;
export const SYMBOL_GAP_MS = 1_500;
export const FULL_FETCH_POST_COOLDOWN_MS = 30_000;

export type SnapshotRow = Record<string, unknown>;

export function snapshotKey(userCode: string, marketType: string): string {
  return `tradeHistory:snapshot:${userCode}:${marketType}`;
}

/** The stored rows; a snapshot of another version, or one that cannot be read, is empty. */
export function readSnapshotRows(userCode: string, marketType: string): Record<string, SnapshotRow> {
  try {
    const parsed = JSON.parse(readLocal(snapshotKey(userCode, marketType)) ?? 'null') as Record<string, unknown> | null;
    if (!parsed || parsed.cacheVersion !== SNAPSHOT_VERSION) return {};
    const rows = parsed.rowMetricsBySymbol;
    if (!rows || typeof rows !== 'object') return {};
    const out: Record<string, SnapshotRow> = {};
    for (const [symbol, row] of Object.entries(rows as Record<string, unknown>)) {
      if (row !== null && typeof row === 'object' && !Array.isArray(row)) out[symbol.trim().toUpperCase()] = row as SnapshotRow;
    }
    return out;
  } catch {
    return {};
  }
}

function writeSnapshot(userCode: string, marketType: string, rows: Record<string, SnapshotRow>, clock: EngineClock): void {
  try {
    writeLocal(
      snapshotKey(userCode, marketType),
      JSON.stringify({ updatedAt: clock.now(), cacheVersion: SNAPSHOT_VERSION, rowMetricsBySymbol: rows }),
    );
    window.dispatchEvent(new CustomEvent('tradeHistorySnapshotUpdated', { detail: { marketType } }));
  } catch {
    // A failed write is retried with the next refresh.
  }
}

function symbolList(userCode: string, marketType: string): string[] {
  try {
    const parsed: unknown = JSON.parse(readLocal(`tradeHistory:symbols:${userCode}:${marketType}`) ?? '[]');
    return Array.isArray(parsed) ? [...new Set(parsed.map((s) => String(s).trim().toUpperCase()).filter(Boolean))] : [];
  } catch {
    return [];
  }
}

function num(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

/** The row after one fetch of trades; `full` replaces the stored totals instead of adding to them. */
export function aggregateTrades(row: SnapshotRow, trades: readonly Record<string, unknown>[], full: boolean): SnapshotRow {
  let highestId = 0;
  let newest: number | null = null;
  let oldest: number | null = null;
  let oldestBuy: number | null = null;
  let oldestSell: number | null = null;
  let buyQty = 0;
  let buyAmount = 0;
  let sellQty = 0;
  let sellAmount = 0;
  for (const trade of trades) {
    const id = num(trade.id) ?? 0;
    if (id > highestId) highestId = id;
    const time = num(trade.time);
    if (time !== null) {
      newest = newest === null ? time : Math.max(newest, time);
      oldest = oldest === null ? time : Math.min(oldest, time);
    }
    const qty = num(trade.qty ?? trade.quantity) ?? 0;
    const price = num(trade.price) ?? 0;
    if (qty <= 0 || qty * price <= 0) continue;
    const buy = String(trade.side ?? '').toUpperCase() === 'BUY' || trade.is_buyer === true || trade.isBuyer === true;
    if (buy) {
      buyQty += qty;
      buyAmount += qty * price;
      if (time !== null) oldestBuy = oldestBuy === null ? time : Math.min(oldestBuy, time);
    } else {
      sellQty += qty;
      sellAmount += qty * price;
      if (time !== null) oldestSell = oldestSell === null ? time : Math.min(oldestSell, time);
    }
  }
  const base = (key: string) => (full ? 0 : (num(row[key]) ?? 0));
  const totalBuyQty = base('buyQtyTotal') + buyQty;
  const totalSellQty = base('sellQtyTotal') + sellQty;
  const totalBuyAmount = base('buyAmount') + buyAmount;
  const totalSellAmount = base('sellAmount') + sellAmount;
  const avgBuy = totalBuyQty > 0 ? totalBuyAmount / totalBuyQty : null;
  const avgSell = totalSellQty > 0 ? totalSellAmount / totalSellQty : null;
  const matched = totalBuyQty > 0 && totalSellQty > 0 ? Math.min(totalBuyQty, totalSellQty) : null;
  const earlier = (a: unknown, b: number | null): number | null => {
    const x = num(a);
    if (x === null) return b;
    return b === null ? x : Math.min(x, b);
  };
  const storedLast = num(row.lastTime);
  const lastTime = storedLast === null ? newest : newest === null ? storedLast : Math.max(storedLast, newest);
  const next: SnapshotRow = {
    ...row,
    nextFromId: highestId > 0 ? highestId + 1 : row.nextFromId,
    firstTradeTime: full ? oldest : row.firstTradeTime,
    oldestBuyTime: earlier(row.oldestBuyTime, oldestBuy),
    oldestSellTime: earlier(row.oldestSellTime, oldestSell),
    buyAmount: totalBuyAmount || null,
    buyQtyTotal: totalBuyQty || null,
    avgBuyPrice: avgBuy,
    sellAmount: totalSellAmount || null,
    sellQtyTotal: totalSellQty || null,
    avgSellPrice: avgSell,
    totalPnl: avgBuy !== null && avgSell !== null && matched !== null ? (avgSell - avgBuy) * matched : null,
  };
  if (lastTime === null) delete next.lastTime;
  else next.lastTime = lastTime;
  return next;
}

function stampDone(clock: EngineClock): void {
  const now = String(clock.now());
  writeLocal('filled_stats_last_updated', now);
  writeLocal('timer1_last_cycle_completed', now);
}

/**
 * Brings the snapshot up to date for the symbols filled since the last refresh (`pending`, which
 * it empties when done). A crash or a rate limit leaves the pending symbols and the stamps, so
 * the next run retries.
 */
export async function refreshTradeHistorySnapshotFromTimer(pending: Set<string>, clock: EngineClock = systemClock): Promise<void> {
  if (!checkBanBeforeApiCall()) return;
  const state = useAppStore.getState();
  const userCode = state.loggedInUser?.userCode;
  const startup = state.isStartupProcessActive;
  if (!state.isAuthenticated || !state.binanceEnabled || !userCode || !(state.autoReconnectEnabled || startup)) return;
  if (startup) stampDone(clock);
  if (pending.size === 0 && !startup) {
    console.log('📊 Timer 1: Skipping periodic full trade history sync to prevent PnL fluctuations.');
    stampDone(clock);
    return;
  }
  const wanted = new Set([...pending].map((s) => s.trim().toUpperCase()));
  const lists = (['spot', 'futures'] as const).map((market) => {
    const all = symbolList(userCode, market);
    return [market, wanted.size > 0 ? all.filter((s) => wanted.has(s)) : all] as const;
  });
  if (lists.every(([, symbols]) => symbols.length === 0)) {
    stampDone(clock);
    console.log('ℹ️ Timer 1: Sync cycle completed (no symbols to track)');
    return;
  }
  const precisionCache = new Map<string, unknown>();
  try {
    for (const [market, symbols] of lists) {
      for (const [index, symbol] of symbols.entries()) {
        if (!checkBanBeforeApiCall()) {
          console.log(`🚫 processMarket: Ban/cooldown active, aborting trades fetch for ${symbol}`);
          break;
        }
        if (window.__orderPostingInProgress) {
          console.log(`⏸️ processMarket: Order posting in progress, aborting cycle for ${symbol} (will retry next cycle)`);
          break;
        }
        if (index > 0) await pause(clock, SYMBOL_GAP_MS);
        // Read after every wait: the control panel's refresh writes rows of the same snapshot.
        const row = readSnapshotRows(userCode, market)[symbol] ?? {};
        const from = num(row.nextFromId) ?? 0;
        const full = !(from > 0);
        const sincePost = clock.now() - (window.__lastOrderPostCompletedAt ?? 0);
        if (full && sincePost < FULL_FETCH_POST_COOLDOWN_MS) {
          console.warn(`⏸️ processMarket: ${symbol} full fetch skipped - ${Math.ceil((FULL_FETCH_POST_COOLDOWN_MS - sincePost) / 1000)}s post-order cooldown active`);
          continue;
        }
        let trades: unknown;
        try {
          trades = await guardedInvoke('get_user_trades_all_from_id', {
            userCode,
            marketType: market,
            symbol,
            ...(full ? { deep: true } : { startFromId: from }),
          });
        } catch (error) {
          if (String(error instanceof Error ? error.message : error).includes('BAN ACTIVE')) continue;
          throw error;
        }
        let precision = row.precision;
        if (precision === null || typeof precision !== 'object') {
          if (!precisionCache.has(symbol)) {
            try {
              const answer = await guardedInvoke('get_asset_precision', { symbol });
              precisionCache.set(symbol, Array.isArray(answer) ? { tickSize: Number(answer[0]), stepSize: Number(answer[1]) } : undefined);
            } catch {
              precisionCache.set(symbol, undefined);
            }
          }
          precision = precisionCache.get(symbol);
        }
        const list = Array.isArray(trades) ? (trades as Record<string, unknown>[]).filter((t) => t !== null && typeof t === 'object') : [];
        const next = aggregateTrades(row, list, full);
        if (precision === undefined) delete next.precision;
        else next.precision = precision;
        // Only this symbol's row is replaced: the others stay as whoever wrote them last left them.
        const rows = readSnapshotRows(userCode, market);
        rows[symbol] = next;
        writeSnapshot(userCode, market, rows, clock);
      }
      writeSnapshot(userCode, market, readSnapshotRows(userCode, market), clock);
    }
  } catch (error) {
    console.warn('⚠️ refreshTradeHistorySnapshotFromTimer: processMarket crashed or rate-limited', error);
    return;
  }
  pending.clear();
  stampDone(clock);
}

declare global {
  interface Window {
    __lastOrderPostCompletedAt?: number;
  }
}
