// The two ways out of a session: closing the program (the window's close button or the exit
// dialog's CLOSE) and logging out (the exit dialog's LOG-OUT). Every step has its own time
// limit and may fail without holding up the next; a watchdog ends the process (or, for a
// logout, reloads the page) when the whole road takes too long.
//
// A close is not a logout: it saves, stops the streams, marks the user inactive, withdraws the
// device outside VDS mode and saves the sessions and settings, and keeps the session and the
// remembered login for the next start. Only the logout ends the session.
import { SHARED_CACHE_KEYS } from '../accounts/purge';
import { invoke, listen } from '../shell/bridge';
import { defineSlots } from '../shell/slots';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { accountLogout } from './accountSlot';
import { clearCachedUserData } from './settingsLoad';
import { guardedStep, withTimeout } from './timing';
import { checkedUserCode, readRememberedUser } from './userCode';
import { saveAllUserDataBeforeExitOrLogout } from './userPersistence';

export const CLOSE_REQUESTED_EVENT = 'norvane://close-requested';
export const WINDOW_CLOSE_BUDGET_MS = 8_000;
export const EXIT_WATCHDOG_MS = 6_000;
export const LOGOUT_WATCHDOG_MS = 8_000;
export const LOGOUT_RACE_MS = 7_000;
export const LOGOUT_RELOAD_DELAY_MS = 500;

/** What the close and the logout need of other subsystems, handed over by the composition root. */
export interface ExitServices {
  stopBackgroundServices: () => Promise<void> | void;
  saveSessions: () => Promise<void> | void;
  invalidateDevice: (deviceId: string, reason: string) => Promise<void> | void;
  /** Ends the account session: the native token file and the token held in memory. */
  endSession: () => Promise<void> | void;
  reload: () => void;
}

export const exitSlots = defineSlots<ExitServices>('exit', {
  stopBackgroundServices: true,
  saveSessions: true,
  invalidateDevice: true,
  endSession: true,
  reload: true,
});
const services: ExitServices = exitSlots.use;

function storedDeviceId(): string | null {
  try {
    return window.localStorage.getItem('norvane_device_id') || null;
  } catch {
    return null;
  }
}

/** The logged-in user's code, else the remembered one; null when neither is a valid code. */
export function exitUserCode(): string | null {
  return checkedUserCode(useAppStore.getState().loggedInUser?.userCode) ?? readRememberedUser()?.userCode ?? null;
}

async function stopStreams(): Promise<void> {
  await Promise.all([
    invoke('stop_account_websocket').catch((e: unknown) => console.warn('Account WS stop hatası:', e)),
    Promise.resolve()
      .then(() => useMarketDataStore.getState().disconnectWebSocket())
      .catch((e: unknown) => console.warn('Ticker WS stop hatası:', e)),
  ]);
}

async function markUser(userCode: string, isActive: boolean): Promise<void> {
  await invoke('update_user_login_status_in_database', { userCode, isActive, isUser: false, version: null, deviceId: storedDeviceId() });
}

async function withdrawDevice(reason: string): Promise<void> {
  const deviceId = storedDeviceId();
  if (!deviceId) return;
  await services.invalidateDevice(deviceId, reason);
  window.localStorage.removeItem('norvane_device_id');
  window.dispatchEvent(new Event('norvane_device_id_changed'));
}

async function forceExit(): Promise<void> {
  try {
    await invoke('force_exit_process');
  } catch (error) {
    console.error('❌ Force exit error:', error);
  }
}

