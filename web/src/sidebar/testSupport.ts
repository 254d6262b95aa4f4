// Test wiring of the settings dialog's service record.
import { wireForTest } from '../shell/testing/slotTesting';
import { settingsSlots, type SettingsServices } from './SettingsPopup';
import { fakeSettingsServices } from './testFakes';

export function wireSettingsForTest(overrides: Partial<SettingsServices> | null = {}): SettingsServices {
  return wireForTest(settingsSlots, fakeSettingsServices, overrides);
}
