// Per-user settings storage: each user's trading parameters, switches and grid
// values live in a file of the native key-value store (".settings-<userCode>.dat"),
// with browser storage as the fallback when the shell is absent or a file
// operation fails. One instance, `storage`, serves the whole web part.
//
// Reads never raise. Writes raise only when the browser fallback itself fails.

import { shellApi, type InjectedApi } from './bridge';
import { STORAGE_DEFAULTS } from './storageConstants';

type NativeStore = InjectedApi['store'];

// The code ends up in a file name: anything but a plain identifier is refused and
// the global file is used instead, so a crafted code cannot reach another path.
const USER_CODE_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;

interface SettingsFile {
  readonly path: string;
  readonly store: NativeStore;
}

let cachedFile: SettingsFile | null = null;
let cachedUserCode: string | undefined;

function safeUserCode(userCode: string | null | undefined): string | undefined {
  if (userCode === undefined || userCode === null || userCode === '') return undefined;
  if (typeof userCode === 'string' && USER_CODE_PATTERN.test(userCode)) return userCode;
  console.warn('⚠️ Geçersiz kullanıcı kodu, global ayar dosyası kullanılıyor:', JSON.stringify(String(userCode)));
  return undefined;
}

function settingsPath(userCode: string | undefined): string {
  return userCode ? `.settings-${userCode}.dat` : '.settings.dat';
}

async function getSettingsStore(userCode: string | undefined): Promise<SettingsFile> {
  if (cachedFile && cachedUserCode === userCode) return cachedFile;
  const api = shellApi();
  if (!api) throw new Error('Native shell is not available');
  const path = settingsPath(userCode);
  console.log(`📂 Ayar dosyası yükleniyor: ${path}`);
  await api.store.load(path);
  const file: SettingsFile = { path, store: api.store };
  cachedFile = file;
  cachedUserCode = userCode;
  console.log(`✅ Ayar dosyası yüklendi (${userCode ?? 'global'})`);
  return file;
}

/** Drops the cached file handle; the next call opens the file of whatever user it names. */
export function clearStoreInstance(): void {
  cachedFile = null;
  cachedUserCode = undefined;
}

export class ShellStoreStorage {
  contextUserCode: string | undefined = undefined;

  private effectiveUser(userCode?: string | null): string | undefined {
    return safeUserCode(userCode ? userCode : this.contextUserCode);
  }

  /** A value that reads as false (false, 0, "", null) is answered as null. */
  async get(key: string, userCode?: string | null): Promise<unknown> {
    try {
      const file = await getSettingsStore(this.effectiveUser(userCode));
      const value = await file.store.get(file.path, key);
      return value ? value : null;
    } catch (error) {
      console.warn(`Settings file get error for key ${key}:`, error);
      return null;
    }
  }

  async set(key: string, value: unknown, userCode?: string | null): Promise<void> {
    const user = this.effectiveUser(userCode);
    try {
      const file = await getSettingsStore(user);
      await file.store.set(file.path, key, value);
      await file.store.save(file.path);
      console.log(`💾 [${user ?? 'global'}] ${key} = ${JSON.stringify(value)}`);
    } catch (error) {
      console.error(`Settings file set error for key ${key}:`, error);
      throw error;
    }
  }

  async delete(key: string, userCode?: string | null): Promise<void> {
    try {
      const file = await getSettingsStore(this.effectiveUser(userCode));
      await file.store.delete(file.path, key);
      await file.store.save(file.path);
    } catch (error) {
      console.warn(`Settings file delete error for key ${key}:`, error);
      throw error;
    }
  }

  /** false and 0 count as present here, unlike in get. */
  async has(key: string, userCode?: string | null): Promise<boolean> {
    try {
      const file = await getSettingsStore(this.effectiveUser(userCode));
      const value = await file.store.get(file.path, key);
      return value !== null && value !== undefined;
    } catch (error) {
      console.warn(`Settings file has error for key ${key}:`, error);
      return false;
    }
  }

