// "Timer 1": every asset-freshness period (1..60 minutes, default 3, never under 60 s) it lowers
// each asset's freshness as time passes since its last fill, max(1, S0 − 0.1 × periods), and
// triggers one refresh of the trades table and the trade-history snapshot. Only the instance that
// owns the timer runs; a run of an older instance stops itself. Table refreshes asked for while
// one runs coalesce into one further refresh.
import { ApiTrafficCoordinator, checkBanBeforeApiCall, guardedInvoke, isBanRefusal } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { pause, systemClock, type EngineClock, type TimerHandle } from './clock';
import { dispatch, readLocal, writeLocal } from './internal';
import { refreshTradeHistorySnapshotFromTimer } from './tradeHistorySnapshot';

export const MIN_RUN_INTERVAL_MS = 60_000;
export const REFRESH_TABLE_TIMEOUT_MS = 60_000;
export const REFRESH_TABLE_MIN_INTERVAL_MS = 60_000;
const GREEN_LIGHT = 'Timer-1-Freshness';

declare global {
  interface Window {
    __activeTimer1InstanceId?: string;
    __handleRefreshTable?: () => unknown;
    __timer1OrderFilledListener?: (e: Event) => void;
  }
}

function readJsonObject(key: string): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(readLocal(key) ?? '{}');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, number>) : {};
  } catch {
    return {};
  }
}

/** The period in minutes: a stored integer within 1..60, else 3. */
export function getAssetFreshnessDuration(): number {
  const parsed = Number(readLocal('assetFreshnessDuration'));
  return Number.isInteger(parsed) && parsed >= 1 && parsed <= 60 ? parsed : 3;
}

export function periodMs(): number {
  return Math.max(MIN_RUN_INTERVAL_MS, getAssetFreshnessDuration() * 60_000);
}

/** S0: "freshnessCountdownInitial" (else "freshness_countdown_initial") within 1..5, else 2. */
export function freshnessStart(): number {
  for (const key of ['freshnessCountdownInitial', 'freshness_countdown_initial']) {
    const text = readLocal(key);
    if (text === null) continue;
    const n = Number(text);
    return Number.isFinite(n) && n >= 1 && n <= 5 ? n : 2;
  }
  return 2;
}

/** max(1, S0 − 0.1 × whole periods since the fill), one decimal; 1 without a fill time. */
export function decayedFreshness(lastFill: number, now: number, period: number, start: number): number {
  if (!(lastFill > 0)) return 1;
  const ticks = Math.floor(Math.max(0, now - lastFill) / period);
  return Math.max(1, Math.round((start - 0.1 * ticks) * 10) / 10);
}

function trackedAssets(): string[] {
  const market = useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
  return [...new Set(useActiveAssetsStore.getState().getCheckedSymbols(market).map((s) => s.toUpperCase().trim()))].filter(Boolean);
}

/** One decay step over the tracked assets; writes and announces the map only when it changed. */
export function reduceFreshnessOverTime(clock: EngineClock = systemClock): void {
  try {
    const now = clock.now();
    const map = readJsonObject('tradeFreshnessMap');
    const times = readJsonObject('last_filled_order_times');
    const period = periodMs();
    const start = freshnessStart();
    let changed = 0;
    for (const symbol of trackedAssets()) {
      const next = decayedFreshness(Number(times[symbol]), now, period, start);
      if (map[symbol] !== next) {
        const ticks = Number(times[symbol]) > 0 ? Math.floor((now - Number(times[symbol])) / period) : 0;
        console.log(
          `⏬ Timer 1 (Zaman Tabanlı): ${symbol} freshness ${map[symbol]} → ${next} (Geçen süre: ${Math.round((now - Number(times[symbol] ?? now)) / 1_000)}sn, Ticks: ${ticks})`,
        );
        map[symbol] = next;
        changed += 1;
      }
    }
    if (changed > 0) {
      const text = JSON.stringify(map);
      writeLocal('tradeFreshnessMap', text);
      writeLocal('freshness_last_update_time', String(now));
      writeLocal('freshness_base_map', text);
      dispatch('tradeFreshnessUpdated', { freshnessMap: map });
    }
    writeLocal('freshness_last_updated', String(now));
  } catch (error) {
    console.error('❌ Freshness hesaplama hatası:', error);
  }
}

