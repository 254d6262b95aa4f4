import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { getCachedUserData, loadSettingsOnStartup } from './settingsLoad';
import { advance, endAppTest, logIn, settle, startAppTest } from './testSupport';

let shell: FakeShell;

function remember(userCode: unknown, userName = 'Demo'): void {
  window.localStorage.setItem('remembered_user_login', JSON.stringify({ userCode, userName }));
}

const accountCalls = () =>
  shell.commands.filter((c) => c.cmd === 'update_user_login_status_in_database' || c.cmd === 'get_user_startup_data');

describe('start-up settings load', () => {
  beforeEach(() => {
    shell = startAppTest();
    shell.onCommand('update_user_login_status_in_database', () => null);
  });
  afterEach(endAppTest);

  it('first start: global settings, no account-service call, nothing cached, logged-out VDS state', async () => {
    useAppStore.setState({ vdsModeEnabled: false, binanceEnabled: true });
    await loadSettingsOnStartup();
    expect(accountCalls()).toEqual([]);
    expect(getCachedUserData()).toBeNull();
    const s = useAppStore.getState();
    expect([s.vdsModeEnabled, s.isAuthenticated, s.loggedInUser, s.binanceEnabled]).toEqual([true, false, null, false]);
    expect(window.localStorage.getItem('vds_mode_enabled')).toBe('true');
    expect(shell.calls.some((c) => c.path.includes('demo'))).toBe(false);
  });

  it('remembered user: marked present and cached without any password hash', async () => {
    remember('demo');
    window.localStorage.setItem('norvane_device_id', 'dev-1');
    shell.onCommand('get_user_startup_data', () => ({ password_hash: 'secret-hash', is_api_key: true }));
    await loadSettingsOnStartup();
    expect(accountCalls().map((c) => [c.cmd, c.args])).toEqual([
      ['update_user_login_status_in_database', { userCode: 'demo', isActive: true, isUser: false, version: null, deviceId: 'dev-1' }],
      ['get_user_startup_data', { userCode: 'demo' }],
    ]);
    expect(getCachedUserData()).toEqual({ userCode: 'demo', userName: 'Demo', isApiKey: true });
    expect(JSON.stringify(getCachedUserData())).not.toContain('secret-hash');
    expect((window as unknown as Record<string, unknown>).__cachedUserData).toBeUndefined();
  });

  it('start-up data taking 6 s: only the code and the name are cached', async () => {
    remember('demo');
    shell.onCommand('get_user_startup_data', () => new Promise((r) => setTimeout(() => r({ is_api_key: true }), 6_000)));
    const done = loadSettingsOnStartup();
    await advance(5_000);
    await done;
    expect(getCachedUserData()).toEqual({ userCode: 'demo', userName: 'Demo' });
  });

  it('keeps a login made while the load waited for the account service', async () => {
    remember('demo');
    shell.onCommand('get_user_startup_data', () => new Promise((r) => setTimeout(() => r({}), 1_000)));
    const done = loadSettingsOnStartup();
    await settle();
    logIn('demo', { binanceEnabled: true });
    await advance(1_000);
    await done;
    const s = useAppStore.getState();
    expect([s.isAuthenticated, s.loggedInUser?.userCode, s.binanceEnabled]).toEqual([true, 'demo', true]);
    expect(s.vdsModeEnabled).toBe(true);
  });

  it.each([['../etc'], ['a b'], ['x'.repeat(65)]])('a malformed remembered code %s names no file and reaches no service', async (code) => {
    remember(code);
    await loadSettingsOnStartup();
    expect(accountCalls()).toEqual([]);
    expect(shell.calls.every((c) => !c.path.includes(code))).toBe(true);
  });
});
