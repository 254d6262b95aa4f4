// The background service manager: starts and supervises the automatic trading's timers and the
// slow REST refreshes behind the interface. `startAutoRefresh` brings a logged-in account with
// exchange keys into automatic mode: the order-update and freshness timers and one five-minute
// refresh of positions, grid-level triggers and balances (the "main" interval).
import { checkBanBeforeApiCall, guardedInvoke, UserPriorityManager } from '../exchange-guards';
import { invoke } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock, type EngineClock, type TimerHandle } from './clock';
import { readLocal, writeLocal } from './internal';
import { rsiUpdateTimer } from './rsiTimer';
import { engineServices, engineTimers } from './services';

export const MAIN_REFRESH = 'main';
export const DEFAULT_REFRESH_MS = 300_000;
export const BALANCE_ERROR_COOLDOWN_MS = 180_000;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isBanText(error: unknown): boolean {
  return errorText(error).includes('BAN ACTIVE');
}

function numberOf(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim());
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

export interface ServiceStatus {
  websocketConnected: boolean;
  autoRefreshEnabled: boolean;
  activeGridSessions: string[];
  refreshIntervals: string[];
}

export class BackgroundServiceManager {
  isInitialized = false;
  isBackgroundMode = false;
  isAutoRefreshTickInFlight = false;
  websocketConnected = false;
  autoRefreshEnabled = false;
  activeGridSessions: string[] = [];
  balanceErrorCooldownUntil = 0;
  readonly refreshIntervals = new Map<string, TimerHandle>();
  private freshnessStart: TimerHandle | null = null;

  constructor(private readonly clock: EngineClock = systemClock) {}

  private checkStates(): void {
    const state = useAppStore.getState();
    this.websocketConnected = state.connectionStatus === 'connected';
    this.autoRefreshEnabled = true;
    try {
      this.activeGridSessions = engineServices.activeGridSymbols();
    } catch {
      this.activeGridSessions = [];
    }
  }

  async initialize(): Promise<void> {
    if (this.isInitialized) return;
    try {
      this.checkStates();
      this.isBackgroundMode = true;
      rsiUpdateTimer.start();
      this.isInitialized = true;
    } catch (error) {
      console.error('❌ Background Service Manager start error:', error);
      useAppStore.getState().addEvent({ type: 'error', message: `❌ Background Service Manager start error: ${errorText(error)}` });
    }
  }

  async stop(): Promise<void> {
    this.stopAllAutoRefresh();
    try {
      engineTimers.stopDataFlowMonitor();
    } catch (error) {
      console.warn('Data-flow monitor stop failed:', error);
    }
    this.isBackgroundMode = false;
    this.isInitialized = false;
    useAppStore.getState().addEvent({ type: 'info', message: '🛑 Background Service Manager stopped' });
  }

  isRunning(): boolean {
    return this.isBackgroundMode && this.isInitialized;
  }

  getServiceStatus(): ServiceStatus {
    return {
      websocketConnected: this.websocketConnected,
      autoRefreshEnabled: this.autoRefreshEnabled,
      activeGridSessions: [...this.activeGridSessions],
      refreshIntervals: [...this.refreshIntervals.keys()],
    };
  }

  async onPageChange(page: string): Promise<void> {
    if (page === 'dashboard') this.checkStates();
    else if (!this.isRunning()) await this.initialize();
  }

  async manageWebSocket(symbols: string[]): Promise<void> {
    if (this.websocketConnected) return;
    try {
      await engineServices.connectMarketStream(symbols);
      this.websocketConnected = true;
    } catch (error) {
      useAppStore.getState().addEvent({ type: 'error', message: `❌ WebSocket background error: ${errorText(error)}` });
    }
  }

  private stopOrderUpdateTimer(): void {
    try {
      engineTimers.stopOrderUpdateTimer();
    } catch (error) {
      console.warn('Timer 2 stop failed:', error);
    }
  }