export const INITIAL_TRADE_READ_GAP_MS = 1_200;

/** The newest positive time of a symbol → time map, or 0. */
function newestTime(times: Record<string, number>): number {
  let newest = 0;
  for (const value of Object.values(times)) {
    const n = Number(value);
    if (Number.isFinite(n) && n > newest) newest = n;
  }
  return newest;
}

/** The newest trade's time in ms (`time`, else `tradeTime`; below 10^12 it is seconds); 0 for none. */
export function newestTradeTime(trades: unknown): number {
  if (!Array.isArray(trades)) return 0;
  let newest = 0;
  for (const trade of trades) {
    if (trade === null || typeof trade !== 'object') continue;
    const record = trade as { time?: unknown; tradeTime?: unknown };
    let time = Number(record.time ?? record.tradeTime);
    if (!Number.isFinite(time) || time <= 0) continue;
    if (time < 1e12) time *= 1_000;
    if (time > newest) newest = time;
  }
  return newest;
}

/**
 * The first freshness data after a login. Without a stored base map, the stored fill times are
 * decayed once. Then each tracked asset's newest trade is read, one asset every 1.2 s, and the
 * times replace "last_filled_order_times". A ban ends the reads; an asset the limiter refuses
 * is left out, one whose read fails counts 0. When no asset was read at all the stored times
 * stay. Nothing runs during the start-up process.
 */
export async function prepareInitialFreshness(clock: EngineClock = systemClock): Promise<void> {
  const state = useAppStore.getState();
  if (state.isStartupProcessActive) return;
  const baseMap = readLocal('freshness_base_map');
  if (baseMap === null || baseMap === '{}') {
    const newest = newestTime(readJsonObject('last_filled_order_times'));
    if (newest > 0) writeLocal('freshness_last_filled_at', String(newest));
    reduceFreshnessOverTime(clock);
    writeLocal('freshness_normalized_at', String(clock.now()));
  }
  const userCode = state.loggedInUser?.userCode;
  const symbols = trackedAssets();
  if (!userCode || symbols.length === 0) return;
  const times: Record<string, number> = {};
  for (const [index, symbol] of symbols.entries()) {
    if (index > 0) await pause(clock, INITIAL_TRADE_READ_GAP_MS);
    if (!checkBanBeforeApiCall()) break;
    try {
      times[symbol] = newestTradeTime(await guardedInvoke('get_merged_user_trades', { userCode, symbol, limit: 50 }));
    } catch (error) {
      if (isBanRefusal(error)) continue;
      console.warn(`⚠️ Timer 1: newest trade of ${symbol} could not be read:`, error);
      times[symbol] = 0;
    }
  }
  if (Object.keys(times).length === 0) return;
  writeLocal('last_filled_order_times', JSON.stringify(times));
  const newest = newestTime(times);
  if (newest > 0) writeLocal('freshness_last_filled_at', String(newest));
}

export interface FreshnessHooks {
  /** The trades table's own refresh. */
  refreshTable: () => unknown;
  /** The trade-history snapshot of the symbols filled since the last one. */
  refreshSnapshot: (pending: Set<string>) => Promise<void>;
}

const defaultHooks: FreshnessHooks = {
  refreshTable: () => (typeof window.__handleRefreshTable === 'function' ? window.__handleRefreshTable() : undefined),
  refreshSnapshot: (pending) => refreshTradeHistorySnapshotFromTimer(pending),
};

export class FreshnessUpdateTimer {
  readonly instanceId: string;
  timerActive = false;
  freshnessCycleInFlight = false;
  lastScheduledRunTime = 0;
  currentInterval = 300_000;
  readonly pendingRefreshSymbols = new Set<string>();
  private nextRunTimeout: TimerHandle | null = null;
  private refreshTableInFlight = false;
  private refreshTableTimeoutHandle: TimerHandle | null = null;
  private refreshTableRunToken = 0;
  private lastRefreshTableRunAt = 0;
  private refreshTablePending = false;
  private forceRefreshTableNextRun = false;
  private lastSeenFilledAtForTable = 0;

