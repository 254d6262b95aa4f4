// Keeps a program that runs for weeks lean: every 10 minutes (5 in VDS mode) expired cache
// entries leave browser storage, the web engine may collect garbage, and the native side
// returns freed heap memory to the system.
import { invoke } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { realClock, type Clock } from '../supervision/clock';

export const JANITOR_MS = 600_000;
export const JANITOR_VDS_MS = 300_000;

declare global {
  interface Window {
    gc?: () => void;
  }
}

function isCacheKey(key: string): boolean {
  return (key.startsWith('last_filled_') || key.startsWith('cache_') || key.includes('_expiry')) && !key.endsWith('_expiry');
}

/** Removes every cache entry whose "_expiry" companion holds a time in the past, and the companion. */
export function clearExpiredCache(storage: Storage, now: number): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null) keys.push(key);
  }
  const removed: string[] = [];
  for (const key of keys) {
    if (!isCacheKey(key)) continue;
    try {
      const text = storage.getItem(`${key}_expiry`);
      if (text === null || !/^\d+$/.test(text.trim())) continue;
      if (Number(text) < now) {
        storage.removeItem(key);
        storage.removeItem(`${key}_expiry`);
        removed.push(key);
      }
    } catch {
      // An unreadable value stays for the next run.
    }
  }
  return removed;
}

export function runJanitorOnce(now: number): void {
  try {
    clearExpiredCache(window.localStorage, now);
    if (typeof window.gc === 'function') window.gc();
    invoke('trim_process_memory').catch(() => undefined);
  } catch (error) {
    console.warn('⚠️ [Memory] Bellek temizliği hatası:', error);
  }
}

function applyWindowMode(enabled: boolean): void {
  let showAssets = true;
  try {
    showAssets = window.localStorage.getItem('vds_show_assets_modal') !== 'false';
  } catch {
    // Unreadable storage shows the assets area.
  }
  const args = enabled ? { enabled: true, showAssets } : { enabled: false };
  invoke('apply_vds_window_mode', args).catch((error: unknown) => console.warn('Window mode error:', error));
}

/**
 * Starts the janitor and the VDS window-mode follower; both are redone on each change of
 * the VDS flag. Answers the stop.
 */
export function startMemoryJanitor(clock: Clock = realClock): () => void {
  let vds = useAppStore.getState().vdsModeEnabled;
  let timer: unknown = null;
  const schedule = (): void => {
    if (timer !== null) clock.clearInterval(timer);
    timer = clock.setInterval(() => runJanitorOnce(clock.now()), vds ? JANITOR_VDS_MS : JANITOR_MS);
  };
  schedule();
  applyWindowMode(vds);
  const unsubscribe = useAppStore.subscribe((state) => {
    if (state.vdsModeEnabled === vds) return;
    vds = state.vdsModeEnabled;
    schedule();
    applyWindowMode(vds);
  });
  return () => {
    unsubscribe();
    if (timer !== null) clock.clearInterval(timer);
  };
}
