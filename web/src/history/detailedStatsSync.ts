// The control panel's exact figures, trade by trade from the exchange's trade list: each row
// remembers the next trade id to ask for, so a later run fetches only new trades. One symbol at
// a time with a short pause, each finished row written at once so that the panel fills as it goes.
import { useActiveAssetsStore, systemClock, type EngineClock } from '../engine';
import { apiRateLimiter, checkBanBeforeApiCall, guardedInvoke, isBanRefusal } from '../exchange-guards';
import { gridSessionMarketType } from '../grid/gridMath';
import { useGridBotStore } from '../grid/gridStore';
import { useAppStore } from '../shell/store';
import { isSafeKey, quotaGuardedWrite, SYMBOL } from './filledStatsCache';
import { applyFills, snapshotKey, SNAPSHOT_CACHE_VERSION, type Market, type TradeHistoryRowMetrics, type UserTradeFill } from './tradeMetrics';

export const COOLDOWN_MS = 20_000;
export const SYMBOL_PAUSE_MS = 120;

declare global {
  interface Window {
    __lastSyncDetailedStatsTime?: number;
  }
}

type Rows = Record<string, TradeHistoryRowMetrics>;
type Precision = { tickSize: number; stepSize: number };

function readRows(userCode: string, market: Market): { stored: Record<string, unknown>; rows: Rows } {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(snapshotKey(userCode, market)) ?? 'null') as Record<string, unknown> | null;
    if (!parsed || typeof parsed !== 'object') return { stored: {}, rows: {} };
    const rows: Rows = {};
    const raw = parsed.rowMetricsBySymbol;
    if (raw && typeof raw === 'object') {
      for (const [s, r] of Object.entries(raw as Record<string, unknown>)) if (isSafeKey(s) && r && typeof r === 'object') rows[s] = r as TradeHistoryRowMetrics;
    }
    return { stored: parsed, rows };
  } catch {
    return { stored: {}, rows: {} };
  }
}

const clean = (list: readonly unknown[]): string[] =>
  [...new Set(list.map((s) => String(s ?? '').trim().toUpperCase()).filter((s) => SYMBOL.test(s)))];

export class DetailedStatsSync {
  private inFlight = false;