  constructor(
    private readonly clock: EngineClock = systemClock,
    private readonly hooks: FreshnessHooks = defaultHooks,
  ) {
    this.instanceId = `timer1_${clock.now()}_${Math.random().toString(36).slice(2, 11)}`;
  }

  isTimerRunning(): boolean {
    return this.timerActive;
  }

  private isOwner(): boolean {
    return window.__activeTimer1InstanceId === this.instanceId;
  }

  async startTimer(): Promise<void> {
    this.stopTimer();
    this.timerActive = true;
    window.__activeTimer1InstanceId = this.instanceId;
    this.installFillListener();
    try {
      this.currentInterval = periodMs();
    } catch {
      this.currentInterval = 300_000;
    }
    this.scheduleNext();
    void this.leadingRun();
  }

  stopTimer(): void {
    this.timerActive = false;
    this.freshnessCycleInFlight = false;
    if (this.nextRunTimeout !== null) this.clock.clearTimeout(this.nextRunTimeout);
    this.nextRunTimeout = null;
    if (this.refreshTableTimeoutHandle !== null) this.clock.clearTimeout(this.refreshTableTimeoutHandle);
    this.refreshTableTimeoutHandle = null;
    this.lastScheduledRunTime = 0;
    this.refreshTableInFlight = false;
  }

  /**
   * Re-times the pending run to the stored period: it stays due one period after the last run
   * ended, and when the new period has already passed since then it is due at once.
   */
  async updateTimerInterval(): Promise<void> {
    if (!this.timerActive) return;
    const now = this.clock.now();
    const period = periodMs();
    this.currentInterval = period;
    let last = window.__lastAssetFreshnessUpdate ?? now;
    if (now - last >= period) {
      last = now - period;
      window.__lastAssetFreshnessUpdate = last;
    }
    if (this.nextRunTimeout !== null) this.clock.clearTimeout(this.nextRunTimeout);
    this.lastScheduledRunTime = last + period;
    this.nextRunTimeout = this.clock.setTimeout(
      () => {
        this.nextRunTimeout = null;
        void this.runFreshnessCycle();
      },
      Math.max(0, this.lastScheduledRunTime - now),
    );
  }

  private scheduleNext(): void {
    if (!this.timerActive) return;
    if (this.nextRunTimeout !== null) this.clock.clearTimeout(this.nextRunTimeout);
    this.lastScheduledRunTime = this.clock.now() + this.currentInterval;
    this.nextRunTimeout = this.clock.setTimeout(() => {
      this.nextRunTimeout = null;
      void this.runFreshnessCycle();
    }, this.currentInterval);
  }

  private async leadingRun(): Promise<void> {
    if (!this.isOwner() || !this.timerActive || this.freshnessCycleInFlight) return;
    this.freshnessCycleInFlight = true;
    try {
      reduceFreshnessOverTime(this.clock);
      this.triggerTableRefresh();
      dispatch('timer1CycleCompleted', { at: this.clock.now() });
      (window as unknown as { __lastAssetFreshnessUpdate?: number }).__lastAssetFreshnessUpdate = this.clock.now();
    } catch (error) {
      console.error('❌ Timer 1: Leading run hatası:', error);
    } finally {
      this.freshnessCycleInFlight = false;
    }
  }

