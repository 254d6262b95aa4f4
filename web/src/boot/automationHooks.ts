// What the end-to-end runs reach of the page. They drive the real program through WebDriver,
// whose scripts see window globals only, never the bundle's modules; boot loads this module as
// a chunk of its own and only while the page is under automation, so a normal start never
// evaluates it.
import { mountAccountsForAutomation } from '../accounts/automation';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { useGridBotStore } from '../grid/gridStore';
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
  readonly useGridBotStore: typeof useGridBotStore;
  readonly useActiveAssetsStore: typeof useActiveAssetsStore;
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
    useGridBotStore,
    useActiveAssetsStore,
  });
}
