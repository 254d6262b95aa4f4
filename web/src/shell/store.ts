// The web part's one global state store and its user-visible event log.
//
// Created once per page load, never persisted as a whole: chosen setters mirror
// their member into browser storage, the per-user settings file or the remote
// settings document. Setters never raise. Subsystems built later (the ban guard,
// the grid-session store, the remote settings document) plug their functions in
// through `configureAppStoreServices`; until then those calls do nothing.

import { create } from 'zustand';
import { invoke } from './bridge';
import { storage } from './storage';
import { STORAGE_DEFAULTS, type TradingParams } from './storageConstants';

export { addDebugMessage } from './debugLog';

export type EventType = 'info' | 'success' | 'sell_success' | 'warning' | 'error';

export interface EventLogEntry {
  id: string;
  timestamp: Date;
  type: EventType | string;
  message: string;
  details?: unknown;
}

export type NewEventLogEntry = Partial<Pick<EventLogEntry, 'id' | 'timestamp'>> &
  Pick<EventLogEntry, 'type' | 'message'> & { details?: unknown };

export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error';
export type MarketType = 'futures' | 'spot';

/** The account-service user record; this store only reads its userCode. */
export interface LoggedInUser {
  userCode?: string;
  [field: string]: unknown;
}

export interface AppSettings {
  autoStart: boolean;
  notifications: boolean;
  soundAlerts: boolean;
  defaultSymbol: string;
  defaultGridCount: number;
  defaultBudget: number;
  theme: string;
  language: string;
  timezone: string;
}

export interface VersionUpdateInfo {
  latestVersion: string;
  minVersion: string;
  updateType: string;
  countdown: number;
  timerActive: boolean;
  updateInProgress: boolean;
  updateResult: unknown;
}

export interface ScreenshotSettings {
  enabled: boolean;
  interval: number;
  email: string;
}

export interface CustomPreset {
  name: string;
  values: TradingParams;
}

export interface BalanceRecord {
  marginBalance: number;
  walletBalance: number;
  totalBalance: number;
}

export interface IpInfo {
  oldIp?: string | null;
  newIp?: string | null;
  [field: string]: unknown;
}

/** Functions of subsystems that plug into the store. */
export interface AppStoreServices {
  notifyBanDetected: (banUntil: number) => void | Promise<void>;
  loadSessionsFromRemote: () => Promise<void>;
  saveSettingsToRemote: () => Promise<void>;
  loadSettingsFromRemote: (userCode?: string) => Promise<void>;
}

const services: AppStoreServices = {
  notifyBanDetected: () => undefined,
  loadSessionsFromRemote: async () => undefined,
  saveSettingsToRemote: async () => undefined,
  loadSettingsFromRemote: async () => undefined,
};

/** Replaces the given services; the rest keep what they had. */
export function configureAppStoreServices(partial: Partial<AppStoreServices>): void {
  Object.assign(services, partial);
}

export interface AppState {
  // Start-up, dialog and timer flags
  isStartupProcessActive: boolean;
  startupProcessStep: number;
  isAlgoActivationModalOpen: boolean;
  isSettingsOpen: boolean;
  isLoginOpen: boolean;
  isCredentialsOpen: boolean;
  isExitModalOpen: boolean;
  isLegalSequenceOpen: boolean;
  isLoggingOut: boolean;
  countdown: number;
  isTimerWaiting: boolean;
  versionUpdateInfo: VersionUpdateInfo;
  setStartupProcessActive: (v: boolean) => void;
  setStartupProcessStep: (v: number) => void;
  setAlgoActivationModalOpen: (v: boolean) => void;
  setSettingsOpen: (v: boolean) => void;
  setLoginOpen: (v: boolean) => void;
  setCredentialsOpen: (v: boolean) => void;
  setExitModalOpen: (v: boolean) => void;
  setLegalSequenceOpen: (v: boolean) => void;
  setIsLoggingOut: (v: boolean) => void;
  setTimerState: (countdown: number, waiting: boolean) => void;
  setVersionUpdateInfo: (partial: Partial<VersionUpdateInfo>) => void;

