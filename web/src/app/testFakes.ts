// The root's own service records filled with fakes for tests: no token, and steps that do
// nothing but the page reload.
import { reloadPage } from '../boot/pageReload';
import type { AccountSlot } from './accountSlot';
import type { ExitServices } from './closeRoad';
import type { LoginSuccessServices } from './loginSuccess';
import type { StartupServices } from './startupProcess';

export const fakeAccountSlot = (): AccountSlot => ({ sessionToken: () => null, accountLogout: async () => undefined });

export const fakeExitServices = (): ExitServices => ({
  stopBackgroundServices: () => undefined,
  saveSessions: () => undefined,
  invalidateDevice: () => undefined,
  endSession: () => undefined,
  reload: () => reloadPage(),
});

export const fakeStartupServices = (): StartupServices => ({
  loadGridSessions: () => undefined,
  loadAssetsForUser: () => undefined,
  reclassifyAssets: () => undefined,
  startAutoRefresh: () => undefined,
  reduceFreshness: () => undefined,
  gridSessionSymbols: () => [],
});

export const fakeLoginSuccessServices = (): LoginSuccessServices => ({
  startAutoRefresh: () => undefined,
  forceStreamReconnect: () => undefined,
  invalidateOpportunityScan: () => undefined,
});
