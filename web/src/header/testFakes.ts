// The header's service record filled with fakes for tests: no sessions, reads that read nothing,
// device writes that go nowhere.
import type { HeaderServices } from './services';

export const fakeHeaderServices = (): HeaderServices => ({
  sessionSymbols: () => [],
  loadOpenOrders: async () => [],
  updatePositions: async () => [],
  updateBalance: async () => 0,
  writeDeviceData: async () => undefined,
  deleteDeviceData: async () => undefined,
  startRsiTimer: () => undefined,
});
