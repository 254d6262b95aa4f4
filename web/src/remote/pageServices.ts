// The page's one remote command executor and state push, wired to the stores, the bridge, the
// exchange guards and the order road.
import { useActiveAssetsStore } from '../engine';
import { ApiTrafficCoordinator, guardedInvoke, UserPriorityManager } from '../exchange-guards';
import { useGridBotStore } from '../grid';
import {
  cancelAndConfirmOrder,
  closePositionWithFreeQtyPreservation,
  generateManualClientOrderId,
  modifyOrReplaceOrder,
  safePostOrder,
} from '../order-entry';
import type { FreeQtyCloseOptions, ModifyOrReplaceOptions } from '../order-entry';
import { emit, invoke } from '../shell/bridge';
import type { CommandName, ExchangeCommand } from '../shell/commands';
import { setLanguage as setDictionaryLanguage } from '../shell/i18n';
import { purgeStorageCache } from '../shell/safeStorage';
import { storage } from '../shell/storage';
import { useAppStore } from '../shell/store';
import { readLocal, readLocalJson, writeLocal } from '../shell/storeSlices/support';
import { systemClock } from './clock';
import { refreshTargets } from './executedRepair';
import { RemoteExecutor, type ExecutorEnv, type ExecutorOps } from './remoteCommands';
import { remoteSlots } from './services';
import { createStatePush, gridDocuments } from './statePush';
import { deviceSync } from './sync';

type Loose = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
const exchange: Loose = (cmd, args) =>
  (guardedInvoke as unknown as (c: ExchangeCommand, a: Record<string, unknown>, o: { priority: boolean }) => Promise<unknown>)(
    cmd as ExchangeCommand,
    args,
    { priority: true },
  );
const direct: Loose = (cmd, args) => (invoke as unknown as (c: CommandName, a: Record<string, unknown>) => Promise<unknown>)(cmd as CommandName, args);

// The executor is built below; the push reads its state only when a round runs.
export const statePush = createStatePush({
  sync: deviceSync,
  clock: systemClock,
  exchange,
  futuresDirection: () => executor.chosenDirection,
  phoneVisible: () => executor.phoneVisible,
  refreshingOrders: () => executor.refreshingOrders,
});

function storageKeys(): string[] {
  const keys: string[] = [];
  try {
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i);
      if (key !== null) keys.push(key);
    }
  } catch {
    // No keys readable.
  }
  return keys;
}

const namesOf = (value: unknown, field: string): string[] => {
  const inner = value && typeof value === 'object' ? (value as Record<string, unknown>)[field] : null;
  return inner && typeof inner === 'object' && !Array.isArray(inner) ? Object.keys(inner) : [];
};

type RefusedPrices = Record<string, Record<string, unknown> | undefined>;

