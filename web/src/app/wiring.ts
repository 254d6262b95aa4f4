// Plugs the root's implementations into the global store's service slots.
import { configureAppStoreServices } from '../shell/store';
import { loadSettingsFromRemote, saveSettingsToRemote } from './remoteSettings';

export function wireAppServices(): void {
  configureAppStoreServices({ saveSettingsToRemote, loadSettingsFromRemote });
}
