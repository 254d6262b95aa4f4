// Tells callers whether a REST poll may be skipped because the account stream already
// delivers. Loaded on demand (see loadStreamChecker in guardedInvoke.ts); import it
// only dynamically.
import { guardStore } from './storeAccess';
import { windowFlag } from './internal';

/** True only when the account stream is live; false (do the REST call) whenever unsure. */
export function shouldBypassRestCalls(): boolean {
  try {
    if (windowFlag('__forceRestCalls') === true) return false;
    const { isAccountWebSocketConnected, isListenKeyObtained, accountWebSocketReconnecting } = guardStore();
    if (accountWebSocketReconnecting) {
      console.log('⏸️ AWS reconnecting - REST calls will not be bypassed');
      return false;
    }
    return isAccountWebSocketConnected === true && isListenKeyObtained === true;
  } catch (error) {
    console.warn('⚠️ shouldBypassRestCalls check error:', error);
    return false;
  }
}
