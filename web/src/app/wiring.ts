// Plugs the root's implementations into the global store's service slots.
import { configureEngineServices } from '../engine';
import { configureAppStoreServices } from '../shell/store';
import { sessionToken } from './accountSlot';
import { accountServiceBase, loadSettingsFromRemote, saveSettingsToRemote } from './remoteSettings';

export function wireAppServices(): void {
  configureAppStoreServices({ saveSettingsToRemote, loadSettingsFromRemote });
  configureEngineServices({ sessionToken, accountServiceBase });
}
