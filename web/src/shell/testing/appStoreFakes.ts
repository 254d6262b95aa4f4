// The global store's service record filled with fakes for tests.
import type { AppStoreServices } from '../storeSlices/support';

export const fakeAppStoreServices = (): AppStoreServices => ({
  notifyBanDetected: () => undefined,
  loadSessionsFromRemote: async () => undefined,
  saveSettingsToRemote: async () => undefined,
  loadSettingsFromRemote: async () => undefined,
});