  async clear(userCode?: string | null): Promise<void> {
    try {
      const file = await getSettingsStore(this.effectiveUser(userCode));
      await file.store.clear(file.path);
      await file.store.save(file.path);
    } catch (error) {
      console.warn('Settings file clear error:', error);
      throw error;
    }
  }

  async keys(userCode?: string | null): Promise<string[]> {
    try {
      const file = await getSettingsStore(this.effectiveUser(userCode));
      return await file.store.keys(file.path);
    } catch (error) {
      console.warn('Settings file keys error:', error);
      return [];
    }
  }
}

/** Browser side: user codes are ignored, values are kept as JSON text under the bare key. */
export class LocalBrowserStorage {
  async get(key: string, _userCode?: string | null): Promise<unknown> {
    try {
      const text = window.localStorage.getItem(key);
      if (text === null || text === '') return null;
      return JSON.parse(text);
    } catch (error) {
      console.warn(`localStorage get error for key ${key}:`, error);
      return null;
    }
  }

  async set(key: string, value: unknown, _userCode?: string | null): Promise<void> {
    try {
      window.localStorage.setItem(key, JSON.stringify(value));
    } catch (error) {
      console.warn(`localStorage set error for key ${key}:`, error);
      throw error;
    }
  }

  async delete(key: string, _userCode?: string | null): Promise<void> {
    try {
      window.localStorage.removeItem(key);
    } catch (error) {
      console.warn(`localStorage delete error for key ${key}:`, error);
      throw error;
    }
  }

  async has(key: string, _userCode?: string | null): Promise<boolean> {
    try {
      return window.localStorage.getItem(key) !== null;
    } catch (error) {
      console.warn(`localStorage has error for key ${key}:`, error);
      return false;
    }
  }

  /** Clears the whole browser storage, not only settings. */
  async clear(_userCode?: string | null): Promise<void> {
    try {
      window.localStorage.clear();
    } catch (error) {
      console.warn('localStorage clear error:', error);
      throw error;
    }
  }

  async keys(_userCode?: string | null): Promise<string[]> {
    try {
      const out: string[] = [];
      for (let i = 0; i < window.localStorage.length; i++) {
        const key = window.localStorage.key(i);
        if (key !== null) out.push(key);
      }
      return out;
    } catch (error) {
      console.warn('localStorage keys error:', error);
      return [];
    }
  }
}

function shellAvailable(): boolean {
  return typeof window !== 'undefined' && shellApi() !== undefined;
}

/**
 * The file when the shell is there, browser storage otherwise. A set with the shell
 * does not touch browser storage: callers that need both copies write it themselves.
 */
export class HybridStorage {
  readonly shellStore = new ShellStoreStorage();
  readonly localStorage = new LocalBrowserStorage();

  setCurrentUser(userCode: string | null | undefined): void {
    const next = userCode ? userCode : undefined;
    const previous = this.shellStore.contextUserCode;
    if (next !== previous) {
      console.log(`👤 Storage context kullanıcı değişiyor: ${previous ?? 'global'} → ${next ?? 'global'}`);
      clearStoreInstance();
    }
    this.shellStore.contextUserCode = next;
    console.log(`✅ Storage context set edildi: ${next ?? 'global'}`);
  }

  getCurrentUser(): string | undefined {
    return this.shellStore.contextUserCode;
  }

  /** A key missing from the file, or stored there as false, 0 or "", is answered from browser storage. */
  async get(key: string, userCode?: string | null): Promise<unknown> {
    if (shellAvailable()) {
      const value = await this.shellStore.get(key, userCode);
      if (value !== null) return value;
    }
    return this.localStorage.get(key, userCode);
  }

