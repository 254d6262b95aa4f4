// Test wiring of the global store's service record.
import { appStoreSlots, type AppStoreServices } from '../storeSlices/support';
import { fakeAppStoreServices } from './appStoreFakes';
import { wireForTest } from './slotTesting';

export function wireAppStoreForTest(overrides: Partial<AppStoreServices> | null = {}): AppStoreServices {
  return wireForTest(appStoreSlots, fakeAppStoreServices, overrides);
}