  constructor(private readonly clock: EngineClock = systemClock) {}

  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      this.clock.setTimeout(resolve, ms);
    });
  }

  /** Overlays the rows computed so far onto what is stored now, so rows written meanwhile survive. */
  private save(userCode: string, market: Market, computed: Rows, progressive: boolean): void {
    const { stored, rows } = readRows(userCode, market);
    const text = JSON.stringify({ ...stored, cacheVersion: SNAPSHOT_CACHE_VERSION, rowMetricsBySymbol: { ...rows, ...computed }, updatedAt: this.clock.now() });
    quotaGuardedWrite(snapshotKey(userCode, market), text);
    window.dispatchEvent(new CustomEvent('tradeHistorySnapshotUpdated', { detail: progressive ? { marketType: market, progressive: true } : { marketType: market } }));
  }

  private gridSymbols(market: Market | 'all'): string[] {
    return useGridBotStore
      .getState()
      .sessions.filter((g) => market === 'all' || gridSessionMarketType(g) === market)
      .map((g) => g.params?.symbol);
  }

  private marketSymbols(userCode: string, market: Market, withPositionKeys: boolean): string[] {
    const assets = useActiveAssetsStore.getState();
    const list: unknown[] = [
      ...this.gridSymbols(market),
      ...assets.getCheckedSymbols(market),
      ...(assets.symbolsByMarket?.[market] ?? []),
      ...Object.keys(readRows(userCode, market).rows),
    ];
    if (withPositionKeys) {
      try {
        for (let i = 0; i < window.localStorage.length; i++) {
          const key = window.localStorage.key(i);
          const ending = key === null ? undefined : ['_net_position', '_long_qty'].find((e) => key.endsWith(e));
          if (key === null || ending === undefined) continue;
          const s = key.slice(0, -ending.length).trim().toUpperCase();
          if (s.length >= 3 && s.length <= 14) list.push(s);
        }
      } catch (error) {
        console.warn('Error reading historical symbols from localStorage keys in syncDetailedControlPanelStats:', error);
      }
    }
    return clean(list);
  }

  private relevant(symbol: string, market: Market): boolean {
    if (clean(this.gridSymbols('all')).includes(symbol)) return true;
    if (useActiveAssetsStore.getState().isChecked(symbol, market)) return true;
    const held = Number(window.localStorage.getItem(`${symbol}${market === 'futures' ? '_net_position' : '_long_qty'}`));
    return Number.isFinite(held) && held !== 0;
  }

  private async precisions(symbols: string[]): Promise<Map<string, Precision> | null> {
    const out = new Map<string, Precision>();
    if (symbols.length === 0) return out;
    try {
      await apiRateLimiter.recordCall('get_futures_exchange_info');
    } catch (error) {
      console.warn('App: Rate limiter blocked preload precisions:', error);
      return null;
    }
    try {
      await guardedInvoke('preload_asset_precisions', { symbols });
    } catch (error) {
      console.warn('⚠️ Preloading precisions failed:', error);
    }
    await Promise.all(
      symbols.map(async (symbol) => {
        try {
          const p = (await guardedInvoke('get_asset_precision', { symbol })) as unknown;
          const pair = Array.isArray(p) ? p : [(p as Record<string, unknown>)?.tickSize, (p as Record<string, unknown>)?.stepSize];
          const tickSize = Number(pair[0]);
          const stepSize = Number(pair[1]);
          if (Number.isFinite(tickSize) && Number.isFinite(stepSize)) out.set(symbol, { tickSize, stepSize });
        } catch {
          // A symbol without precision keeps the one its row has.
        }
      }),
    );
    return out;
  }

  async run(marketType?: unknown, symbols?: unknown, force = false): Promise<void> {
    if (this.inFlight) {
      console.log('⏳ App: syncDetailedControlPanelStats already in flight, skipping...');
      return;
    }
    const given = Array.isArray(symbols) && symbols.length > 0 ? clean(symbols) : null;
    if (!force && !given && this.clock.now() - (window.__lastSyncDetailedStatsTime ?? 0) < COOLDOWN_MS) {
      console.log('⏳ App: syncDetailedControlPanelStats atlandı - Cooldown aktif (son 20sn)');
      return;
    }
    const app = useAppStore.getState();
    const userCode = app.loggedInUser?.userCode;
    if (!app.isAuthenticated || !app.binanceEnabled || typeof userCode !== 'string' || userCode === '') return;
    this.inFlight = true;
    const started = this.clock.now();
    try {
      const m = String(marketType ?? '').toLowerCase();
      const markets: Market[] = m === 'spot' || m === 'futures' ? [m] : ['futures', 'spot'];
      console.log(`📊 App: syncDetailedControlPanelStats starting (Markets: ${markets.join(',')}, Mode: ${given ? 'SPECIFIC' : 'ALL'})...`);
      const precisionSymbols = given ?? clean(markets.flatMap((mk) => this.marketSymbols(userCode, mk, false)));
      const precisions = await this.precisions(precisionSymbols);
      if (precisions === null) return;
      for (const market of markets) {
        const stored = readRows(userCode, market).rows;
        const list = given ?? this.marketSymbols(userCode, market, true);
        if (list.length === 0) continue;
        console.log(`📊 App: Syncing ${market} - ${list.length} symbols`);
        const computed: Rows = {};
        for (let i = 0; i < list.length; i++) {
          const symbol = list[i];
          const row = stored[symbol];
          const precision = precisions.get(symbol);
          let fromId = force || typeof row?.nextFromId !== 'number' ? 0 : row.nextFromId;
          if (fromId > 0 && row?.buyQtyTotal === undefined) {
            console.log(`📊 App: ${symbol} has nextFromId but no totals. Forcing full sync from 0.`);
            fromId = 0;
          }
          if (!force && !this.relevant(symbol, market)) {
            if (!row && precision) computed[symbol] = { precision };
            continue;
          }
          if (!checkBanBeforeApiCall()) {
            console.log('🚫 syncDetailedControlPanelStats: Ban/cooldown active, aborting.');
            break;
          }
          const args: { userCode: string; marketType: Market; symbol: string; startFromId?: number; deep?: boolean } = { userCode, marketType: market, symbol };
          if (fromId > 0) args.startFromId = fromId;
          else args.deep = true;
          let trades: unknown;
          try {
            trades = await guardedInvoke('get_user_trades_all_from_id', args, { fresh: force });
          } catch (error) {
            if (isBanRefusal(error)) {
              console.warn(`[Sync Stats] Rate limiter blocked trade fetch for ${symbol}:`, error);
              break;
            }
            console.warn(`⚠️ App: syncDetailedControlPanelStats error for ${symbol}:`, error);
            if (i + 1 < list.length) await this.pause(SYMBOL_PAUSE_MS);
            continue;
          }
          try {
            if (!Array.isArray(trades) || trades.length === 0) {
              if (precision) computed[symbol] = { ...(row ?? {}), precision };
              continue;
            }
            computed[symbol] = applyFills(row, trades as UserTradeFill[], fromId, precision ?? row?.precision);
            this.save(userCode, market, computed, true);
          } catch (error) {
            console.warn(`⚠️ App: syncDetailedControlPanelStats error for ${symbol}:`, error);
          }
          if (i + 1 < list.length) await this.pause(SYMBOL_PAUSE_MS);
        }
        this.save(userCode, market, computed, false);
      }
      console.log(`✅ App: Detailed Control Panel Sync completed in ${((this.clock.now() - started) / 1000).toFixed(1)}s.`);
      window.__lastSyncDetailedStatsTime = this.clock.now();
    } catch (error) {
      console.error('❌ App: syncDetailedControlPanelStats failed:', error);
    } finally {
      this.inFlight = false;
    }
  }

  install(): () => void {
    window.__syncDetailedControlPanelStats = (marketType, symbols, force) => this.run(marketType, symbols, force === true);
    return () => {
      delete window.__syncDetailedControlPanelStats;
    };
  }
}
