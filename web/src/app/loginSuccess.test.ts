import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { handleLoginSuccess, startSingleSessionCheck, TAKEOVER_MESSAGES } from './loginSuccess';
import { advance, endAppTest, logIn, settle, startAppTest, wireLoginSuccessForTest } from './testSupport';

let shell: FakeShell;
const sent = (cmd: string) => shell.commands.filter((c) => c.cmd === cmd);

describe('login success', () => {
  beforeEach(() => {
    shell = startAppTest();
  });
  afterEach(endAppTest);

  it.each([
    { name: 'with exchange keys: the start-up dialog opens', keys: true, startup: true },
    { name: 'without keys: no start-up dialog and no credentials form', keys: false, startup: false },
  ])('$name', async ({ keys, startup }) => {
    logIn('demo', { binanceEnabled: keys, spotBalance: 5, isLoginOpen: true });
    shell.onCommand('get_futures_account_balance_summary', () => ({ total_margin_balance: '120.5', total_wallet_balance: '100' }));
    const startAutoRefresh = vi.fn();
    const forceStreamReconnect = vi.fn();
    wireLoginSuccessForTest({ startAutoRefresh, forceStreamReconnect });
    await handleLoginSuccess();
    const s = useAppStore.getState();
    expect([s.isStartupProcessActive, s.isCredentialsOpen, s.isLoginOpen]).toEqual([startup, false, false]);
    expect([s.futuresMarginBalance, s.futuresUsdt, s.totalBalance]).toEqual([120.5, 100, 125.5]);
    expect(window.localStorage.getItem('vds_show_assets_modal')).toBe('true');
    await advance(1_500);
    expect([startAutoRefresh.mock.calls.length, forceStreamReconnect.mock.calls.length]).toEqual([1, 0]);
    await advance(1_500);
    expect(forceStreamReconnect).toHaveBeenCalledTimes(1);
  });

  it('a margin balance of "0" leaves the balance members alone', async () => {
    logIn('demo', { futuresMarginBalance: 42 });
    shell.onCommand('get_futures_account_balance_summary', () => ({ total_margin_balance: '0' }));
    await handleLoginSuccess();
    expect(useAppStore.getState().futuresMarginBalance).toBe(42);
  });
});

describe('single-session check', () => {
  beforeEach(() => {
    shell = startAppTest();
    logIn('demo');
    shell.onCommand('get_machine_id', () => 'a'.repeat(64));
    shell.onCommand('exit_app', () => null);
  });
  afterEach(endAppTest);

  it.each([
    { name: 'another machine: the message in the user’s language, then exit without sign-off', language: 'ZN', other: 'b'.repeat(64), exits: true },
    { name: 'an unknown language falls back to English', language: 'XX', other: 'b'.repeat(64), exits: true },
    { name: 'the same machine: nothing', language: 'EN', other: 'a'.repeat(64), exits: false },
    { name: 'an empty machine id: nothing', language: 'EN', other: '', exits: false },
  ])('$name', async ({ language, other, exits }) => {
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language } });
    shell.onCommand('check_user_active_session', () => ({ isActive: true, isUser: true, machineId: other }));
    const alert = vi.fn();
    const stop = startSingleSessionCheck('demo', { alert, closeWindow: vi.fn() });
    await advance(9_999);
    expect(sent('check_user_active_session')).toHaveLength(0);
    await advance(1);
    expect(sent('check_user_active_session')).toHaveLength(1);
    if (exits) {
      expect(alert).toHaveBeenCalledWith(TAKEOVER_MESSAGES[language] ?? TAKEOVER_MESSAGES.EN);
      expect(sent('exit_app').map((c) => c.args)).toEqual([{ isSessionTakeover: true }]);
      await advance(60_000);
      expect(sent('check_user_active_session')).toHaveLength(1);
    } else {
      expect(alert).not.toHaveBeenCalled();
      await advance(20_000);
      expect(sent('check_user_active_session')).toHaveLength(2);
      expect(sent('exit_app')).toHaveLength(0);
    }
    stop();
  });

  it('stopped before 10 s (logout): no check runs; a failing exit closes the window', async () => {
    shell.onCommand('check_user_active_session', () => ({ isActive: true, machineId: 'c' }));
    const early = startSingleSessionCheck('demo', { alert: vi.fn(), closeWindow: vi.fn() });
    await advance(5_000);
    early();
    await advance(60_000);
    expect(sent('check_user_active_session')).toHaveLength(0);

    shell.onCommand('exit_app', () => Promise.reject('refused'));
    const closeWindow = vi.fn();
    const stop = startSingleSessionCheck('demo', { alert: vi.fn(), closeWindow });
    await advance(10_000);
    await settle();
    expect(closeWindow).toHaveBeenCalledTimes(1);
    stop();
  });
});
