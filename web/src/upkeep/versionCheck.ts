// The version check against the account service and the update flow. Only a version text
// of two to four dotted numbers ever reaches the native update commands, which check it again
// and install only a signed package.
import { invoke } from '../shell/bridge';
import { localizeUpdateError, t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { realClock, type Clock } from '../supervision/clock';
import { accountServiceBase } from '../app/remoteSettings';

export const VERSION_CHECK_MS = 60_000;
export const MANDATORY_COUNTDOWN_S = 300;
const RETRY_WAIT_MS = 1_500;
const ATTEMPTS = 3;
/** The maker's web site shown on the update-failed screen: a build setting, https only. */
export const MAKER_SITE_URL = makerSite((import.meta.env.VITE_NORVANE_MAKER_SITE_URL as string | undefined) ?? '');

function makerSite(configured: string): string {
  try {
    const url = new URL(configured.trim());
    if (url.protocol === 'https:') return url.toString().replace(/\/+$/, '');
  } catch {
    // Not set or not an address: the default below.
  }
  return 'https://norvane.app';
}

// Two to four dotted numbers: 9.8, 9.7.5, 9.8.0.1.
const VERSION_TEXT = /^\d+(\.\d+){1,3}$/;

export function isValidVersion(text: unknown): text is string {
  return typeof text === 'string' && VERSION_TEXT.test(text);
}

/** Piece by piece from the left, a missing piece as 0; an empty side compares equal. */
export function compareVersions(a: string | null | undefined, b: string | null | undefined): number {
  if (!a || !b) return 0;
  const pa = a.split('.').map(Number);
  const pb = b.split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

/** The check's base: https, except for loopback, where tests run their fake service. */
export function versionCheckBase(base = accountServiceBase()): string | null {
  if (!base) return null;
  try {
    const url = new URL(base);
    const loopback = url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.hostname === '[::1]';
    if (url.protocol === 'https:' || (url.protocol === 'http:' && loopback)) return base.replace(/\/+$/, '');
  } catch {
    // Not an address.
  }
  return null;
}

export type LockScreen = 'none' | 'update_failed';

export interface VersionFlowDeps {
  clock?: Clock;
  fetch?: typeof fetch;
  base?: () => string | null;
  setLockScreen?: (screen: LockScreen) => void;
  showErrorDialog?: (text: string, title: string) => Promise<void>;
  alert?: (text: string) => void;
}

interface Flow {
  clock: Clock;
  fetch: typeof fetch;
  base: () => string | null;
  setLockScreen: (screen: LockScreen) => void;
  showErrorDialog: (text: string, title: string) => Promise<void>;
  alert: (text: string) => void;
}

function makeFlow(deps: VersionFlowDeps): Flow {
  return {
    clock: deps.clock ?? realClock,
    fetch: deps.fetch ?? ((...args) => globalThis.fetch(...args)),
    base: deps.base ?? (() => versionCheckBase()),
    setLockScreen: deps.setLockScreen ?? (() => undefined),
    showErrorDialog:
      deps.showErrorDialog ??
      (async (text, title) => {
        const dialog = window.__NORVANE__?.dialog;
        if (!dialog) throw new Error('no dialog');
        await dialog.call('message', { message: text, title, kind: 'error' });
      }),
    alert: deps.alert ?? ((text) => window.alert(text)),
  };
}

function wait(clock: Clock, ms: number): Promise<void> {
  return new Promise((resolve) => clock.setTimeout(resolve, ms));
}

async function fetchVersionInfo(flow: Flow, current: string): Promise<Response | null> {
  const base = flow.base();
  if (!base) throw new Error('no account-service address');
  const url = `${base}/api/app/check-version?currentVersion=${current}`;
  let last: Response | null = null;
  for (let attempt = 1; attempt <= ATTEMPTS; attempt += 1) {
    try {
      const response = await flow.fetch(url, { method: 'GET' });
      if (response.ok || (response.status >= 400 && response.status <= 499)) return response;
      last = response;
    } catch (error) {
      if (attempt === ATTEMPTS) throw error;
      console.warn(`⚠️ Sürüm kontrolü deneme ${attempt} başarısız, tekrar deneniyor...`);
      await wait(flow.clock, RETRY_WAIT_MS);
    }
  }
  return last;
}

/** Runs the update; `userAsked` when the trader pressed the button. */
export async function runUpdate(userAsked: boolean, deps: VersionFlowDeps = {}): Promise<void> {
  const flow = makeFlow(deps);
  const store = useAppStore.getState();
  const info = store.versionUpdateInfo;
  if (info.updateInProgress || !info.latestVersion) return;
  const version = info.latestVersion;
  const language = store.settings.language || 'EN';
  const loggedIn = store.isAuthenticated;
  const mandatory = info.updateType === 'mandatory';
  const restartCountdown = (): void => {
    useAppStore.getState().setVersionUpdateInfo({
      updateInProgress: false,
      ...(mandatory && loggedIn ? { countdown: MANDATORY_COUNTDOWN_S, timerActive: true } : {}),
    });
  };
  if (!isValidVersion(version)) {
    // Only a version of two to four dotted numbers may reach the updater.
    console.error('Update refused: malformed version text');
    restartCountdown();
    return;
  }
  useAppStore.getState().setVersionUpdateInfo({ updateInProgress: true });
  try {
    console.log('🔍 Sürüm dosyasının varlığı kontrol ediliyor, sürüm:', version);
    const exists = await invoke('check_update_file_exists', { version });
    if (exists !== true) {
      console.warn(`⚠️ Sürüm dosyası sunucuda bulunamadı (v${version}). Mevcut sürümle devam ediliyor.`);
      restartCountdown();
      if (userAsked) {
        const text = t('update_failed', language);
        useAppStore.getState().addEvent({ type: 'error', message: text });
        try {
          await flow.showErrorDialog(text, t('error_title', language));
        } catch {
          flow.alert(text);
        }
      }
      return;
    }
    useAppStore.getState().addEvent({ type: 'info', message: t('update_starting', language) });
    console.log('🚀 Güncelleme işlemi başlatılıyor, sürüm:', version);
    await invoke('trigger_app_update', { version });
  } catch (error) {
    console.error('Update error:', error);
    restartCountdown();
    if (mandatory && loggedIn) flow.setLockScreen('update_failed');
    const message = localizeUpdateError(error instanceof Error ? error.message : String(error), language);
    useAppStore.getState().addEvent({ type: 'error', message: `${t('update_error_prefix', language)}: ${message}` });
    if (userAsked) flow.alert(t('update_failed', language));
  }
}

/** One version check; the store records what it found. */
export async function checkVersion(deps: VersionFlowDeps = {}): Promise<void> {
  const flow = makeFlow(deps);
  try {
    console.log('🔍 Version check started...');
    const current = String(await invoke('get_app_version'));
    console.log('📱 Current version:', current);
    if (!isValidVersion(current)) throw new Error('running version is not a version text');
    const response = await fetchVersionInfo(flow, current);
    if (!response || !response.ok) {
      console.warn('⚠️ Sürüm kontrolü API hatası:', response?.status);
      return;
    }
    const body = (await response.json()) as { latestVersion?: unknown; minVersion?: unknown };
    console.log('🔍 Version check result:', body);
    const rawLatest = typeof body.latestVersion === 'string' && body.latestVersion !== '' ? body.latestVersion : body.minVersion;
    const rawMin = body.minVersion;
    // A version text that is not two to four dotted numbers is no answer at all.
    const latest = isValidVersion(rawLatest) ? rawLatest : '';
    const minimum = isValidVersion(rawMin) ? rawMin : '';
    if ((rawLatest && !latest) || (rawMin && !minimum)) {
      console.warn('⚠️ Sürüm kontrolü API hatası: malformed version text');
      return;
    }
    const store = useAppStore.getState();
    const record = store.versionUpdateInfo;
    if (compareVersions(current, latest) < 0) {
      const mandatory = compareVersions(current, minimum) < 0;
      const type = mandatory ? 'mandatory' : 'optional';
      const shouldRun = mandatory && (record.timerActive || store.isAuthenticated);
      if (type !== record.updateType || latest !== record.latestVersion || shouldRun !== record.timerActive) {
        store.setVersionUpdateInfo({
          latestVersion: latest,
          minVersion: minimum,
          updateType: type,
          timerActive: shouldRun,
          countdown: record.timerActive ? record.countdown : shouldRun ? MANDATORY_COUNTDOWN_S : 0,
        });
      }
      if (!store.isAuthenticated && !record.updateInProgress) {
        console.log(`🔄 New version (v${latest}) detected at startup for unauthenticated user. Triggering automatic update...`);
        await runUpdate(false, deps);
      }
    } else {
      store.setVersionUpdateInfo({ latestVersion: latest, minVersion: minimum, updateType: 'none', timerActive: false, countdown: 0 });
    }
  } catch (error) {
    console.error('❌ Sürüm kontrolü hatası:', error);
  }
}

/**
 * Starts the check (now, then every minute, re-created with one immediate run whenever
 * the login state changes), the mandatory countdown and the "triggerQiroUpdate" listener.
 * Answers the stop.
 */
export function startVersionFlow(deps: VersionFlowDeps = {}): () => void {
  const flow = makeFlow(deps);
  const { clock } = flow;
  let checkTimer: unknown = null;
  let countdownTimer: unknown = null;

  const restartChecks = (): void => {
    if (checkTimer !== null) clock.clearInterval(checkTimer);
    void checkVersion(deps);
    checkTimer = clock.setInterval(() => void checkVersion(deps), VERSION_CHECK_MS);
  };

  const syncCountdown = (): void => {
    const info = useAppStore.getState().versionUpdateInfo;
    const run = info.timerActive && !info.updateInProgress;
    if (run && countdownTimer === null) {
      countdownTimer = clock.setInterval(() => {
        const now = useAppStore.getState().versionUpdateInfo;
        if (now.countdown <= 1) {
          clock.clearInterval(countdownTimer);
          countdownTimer = null;
          useAppStore.getState().setVersionUpdateInfo({ countdown: 0, timerActive: false });
          void runUpdate(false, deps);
        } else {
          useAppStore.getState().setVersionUpdateInfo({ countdown: now.countdown - 1 });
        }
      }, 1_000);
    } else if (!run && countdownTimer !== null) {
      clock.clearInterval(countdownTimer);
      countdownTimer = null;
    }
  };

  let authenticated = useAppStore.getState().isAuthenticated;
  const unsubscribe = useAppStore.subscribe((state) => {
    if (state.isAuthenticated !== authenticated) {
      authenticated = state.isAuthenticated;
      restartChecks();
    }
    syncCountdown();
  });
  const onTrigger = (): void => void runUpdate(true, deps);
  window.addEventListener('triggerQiroUpdate', onTrigger);
  restartChecks();
  syncCountdown();

  return () => {
    unsubscribe();
    window.removeEventListener('triggerQiroUpdate', onTrigger);
    if (checkTimer !== null) clock.clearInterval(checkTimer);
    if (countdownTimer !== null) clock.clearInterval(countdownTimer);
  };
}
