// Login state, user, market and device. Logging in restores S1 to S5 and resets the
// automatic modes; logging out stops them.
import type { AppState } from '../store';
import { dispatch, saveToRemote, services, userCodeOf, writeLocal } from './support';
import { ALGO_KEYS, backupNumber, LOGIN_FALLBACKS, type AlgoKey } from './trading';
import type { SliceCreator } from './types';

export type MarketType = 'futures' | 'spot';

/** The account-service user record; this store only reads its userCode. */
export interface LoggedInUser {
  userCode?: string;
  [field: string]: unknown;
}

export interface SessionSlice {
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
}

export const createSessionSlice: SliceCreator<SessionSlice> = (set, get) => {
  const save = (): void => saveToRemote(get);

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

  return {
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
  };
};
