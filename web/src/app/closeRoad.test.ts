import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { closeApplication, LOGOUT_KEYS, logoutUser, runWindowCloseSequence } from './closeRoad';
import { advance, endAppTest, logIn, settle, startAppTest, wireExitForTest, wireAccountForTest } from './testSupport';

let shell: FakeShell;
let reload: ReturnType<typeof vi.fn<() => void>>;
const sent = (cmd: string) => shell.commands.filter((c) => c.cmd === cmd);
const order = () => shell.commands.map((c) => c.cmd);

describe('close and logout', () => {
  beforeEach(() => {
    shell = startAppTest();
    for (const cmd of ['stop_account_websocket', 'disconnect_binance_websocket', 'update_user_login_status_in_database', 'exit_app', 'force_exit_process', 'apply_vds_window_mode']) {
      shell.onCommand(cmd, () => null);
    }
    reload = vi.fn<() => void>();
    wireExitForTest({ reload, stopBackgroundServices: undefined, saveSessions: undefined, invalidateDevice: undefined });
  });
  afterEach(endAppTest);

  it('window close: save, stop, sign off, account logout, then exit_app once', async () => {
    logIn('demo', { vdsModeEnabled: false });
    window.localStorage.setItem('norvane_device_id', 'dev-9');
    const accountLogout = vi.fn(async () => undefined);
    const invalidateDevice = vi.fn();
    wireAccountForTest({ accountLogout });
    wireExitForTest({ invalidateDevice });
    await Promise.all([runWindowCloseSequence(), runWindowCloseSequence()]);
    expect(order().filter((c) => c !== 'disconnect_binance_websocket')).toEqual([
      'stop_account_websocket',
      'update_user_login_status_in_database',
      'exit_app',
    ]);
    expect(sent('update_user_login_status_in_database')[0].args).toEqual({ userCode: 'demo', isActive: false, isUser: false, version: null, deviceId: 'dev-9' });
    expect(accountLogout).toHaveBeenCalledTimes(1);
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
    logIn('demo');
    if (hang) shell.onCommand('update_user_login_status_in_database', () => new Promise(() => undefined));
    else shell.onCommand('exit_app', () => Promise.reject('no'));
    wireAccountForTest({ accountLogout: () => new Promise(() => undefined) });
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

  it('exit dialog CLOSE: exit_app once, without force', async () => {
    logIn('demo');
    await closeApplication();
    await advance(10_000);
    expect(sent('exit_app')).toHaveLength(1);
    expect(sent('force_exit_process')).toHaveLength(0);
  });
});
