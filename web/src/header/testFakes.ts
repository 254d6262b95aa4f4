// The header's service record filled with fakes for tests: no sessions, reads that read nothing.
import type { HeaderServices } from './DesktopHeader';

export const fakeHeaderServices = (): HeaderServices => ({
  sessionSymbols: () => [],
  loadOpenOrders: async () => [],
  updatePositions: async () => [],
  updateBalance: async () => 0,
});
