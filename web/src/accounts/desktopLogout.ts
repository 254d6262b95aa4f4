// The desktop logout: withdraws the device, stops the streams and the background service,
// tells the account service nobody is logged in here any more, ends the session (the native
// token file and the token held in memory), purges the user's keys and resets the store to the
// logged-out state. It never rejects; what it cannot finish is finished by reloading the page,
// which starts logged out.
import { invoke } from '../shell/bridge';
import { defineSlots } from '../shell/slots';
import { clearStoreInstance } from '../shell/storage';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { DEVICE_ID_KEY } from './loginFlow';
import { LOGOUT_PURGE, LOGOUT_SESSION_KEYS, purgeStorage } from './purge';
import { endSession, tokenHolder } from './tokenHolder';

export interface LogoutServices {
  invalidateDeviceById: (deviceId: string, reason: string) => Promise<void>;
  deleteDeviceData: (deviceId: string, userCode: string) => Promise<void>;
  stopBackgroundService: () => void | Promise<void>;
  reload: () => void;
}

export const logoutSlots = defineSlots<LogoutServices>('logout', {
  invalidateDeviceById: true,
  deleteDeviceData: true,
  stopBackgroundService: true,
  reload: true,
});
const services: LogoutServices = logoutSlots.use;

async function quietly(step: () => unknown): Promise<void> {
  try {
    await step();
  } catch {
    // Each of these steps is best effort; the logout goes on.
  }
}

export async function desktopLogout(reason = 'user_logout'): Promise<void> {
  try {
    console.log('🔒 [AutoLogout] Triggering desktop auto logout due to: ' + reason);
    const user = useAppStore.getState().loggedInUser;
    const userCode = typeof user?.userCode === 'string' ? user.userCode : '';
    const deviceId = window.localStorage.getItem(DEVICE_ID_KEY) ?? '';

    if (userCode || deviceId) {
      if (deviceId) {
        await quietly(() => services.invalidateDeviceById(deviceId, reason));
        await quietly(() => services.deleteDeviceData(deviceId, userCode));
      } else {
        await quietly(() => services.deleteDeviceData('cleanup_user', userCode));
      }
    }
    await quietly(() => invoke('stop_account_websocket'));
    await quietly(() => useMarketDataStore.getState().disconnectWebSocket());
    await quietly(() => services.stopBackgroundService());
    if (userCode) {
      await quietly(() =>
        invoke('update_user_login_status_in_database', {
          userCode,
          isActive: true,
          isUser: false,
          version: null,
          deviceId: deviceId || null,
        }),
      );
    }

    // The status report above still went with the session; now the session itself ends.
    try {
      await endSession();
    } catch (error) {
      console.error('❌ [AutoLogout] Stored session could not be removed:', error);
    }
    for (const key of LOGOUT_SESSION_KEYS) window.localStorage.removeItem(key);
    tokenHolder.clear();
    purgeStorage(LOGOUT_PURGE);
    clearStoreInstance();
    useAppStore.getState().setLoggedInUser(null);
    useAppStore.getState().setAuthenticated(false);
    useAppStore.setState({
      binanceEnabled: false,
      isLoggingOut: false,
      futuresMarginBalance: 0,
      futuresUsdt: 0,
      spotBalance: 0,
      totalBalance: 0,
      netPositionValue: 0,
      lastBalanceUpdateTime: 0,
    });
    useAppStore.getState().setVdsModeEnabled(true);
    console.log('✅ [AutoLogout] Desktop auto logout completed.');
  } catch (error) {
    console.error('❌ Error during desktop auto logout:', error);
    try {
      services.reload();
    } catch {
      // Nothing further can be done from here.
    }
  }
}
