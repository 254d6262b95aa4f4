// The root's start-up settings load: the remembered user's trading settings go from the
// per-user settings file into browser storage, the store is put into the logged-out VDS start
// state, the remembered account is marked present with the account service, and its start-up
// record is cached for the login dialog. A login made while this runs is kept.
import { useActiveAssetsStore } from '../engine';
import { invoke } from '../shell/bridge';
import { syncSettingsToLocalStorage, validateSettingsConsistency } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { useAppStore } from '../shell/store';
import { withTimeout } from './timing';
import { readRememberedUser } from './userCode';

export const STARTUP_DATA_TIMEOUT_MS = 5_000;

/** What the login dialog may know of the remembered user before anyone logs in. */
export interface CachedUserData {
  userCode: string;
  userName: string;
  isApiKey?: boolean;
}

let cachedUserData: CachedUserData | null = null;

/** The remembered user's start-up record, held in this module only. */
export function getCachedUserData(): CachedUserData | null {
  return cachedUserData;
}

export function clearCachedUserData(): void {
  cachedUserData = null;
}

/**
 * The logged-out VDS start state. The login members are left alone when a user has logged in
 * meanwhile: the login dialog can finish before this load does.
 */
export function writeStartState(): void {
  const state = useAppStore.getState();
  const patch: Record<string, unknown> = { vdsModeEnabled: true, isAccountWebSocketConnected: false };
  if (!state.isAuthenticated) Object.assign(patch, { isAuthenticated: false, loggedInUser: null, binanceEnabled: false });
  else console.log('🔐 A login finished during the start-up load; the login is kept');
  useAppStore.setState(patch);
  try {
    window.localStorage.setItem('vds_mode_enabled', 'true');
  } catch {
    // The store holds the mode; the browser copy is only read at the next start.
  }
  if (!state.isAuthenticated) clearActiveAssets();
}

function clearActiveAssets(): void {
  useActiveAssetsStore.setState({ checkedSymbols: { futures: [], spot: [] }, tradedAssets: { futures: [], spot: [] } });
}

function logLoadedSettings(): void {
  const keys = [
    STORAGE_KEYS.FRESHNESS_DURATION,
    STORAGE_KEYS.ASSET_FRESHNESS_DURATION,
    STORAGE_KEYS.FRESHNESS_COUNTDOWN_INITIAL,
    STORAGE_KEYS.ASSET_POSITION_WEIGHT_SCALE,
    STORAGE_KEYS.BULL_BEAR_MARKET_SCALE,
  ];
  const values = Object.fromEntries(keys.map((key) => [key, window.localStorage.getItem(key)]));
  console.log('📊 Başlangıç ayarları:', values);
}

export async function loadSettingsOnStartup(): Promise<void> {
  let rememberedCode: string | null = null;
  let rememberedName = '';
  try {
    const remembered = readRememberedUser();
    rememberedCode = remembered?.userCode ?? null;
    rememberedName = remembered?.userName ?? '';
    const userCode = rememberedCode ?? cachedUserData?.userCode ?? null;
    await syncSettingsToLocalStorage(userCode);
    await validateSettingsConsistency(userCode);
    logLoadedSettings();
    writeStartState();
  } catch (error) {
    console.error('❌ Başlangıçta ayarlar yüklenemedi:', error);
  }

  if (rememberedCode) {
    const userCode = rememberedCode;
    let deviceId: string | null = null;
    try {
      deviceId = window.localStorage.getItem('norvane_device_id');
    } catch {
      deviceId = null;
    }
    invoke('update_user_login_status_in_database', { userCode, isActive: true, isUser: false, version: null, deviceId }).catch(
      (error: unknown) => console.warn('⚠️ Startup Remember Me IsActive update failed:', error),
    );
    try {
      const answer = await withTimeout(invoke('get_user_startup_data', { userCode }), STARTUP_DATA_TIMEOUT_MS, 'User data timeout (5s)');
      const record = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
      // The password hash of the answer is not kept: the page has no use for it.
      cachedUserData = { userCode, userName: rememberedName, isApiKey: record.is_api_key === true };
    } catch (error) {
      console.warn('⚠️ Startup user data unavailable:', error);
      cachedUserData = { userCode, userName: rememberedName };
    }
  }
  writeStartState();
}