/** The shared steps after the save: streams, the user's status, device, sessions. */
async function closeSteps(vds: boolean, deviceReason: string): Promise<void> {
  await guardedStep('⚠️ WebSocket kapatma hatası (devam edilecek):', 2_000, 'WS cleanup timeout (2s)', stopStreams);
  await guardedStep('⚠️ Background service durdurma hatası (devam edilecek):', 1_000, 'BG service timeout (1s)', () =>
    services.stopBackgroundServices(),
  );
  const userCode = exitUserCode();
  if (userCode) {
    console.log('🔐 Closing app (DB update):', userCode);
    await guardedStep('⚠️ Logout hatası (devam edilecek):', 4_000, 'Logout timeout (4s)', async () => {
      await markUser(userCode, false);
      console.log('✅ Kapanış tamamlandı (DB güncellendi: isActive=false, isUser=false)');
    });
  }
  if (!vds) {
    await guardedStep('⚠️ Remote device invalidate hatası (devam edilecek):', 2_000, 'Remote invalidate timeout (2s)', () =>
      withdrawDevice(deviceReason),
    );
  }
  console.log('💾 Session özet tablosu local dosyaya yazdırılıyor...');
  await guardedStep('⚠️ Session kaydetme hatası (devam edilecek):', 3_000, 'Save timeout (3s)', async () => {
    await autoSaveSessions();
    console.log('✅ Session özet tablosu local dosyaya kaydedildi');
  });
  await guardedStep('⚠️ Çözünürlük restore hatası (devam edilecek):', 1_000, 'Restore timeout (1s)', () => window.__restoreResolution?.());
}

let closing: Promise<void> | null = null;
let closeUnlisten: (() => void) | null = null;

/** From here on a close request closes the window as a plain window would. */
function releaseCloseRequests(): void {
  const un = closeUnlisten;
  closeUnlisten = null;
  try {
    un?.();
  } catch {
    // Already gone.
  }
}

/**
 * The window's close request: save, stop, sign off, then `exit_app`, all inside 8 s; anything
 * hanging or failing ends in `force_exit_process`. A second request while one runs joins it.
 */
export function runWindowCloseSequence(): Promise<void> {
  if (closing) return closing;
  closing = (async () => {
    const watchdog = setTimeout(() => {
      console.error('⏰ Kapanış timeout (8s)! Zorla kapatılıyor...');
      void forceExit();
    }, WINDOW_CLOSE_BUDGET_MS);
    try {
      await saveAllUserDataBeforeExitOrLogout();
    } catch (error) {
      console.error('❌ Save before close failed:', error);
    }
    try {
      await withTimeout(
        (async () => {
          await closeSteps(useAppStore.getState().vdsModeEnabled, 'desktop_close');
          console.log('🚪 Uygulama kapatılıyor...');
          clearTimeout(watchdog);
          // The exit closes the windows itself; the page's road has run and must not run again.
          releaseCloseRequests();
          await invoke('exit_app', {});
        })(),
        WINDOW_CLOSE_BUDGET_MS,
        'Exit timeout (8s)',
      );
    } catch (error) {
      console.error('❌ Kapanış işlemleri hatası:', error);
      clearTimeout(watchdog);
      await forceExit();
    }
  })();
  return closing;
}

declare global {
  interface Window {
    __autoSaveSessions?: () => Promise<void>;
  }
}

/** Saves the grid sessions and the settings document side by side; never rejects. */
export async function autoSaveSessions(): Promise<void> {
  await Promise.all([
    Promise.resolve()
      .then(() => services.saveSessions())
      .catch((e: unknown) => console.warn('Sessions remote save failed:', e)),
    Promise.resolve()
      .then(() => useAppStore.getState().saveSettingsToRemote())
      .catch((e: unknown) => console.warn('Settings remote save failed:', e)),
  ]);
}

/** Listens for the window's close request and publishes the save hook; returns the unlisten. */
export function installCloseHandler(): () => void {
  window.__autoSaveSessions = autoSaveSessions;
  let unlisten: (() => void) | null = null;
  let live = true;
  listen(CLOSE_REQUESTED_EVENT, () => void runWindowCloseSequence())
    .then((un) => {
      if (live) {
        unlisten = un;
        closeUnlisten = un;
      } else un();
    })
    .catch((error: unknown) => console.error('❌ Close handler could not be installed:', error));
  return () => {
    live = false;
    unlisten?.();
  };
}

/** The exit dialog's CLOSE: like the window's close, with its own 6 s limits. */
export async function closeApplication(): Promise<void> {
  const watchdog = setTimeout(() => {
    console.error('⏰ Closing timeout (6s)! Forcing exit...');
    void forceExit();
  }, EXIT_WATCHDOG_MS);
  useAppStore.getState().addEvent({ type: 'info', message: '🚪 Exit button clicked - Closing...' });
  await saveAllUserDataBeforeExitOrLogout();
  try {
    await withTimeout(
      (async () => {
        await closeSteps(false, 'desktop_close');
        console.log('🚪 Closing application...');
        clearTimeout(watchdog);
        await invoke('exit_app', {});
      })(),
      EXIT_WATCHDOG_MS,
      'Exit timeout (6s)',
    );
  } catch (error) {
    console.error('❌ Closing process error:', error);
    clearTimeout(watchdog);
    await forceExit();
  }
}