  async set(key: string, value: unknown, userCode?: string | null): Promise<void> {
    if (shellAvailable()) {
      try {
        await this.shellStore.set(key, value, userCode);
        return;
      } catch (error) {
        console.warn(`Settings file write failed for key ${key}, using browser storage:`, error);
      }
    }
    await this.localStorage.set(key, value, userCode);
  }

  async delete(key: string, userCode?: string | null): Promise<void> {
    if (shellAvailable()) {
      try {
        await this.shellStore.delete(key, userCode);
        return;
      } catch (error) {
        console.warn(`Settings file delete failed for key ${key}, using browser storage:`, error);
      }
    }
    await this.localStorage.delete(key, userCode);
  }

  async has(key: string, userCode?: string | null): Promise<boolean> {
    if (shellAvailable() && (await this.shellStore.has(key, userCode))) return true;
    return this.localStorage.has(key, userCode);
  }

  async clear(userCode?: string | null): Promise<void> {
    if (shellAvailable()) {
      try {
        await this.shellStore.clear(userCode);
        return;
      } catch (error) {
        console.warn('Settings file clear failed, using browser storage:', error);
      }
    }
    await this.localStorage.clear(userCode);
  }

  async keys(userCode?: string | null): Promise<string[]> {
    if (shellAvailable()) return this.shellStore.keys(userCode);
    return this.localStorage.keys(userCode);
  }
}

export const storage = new HybridStorage();

// The parameters the timers, the time label and the order engine's sizing read from browser
// storage: both per-order volume limits, so the engine sizes with the limits Settings shows.
const SYNCED_KEYS = [
  'freshnessDuration',
  'assetFreshnessDuration',
  'freshnessCountdownInitial',
  'assetPositionWeightScale',
  'bullBearMarketScale',
  'upperVolumeLimitPerOrder',
  'upperVolumeLimitPerBuyOrder',
] as const;

function writeDefaults(): void {
  for (const key of SYNCED_KEYS) {
    try {
      window.localStorage.setItem(key, String(STORAGE_DEFAULTS[key]));
    } catch {
      // Nothing more can be done when browser storage itself refuses.
    }
  }
}

/** Copies the synced parameters from the settings file into browser storage; never raises. */
export async function syncSettingsToLocalStorage(userCode?: string | null): Promise<void> {
  try {
    console.log(`🔄 Settings sync başlatılıyor (UserCode: ${userCode || 'global'})...`);
    const values = await Promise.all(SYNCED_KEYS.map((key) => storage.get(key, userCode)));
    const written: Record<string, string> = {};
    SYNCED_KEYS.forEach((key, i) => {
      const value = values[i];
      const text = String(value === null || value === undefined ? STORAGE_DEFAULTS[key] : value);
      window.localStorage.setItem(key, text);
      written[key] = text;
    });
    console.log('✅ Settings synced:', written);
  } catch (error) {
    console.error('❌ Settings sync hatası:', error);
    writeDefaults();
    console.log("⚠️ Default değerler localStorage'a yazıldı");
  }
}

/**
 * Strict check: a stored value must equal, in type and value, the number parsed from
 * the browser text ("6" text in the file differs from 6). Repairs by a full sync.
 */
export async function validateSettingsConsistency(userCode?: string | null): Promise<void> {
  try {
    const stored = await Promise.all(SYNCED_KEYS.map((key) => storage.get(key, userCode)));
    const browser = SYNCED_KEYS.map((key) => window.localStorage.getItem(key));
    const inconsistent = SYNCED_KEYS.some((_key, i) => {
      const value = stored[i];
      if (value === null || value === undefined) return false;
      const text = browser[i];
      if (text === null) return true;
      return value !== parseFloat(text);
    });
    if (inconsistent) {
      console.warn('⚠️ Settings inconsistency detected, syncing...');
      await syncSettingsToLocalStorage(userCode);
    } else {
      console.log('✅ Settings consistency validated');
    }
  } catch (error) {
    console.error('❌ Settings consistency check hatası:', error);
    await syncSettingsToLocalStorage(userCode);
  }
}