  /** Starts automatic mode for the logged-in user; without stored exchange keys it starts nothing. */
  async startAutoRefresh(intervalMs = DEFAULT_REFRESH_MS): Promise<void> {
    const store = useAppStore.getState();
    const userCode = store.loggedInUser?.userCode;
    if (!userCode) {
      console.log('❌ Kullanıcı giriş yapmamış, auto-refresh durduruluyor');
      this.stopOrderUpdateTimer();
      return;
    }
    try {
      const keys = (await invoke('load_user_api_credentials', { userCode })) as Record<string, unknown> | null;
      if (!keys || !keys.apiKey) {
        store.setAutoReconnectEnabled(false);
        store.addEvent({ type: 'warning', message: '⚠️ API key is missing. Please set it first.' });
        this.stopOrderUpdateTimer();
        return;
      }
      useAppStore.getState().setBinanceEnabled(true);
    } catch (error) {
      console.error('❌ API key yükleme hatası:', error);
      this.stopOrderUpdateTimer();
      return;
    }
    if (!useAppStore.getState().autoReconnectEnabled) {
      console.log('ℹ️ Auto-refresh butonu kapalı, ancak servisler izleme modunda başlatılıyor...');
    }

    this.stopAutoRefresh(MAIN_REFRESH);
    const now = this.clock.now();
    window.__lastGeneralFreshnessUpdate = now;
    window.__lastAssetFreshnessUpdate = now;
    window.dispatchEvent(new CustomEvent('timerReset'));

    const baseMap = readLocal('freshness_base_map');
    if (baseMap === null || baseMap === '{}') {
      void Promise.resolve()
        .then(() => engineTimers.prepareInitialFreshness())
        .catch((error: unknown) => console.warn('Initial freshness failed:', error));
    }
    if (this.freshnessStart !== null) this.clock.clearTimeout(this.freshnessStart);
    this.freshnessStart = this.clock.setTimeout(
      () => {
        this.freshnessStart = null;
        this.startFreshnessUpdate().catch((error: unknown) => console.error('❌ Timer 1 başlatma hatası:', error));
      },
      useAppStore.getState().isStartupProcessActive ? 1_000 : 5_000,
    );

    try {
      await engineTimers.startOrderUpdateTimer(true);
    } catch (error) {
      store.addEvent({ type: 'error', message: `❌ Timer 2 start error: ${errorText(error)}` });
      void Promise.resolve()
        .then(() => engineTimers.startOrderUpdateTimer(true))
        .catch((again: unknown) => store.addEvent({ type: 'error', message: `❌ Timer 2 critical start error: ${errorText(again)}` }));
    }

    const handle = this.clock.setInterval(() => {
      if (this.isAutoRefreshTickInFlight) return;
      this.isAutoRefreshTickInFlight = true;
      this.refreshTick()
        .catch((error: unknown) => console.error('❌ Auto-refresh hatası:', error))
        .finally(() => {
          this.isAutoRefreshTickInFlight = false;
        });
    }, intervalMs);
    this.refreshIntervals.set(MAIN_REFRESH, handle);
  }

  stopAutoRefresh(name = MAIN_REFRESH): void {
    const handle = this.refreshIntervals.get(name);
    if (handle !== undefined) this.clock.clearInterval(handle);
    this.refreshIntervals.delete(name);
    if (name === MAIN_REFRESH) {
      this.isAutoRefreshTickInFlight = false;
      if (handle !== undefined) console.log('🛑 Auto-refresh durduruldu (Timer 2 eksik emir kontrolü için devam ediyor)');
    }
  }

  stopAllAutoRefresh(): void {
    for (const handle of this.refreshIntervals.values()) this.clock.clearInterval(handle);
    this.refreshIntervals.clear();
    this.isAutoRefreshTickInFlight = false;
    this.stopFreshnessUpdate();
  }

  async startFreshnessUpdate(): Promise<void> {
    if (readLocal('assetFreshnessDuration') === null) {
      console.warn("⚠️ localStorage'da ayar yok, sync yapılıyor...");
      await engineTimers.syncSettingsToLocalStorage(useAppStore.getState().loggedInUser?.userCode);
    }
    await engineTimers.startFreshnessTimer();
  }

  stopFreshnessUpdate(): void {
    if (this.freshnessStart !== null) this.clock.clearTimeout(this.freshnessStart);
    this.freshnessStart = null;
    try {
      engineTimers.stopFreshnessTimer();
    } catch (error) {
      console.warn('Timer 1 stop failed:', error);
    }
  }

  async updateTimerIntervals(): Promise<void> {
    if (!useAppStore.getState().autoReconnectEnabled) {
      console.log('⚠️ updateTimerIntervals atlandı - auto-refresh kapalı');
      return;
    }
    await engineTimers.retimeTimers();
  }

  /** One five-minute tick, queued behind user actions and other automatic tasks. */
  refreshTick(): Promise<void> {
    return UserPriorityManager.getInstance().requestAutoTaskExecution('AutoRefresh', async () => {
      const state = useAppStore.getState();
      const userCode = state.loggedInUser?.userCode;
      if (!state.isAuthenticated || !state.binanceEnabled || !userCode) {
        console.log('🛑 User is logged out. Stopping background auto-refresh completely.');
        await this.stop();
        return;
      }
      if (state.isStartupProcessActive) {
        console.log('⏭️ performAutoRefresh atlandı - System Initialization active');
        return;
      }
      if (!state.autoReconnectEnabled) {
        console.log('❌ performAutoRefresh atlandı - autoReconnectEnabled: false');
        this.stopOrderUpdateTimer();
        return;
      }
      await this.refreshPositions();
      this.refreshGridTriggers();
      await this.refreshBalances();
    });
  }