/** Keys a logout removes outright, and the families it removes for every user. */
export const LOGOUT_KEYS = [
  'auth_token',
  'remembered_user_login',
  'paper_trading_mode',
  'paper_trading_balance',
  'isAutoRefresh',
  'norvane_device_id',
  ...SHARED_CACHE_KEYS,
] as const;
export const LOGOUT_PREFIXES = ['manual_close_orders_', 'tradeHistory:snapshot:', 'filled_order_stats_', 'skip_asset_'] as const;
export const LOGOUT_SUFFIXES = ['_net_position', '_long_qty', '_short_qty'] as const;

export function wipeLogoutKeys(storage: Storage = window.localStorage): void {
  for (const key of LOGOUT_KEYS) storage.removeItem(key);
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null) keys.push(key);
  }
  for (const key of keys) {
    if (LOGOUT_PREFIXES.some((p) => key.startsWith(p)) || LOGOUT_SUFFIXES.some((s) => key.endsWith(s))) storage.removeItem(key);
  }
  console.log('🧹 Local storage cleaned for logout (Aggressive Data Wipe)');
}

/** The exit dialog's LOG-OUT: save, stop, sign off, wipe the user's data, reload. */
export async function logoutUser(): Promise<void> {
  const reload = (): void => services.reload();
  const store = useAppStore.getState;
  try {
    store().setIsLoggingOut(true);
    store().setExitModalOpen(false);
    store().addEvent({ type: 'info', message: '🚪 Logout started...' });
    await saveAllUserDataBeforeExitOrLogout();
    const watchdog = setTimeout(reload, LOGOUT_WATCHDOG_MS);
    try {
      await withTimeout(
        (async () => {
          await guardedStep('⚠️ WS kapatma hatası (devam edilecek):', 2_000, 'WS timeout (2s)', stopStreams);
          await guardedStep('⚠️ Service stop hatası (devam edilecek):', 1_000, 'BG service timeout (1s)', () =>
            services.stopBackgroundServices(),
          );
          const userCode = exitUserCode();
          if (userCode) {
            await guardedStep('⚠️ DB update hatası (devam edilecek):', 4_000, 'Logout timeout (4s)', () => markUser(userCode, true));
          }
          await guardedStep('⚠️ Account logout hatası (devam edilecek):', 4_000, 'Logout timeout (4s)', accountLogout);
          await guardedStep('⚠️ Remote device invalidate hatası (devam edilecek):', 2_000, 'Remote delete timeout (2s)', () =>
            withdrawDevice('user_logout'),
          );
        })(),
        LOGOUT_RACE_MS,
        'Logout flow timeout (7s)',
      );
    } catch (error) {
      console.warn('⚠️ Logout flow timeout/hata (devam edilecek):', error);
    }
    clearTimeout(watchdog);
    // Whatever the steps above left unfinished, the session ends before the page reloads, so
    // the reloaded page finds none to restore.
    await guardedStep('⚠️ Session end hatası (devam edilecek):', 2_000, 'Session end timeout (2s)', () => services.endSession());
    wipeLogoutKeys();
    clearCachedUserData();
    store().setLoggedInUser(null);
    store().setAuthenticated(false);
    store().setBinanceEnabled(false);
    store().setIsLoggingOut(false);
    store().setVdsModeEnabled(true);
    invoke('apply_vds_window_mode', { enabled: true }).catch((e: unknown) =>
      console.warn('⚠️ VDS mode window reset error on logout:', e),
    );
    setTimeout(reload, LOGOUT_RELOAD_DELAY_MS);
  } catch (error) {
    console.error('Logout hatası:', error);
    store().setIsLoggingOut(false);
    reload();
  }
}

/** For tests: forget a close sequence that has run. */
export function resetCloseRoad(): void {
  closing = null;
}
