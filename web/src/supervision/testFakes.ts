// The supervision's service record filled with fakes for tests.
import type { SupervisionServices } from './context';

export const fakeSupervisionServices = (): SupervisionServices => ({
  startOrderUpdateTimer: () => undefined,
  startFreshnessTimer: () => undefined,
  updateTimerIntervals: () => undefined,
  triggerBackupRestSync: () => undefined,
  startAutoRefresh: () => undefined,
  stopAllAutoRefresh: () => undefined,
  hasGridSessions: () => false,
  sessionSymbols: () => [],
  checkedSymbols: () => [],
  allSymbols: () => [],
  openLoginDialog: () => undefined,
  sendOpportunityPush: () => false,
  cancelOrder: () => Promise.resolve({ success: false }),
});
