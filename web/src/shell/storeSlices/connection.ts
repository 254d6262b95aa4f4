// Streams, reconnection, ban and IP restriction. Every ban end the store records goes to
// the ban guard and is mirrored to the native side.
import { invoke } from '../bridge';
import type { AppState } from '../store';
import { dispatch, saveToRemote, services } from './support';
import type { SliceCreator } from './types';

export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface IpInfo {
  oldIp?: string | null;
  newIp?: string | null;
  [field: string]: unknown;
}

export interface ConnectionSlice {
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
}

export const createConnectionSlice: SliceCreator<ConnectionSlice> = (set, get) => {
  const save = (): void => saveToRemote(get);

  const withReady = (patch: Partial<AppState>): void => {
    set(patch);
    get().updateConnectionReady();
  };

  return {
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
          // The guard logs its own failures; this only keeps a rejection from going unhandled.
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
  };
};
