// The root's hand-off after the login dialog has authenticated a user: the store's login
// members, the user's remote settings and local copies, then the login-success routine.
import { useAppStore } from '../shell/store';
import { handleLoginSuccess } from './loginSuccess';
import { delay } from './timing';
import { loadSettingsFromRemote } from './remoteSettings';
import { checkedUserCode } from './userCode';
import { restoreAllUserDataOnLogin } from './userPersistence';

export const REMOTE_LOAD_WAIT_MS = 4_000;

export async function completeLogin(user: { userCode: string; userName: string }): Promise<void> {
  const userCode = checkedUserCode(user.userCode);
  if (!userCode) {
    console.warn('⚠️ Login answer carried no valid user code; ignored');
    return;
  }
  const s = useAppStore.getState();
  if (!s.isAuthenticated || s.loggedInUser?.userCode !== userCode) {
    s.setLoggedInUser({ userCode, userName: user.userName });
    useAppStore.getState().setAuthenticated(true);
  }
  // The remote document first (waited for at most 4 s), so the local copies win where both
  // carry a member.
  void Promise.race([loadSettingsFromRemote(userCode), delay(REMOTE_LOAD_WAIT_MS)]).then(() => restoreAllUserDataOnLogin(userCode));
  await handleLoginSuccess();
}
