// What the end-to-end runs reach of the page. They drive the real program through WebDriver,
// whose scripts see window globals only, never the bundle's modules; boot loads this module as
// a chunk of its own and only while the page is under automation, so a normal start never
// evaluates it.
import { mountAccountsForAutomation } from '../accounts/automation';
import { exportRows } from '../history';
import { modifyOrReplaceOrder, safePostOrder, VirtualTradingManager } from '../order-entry';
import { useAppStore } from '../shell/store';
import { accountWebSocketEventBroker, useMarketDataStore } from '../streams';

export interface AutomationHooks {
  readonly useAppStore: typeof useAppStore;
  readonly useMarketDataStore: typeof useMarketDataStore;
  readonly safePostOrder: typeof safePostOrder;
  readonly modifyOrReplaceOrder: typeof modifyOrReplaceOrder;
  readonly VirtualTradingManager: typeof VirtualTradingManager;
  readonly accountWebSocketEventBroker: typeof accountWebSocketEventBroker;
  /** Shows the login dialog over the page; resolves with the user once the dialog logs in. */
  readonly mountLoginDialog: typeof mountAccountsForAutomation;
  /** The control panel's export with the save dialog replaced by the given path chooser. */
  readonly exportTradeRows: typeof exportRows;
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
    exportTradeRows: exportRows,
  });
}