const ops: ExecutorOps = {
  safePostOrder,
  clientOrderId: () => generateManualClientOrderId(),
  exchange,
  direct,
  modifyOrReplace: (a) => modifyOrReplaceOrder(a as unknown as ModifyOrReplaceOptions),
  closeWithFreeQty: (a) => closePositionWithFreeQtyPreservation(a as unknown as FreeQtyCloseOptions),
  setPreference: (name, enabled) => {
    const s = useAppStore.getState();
    if (name === 'agingCheck') s.setIsAgingOrderPriceCheckEnabled(enabled);
    else if (name === 'autoOrder') s.setAutoOrderEnabled(enabled);
    else if (name === 'autoClose') s.setPositionAutoClose(enabled);
    else s.setAutoAlgoMode(enabled);
  },
  updateTradingParams: (patch) => useAppStore.getState().updateTradingParams(patch),
  setMarketType: (type) => void useAppStore.getState().setMarketType(type),
  setLanguage: (code) => {
    setDictionaryLanguage(code);
    useAppStore.getState().updateSettings({ language: code } as never);
    writeLocal('user_language', code);
    emit('norvane:language-changed', { language: code }).catch((e: unknown) => console.warn('Failed to emit language-changed event:', e));
  },
  openSettings: () => useAppStore.getState().setSettingsOpen(true),
  saveSettings: () => useAppStore.getState().saveSettingsToRemote(),
  setChecked: (symbol, checked) => {
    const store = useActiveAssetsStore.getState();
    const market = useAppStore.getState().marketType;
    const list = new Set(store.checkedSymbols[market]);
    if (checked) list.add(symbol);
    else list.delete(symbol);
    store.setCheckedSymbolsForMarket(market, [...list]);
  },
  startOrderUpdateTimer: (force) => remoteSlots.use.startOrderUpdateTimer(force),
  updateTimerIntervals: () => remoteSlots.use.updateTimerIntervals(),
  saveSetting: (key, value) => {
    const user = useAppStore.getState().loggedInUser?.userCode || readLocal('last_user_code') || '';
    return user ? storage.set(key, value, user) : undefined;
  },
  greenLight: async (task) => {
    await ApiTrafficCoordinator.getInstance().requestGreenLight(task);
  },
  releaseGreenLight: (task) => ApiTrafficCoordinator.getInstance().releaseGreenLight(task),
  openOrders: () => {
    const cache = (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
    return Array.isArray(cache) ? cache : [];
  },
  cancelAndConfirm: (userCode, symbol, orderId) => cancelAndConfirmOrder(userCode, symbol, orderId, 'futures'),
  forgetRefusedPrice: (symbol, side) => {
    const refused = (window as unknown as { __refusedPrices?: RefusedPrices }).__refusedPrices;
    if (!refused || typeof refused !== 'object') return;
    for (const key of [symbol, symbol.replace(/USDT$/, '')]) {
      const entry = refused[key];
      if (entry && typeof entry === 'object') delete entry[side];
    }
  },
  executedRefreshSymbols: (requested) => {
    const app = useAppStore.getState();
    const market = app.marketType || 'futures';
    const user = app.loggedInUser?.userCode ?? '';
    const cache = readLocalJson(`tooltip_cached_data_${market}`) ?? readLocalJson('tooltip_cached_data');
    return refreshTargets(requested, {
      cacheSymbols: namesOf(cache, 'assetGroups'),
      sessionSymbols: useGridBotStore.getState().getUniqueAssetSymbols('all'),
      storageKeys: storageKeys(),
      historySymbols: ['spot', 'futures'].flatMap((m) => namesOf(readLocalJson(`tradeHistory:snapshot:${user}:${m}`), 'rowMetricsBySymbol')),
    });
  },
  refreshExecuted: (symbol) => statePush.refreshExecuted(symbol),
  executedRepair: () => statePush.repair(),
  clearInternetRestoredAlert: () => useAppStore.getState().setInternetRestoredAlert(false),
  setUpdateInfo: (info) => useAppStore.getState().setVersionUpdateInfo(info as never),
  reload: () => {
    try {
      purgeStorageCache();
    } catch {
      // The reload goes on with the cache as it is.
    }
    window.location.reload();
  },
  emit: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
  storageGet: readLocal,
  storageSet: writeLocal,
  beginUserAction: (type) => {
    const manager = UserPriorityManager.getInstance();
    const id = manager.startUserAction(type, 'order', 'pwa', 3_000);
    return () => manager.endUserAction(id);
  },
  tickStatePush: (force) => statePush.tick(force),
  writeSessions: () => {
    deviceSync.writeDeviceData('sessions', gridDocuments(true).sessions).catch((e: unknown) => console.warn('⚠️ [DataSync] Session write failed:', e));
  },
};

function env(): ExecutorEnv {
  return {
    clock: systemClock,
    sync: deviceSync,
    ops,
    state: () => {
      const s = useAppStore.getState();
      return {
        userCode: s.loggedInUser?.userCode ?? null,
        isBanned: s.isBanned,
        accountWebSocketBanUntil: s.accountWebSocketBanUntil,
        ipRestrictionActive: s.ipRestrictionActive,
        isAccountWebSocketConnected: s.isAccountWebSocketConnected,
        isListenKeyObtained: s.isListenKeyObtained,
        autoAlgoMode: s.autoAlgoMode,
        latestVersion: s.versionUpdateInfo?.latestVersion ?? null,
        language: s.settings?.language ?? 'TR',
      };
    },
  };
}

export const executor = new RemoteExecutor(env);
