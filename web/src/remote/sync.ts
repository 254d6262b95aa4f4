// The page's one device-sync instance, wired to the bridge, the stores and the session token.
import { tokenHolder } from '../accounts/tokenHolder';
import { accountServiceBase } from '../app/remoteSettings';
import { invoke } from '../shell/bridge';
import type { CommandName } from '../shell/commands';
import { useAppStore } from '../shell/store';
import { systemClock } from './clock';
import { DeviceSync } from './deviceSync';
import { readLocal } from '../shell/storeSlices/support';


export function isVdsMode(): boolean {
  return readLocal('vds_mode_enabled') === 'true' || useAppStore.getState().vdsModeEnabled;
}

export function knownUserCode(): string | null {
  const own = useAppStore.getState().loggedInUser?.userCode;
  if (own) return own;
  return readLocal('last_user_code') || readLocal('current_user_code') || null;
}

type LooseInvoke = (cmd: CommandName, args: Record<string, unknown>) => Promise<unknown>;

export const deviceSync = new DeviceSync({
  clock: systemClock,
  invoke: (cmd, args) => (invoke as unknown as LooseInvoke)(cmd as CommandName, args),
  isVdsMode,
  knownUserCode,
  token: () => tokenHolder.get(),
  apiBase: accountServiceBase,
  fetchFn: (url, init) => fetch(url, { ...init, credentials: 'omit' }),
  dispatch: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
});
