// Test wiring of the account part's service records.
import { wireForTest } from '../shell/testing/slotTesting';
import { logoutSlots, type LogoutServices } from './desktopLogout';
import { loginFlowSlots, type LoginServices } from './loginFlow';
import { fakeLoginServices, fakeLogoutServices } from './testFakes';

export function wireLogoutForTest(overrides: Partial<LogoutServices> | null = {}): LogoutServices {
  return wireForTest(logoutSlots, fakeLogoutServices, overrides);
}

export function wireLoginFlowForTest(overrides: Partial<LoginServices> | null = {}): LoginServices {
  return wireForTest(loginFlowSlots, fakeLoginServices, overrides);
}