  // Interface preferences
  theme: string;
  sidebarCollapsed: boolean;
  currentSymbol: string;
  chartMode: string;
  selectedInterval: string;
  showGridLevels: boolean;
  showCombinedIndex: boolean;
  showOccasionSignals: boolean;
  displayMode: string;
  platform: string;
  settings: AppSettings;
  screenshotSettings: ScreenshotSettings;
  wakeLockEnabled: boolean;
  availableSymbols: string[];
  chartWindowSymbols: Record<MarketType, string[]>;
  customPresets: CustomPreset[];
  presetMode: string;
  lastUsedQuantity: string;
  internetRestoredAlert: boolean;
  setTheme: (theme?: unknown) => void;
  toggleSidebar: () => void;
  setSidebarCollapsed: (v: boolean) => void;
  setCurrentSymbol: (symbol: string) => void;
  clearUserSymbol: (..._args: unknown[]) => void;
  loadUserSymbol: (..._args: unknown[]) => void;
  setChartMode: (mode: string) => void;
  setSelectedInterval: (interval: string) => void;
  setShowGridLevels: (v: boolean) => void;
  setShowCombinedIndex: (v: boolean) => void;
  setShowOccasionSignals: (v: boolean) => void;
  setDisplayMode: (mode: string) => void;
  setPlatform: (platform: string) => void;
  updateSettings: (partial: Partial<AppSettings>) => void;
  setScreenshotSettings: (partial: Partial<ScreenshotSettings>) => void;
  setWakeLock: (flag: boolean) => Promise<void>;
  addSymbol: (symbol: string) => void;
  removeSymbol: (symbol: string) => void;
  setChartWindowSymbols: (marketType: MarketType, symbols: string[]) => void;
  setCustomPresets: (presets: CustomPreset[]) => void;
  setLastUsedQuantity: (quantity: string) => void;
  setInternetRestoredAlert: (v: boolean) => void;

  // Trading parameters and automatic modes
  tradingParams: TradingParams;
  gridValue: number;
  marketMode: string;
  autoMarketMode: boolean;
  autoAlgoMode: boolean;
  autoOrderEnabled: boolean;
  isAutoRefresh: boolean;
  isAgingOrderPriceCheckEnabled: boolean;
  positionAutoClose: boolean;
  updateTradingParams: (partial: Partial<TradingParams>) => void;
  setGridValue: (value: number) => void;
  setMarketMode: (mode: string) => void;
  setAutoMarketMode: (v: boolean) => void;
  setAutoAlgoMode: (flag: boolean) => void;
  setAutoOrderEnabled: (v: boolean) => void;
  setIsAutoRefresh: (v: boolean) => void;
  setIsAgingOrderPriceCheckEnabled: (v: boolean) => void;
  setPositionAutoClose: (v: boolean) => void;

  // Login state, user, market and device
  isAuthenticated: boolean;
  loggedInUser: LoggedInUser | null;
  binanceEnabled: boolean;
  marketType: MarketType;
  remoteDeviceId: string;
  vdsModeEnabled: boolean;
  setAuthenticated: (flag: boolean) => void;
  setLoggedInUser: (user: LoggedInUser | null) => void;
  setBinanceEnabled: (v: boolean) => void;
  setMarketType: (type: MarketType) => Promise<void>;
  setRemoteDeviceId: (id: string, skipSave?: boolean) => void;
  setVdsModeEnabled: (v: boolean) => void;

  // Balances
  futuresMarginBalance: number;
  futuresUsdt: number;
  totalBalance: number;
  lastBalanceUpdateTime: number;
  spotBalance: number;
  netPositionValue: number;
  setBalanceData: (record: BalanceRecord) => void;
  setSpotBalance: (value: number) => void;
  setNetPositionValue: (value: number) => void;

