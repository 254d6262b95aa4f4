// Interface preferences: theme, chart and symbol choices, notification and screenshot
// settings, the wake lock. Chosen setters save the remote settings document.
import { invoke } from '../bridge';
import { getLanguage } from '../i18n';
import type { TradingParams } from '../storageConstants';
import type { MarketType } from './session';
import { readLocal, saveToRemote, writeLocal } from './support';
import type { SliceCreator } from './types';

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

export interface ScreenshotSettings {
  enabled: boolean;
  interval: number;
  email: string;
}

export interface CustomPreset {
  name: string;
  values: TradingParams;
}

export interface PreferencesSlice {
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
}

function initialSoundAlerts(): boolean {
  const text = readLocal('beep_sound_enabled');
  return text === null ? true : text === 'true';
}

export const createPreferencesSlice: SliceCreator<PreferencesSlice> = (set, get) => {
  const save = (): void => saveToRemote(get);

  return {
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
      language: getLanguage(),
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
  };
};
