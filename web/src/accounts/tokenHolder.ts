// The account-service session token of the web part. It lives in memory only: filled from the
// login answer or, after a restart, from the native token file (`auth_load_token`), and emptied
// at logout together with that file (`auth_logout`), so that a restart after a logout finds no
// session. Browser storage never holds it; a copy an older build left there is removed.
import { invoke } from '../shell/bridge';

/** The key older builds kept the token under; removed wherever it is found. */
export const LEGACY_TOKEN_KEY = 'auth_token';

let current: string | null = null;

export const tokenHolder = {
  get(): string | null {
    return current;
  },
  set(token: string): void {
    current = token ? token : null;
  },
  clear(): void {
    current = null;
  },
};

export function purgeLegacyToken(): void {
  try {
    window.localStorage.removeItem(LEGACY_TOKEN_KEY);
  } catch {
    // Storage unavailable: nothing can be there either.
  }
}

/** At start-up: drop the old browser copy and take the token of the stored native session. */
export async function restoreToken(): Promise<string | null> {
  purgeLegacyToken();
  try {
    const session = (await invoke('auth_load_token')) as { access_token?: unknown } | null;
    if (session && typeof session.access_token === 'string' && session.access_token) current = session.access_token;
  } catch (error) {
    console.warn('⚠️ Stored session could not be read:', error);
  }
  return current;
}

/**
 * Ends the session on both sides: the native token file goes (every signed command is refused
 * from then on) and the holder is emptied. Rejects when the file could not be removed; the
 * holder is emptied all the same.
 */
export async function endSession(): Promise<void> {
  current = null;
  purgeLegacyToken();
  await invoke('auth_logout');
}