  // Streams, reconnection, ban and IP restriction
  connectionStatus: ConnectionStatus;
  autoReconnectEnabled: boolean;
  autoReconnectInterval: number;
  autoReconnectAttempts: number;
  currentReconnectAttempts: number;
  isReconnecting: boolean;
  lastReconnectTime: number | null;
  isAccountWebSocketConnected: boolean;
  accountWebSocketReconnecting: boolean;
  accountWebSocketBanUntil: number | null;
  isBanned: boolean;
  banLiftTime: number | null;
  banRemainingSeconds: number | null;
  isListenKeyObtained: boolean;
  isListenKeyCreating: boolean;
  isWebSocketConnecting: boolean;
  connectionReady: boolean;
  lastListenKeyError: unknown;
  lastAccountWsError: unknown;
  ipRestrictionActive: boolean;
  ipRestrictionMessage: string | null;
  ipInfo: IpInfo | null;
  accountWsButtonDisabled: boolean;
  setConnectionStatus: (status: ConnectionStatus) => void;
  setAutoReconnectEnabled: (flag: boolean) => void;
  setAutoReconnectInterval: (v: number) => void;
  setAutoReconnectAttempts: (v: number) => void;
  incrementReconnectAttempts: () => void;
  resetReconnectAttempts: () => void;
  setReconnecting: (v: boolean) => void;
  setLastReconnectTime: (v: number | null) => void;
  setAccountWebSocketConnected: (v: boolean) => void;
  setAccountWebSocketReconnecting: (v: boolean) => void;
  setAccountWebSocketBanUntil: (banUntil: number | null, skipBackendSync?: boolean) => void;
  setBanStatus: (isBanned: boolean, liftTime?: number | null) => void;
  setBanRemainingSeconds: (v: number | null) => void;
  setListenKeyObtained: (v: boolean) => void;
  setListenKeyCreating: (v: boolean) => void;
  setWebSocketConnecting: (v: boolean) => void;
  updateConnectionReady: () => void;
  setLastListenKeyError: (e: unknown) => void;
  setLastAccountWsError: (e: unknown) => void;
  setIpRestrictionActive: (v: boolean) => void;
  setIpRestrictionMessage: (v: string | null) => void;
  setIpInfo: (v: IpInfo | null) => void;
  setAccountWsButtonDisabled: (v: boolean) => void;

  // Event log
  events: EventLogEntry[];
  lastEventTime: number;
  throttledMessageCount: number;
  addEvent: (entry: NewEventLogEntry) => void;
  removeEvent: (id: string) => void;
  clearEvents: () => void;
  resetThrottledCount: () => void;
  showNotification: (message: string, type?: string) => void;

  // Remote settings document
  _settingsLoadedFromRemote: boolean;
  saveSettingsToRemote: () => Promise<void>;
  loadSettingsFromRemote: (userCode?: string) => Promise<void>;
}

declare global {
  interface Window {
    _tradingParamsSaveTimeout?: ReturnType<typeof setTimeout>;
  }
}

// ---------------------------------------------------------------------------
// Helpers

/** Half up to one decimal on the decimal text, so 1.15 gives 1.2 and 1.25 gives 1.3. */
export function roundToOneDecimal(value: number): number {
  if (!Number.isFinite(value)) return value;
  const shift = (n: number, by: number): number => {
    const [mantissa, exponent] = String(n).split('e');
    return Number(`${mantissa}e${Number(exponent ?? 0) + by}`);
  };
  return shift(Math.round(shift(value, 1)), -1);
}

function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn(`localStorage write failed for ${key}:`, error);
  }
}

function dispatch(name: string, detail?: unknown): void {
  try {
    window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
  } catch {
    // A window event nobody can receive is no reason to fail a setter.
  }
}

function currentLanguage(): string {
  const code = readLocal('norvane_lang');
  return code === 'TR' || code === 'EN' || code === 'RU' || code === 'ZN' ? code : 'EN';
}

function initialSoundAlerts(): boolean {
  const text = readLocal('beep_sound_enabled');
  return text === null ? true : text === 'true';
}

function userCodeOf(user: LoggedInUser | null): string | undefined {
  const code = user?.userCode;
  return typeof code === 'string' && code !== '' ? code : undefined;
}

function newUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// S1 to S5, in the order the algorithm mode saves and restores them.
const ALGO_KEYS = [
  'hybridPriceMargin',
  'last1000TradesWeightInPrice',
  'safetyMarginMinProfitRate',
  'assetPositionWeightScale',
  'bullBearMarketScale',
] as const;
type AlgoKey = (typeof ALGO_KEYS)[number];

// Used at log-in when neither a backup nor a non-zero current value exists. They are
// deliberately not the defaults of the constants module.
const LOGIN_FALLBACKS: Record<AlgoKey, number> = {
  hybridPriceMargin: 30,
  last1000TradesWeightInPrice: 40,
  safetyMarginMinProfitRate: 50,
  assetPositionWeightScale: 5,
  bullBearMarketScale: 1.5,
};