  async runFreshnessCycle(): Promise<void> {
    if (!this.isOwner()) {
      this.stopTimer();
      return;
    }
    if (!this.timerActive || this.freshnessCycleInFlight) return;
    const last = (window as unknown as { __lastAssetFreshnessUpdate?: number }).__lastAssetFreshnessUpdate ?? 0;
    const now = this.clock.now();
    if (now - last < MIN_RUN_INTERVAL_MS && this.lastScheduledRunTime - now > 30_000) return;
    this.freshnessCycleInFlight = true;
    const traffic = ApiTrafficCoordinator.getInstance();
    try {
      try {
        await traffic.requestGreenLight(GREEN_LIGHT);
      } catch (error) {
        console.warn('⚠️ Timer 1: green light failed:', error);
      }
      const state = useAppStore.getState();
      if (!state.isAuthenticated || !state.binanceEnabled || !state.loggedInUser?.userCode) {
        console.log('🛑 Timer 1: User logged out. Stopping Timer 1 completely.');
        this.freshnessCycleInFlight = false;
        this.stopTimer();
        return;
      }
      try {
        reduceFreshnessOverTime(this.clock);
        useAppStore.getState().addEvent({ type: 'success', message: '🧮 Freshness reduction completed' });
        this.triggerTableRefresh();
        dispatch('timer1CycleCompleted', { at: this.clock.now() });
        (window as unknown as { __lastAssetFreshnessUpdate?: number }).__lastAssetFreshnessUpdate = this.clock.now();
      } catch (error) {
        console.error('❌ Freshness eksiltme hatası:', error);
        useAppStore.getState().addEvent({ type: 'error', message: '❌ Freshness reduction error' });
      }
    } finally {
      this.freshnessCycleInFlight = false;
      traffic.releaseGreenLight(GREEN_LIGHT, 3_000);
      this.scheduleNext();
    }
  }

  /** Marks a fill: the next run refreshes the table and the snapshot of its symbol. */
  noteFill(symbol: string): void {
    if (symbol) this.pendingRefreshSymbols.add(symbol.toUpperCase());
    this.forceRefreshTableNextRun = true;
    this.refreshTablePending = true;
  }

  private installFillListener(): void {
    if (window.__timer1OrderFilledListener) window.removeEventListener('orderFilled', window.__timer1OrderFilledListener);
    const listener = (e: Event): void => {
      const detail = (e as CustomEvent<{ symbol?: unknown } | undefined>).detail;
      this.noteFill(String(detail?.symbol ?? ''));
    };
    window.__timer1OrderFilledListener = listener;
    window.addEventListener('orderFilled', listener);
  }

  /** One table and snapshot refresh at a time; requests meanwhile become one pending refresh. */
  triggerTableRefresh(): void {
    if (this.refreshTableInFlight) {
      this.refreshTablePending = true;
      return;
    }
    const now = this.clock.now();
    const filledAt = Number(readLocal('freshness_last_filled_at') ?? 0);
    const due =
      this.forceRefreshTableNextRun ||
      this.refreshTablePending ||
      filledAt > this.lastSeenFilledAtForTable ||
      now - this.lastRefreshTableRunAt >= REFRESH_TABLE_MIN_INTERVAL_MS;
    if (!due) return;
    this.refreshTableInFlight = true;
    this.refreshTablePending = false;
    this.lastRefreshTableRunAt = now;
    this.forceRefreshTableNextRun = false;
    if (Number.isFinite(filledAt) && filledAt > this.lastSeenFilledAtForTable) this.lastSeenFilledAtForTable = filledAt;
    this.refreshTableRunToken += 1;
    const token = this.refreshTableRunToken;
    this.refreshTableTimeoutHandle = this.clock.setTimeout(() => {
      if (token === this.refreshTableRunToken) this.refreshTableInFlight = false;
    }, REFRESH_TABLE_TIMEOUT_MS);
    const pending = new Set(this.pendingRefreshSymbols);
    this.pendingRefreshSymbols.clear();
    void (async () => {
      try {
        await this.hooks.refreshTable();
      } catch (error) {
        console.warn('⚠️ Timer 1: table refresh failed:', error);
      }
      try {
        await this.hooks.refreshSnapshot(pending);
      } catch (error) {
        console.warn('⚠️ Timer 1: snapshot refresh failed:', error);
      }
      if (token !== this.refreshTableRunToken) return;
      if (this.refreshTableTimeoutHandle !== null) this.clock.clearTimeout(this.refreshTableTimeoutHandle);
      this.refreshTableTimeoutHandle = null;
      this.refreshTableInFlight = false;
      if (this.refreshTablePending) {
        this.refreshTablePending = false;
        this.forceRefreshTableNextRun = true;
        this.clock.setTimeout(() => this.triggerTableRefresh(), 0);
      }
    })();
  }
}

export const freshnessUpdateTimer = new FreshnessUpdateTimer();
