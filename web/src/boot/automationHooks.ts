// What the end-to-end runs reach of the page. They drive the real program through WebDriver,
// whose scripts see window globals only, never the bundle's modules; boot loads this module as
// a chunk of its own and only while the page is under automation, so a normal start never
// evaluates it.
import { mountAccountsForAutomation } from '../accounts/automation';
import { autoRefresh, checkAndCreateSingleMissingOrder, orderUpdateTimer, readOpenOrders, setOpenOrders, useActiveAssetsStore } from '../engine';
import { exportRows } from '../history';
import { useGridBotStore } from '../grid/gridStore';
import { modifyOrReplaceOrder, safePostOrder, VirtualTradingManager } from '../order-entry';
import { useAppStore } from '../shell/store';
import { accountWebSocketEventBroker, useMarketDataStore } from '../streams';
import { mountAssetPopupForAutomation } from '../market/automation';
import { tokenHolder } from '../accounts/tokenHolder';
import { deviceSync, executor, generateDeviceId } from '../remote';
import { storeDeviceId } from '../remote/pairing';
import { panicCreate, panicDelete } from '../orders/panic';
import { autoCloseAtTarget } from '../orders/takeProfit';
import { closePosition, runPanic } from '../history/reportActions';
import { raiseSignal } from '../supervision';

export interface AutomationHooks {
  readonly useAppStore: typeof useAppStore;
  readonly useMarketDataStore: typeof useMarketDataStore;
  readonly safePostOrder: typeof safePostOrder;
  readonly modifyOrReplaceOrder: typeof modifyOrReplaceOrder;
  readonly VirtualTradingManager: typeof VirtualTradingManager;
  readonly accountWebSocketEventBroker: typeof accountWebSocketEventBroker;
  /** Shows the login dialog over the page; resolves with the user once the dialog logs in. */
  readonly mountLoginDialog: typeof mountAccountsForAutomation;
  readonly useActiveAssetsStore: typeof useActiveAssetsStore;
  readonly autoRefresh: typeof autoRefresh;
  readonly readOpenOrders: typeof readOpenOrders;
  /** Shows the asset analysis pop-up of a symbol; answers its close. */
  readonly mountAssetPopup: typeof mountAssetPopupForAutomation;
  /** Remote operation: the device sync, the executor, pairing and the session token they send. */
  readonly remote: {
    readonly deviceSync: typeof deviceSync;
    readonly executor: typeof executor;
    readonly generateDeviceId: typeof generateDeviceId;
    readonly storeDeviceId: typeof storeDeviceId;
    readonly setToken: (token: string) => void;
  };
  /** The control panel's export with the save dialog replaced by the given path chooser. */
  readonly exportTradeRows: typeof exportRows;
  readonly useGridBotStore: typeof useGridBotStore;
  /**
   * The engine's 30-second check and the open-order cache it reads, for the engine bench, and one
   * Timer 2 cycle as the timer runs it when its period ends (the period is minutes long).
   */
  readonly engineCycle: {
    readonly checkAndCreateSingleMissingOrder: typeof checkAndCreateSingleMissingOrder;
    readonly setOpenOrders: typeof setOpenOrders;
    readonly runOrderUpdateCycle: () => Promise<void>;
    /** When the last backup REST sync ran (0: never); a sync within its cooldown is skipped. */
    readonly lastBackupRestSyncAt: () => number;
  };
  /** The account actions of the orders panel, the take-profit watch and the account report. */
  readonly accountActions: {
    readonly panicCreate: typeof panicCreate;
    readonly panicDelete: typeof panicDelete;
    readonly autoCloseAtTarget: typeof autoCloseAtTarget;
    readonly closePosition: typeof closePosition;
    readonly runPanic: typeof runPanic;
  };
  /** Raises an opportunity signal as a scan's hit does; its toast shows while signals are on. */
  readonly raiseSignal: typeof raiseSignal;
}

declare global {
  interface Window {
    __NORVANE_E2E__?: AutomationHooks;
  }
}

export function installAutomationHooks(target: Window = window): void {
  target.__NORVANE_E2E__ = Object.freeze({
    useAppStore,
    useMarketDataStore,
    safePostOrder,
    modifyOrReplaceOrder,
    VirtualTradingManager,
    accountWebSocketEventBroker,
    mountLoginDialog: mountAccountsForAutomation,
    useActiveAssetsStore,
    autoRefresh,
    readOpenOrders,
    mountAssetPopup: mountAssetPopupForAutomation,
    remote: Object.freeze({ deviceSync, executor, generateDeviceId, storeDeviceId, setToken: (t: string) => tokenHolder.set(t) }),
    exportTradeRows: exportRows,
    useGridBotStore,
    engineCycle: Object.freeze({ checkAndCreateSingleMissingOrder, setOpenOrders, runOrderUpdateCycle: () => orderUpdateTimer.executeCycle(),
      lastBackupRestSyncAt: () => orderUpdateTimer.lastBackupRestSyncAt }),
    accountActions: Object.freeze({ panicCreate, panicDelete, autoCloseAtTarget, closePosition, runPanic }),
    raiseSignal,
  });
}
