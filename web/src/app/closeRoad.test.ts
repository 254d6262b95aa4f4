import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { desktopLogout } from '../accounts/desktopLogout';
import { wireLogoutForTest } from '../accounts/testSupport';
import { endSession, restoreToken, tokenHolder } from '../accounts/tokenHolder';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { closeApplication, LOGOUT_KEYS, logoutUser, runWindowCloseSequence } from './closeRoad';
import { advance, endAppTest, logIn, settle, startAppTest, wireExitForTest, wireAccountForTest } from './testSupport';

let shell: FakeShell;
let reload: ReturnType<typeof vi.fn<() => void>>;
const sent = (cmd: string) => shell.commands.filter((c) => c.cmd === cmd);
const order = () => shell.commands.map((c) => c.cmd);
// The native token file as the fake shell keeps it.
let nativeSession: Record<string, unknown> | null;

describe('close and logout', () => {
  beforeEach(() => {
    shell = startAppTest();
    for (const cmd of ['stop_account_websocket', 'disconnect_binance_websocket', 'update_user_login_status_in_database', 'exit_app', 'force_exit_process', 'apply_vds_window_mode']) {
      shell.onCommand(cmd, () => null);
    }
    nativeSession = { access_token: 'acc-1', user_code: 'demo', is_allowed: true };
    shell.onCommand('auth_load_token', () => nativeSession);
    shell.onCommand('auth_logout', () => {
      nativeSession = null;
      return null;
    });
    tokenHolder.set('acc-1');
    reload = vi.fn<() => void>();
    wireExitForTest({ reload, stopBackgroundServices: undefined, saveSessions: undefined, invalidateDevice: undefined, endSession });
    // The account logout as the program wires it.
    wireLogoutForTest({ reload });
    wireAccountForTest({ accountLogout: () => desktopLogout() });
  });
  afterEach(() => {
    wireLogoutForTest(null);
    tokenHolder.clear();
    endAppTest();
  });

  const closes = [
    { name: 'window close', vds: false, run: () => Promise.all([runWindowCloseSequence(), runWindowCloseSequence()]) },
    { name: 'window close in VDS mode', vds: true, run: () => runWindowCloseSequence() },
    { name: 'the exit dialog CLOSE', vds: false, run: () => closeApplication() },
  ];
  it.each(closes)('$name is no logout: the session, the remembered login and the caches stay, the settings are saved', async ({ vds, run }) => {
    logIn('demo', { vdsModeEnabled: vds });
    const remembered = JSON.stringify({ userCode: 'demo', userName: 'Demo' });
    const kept = { remembered_user_login: remembered, manual_close_orders_BTCUSDT: '[]', 'tradeHistory:snapshot:demo': '{}' };
    for (const [k, v] of Object.entries(kept)) window.localStorage.setItem(k, v);
    window.localStorage.setItem('norvane_device_id', 'dev-9');
    const saves: unknown[] = [];
    useAppStore.setState({ saveSettingsToRemote: async () => void saves.push(useAppStore.getState().loggedInUser?.userCode) });
    const saveSessions = vi.fn();
    wireExitForTest({ saveSessions });
    await run();
    for (const [k, v] of Object.entries(kept)) expect(window.localStorage.getItem(k), k).toBe(v);
    expect(window.localStorage.getItem('norvane_device_id')).toBe(vds ? 'dev-9' : null);
    expect(sent('auth_logout')).toHaveLength(0);
    expect(nativeSession).not.toBeNull();
    expect(tokenHolder.get()).toBe('acc-1');
    expect(sent('update_user_login_status_in_database').map((c) => c.args.isActive)).toEqual([false]);
    // The save before the close and the one with the grid sessions, both still for the user.
    expect(saves).toEqual(['demo', 'demo']);
    expect(saveSessions).toHaveBeenCalledTimes(1);
    expect(sent('exit_app')).toHaveLength(1);
  });

  it('window close: save, stop, sign off, then exit_app once', async () => {
    logIn('demo', { vdsModeEnabled: false });
    window.localStorage.setItem('norvane_device_id', 'dev-9');
    const invalidateDevice = vi.fn();
    wireExitForTest({ invalidateDevice });
    await Promise.all([runWindowCloseSequence(), runWindowCloseSequence()]);
    expect(order().filter((c) => c !== 'disconnect_binance_websocket')).toEqual([
      'stop_account_websocket',
      'update_user_login_status_in_database',
      'exit_app',
    ]);
    expect(sent('update_user_login_status_in_database')[0].args).toEqual({ userCode: 'demo', isActive: false, isUser: false, version: null, deviceId: 'dev-9' });
    expect(invalidateDevice).toHaveBeenCalledWith('dev-9', 'desktop_close');
    expect(window.localStorage.getItem('norvane_device_id')).toBeNull();
    expect(window.localStorage.getItem('user_settings_demo')).not.toBeNull();
    expect(sent('exit_app').map((c) => c.args)).toEqual([{}]);
    expect(sent('force_exit_process')).toHaveLength(0);
  });

  it('window close in VDS mode keeps the device id; without any user no account-service call', async () => {
    window.localStorage.setItem('norvane_device_id', 'dev-9');
    await runWindowCloseSequence();
    expect(window.localStorage.getItem('norvane_device_id')).toBe('dev-9');
    expect(sent('update_user_login_status_in_database')).toHaveLength(0);
    expect(sent('exit_app')).toHaveLength(1);
  });

  it.each([
    { name: 'exit_app rejecting: force exit follows at once', hang: false },
    { name: 'a hanging account service: the 8 s limit forces the exit', hang: true },
  ])('$name', async ({ hang }) => {
    logIn('demo', { vdsModeEnabled: false });
    window.localStorage.setItem('norvane_device_id', 'dev-9');
    const never = () => new Promise<void>(() => undefined);
    if (hang) {
      // Everything that waits for the account service: the status, the device, the sessions.
      shell.onCommand('update_user_login_status_in_database', never);
      wireExitForTest({ invalidateDevice: never, saveSessions: never });
    } else shell.onCommand('exit_app', () => Promise.reject('no'));
    void runWindowCloseSequence();
    await settle();
    if (hang) {
      await advance(7_999);
      expect(sent('force_exit_process')).toHaveLength(0);
      await advance(1);
    } else {
      await advance(6_000);
    }
    expect(sent('force_exit_process').length).toBeGreaterThanOrEqual(1);
  });

  it('logout: every listed key and family removed, others kept, store reset, one reload', async () => {
    logIn('demo', { binanceEnabled: true, vdsModeEnabled: false });
    const kept = { user_language: 'EN', 'other-key': 'x' };
    const families = ['manual_close_orders_BTC', 'tradeHistory:snapshot:u1', 'filled_order_stats_x', 'skip_asset_ETH', 'BTC_net_position', 'x_long_qty', 'y_short_qty'];
    for (const key of [...LOGOUT_KEYS, ...families]) window.localStorage.setItem(key, '1');
    for (const [k, v] of Object.entries(kept)) window.localStorage.setItem(k, v);
    const accountLogout = vi.fn(async () => undefined);
    wireAccountForTest({ accountLogout });
    await logoutUser();
    for (const key of [...LOGOUT_KEYS, ...families]) expect(window.localStorage.getItem(key), key).toBeNull();
    for (const [k, v] of Object.entries(kept)) expect(window.localStorage.getItem(k)).toBe(v);
    const s = useAppStore.getState();
    expect([s.loggedInUser, s.isAuthenticated, s.binanceEnabled, s.isLoggingOut, s.vdsModeEnabled]).toEqual([null, false, false, false, true]);
    expect(sent('update_user_login_status_in_database')[0].args).toMatchObject({ userCode: 'demo', isActive: true, isUser: false });
    expect(accountLogout).toHaveBeenCalledTimes(1);
    expect(reload).not.toHaveBeenCalled();
    await advance(500);
    expect(reload).toHaveBeenCalledTimes(1);
    await advance(10_000);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(sent('exit_app')).toHaveLength(0);
  });

  it.each([
    { name: 'the account logout finishes', hang: false },
    { name: 'the account logout hangs', hang: true },
  ])('logout ends the session before the reload: $name', async ({ hang }) => {
    logIn('demo');
    const stopBackgroundServices = vi.fn();
    wireExitForTest({ stopBackgroundServices });
    if (hang) wireAccountForTest({ accountLogout: () => new Promise(() => undefined) });
    const done = logoutUser();
    await advance(8_000);
    await done;
    expect(reload).toHaveBeenCalledTimes(1);
    expect(sent('auth_logout').length).toBeGreaterThanOrEqual(1);
    expect(nativeSession).toBeNull();
    expect(tokenHolder.get()).toBeNull();
    expect(stopBackgroundServices).toHaveBeenCalled();
    // The page after the reload restores nothing.
    expect(await restoreToken()).toBeNull();
  });

  it('exit dialog CLOSE: exit_app once, without force', async () => {
    logIn('demo');
    await closeApplication();
    await advance(10_000);
    expect(sent('exit_app')).toHaveLength(1);
    expect(sent('force_exit_process')).toHaveLength(0);
  });
});
