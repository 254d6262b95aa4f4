// Test wiring of the header's service record.
import { wireForTest } from '../shell/testing/slotTesting';
import { headerSlots, type HeaderServices } from './DesktopHeader';
import { fakeHeaderServices } from './testFakes';

export function wireHeaderForTest(overrides: Partial<HeaderServices> | null = {}): HeaderServices {
  return wireForTest(headerSlots, fakeHeaderServices, overrides);
}
