// Helpers the store's slices share: browser storage that never raises, window events,
// the remote save, and the services the composition root hands the store.
import { roundToTick } from '../exactDecimals';
import { defineSlots } from '../slots';
import type { AppState } from '../store';
import type { LoggedInUser } from './session';

/** What the store needs of other subsystems, handed over by the composition root. */
export interface AppStoreServices {
  notifyBanDetected: (banUntil: number) => void | Promise<void>;
  loadSessionsFromRemote: () => Promise<void>;
  saveSettingsToRemote: () => Promise<void>;
  loadSettingsFromRemote: (userCode?: string) => Promise<void>;
}

export const appStoreSlots = defineSlots<AppStoreServices>('appStore', {
  notifyBanDetected: true,
  loadSessionsFromRemote: true,
  saveSettingsToRemote: true,
  loadSettingsFromRemote: true,
});
export const services: AppStoreServices = appStoreSlots.use;

/** Half up to one decimal on the decimal text, so 1.15 gives 1.2 and 1.25 gives 1.3. */
export function roundToOneDecimal(value: number): number {
  return roundToTick(value, 0.1);
}

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** A stored JSON text's value; null when the text is absent or not JSON. */
export function parseJsonText(text: string | null): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

/** The JSON value stored under `key`; null when absent, unreadable or not JSON. */
export function readLocalJson(key: string): unknown {
  return parseJsonText(readLocal(key));
}

/** The plain object stored under `key`; null for anything else. */
export function readLocalObject(key: string): Record<string, unknown> | null {
  const value = readLocalJson(key);
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn(`localStorage write failed for ${key}:`, error);
  }
}

export function dispatch(name: string, detail?: unknown): void {
  try {
    window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
  } catch {
    // A window event nobody can receive is no reason to fail a setter.
  }
}

export function userCodeOf(user: LoggedInUser | null): string | undefined {
  const code = user?.userCode;
  return typeof code === 'string' && code !== '' ? code : undefined;
}

/** Starts the remote settings save without waiting; a failure is only logged. */
export function saveToRemote(get: () => AppState): void {
  try {
    get()
      .saveSettingsToRemote()
      .catch((error) => console.warn('Remote settings save failed:', error));
  } catch (error) {
    console.warn('Remote settings save failed:', error);
  }
}
