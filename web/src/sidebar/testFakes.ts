// The settings dialog's service record filled with fakes for tests.
import type { SettingsServices } from './SettingsPopup';

export const fakeSettingsServices = (): SettingsServices => ({ updateTimerIntervals: () => undefined });
