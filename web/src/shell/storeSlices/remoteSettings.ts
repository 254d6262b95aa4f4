// The remote settings document: the store only forwards to the plugged-in service.
import { services } from './support';
import type { SliceCreator } from './types';

export interface RemoteSettingsSlice {
  _settingsLoadedFromRemote: boolean;
  saveSettingsToRemote: () => Promise<void>;
  loadSettingsFromRemote: (userCode?: string) => Promise<void>;
}

export const createRemoteSettingsSlice: SliceCreator<RemoteSettingsSlice> = () => {
  return {
    _settingsLoadedFromRemote: false,
    saveSettingsToRemote: async () => {
      try {
        await services.saveSettingsToRemote();
      } catch (error) {
        console.warn('Remote settings save failed:', error);
      }
    },
    loadSettingsFromRemote: async (userCode) => {
      try {
        await services.loadSettingsFromRemote(userCode);
      } catch (error) {
        console.warn('Remote settings load failed:', error);
      }
    },
  };
};