function backupNumber(key: AlgoKey): number | null {
  const text = readLocal(`backup_${key}`);
  if (text === null || text === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

function eventGap(type: string): number {
  if (type === 'success' || type === 'sell_success' || type === 'warning') return 50;
  if (type === 'error') return 10;
  return 1_000;
}

// When each entry was stored; an entry a caller put in through setState falls back to its timestamp.
const storedAt = new WeakMap<EventLogEntry, number>();
function storedTime(entry: EventLogEntry): number {
  const t = storedAt.get(entry);
  if (t !== undefined) return t;
  const fromStamp = new Date(entry.timestamp as Date).getTime();
  return Number.isFinite(fromStamp) ? fromStamp : 0;
}

const MAX_EVENTS = 100;

// ---------------------------------------------------------------------------
// The store

export const useAppStore = create<AppState>()((set, get) => {
  const save = (): void => {
    try {
      get()
        .saveSettingsToRemote()
        .catch((error) => console.warn('Remote settings save failed:', error));
    } catch (error) {
      console.warn('Remote settings save failed:', error);
    }
  };

  const loginReset = (patch: Partial<AppState>): void => {
    const current = get().tradingParams;
    const restored = {} as Record<AlgoKey, number>;
    for (const key of ALGO_KEYS) {
      const backup = backupNumber(key);
      const value = backup !== null ? backup : current[key] ? current[key] : LOGIN_FALLBACKS[key];
      restored[key] = value;
      writeLocal(key, String(value));
    }
    set({
      ...patch,
      autoReconnectEnabled: true,
      isAutoRefresh: true,
      isAgingOrderPriceCheckEnabled: false,
      autoOrderEnabled: false,
      autoAlgoMode: false,
      autoMarketMode: false,
      marketMode: 'neutral',
      isAlgoActivationModalOpen: false,
      tradingParams: { ...get().tradingParams, ...restored },
    });
    writeLocal('autoAlgoMode', 'false');
    writeLocal('autoMarketMode', 'false');
    writeLocal('marketMode', 'neutral');
  };

  const logoutReset = (patch: Partial<AppState>): void => {
    set({
      ...patch,
      isAutoRefresh: false,
      isAgingOrderPriceCheckEnabled: false,
      autoOrderEnabled: false,
      autoAlgoMode: false,
      isAlgoActivationModalOpen: false,
    });
    writeLocal('autoAlgoMode', 'false');
  };

  const withReady = (patch: Partial<AppState>): void => {
    set(patch);
    get().updateConnectionReady();
  };

  return {
    isStartupProcessActive: false,
    startupProcessStep: 0,
    isAlgoActivationModalOpen: false,
    isSettingsOpen: false,
    isLoginOpen: false,
    isCredentialsOpen: false,
    isExitModalOpen: false,
    isLegalSequenceOpen: false,
    isLoggingOut: false,
    countdown: 30,
    isTimerWaiting: false,
    versionUpdateInfo: {
      latestVersion: '',
      minVersion: '',
      updateType: 'none',
      countdown: 300,
      timerActive: false,
      updateInProgress: false,
      updateResult: null,
    },
    setStartupProcessActive: (v) => set({ isStartupProcessActive: v }),
    setStartupProcessStep: (v) => set({ startupProcessStep: v }),
    setAlgoActivationModalOpen: (v) => set({ isAlgoActivationModalOpen: v }),
    setSettingsOpen: (v) => set({ isSettingsOpen: v }),
    setLoginOpen: (v) => set({ isLoginOpen: v }),
    setCredentialsOpen: (v) => set({ isCredentialsOpen: v }),
    setExitModalOpen: (v) => set({ isExitModalOpen: v }),
    setLegalSequenceOpen: (v) => set({ isLegalSequenceOpen: v }),
    setIsLoggingOut: (v) => set({ isLoggingOut: v }),
    setTimerState: (countdown, waiting) => set({ countdown, isTimerWaiting: waiting }),
    setVersionUpdateInfo: (partial) => set({ versionUpdateInfo: { ...get().versionUpdateInfo, ...partial } }),

    theme: 'dark',
    sidebarCollapsed: false,
    currentSymbol: '',
    chartMode: 'candlestick',
    selectedInterval: '1m',
    showGridLevels: true,
    showCombinedIndex: true,
    showOccasionSignals: true,
    displayMode: 'normal',
    platform: 'unknown',
    settings: {
      autoStart: false,
      notifications: true,
      soundAlerts: initialSoundAlerts(),
      defaultSymbol: '',
      defaultGridCount: 10,
      defaultBudget: 1000,
      theme: 'dark',
      language: currentLanguage(),
      timezone: 'Europe/London',
    },
    screenshotSettings: { enabled: false, interval: 1, email: '' },
    wakeLockEnabled: true,
    availableSymbols: [],
    chartWindowSymbols: { futures: [], spot: [] },
    customPresets: [],
    presetMode: 'stable',
    lastUsedQuantity: '0',
    internetRestoredAlert: false,
    // The interface runs in the dark theme only.
    setTheme: () => {
      try {
        document.documentElement.classList.add('dark');
        document.documentElement.classList.remove('light');
      } catch {
        // No document: only the member changes.
      }
      set({ theme: 'dark' });
    },
    toggleSidebar: () => set({ sidebarCollapsed: !get().sidebarCollapsed }),
    setSidebarCollapsed: (v) => set({ sidebarCollapsed: v }),
    setCurrentSymbol: (symbol) => {
      set({ currentSymbol: symbol });
      save();
    },
    clearUserSymbol: () => {
      set({ currentSymbol: '' });
      save();
    },
    loadUserSymbol: () => undefined,
    setChartMode: (mode) => {
      set({ chartMode: mode });
      save();
    },
    setSelectedInterval: (interval) => {
      set({ selectedInterval: interval });
      save();
    },
    setShowGridLevels: (v) => {
      set({ showGridLevels: v });
      save();
    },
    setShowCombinedIndex: (v) => set({ showCombinedIndex: v }),
    setShowOccasionSignals: (v) => {
      set({ showOccasionSignals: v });
      save();
    },
    setDisplayMode: (mode) => set({ displayMode: mode }),
    setPlatform: (platform) => set({ platform }),
    updateSettings: (partial) => {
      set({ settings: { ...get().settings, ...partial } });
      if (partial.soundAlerts !== undefined) writeLocal('beep_sound_enabled', String(partial.soundAlerts));
      save();
    },
    setScreenshotSettings: (partial) => {
      set({ screenshotSettings: { ...get().screenshotSettings, ...partial } });
      setTimeout(save, 100);
    },
    setWakeLock: async (flag) => {
      try {
        await invoke(flag ? 'enable_wake_lock' : 'disable_wake_lock');
        set({ wakeLockEnabled: flag });
      } catch {
        // The member keeps telling the truth about the inhibitor.
      }
    },
    addSymbol: (symbol) => {
      const list = get().availableSymbols;
      if (!list.includes(symbol)) set({ availableSymbols: [...list, symbol] });
    },
    removeSymbol: (symbol) => set({ availableSymbols: get().availableSymbols.filter((s) => s !== symbol) }),
    setChartWindowSymbols: (marketType, symbols) => {
      const seen = new Set<string>();
      const next: string[] = [];
      for (const raw of Array.isArray(symbols) ? symbols : []) {
        const symbol = String(raw ?? '').trim().toUpperCase();
        if (symbol === '' || seen.has(symbol)) continue;
        seen.add(symbol);
        next.push(symbol);
      }
      const chosen = next.slice(0, 6).sort((a, b) => a.localeCompare(b));
      const current = get().chartWindowSymbols[marketType] ?? [];
      if (current.length === chosen.length && current.every((s, i) => s === chosen[i])) return;
      set({ chartWindowSymbols: { ...get().chartWindowSymbols, [marketType]: chosen } });
      save();
    },
    setCustomPresets: (presets) => set({ customPresets: presets }),
    setLastUsedQuantity: (quantity) => {
      set({ lastUsedQuantity: quantity });
      save();
    },
    setInternetRestoredAlert: (v) => set({ internetRestoredAlert: v }),

    tradingParams: { ...STORAGE_DEFAULTS },
    gridValue: STORAGE_DEFAULTS.gridValue,
    marketMode: 'neutral',
    autoMarketMode: true,
    autoAlgoMode: readLocal('autoAlgoMode') === 'true',
    autoOrderEnabled: false,
    isAutoRefresh: false,
    isAgingOrderPriceCheckEnabled: false,
    positionAutoClose: readLocal('positionAutoClose') === 'true',
    updateTradingParams: (partial) => {
      const merged = { ...partial };
      if (merged.gridValue !== undefined) merged.gridValue = roundToOneDecimal(merged.gridValue);
      set({ tradingParams: { ...get().tradingParams, ...merged } });
      // One save for a burst of changes less than 500 ms apart.
      if (window._tradingParamsSaveTimeout !== undefined) clearTimeout(window._tradingParamsSaveTimeout);
      window._tradingParamsSaveTimeout = setTimeout(() => {
        window._tradingParamsSaveTimeout = undefined;
        save();
      }, 500);
    },
    setGridValue: (value) => {
      const rounded = roundToOneDecimal(value);
      set({ gridValue: rounded });
      get().updateTradingParams({ gridValue: rounded });
    },
    setMarketMode: (mode) => {
      set({ marketMode: mode });
      save();
    },
    setAutoMarketMode: (v) => {
      set({ autoMarketMode: v });
      save();
    },
    setAutoAlgoMode: (flag) => {
      set({ autoAlgoMode: flag });
      writeLocal('autoAlgoMode', String(flag));
      const userCode = userCodeOf(get().loggedInUser);
      const params = get().tradingParams;
      if (flag) {
        set({ autoMarketMode: true });
        writeLocal('autoMarketMode', 'true');
        const backup: Record<string, number> = {};
        for (const key of ALGO_KEYS) {
          backup[key] = params[key];
          writeLocal(`backup_${key}`, String(params[key]));
          if (userCode) storage.set(`backup_${key}`, params[key], userCode).catch(() => undefined);
        }
        console.log('💾 Backup saved for manual settings:', backup);
      } else {
        set({ autoMarketMode: false, marketMode: 'neutral' });
        writeLocal('autoMarketMode', 'false');
        writeLocal('marketMode', 'neutral');
        try {
          const skipKeys: string[] = [];
          for (let i = 0; i < window.localStorage.length; i++) {
            const key = window.localStorage.key(i);
            if (key !== null && key.startsWith('skip_asset_')) skipKeys.push(key);
          }
          for (const key of skipKeys) writeLocal(key, 'false');
        } catch {
          // Unreadable browser storage leaves the skips as they were.
        }
        dispatch('resetAllAssetSkips');
        const restored = {} as Record<AlgoKey, number>;
        for (const key of ALGO_KEYS) {
          const backup = backupNumber(key);
          restored[key] = backup !== null ? backup : params[key];
          writeLocal(key, String(restored[key]));
          if (userCode) storage.set(key, restored[key], userCode).catch(() => undefined);
        }
        set({ tradingParams: { ...get().tradingParams, ...restored } });
        console.log('🔄 Restored manual settings from backup:', {
          S1: restored.hybridPriceMargin,
          S2: restored.last1000TradesWeightInPrice,
          S3: restored.safetyMarginMinProfitRate,
          S4: restored.assetPositionWeightScale,
          S5: restored.bullBearMarketScale,
        });
      }
      save();
    },
    setAutoOrderEnabled: (v) => {
      set({ autoOrderEnabled: v });
      save();
    },
    setIsAutoRefresh: (v) => {
      set({ isAutoRefresh: v });
      dispatch('autoRefreshChanged', { isAutoRefresh: v });
      save();
    },
    setIsAgingOrderPriceCheckEnabled: (v) => {
      set({ isAgingOrderPriceCheckEnabled: v });
      dispatch('agingPriceCheckChanged', { enabled: v });
      save();
    },
    setPositionAutoClose: (v) => {
      writeLocal('positionAutoClose', String(v));
      set({ positionAutoClose: v });
      dispatch('positionAutoCloseChanged', { enabled: v });
      save();
    },

    isAuthenticated: false,
    loggedInUser: null,
    binanceEnabled: false,
    marketType: 'futures',
    remoteDeviceId: '',
    vdsModeEnabled: true,
    setAuthenticated: (flag) => (flag ? loginReset({ isAuthenticated: true }) : logoutReset({ isAuthenticated: false })),
    setLoggedInUser: (user) => (user ? loginReset({ loggedInUser: user }) : logoutReset({ loggedInUser: null })),
    setBinanceEnabled: (v) => set({ binanceEnabled: v }),
    setMarketType: async (type) => {
      const previousType = get().marketType;
      set({ marketType: type });
      if (previousType === type) return;
      dispatch('marketTypeChanged', { previousType, newType: type });
      if (!userCodeOf(get().loggedInUser)) return;
      try {
        await services.loadSessionsFromRemote();
        console.log(`✅ Session'lar buluttan otomatik yüklendi (${type})`);
      } catch (error) {
        console.error('Remote session yükleme hatası:', error);
      }
    },
    setRemoteDeviceId: (id, skipSave = false) => {
      set({ remoteDeviceId: id });
      if (!skipSave) save();
      try {
        window.dispatchEvent(new Event('norvane_device_id_changed'));
      } catch {
        // See dispatch.
      }
    },
    setVdsModeEnabled: (v) => {
      writeLocal('vds_mode_enabled', String(v));
      set({ vdsModeEnabled: v });
    },

    futuresMarginBalance: 0,
    futuresUsdt: 0,
    totalBalance: 0,
    lastBalanceUpdateTime: 0,
    spotBalance: 0,
    netPositionValue: 0,
    setBalanceData: (record) => {
      const userCode = userCodeOf(get().loggedInUser);
      if (record.marginBalance > 0 && userCode) {
        writeLocal(`norvane_cached_futures_balance_${userCode}`, String(record.marginBalance));
      }
      set({
        futuresMarginBalance: record.marginBalance,
        futuresUsdt: record.walletBalance,
        totalBalance: record.totalBalance,
        lastBalanceUpdateTime: Date.now(),
      });
    },
    // A zero or failed read must not blank a balance the user has seen before.
    setSpotBalance: (value) => {
      const userCode = userCodeOf(get().loggedInUser);
      if (value > 0) {
        if (userCode) writeLocal(`norvane_cached_spot_balance_${userCode}`, String(value));
        set({ spotBalance: value });
        return;
      }
      const cached = userCode ? Number(readLocal(`norvane_cached_spot_balance_${userCode}`)) : 0;
      set({ spotBalance: Number.isFinite(cached) && cached > 0 ? cached : 0 });
    },
    setNetPositionValue: (value) => set({ netPositionValue: value }),

    connectionStatus: 'disconnected',
    autoReconnectEnabled: true,
    autoReconnectInterval: 30,
    autoReconnectAttempts: 5,
    currentReconnectAttempts: 0,
    isReconnecting: false,
    lastReconnectTime: null,
    isAccountWebSocketConnected: false,
    accountWebSocketReconnecting: false,
    accountWebSocketBanUntil: null,
    isBanned: false,
    banLiftTime: null,
    banRemainingSeconds: null,
    isListenKeyObtained: false,
    isListenKeyCreating: false,
    isWebSocketConnecting: false,
    connectionReady: false,
    lastListenKeyError: null,
    lastAccountWsError: null,
    ipRestrictionActive: false,
    ipRestrictionMessage: null,
    ipInfo: null,
    accountWsButtonDisabled: false,
    setConnectionStatus: (status) => set({ connectionStatus: status }),
    setAutoReconnectEnabled: (flag) => {
      set({ autoReconnectEnabled: flag });
      dispatch('autoRefreshChanged', { isAutoRefresh: flag });
      save();
    },
    setAutoReconnectInterval: (v) => set({ autoReconnectInterval: v }),
    setAutoReconnectAttempts: (v) => set({ autoReconnectAttempts: v }),
    incrementReconnectAttempts: () => set({ currentReconnectAttempts: get().currentReconnectAttempts + 1 }),
    resetReconnectAttempts: () => set({ currentReconnectAttempts: 0, lastReconnectTime: null }),
    setReconnecting: (v) => set({ isReconnecting: v }),
    setLastReconnectTime: (v) => set({ lastReconnectTime: v }),
    setAccountWebSocketConnected: (v) => withReady({ isAccountWebSocketConnected: v }),
    setAccountWebSocketReconnecting: (v) => set({ accountWebSocketReconnecting: v }),
    setAccountWebSocketBanUntil: (banUntil, skipBackendSync = false) => {
      const next = banUntil ?? null;
      const current = get().accountWebSocketBanUntil;
      if (next !== null && current !== null && current > next) {
        console.log(`⏭️ Mevcut ban daha uzun (${current} > ${next}), güncelleme atlanıyor`);
        return;
      }
      if (next !== null) {
        console.log(`🚫 Account WebSocket ban bitişi: ${new Date(next).toLocaleString('tr-TR')}`);
        try {
          Promise.resolve(services.notifyBanDetected(next)).catch(() => undefined);
        } catch {
          // The ban guard never raises; a faulty plug-in must not stop the store.
        }
      }
      set({ accountWebSocketBanUntil: next });
      if (!skipBackendSync) {
        invoke('set_backend_ban_until', { banUntil: next })
          .then(() => console.log("✅ Ban timestamp backend'e senkronize edildi:", next))
          .catch((error) => console.error('❌ Backend ban timestamp senkronizasyon hatası:', error));
      }
    },
    setBanStatus: (isBanned, liftTime) => set({ isBanned, banLiftTime: liftTime ?? null }),
    setBanRemainingSeconds: (v) => set({ banRemainingSeconds: v }),
    setListenKeyObtained: (v) => withReady({ isListenKeyObtained: v }),
    setListenKeyCreating: (v) => withReady({ isListenKeyCreating: v }),
    setWebSocketConnecting: (v) => withReady({ isWebSocketConnecting: v }),
    updateConnectionReady: () => {
      const s = get();
      const ready =
        s.isAccountWebSocketConnected && s.isListenKeyObtained && !s.isListenKeyCreating && !s.isWebSocketConnecting;
      set({ connectionReady: ready });
      if (ready) console.log('✅ All connections ready - system fully operational');
    },
    setLastListenKeyError: (e) => set({ lastListenKeyError: e }),
    setLastAccountWsError: (e) => set({ lastAccountWsError: e }),
    setIpRestrictionActive: (v) => set({ ipRestrictionActive: v }),
    setIpRestrictionMessage: (v) => set({ ipRestrictionMessage: v }),
    setIpInfo: (v) => set({ ipInfo: v }),
    setAccountWsButtonDisabled: (v) => set({ accountWsButtonDisabled: v }),

    events: [],
    lastEventTime: 0,
    throttledMessageCount: 0,
    addEvent: (input) => {
      const now = Date.now();
      const state = get();
      const type = input.type;
      if (type !== 'info') {
        const refused =
          now - state.lastEventTime < eventGap(type) ||
          state.events.some((e) => e.message === input.message && now - storedTime(e) < 2_000) ||
          state.events.filter((e) => e.type === type && now - storedTime(e) < 10_000).length >= 50;
        if (refused) {
          set({ throttledMessageCount: state.throttledMessageCount + 1 });
          return;
        }
      }
      const entry: EventLogEntry = {
        ...input,
        id: input.id ?? newUuid(),
        timestamp: input.timestamp ?? new Date(now),
      };
      storedAt.set(entry, now);
      set({ events: [entry, ...state.events].slice(0, MAX_EVENTS), lastEventTime: now });
      if (get().settings.notifications) get().showNotification(input.message, type);
    },
    removeEvent: (id) => set({ events: get().events.filter((e) => e.id !== id) }),
    clearEvents: () => set({ events: [] }),
    resetThrottledCount: () => set({ throttledMessageCount: 0 }),
    // Never asks for permission; the type does not change how it looks.
    showNotification: (message) => {
      try {
        if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
        new Notification('NORVANE', { body: message, icon: '/favicon-32x32.png', tag: 'norvane-notification' });
      } catch {
        // A notification is a courtesy; its failure is not the caller's.
      }
    },

    _settingsLoadedFromRemote: false,
    saveSettingsToRemote: async () => {
      try {
        await services.saveSettingsToRemote();
      } catch (error) {
        console.warn('Remote settings save failed:', error);
      }
    },
    loadSettingsFromRemote: async (userCode) => {
      try {
        await services.loadSettingsFromRemote(userCode);
      } catch (error) {
        console.warn('Remote settings load failed:', error);
      }
    },
  };
});
