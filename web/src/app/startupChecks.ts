// The one-shot checks the root runs at mount: the platform name, the "app-ready" signal 3 s
// after mount, and, when nobody is logged in, the connection test that opens either the
// login dialog or the "No Internet Connection" popup. Each check catches its own failure; none
// waits for another. The first-run check is the first-run gate's own.
import { invoke } from '../shell/bridge';
import { testInternetConnection } from '../shell/internetCheck';
import { useAppStore } from '../shell/store';

export const APP_READY_DELAY_MS = 3_000;
export const LOGIN_OPEN_DELAY_MS = 300;
export const NO_INTERNET_AT_START = 'Internet connection is required to start the application.';
export const INTERNET_UNCHECKABLE_AT_START = 'Internet connection cannot be checked. Please check your connection.';

declare global {
  interface Window {
    __appReady?: boolean;
  }
}

export interface StartupCheckHooks {
  openInternetPopup: (message: string, allowBypass: boolean) => void;
  /** The connection test; the shell's by default. */
  testConnection?: () => Promise<boolean>;
}

/** Starts the checks; the returned function cancels what is still pending (unmount). */
export function startStartupChecks(hooks: StartupCheckHooks): () => void {
  let live = true;
  const timers: ReturnType<typeof setTimeout>[] = [];

  invoke('get_platform')
    .then((platform) => {
      console.log('🖥️ Platform:', platform);
      if (live && typeof platform === 'string') useAppStore.getState().setPlatform(platform);
    })
    .catch((error: unknown) => console.error('❌ Platform check failed:', error));

  timers.push(
    setTimeout(() => {
      window.__appReady = true;
      window.dispatchEvent(new Event('app-ready'));
    }, APP_READY_DELAY_MS),
  );

  let remembered = false;
  try {
    remembered = window.localStorage.getItem('remembered_user_login') !== null;
  } catch {
    // Unreadable storage only changes the log line.
  }
  console.log('🔍 First-time usage check:', remembered ? 'Normal usage' : 'FIRST TIME');
  if (!useAppStore.getState().isAuthenticated) {
    console.log('🔐 User not logged in, checking internet connectivity...');
    const test = hooks.testConnection ?? testInternetConnection;
    Promise.resolve()
      .then(test)
      .then((online) => {
        if (!live) return;
        if (online) {
          console.log('✅ Internet connection available, opening login modal...');
          timers.push(setTimeout(() => useAppStore.getState().setLoginOpen(true), LOGIN_OPEN_DELAY_MS));
        } else {
          console.log('⚠️ No internet connection, showing warning popup...');
          hooks.openInternetPopup(NO_INTERNET_AT_START, false);
        }
      })
      .catch((error: unknown) => {
        console.error('❌ Internet check error:', error);
        if (live) hooks.openInternetPopup(INTERNET_UNCHECKABLE_AT_START, false);
      });
  }

  const onFirstRegistration = (): void => console.log('✅ İlk kullanıcı kaydı tamamlandı, normal moda geçildi');
  window.addEventListener('first-registration-complete', onFirstRegistration);

  return () => {
    live = false;
    for (const t of timers) clearTimeout(t);
    window.removeEventListener('first-registration-complete', onFirstRegistration);
  };
}
