// The slice of the global store that the request guards read and write. Every guard
// reads it through here, fresh at each use, so the members they depend on are listed
// in one place.
import { useAppStore, type AppState } from '../shell/store';

export type { IpInfo } from '../shell/store';

export type GuardStoreState = Pick<
  AppState,
  | 'accountWebSocketBanUntil'
  | 'isBanned'
  | 'setAccountWebSocketBanUntil'
  | 'ipInfo'
  | 'setIpInfo'
  | 'setIpRestrictionActive'
  | 'setIpRestrictionMessage'
  | 'isAccountWebSocketConnected'
  | 'isListenKeyObtained'
  | 'accountWebSocketReconnecting'
>;

export function guardStore(): GuardStoreState {
  return useAppStore.getState();
}
