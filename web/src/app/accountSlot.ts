// The root's two needs of the account part: the session token in memory and the account
// logout. Both go through here; the composition root hands them over.
import { defineSlots } from '../shell/slots';

export interface AccountSlot {
  /** The session token, or null when none is held. */
  sessionToken: () => string | null;
  /** Ends the account session; resolves in every case. */
  accountLogout: () => Promise<void>;
}

export const accountSlots = defineSlots<AccountSlot>('account', {
  sessionToken: true,
  accountLogout: true,
});
const slot: AccountSlot = accountSlots.use;

export function sessionToken(): string | null {
  try {
    return slot.sessionToken();
  } catch {
    return null;
  }
}

/** Never rejects: a failing account logout must not hold up a close or a logout. */
export async function accountLogout(): Promise<void> {
  try {
    await slot.accountLogout();
  } catch (error) {
    console.warn('⚠️ Account logout failed (continuing):', error);
  }
}
