// Trading parameters and automatic modes. The algorithm mode saves S1 to S5 when it is
// switched on and restores them when it is switched off.
import { storage } from '../storage';
import { STORAGE_DEFAULTS, type TradingParams } from '../storageConstants';
import { dispatch, readLocal, roundToOneDecimal, saveToRemote, userCodeOf, writeLocal } from './support';
import type { SliceCreator } from './types';

declare global {
  interface Window {
    _tradingParamsSaveTimeout?: ReturnType<typeof setTimeout>;
  }
}

export interface TradingSlice {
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
}

// S1 to S5, in the order the algorithm mode saves and restores them.
export const ALGO_KEYS = [
  'hybridPriceMargin',
  'last1000TradesWeightInPrice',
  'safetyMarginMinProfitRate',
  'assetPositionWeightScale',
  'bullBearMarketScale',
] as const;
export type AlgoKey = (typeof ALGO_KEYS)[number];

// Used at log-in when neither a backup nor a non-zero current value exists. They are
// deliberately not the defaults of the constants module.
export const LOGIN_FALLBACKS: Record<AlgoKey, number> = {
  hybridPriceMargin: 30,
  last1000TradesWeightInPrice: 40,
  safetyMarginMinProfitRate: 50,
  assetPositionWeightScale: 5,
  bullBearMarketScale: 1.5,
};

export function backupNumber(key: AlgoKey): number | null {
  const text = readLocal(`backup_${key}`);
  if (text === null || text === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export const createTradingSlice: SliceCreator<TradingSlice> = (set, get) => {
  const save = (): void => saveToRemote(get);

  return {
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
        // The settings-file copies beside browser storage are best effort: a failed write
        // must not fail the setter, and browser storage already holds the value.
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
          // Best effort, as for the backups above.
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
  };
};
