// The colour theme of the persisted global store, applied before the interface mounts.
export const APP_STORE_KEY = 'norvane-app-store';

/**
 * Sets or removes the class "dark" on the root element from the stored theme: "light" gives light,
 * any other value or a missing store gives dark; a stored text that is not JSON changes nothing.
 */
export function applyStoredTheme(storage: Pick<Storage, 'getItem'>, root: HTMLElement): void {
  let theme: 'light' | 'dark' = 'dark';
  try {
    const raw = storage.getItem(APP_STORE_KEY);
    if (raw !== null) {
      const parsed = JSON.parse(raw) as { state?: { theme?: unknown } } | null;
      if (parsed?.state?.theme === 'light') theme = 'light';
    }
  } catch {
    return;
  }
  root.classList.toggle('dark', theme === 'dark');
}