  /** The positions by REST, unless the account stream keeps them current. */
  async refreshPositions(): Promise<void> {
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    if (state.isAccountWebSocketConnected) return;
    if (!checkBanBeforeApiCall()) {
      console.log('🚫 updateTradePageAndPositions atlandı - Ban aktif');
      return;
    }
    if (!state.binanceEnabled || !userCode) return;
    try {
      const answer = await guardedInvoke('get_futures_positions', { userCode, marketType: state.marketType });
      const positions = Array.isArray(answer) ? (answer as Record<string, unknown>[]) : [];
      const vds = readLocal('vds_mode_enabled') === 'true';
      const map: Record<string, { long_qty: number; short_qty: number }> = {};
      for (const position of positions) {
        if (position === null || typeof position !== 'object') continue;
        const symbol = String(position.symbol ?? '').toUpperCase().trim();
        if (!symbol) continue;
        const long = numberOf(position.long_qty ?? position.longQty);
        const short = numberOf(position.short_qty ?? position.shortQty);
        map[symbol] = { long_qty: long, short_qty: short };
        if (vds) continue;
        writeLocal(`${symbol}_long_position`, String(long));
        writeLocal(`${symbol}_short_position`, String(short));
        const base = symbol.replace(/USDT$/, '');
        for (const name of new Set([symbol, base, `${base}USDT`])) {
          writeLocal(`${name}_long_qty`, String(long));
          writeLocal(`${name}_short_qty`, String(short));
          writeLocal(`${name}_net_position`, String(long - short));
        }
      }
      writeLocal('futures_positions_map', JSON.stringify(map));
      try {
        await useActiveAssetsStore.getState().reclassifyNonCheckedAndTradedAssets();
      } catch {
        // The lists stay as they were until the next refresh.
      }
      window.dispatchEvent(new CustomEvent('positions-updated', { detail: answer }));
    } catch (error) {
      if (isBanText(error)) return;
      console.error('❌ Pozisyon güncelleme hatası:', error);
    }
  }

  private refreshGridTriggers(): void {
    try {
      engineTimers.refreshGridTriggers();
    } catch (error) {
      console.warn('Grid level triggers failed:', error);
    }
  }

  /** The futures and spot balances into the store; an HTML error page pauses them for 3 minutes. */
  async refreshBalances(): Promise<void> {
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    if (!state.binanceEnabled || !userCode || this.clock.now() < this.balanceErrorCooldownUntil) return;
    if (!checkBanBeforeApiCall()) return;
    // Each guarded read is charged at the weight limiter on its own.
    const read = (market: 'futures' | 'spot') =>
      guardedInvoke('get_futures_account_balance_summary', { userCode, marketType: market }).then(
        (answer) => ({ answer: answer as Record<string, unknown> | null, error: null as unknown }),
        (error: unknown) => ({ answer: null, error }),
      );
    const [futures, spot] = await Promise.all([read('futures'), read('spot')]);
    for (const failure of [futures.error, spot.error]) {
      if (failure === null || failure === undefined) continue;
      const text = errorText(failure).toLowerCase();
      if (text.includes('binance api html') || text.includes('<!doctype html')) {
        this.balanceErrorCooldownUntil = this.clock.now() + BALANCE_ERROR_COOLDOWN_MS;
      }
      console.warn('⚠️ Balance refresh failed:', failure);
    }
    const f = futures.answer ?? {};
    const s = spot.answer ?? {};
    const margin = numberOf(f.total_margin_balance ?? f.marginBalance);
    const wallet = numberOf(f.total_wallet_balance ?? f.walletBalance ?? margin);
    const spotValue = numberOf(s.total_margin_balance ?? s.total_wallet_balance ?? s.marginBalance);
    const current = useAppStore.getState();
    const cachedOf = (key: string) => numberOf(readLocal(key));
    const spotBalance =
      spotValue > 0 ? spotValue : current.spotBalance > 0 ? current.spotBalance : cachedOf(`norvane_cached_spot_balance_${userCode}`);
    const futuresBalance =
      margin > 0
        ? margin
        : current.futuresMarginBalance > 0
          ? current.futuresMarginBalance
          : cachedOf(`norvane_cached_futures_balance_${userCode}`);
    if (spotBalance > 0) writeLocal(`norvane_cached_spot_balance_${userCode}`, String(spotBalance));
    if (futuresBalance > 0) writeLocal(`norvane_cached_futures_balance_${userCode}`, String(futuresBalance));
    useAppStore.setState({
      futuresMarginBalance: futuresBalance,
      futuresUsdt: wallet > 0 ? wallet : futuresBalance,
      spotBalance,
      totalBalance: futuresBalance + spotBalance,
      lastBalanceUpdateTime: this.clock.now(),
    });
  }
}

export const backgroundServiceManager = new BackgroundServiceManager();

declare global {
  interface Window {
    __lastGeneralFreshnessUpdate?: number | null;
    __lastAssetFreshnessUpdate?: number | null;
  }
}
