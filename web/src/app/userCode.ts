// User codes read from browser storage or from an answer name settings files and go into
// account-service queries, so they are checked before use.

export const USER_CODE_PATTERN = /^[A-Za-z0-9_@.-]{1,64}$/;

/** The code when it is a well-formed user code, else null. */
export function checkedUserCode(value: unknown): string | null {
  return typeof value === 'string' && USER_CODE_PATTERN.test(value) ? value : null;
}

export interface RememberedUser {
  userCode: string | null;
  userName: string;
}

/** The remembered login ("remembered_user_login"); an unreadable or missing value gives none. */
export function readRememberedUser(storage: Storage = window.localStorage): RememberedUser | null {
  let text: string | null;
  try {
    text = storage.getItem('remembered_user_login');
  } catch {
    return null;
  }
  if (!text) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object') return null;
    const record = parsed as Record<string, unknown>;
    const raw = record.userCode;
    if (raw === undefined || raw === null || raw === '') return null;
    const userCode = checkedUserCode(raw);
    if (userCode === null) console.warn('⚠️ Remembered user code is not a valid user code; using the global settings');
    return { userCode, userName: typeof record.userName === 'string' ? record.userName : '' };
  } catch {
    return null;
  }
}
