// The account part's service records filled with fakes for tests: the streams are the real
// market-data store's, the account service sits at a fixed loopback address, everything else
// does nothing.
import type { LogoutServices } from './desktopLogout';
import type { LoginServices } from './loginFlow';

const marketData = async () => (await import('../streams')).useMarketDataStore.getState();

export const fakeLogoutServices = (): LogoutServices => ({
  invalidateDeviceById: async () => undefined,
  deleteDeviceData: async () => undefined,
  stopBackgroundService: () => undefined,
  reload: () => window.location.reload(),
});

export const fakeLoginServices = (): LoginServices => ({
  restoreUserData: async () => undefined,
  loadUserWorkspace: async () => undefined,
  tickerSymbols: () => [],
  connectAccountStream: async (userCode) => (await marketData()).connectAccountWebSocket(userCode),
  connectTickers: async (symbols) => (await marketData()).connectWebSocket(symbols),
  accountServiceBase: () => 'http://127.0.0.1:9',
  clearActiveAssets: () => undefined,
});
