import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetInternetCheckState, resolveInternetPopup } from '../shell/internetCheck';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { UserPriorityManager } from '../exchange-guards';
import { t } from '../shell/i18n';
import {
  API_SECTION_DELAY_MS,
  CredentialsForm,
  generateUserCode,
  passwordDigits,
  SECRET_MASK,
  sendOperatorNotice,
  USER_SAVED_CLOSE_MS,
  validateUserForm,
} from './CredentialsForm';
import { desktopLogout } from './desktopLogout';
import { LoginDialog, CONFLICT_TEXTS } from './LoginDialog';
import { submitLogin, type LoginInput } from './loginFlow';
import { restoreToken, tokenHolder } from './tokenHolder';
import { wireLoginFlowForTest, wireLogoutForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;
// The native token file as the fake shell keeps it: what the login proxy and the native login
// store, what auth_load_token reads and auth_logout removes.
let nativeSession: Record<string, unknown> | null = null;
const proxySession = { access_token: 'acc-token-1', user_code: 'usr000001', user_name: 'trader1', is_allowed: true };
const nativeLoginSession = { access_token: 'native-2', user_code: 'USR000001', user_name: 'trader1', is_allowed: true };
const proxyAnswer = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    access_token: 'acc-token-1',
    user: { user_code: 'usr000001', user_name: 'trader1', email: 't@example.test', is_allowed: true, ...extra },
  });

function answerAll(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}): void {
  const base: Record<string, (args: Record<string, unknown>) => unknown> = {
    perform_api_login_proxy: () => {
      nativeSession = { ...proxySession };
      return proxyAnswer();
    },
    auth_load_token: () => nativeSession,
    auth_login: () => (nativeSession = { ...nativeLoginSession }),
    auth_logout: () => {
      nativeSession = null;
      return null;
    },
    check_user_active_session: () => ({ isActive: false, isUser: false, machineId: null }),
    get_user_startup_data: () => ({ password_hash: '', is_api_key: false }),
    get_user_info_from_database: () => ({ email: 't@example.test' }),
    get_app_version: () => '9.7.5',
    get_external_ip: () => '10.1.2.3',
    load_user_api_credentials: () => null,
    update_user_login_status_in_database: () => ({ oldIp: null, newIp: '10.1.2.3' }),
    validate_user_credentials_in_database: () => true,
    is_user_inactive_with_valid_password_in_database: () => false,
    load_user_info_from_database: () => ({ user_code: 'USR000001', user_name: 'trader1', email: 't@example.test' }),
    migrate_legacy_credentials: () => false,
    save_vds_state: () => null,
    stop_account_websocket: () => null,
    test_binance_connection: () => true,
  };
  for (const [cmd, handler] of Object.entries({ ...base, ...overrides })) shell.onCommand(cmd, handler);
}

const input = (patch: Partial<LoginInput> = {}): LoginInput => ({
  name: 'trader1',
  password: '12345678',
  rememberMe: false,
  takeoverConfirmed: false,
  ...patch,
});
async function settleUi(): Promise<void> {
  for (let i = 0; i < 10; i++)
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
}
const sent = (cmd: string) => shell.commands.filter((c) => c.cmd === cmd);

beforeEach(() => {
  shell = installFakeShell();
  resetInternetCheckState();
  wireLoginFlowForTest({ connectAccountStream: async () => undefined, connectTickers: async () => undefined });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  useAppStore.setState({ loggedInUser: null, isAuthenticated: false, vdsModeEnabled: false, events: [], lastEventTime: 0 });
  tokenHolder.clear();
  nativeSession = null;
});
afterEach(() => {
  wireLoginFlowForTest(null);
  FakeShell.uninstall();
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('token holder', () => {
  it('takes the stored session and removes a browser copy an older build left', async () => {
    localStorage.setItem('auth_token', 'old');
    shell.onCommand('auth_load_token', () => ({ access_token: 'native-1', user_code: 'USR000001' }));
    expect(await restoreToken()).toBe('native-1');
    expect(localStorage.getItem('auth_token')).toBeNull();
    tokenHolder.clear();
    expect(tokenHolder.get()).toBeNull();
  });
});

describe('submitLogin', () => {
  it('token path: logs in, keeps the token in memory only and purges the user caches', async () => {
    answerAll();
    localStorage.setItem('BTCUSDT_net_position', '3');
    localStorage.setItem('tradeFreshnessMap', '{}');
    localStorage.setItem('remembered_user_login', '{"userCode":"X","userName":"y"}');
    const outcome = await submitLogin(input());
    expect(outcome).toEqual({ kind: 'success', user: { userCode: 'USR000001', userName: 'trader1', email: 't@example.test' } });
    expect(tokenHolder.get()).toBe('acc-token-1');
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(localStorage.getItem('BTCUSDT_net_position')).toBeNull();
    expect(localStorage.getItem('tradeFreshnessMap')).toBeNull();
    expect(localStorage.getItem('remembered_user_login')).toBeNull();
    expect(useAppStore.getState().isAuthenticated).toBe(true);
    expect(useAppStore.getState().loggedInUser?.userCode).toBe('USR000001');
    expect(sent('verify_password_hash')).toHaveLength(0);
    await vi.waitFor(() => expect(sent('update_user_login_status_in_database')).toHaveLength(1));
    expect(sent('update_user_login_status_in_database')[0].args).toMatchObject({ isActive: true, isUser: true, ipAddress: '10.1.2.3' });
  });

  it('remembers the user with remember-me on', async () => {
    answerAll();
    await submitLogin(input({ rememberMe: true }));
    expect(JSON.parse(localStorage.getItem('remembered_user_login')!)).toEqual({ userCode: 'USR000001', userName: 'trader1' });
    expect(localStorage.getItem('last_user_code')).toBe('USR000001');
  });

  it.each([
    ['empty name', input({ name: '  ' }), 'Please enter your username.'],
    ['empty password', input({ password: '' }), 'Please enter your password.'],
  ])('%s is refused before any call', async (_why, given, message) => {
    answerAll();
    expect(await submitLogin(given)).toMatchObject({ kind: 'error', message });
    expect(shell.commands).toHaveLength(0);
  });

  it('a refused approval stops before the user is marked active', async () => {
    answerAll({ perform_api_login_proxy: () => proxyAnswer({ is_allowed: false }) });
    expect(await submitLogin(input())).toEqual({ kind: 'error', message: 'Login Permission Not Approved!' });
    expect(sent('update_user_login_status_in_database')).toHaveLength(0);
  });

  it('asks before taking over a session live elsewhere, and not again once confirmed', async () => {
    answerAll({ check_user_active_session: () => ({ isActive: true, isUser: true, machineId: 'm2' }) });
    expect(await submitLogin(input())).toEqual({ kind: 'conflict', userCode: 'USR000001' });
    expect(useAppStore.getState().isAuthenticated).toBe(false);
    shell.commands.length = 0;
    expect((await submitLogin(input({ takeoverConfirmed: true }))).kind).toBe('success');
    expect(sent('check_user_active_session')).toHaveLength(0);
  });

  const passwordCases: [string, () => unknown, () => unknown, Record<string, unknown>][] = [
    ['valid', () => true, () => false, { kind: 'success' }],
    ['inactive', () => false, () => true, { kind: 'error', message: 'Login Permission Not Approved!' }],
    ['wrong', () => false, () => false, { kind: 'error', message: 'Invalid username and/or password', clearPassword: true }],
    [
      'service down',
      () => Promise.reject(new Error('Failed to validate user credentials: API returned non-success status: 500 Internal Server Error - x')),
      () => false,
      { kind: 'error', message: '⚠️ Service error (500). Please try again later.' },
    ],
  ];
  it.each(passwordCases)('password path, %s: the service checks the password', async (_why, validate, inactive, expected) => {
    answerAll({
      perform_api_login_proxy: () => Promise.reject(new Error('Login failed: 401')),
      validate_user_credentials_in_database: validate,
      is_user_inactive_with_valid_password_in_database: inactive,
    });
    expect(await submitLogin(input())).toMatchObject(expected);
    expect(sent('validate_user_credentials_in_database')[0].args).toEqual({ userCode: 'trader1', password: '12345678' });
    expect(sent('verify_password_hash')).toHaveLength(0);
    expect(sent('get_user_startup_data')).toHaveLength(0);
  });

  const proxyDown = () => Promise.reject(new Error('Login API returned error: 500 Internal Server Error - down'));
  const sessionCases: [string, Record<string, (args: Record<string, unknown>) => unknown>, string | null][] = [
    ['the proxy fails: the native login opens the session', { perform_api_login_proxy: proxyDown }, 'native-2'],
    ['the proxy answers but stores nothing: the native login opens it', { perform_api_login_proxy: () => proxyAnswer() }, 'native-2'],
    ['the proxy stored its session', {}, 'acc-token-1'],
    [
      'the proxy and the native login both fail',
      { perform_api_login_proxy: proxyDown, auth_login: () => Promise.reject(new Error('Login failed with status: 500 Internal Server Error - x')) },
      null,
    ],
    ['the native login stores nothing', { perform_api_login_proxy: proxyDown, auth_login: () => ({ ...nativeLoginSession }) }, null],
    [
      'the native login answers for another user',
      { perform_api_login_proxy: proxyDown, auth_login: () => (nativeSession = { ...nativeLoginSession, user_code: 'USR999999' }) },
      null,
    ],
    [
      'the native login answers an account not approved',
      { perform_api_login_proxy: proxyDown, auth_login: () => (nativeSession = { ...nativeLoginSession, is_allowed: false }) },
      null,
    ],
  ];
  it.each(sessionCases)('a login ends with the native session of its user, or fails saying why: %s', async (_why, overrides, token) => {
    answerAll(overrides);
    const outcome = await submitLogin(input());
    const successes = useAppStore.getState().events.filter((e) => String(e.message).includes('successful'));
    if (token) {
      expect(outcome.kind).toBe('success');
      expect(String(nativeSession?.user_code).toUpperCase()).toBe('USR000001');
      expect(tokenHolder.get()).toBe(token);
      if (token === 'native-2')
        expect(sent('auth_login')[0].args).toEqual({ apiUrl: 'http://127.0.0.1:9', username: 'trader1', password: '12345678' });
    } else {
      expect(outcome).toMatchObject({ kind: 'error' });
      expect((outcome as { message: string }).message).toMatch(/^❌ Login failed: the trading session could not be started \(.+\)/);
      expect(successes).toHaveLength(0);
      expect(useAppStore.getState().isAuthenticated).toBe(false);
      expect(useAppStore.getState().loggedInUser).toBeNull();
      expect(tokenHolder.get()).toBeNull();
      expect(sent('update_user_login_status_in_database').filter((c) => c.args.isUser === true)).toHaveLength(0);
    }
  });

  it('the early token fetch of the password path sends the password as typed', async () => {
    answerAll({ perform_api_login_proxy: proxyDown });
    await submitLogin(input({ password: ' 12345678 ' }));
    expect(sent('perform_api_login_proxy').map((c) => c.args.password)).toEqual(['12345678', ' 12345678 ']);
    expect(sent('validate_user_credentials_in_database')[0].args.password).toBe('12345678');
  });

  it('a proxy login that does not answer within 15 s goes to the service check', async () => {
    vi.useFakeTimers();
    answerAll({ perform_api_login_proxy: () => new Promise(() => {}) });
    const outcome = submitLogin(input());
    await vi.advanceTimersByTimeAsync(14_999);
    expect(sent('validate_user_credentials_in_database')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent('validate_user_credentials_in_database')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect((await outcome).kind).toBe('success');
  });

  it('password path offline: the login status waits for the internet question, a cancel lets the login go on without it', async () => {
    vi.useFakeTimers();
    answerAll({ perform_api_login_proxy: () => Promise.reject(new Error('Login failed: 401')), test_binance_connection: () => false });
    const asked: unknown[] = [];
    const onAsk = (e: Event): void => void asked.push((e as CustomEvent).detail);
    window.addEventListener('showInternetPopup', onAsk);
    const outcome = submitLogin(input());
    await vi.advanceTimersByTimeAsync(5_000);
    window.removeEventListener('showInternetPopup', onAsk);
    expect(asked).toEqual([{ message: 'Login operation requires an internet connection.', allowBypass: false }]);
    expect(sent('test_binance_connection')).toHaveLength(3);
    expect(useAppStore.getState().isAuthenticated).toBe(false);
    resolveInternetPopup('cancel');
    await vi.advanceTimersByTimeAsync(20_000);
    expect((await outcome).kind).toBe('success');
    // Only the closing status update of the login went out.
    expect(sent('update_user_login_status_in_database')).toHaveLength(1);
  });

  it('startup data that takes over 4 s is dropped and the login goes on', async () => {
    vi.useFakeTimers();
    answerAll({ get_user_startup_data: () => new Promise(() => {}) });
    const outcome = submitLogin(input());
    await vi.advanceTimersByTimeAsync(3_999);
    expect(useAppStore.getState().isAuthenticated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await outcome).kind).toBe('success');
  });
});

describe('LoginDialog', () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });
  const type = (name: string, value: string) => {
    const el = container.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };

  it.each(Object.keys(CONFLICT_TEXTS))('shows the session conflict in %s', async (language) => {
    answerAll({ check_user_active_session: () => ({ isActive: true, isUser: true, machineId: 'm2' }) });
    useAppStore.setState((s) => ({ settings: { ...s.settings, language } }));
    const onLoggedIn = vi.fn();
    act(() => root.render(<LoginDialog open onLoggedIn={onLoggedIn} />));
    await settleUi();
    type('userName', 'trader1');
    type('password', '12345678');
    act(() => container.querySelector<HTMLButtonElement>('button[type="submit"]')!.click());
    await settleUi();
    expect(container.querySelector('[data-testid="login-conflict"]'), container.textContent ?? '').not.toBeNull();
    const texts = CONFLICT_TEXTS[language as keyof typeof CONFLICT_TEXTS];
    expect(container.textContent).toContain(texts.title);
    const takeOver = [...container.querySelectorAll('button')].find((b) => b.textContent === texts.takeOver)!;
    act(() => takeOver.click());
    await settleUi();
    expect(onLoggedIn).toHaveBeenCalledWith({ userCode: 'USR000001', userName: 'trader1' });
    expect(sent('check_user_active_session')).toHaveLength(1);
  });

  const field = (name: string) => container.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
  const submitForm = () => act(() => container.querySelector<HTMLButtonElement>('button[type="submit"]')!.click());

  it('keeps no password: cleared after a successful login and at every opening', async () => {
    answerAll();
    const onLoggedIn = vi.fn();
    const clearActiveAssets = vi.fn();
    wireLoginFlowForTest({ clearActiveAssets });
    act(() => root.render(<LoginDialog open onLoggedIn={onLoggedIn} />));
    await settleUi();
    expect(clearActiveAssets).toHaveBeenCalledTimes(1);
    type('userName', 'trader1');
    type('password', '12345678');
    submitForm();
    await settleUi();
    expect(onLoggedIn).toHaveBeenCalledTimes(1);
    expect(field('password').value).toBe('');
    type('password', '87654321');
    act(() => root.render(<LoginDialog open={false} onLoggedIn={onLoggedIn} />));
    act(() => root.render(<LoginDialog open onLoggedIn={onLoggedIn} />));
    await settleUi();
    expect(field('password').value).toBe('');
    expect(clearActiveAssets).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['no remembered user: the name field', null, 'userName'],
    ['a remembered user: the password field', { userCode: 'USR000001', userName: 'trader1' }, 'password'],
  ])('the focus comes back to the field typed next for 600 ms after the opening, %s', async (_why, remembered, target) => {
    vi.useFakeTimers();
    answerAll();
    if (remembered) localStorage.setItem('remembered_user_login', JSON.stringify(remembered));
    const outside = document.createElement('input');
    document.body.appendChild(outside);
    act(() => root.render(<LoginDialog open onLoggedIn={() => {}} />));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    for (const step of [50, 150, 400]) {
      outside.focus();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(step);
      });
      expect(document.activeElement, `after ${step} ms`).toBe(field(target));
    }
    outside.focus();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
    });
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it('keeps Tab inside the dialog', async () => {
    answerAll();
    act(() => root.render(<LoginDialog open onLoggedIn={() => {}} />));
    await settleUi();
    const focusable = [...container.querySelectorAll<HTMLElement>('.login-modal button, .login-modal input')];
    const [first, last] = [focusable[0], focusable[focusable.length - 1]];
    last.focus();
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(first);
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(last);
  });

  it('a take-over that fails unexpectedly says so', async () => {
    answerAll({ check_user_active_session: () => ({ isActive: true, isUser: true, machineId: 'm2' }) });
    wireLoginFlowForTest({
      restoreUserData: () => {
        throw new Error('store broken');
      },
    });
    useAppStore.setState((s) => ({ settings: { ...s.settings, language: 'EN' } }));
    act(() => root.render(<LoginDialog open onLoggedIn={() => {}} />));
    await settleUi();
    type('userName', 'trader1');
    type('password', '12345678');
    submitForm();
    await settleUi();
    const takeOver = [...container.querySelectorAll('button')].find((b) => b.textContent === CONFLICT_TEXTS.EN.takeOver)!;
    act(() => takeOver.click());
    await settleUi();
    expect(container.querySelector('.error-text')?.textContent).toBe('Failed to log in. Please try again.');
  });
});

describe('desktopLogout', () => {
  it('ends the session: the token file goes after the status report, the holder empties, the background service stops, a restore finds nothing', async () => {
    answerAll();
    nativeSession = { ...proxySession };
    const stopBackgroundService = vi.fn();
    wireLogoutForTest({ stopBackgroundService });
    useAppStore.setState({ loggedInUser: { userCode: 'USR000001' }, isAuthenticated: true });
    tokenHolder.set('acc-token-1');
    await desktopLogout('user_logout');
    const cmds = shell.commands.map((c) => c.cmd);
    expect(cmds.filter((c) => c === 'auth_logout')).toHaveLength(1);
    expect(cmds.indexOf('auth_logout')).toBeGreaterThan(cmds.indexOf('update_user_login_status_in_database'));
    expect(nativeSession).toBeNull();
    expect(tokenHolder.get()).toBeNull();
    expect(stopBackgroundService).toHaveBeenCalledTimes(1);
    expect(await restoreToken()).toBeNull();
    wireLogoutForTest(null);
  });

  it('purges the session keys and the caches by name and ends logged out', async () => {
    answerAll();
    useAppStore.setState({ loggedInUser: { userCode: 'USR000001' }, isAuthenticated: true, binanceEnabled: true, futuresUsdt: 5 });
    tokenHolder.set('acc-token-1');
    for (const key of ['auth_token', 'remembered_user_login', 'skip_asset_ETH', 'filled_order_stats_x', 'BTCUSDT_long_qty', 'norvane_device_id'])
      localStorage.setItem(key, '1');
    localStorage.setItem('BTCUSDT_last_price', '1');
    await desktopLogout('user_logout');
    for (const key of ['auth_token', 'remembered_user_login', 'skip_asset_ETH', 'filled_order_stats_x', 'BTCUSDT_long_qty', 'norvane_device_id'])
      expect(localStorage.getItem(key)).toBeNull();
    expect(localStorage.getItem('BTCUSDT_last_price')).toBe('1');
    expect(tokenHolder.get()).toBeNull();
    const s = useAppStore.getState();
    expect([s.loggedInUser, s.isAuthenticated, s.binanceEnabled, s.futuresUsdt, s.vdsModeEnabled]).toEqual([null, false, false, 0, true]);
    expect(sent('update_user_login_status_in_database')[0].args).toEqual({
      userCode: 'USR000001',
      isActive: true,
      isUser: false,
      version: null,
      deviceId: '1',
    });
  });

  it('never rejects, and without a user makes no status report', async () => {
    shell.onCommand('stop_account_websocket', () => Promise.reject(new Error('down')));
    await expect(desktopLogout('x')).resolves.toBeUndefined();
    expect(sent('update_user_login_status_in_database')).toHaveLength(0);
    expect(useAppStore.getState().isAuthenticated).toBe(false);
  });
});

describe('credentials form', () => {
  const ok = { userCode: 'USR123456', userName: 'trader1', password: '12345678', email: 'a@b.co' };
  it.each([
    [ok, false, null],
    [{ ...ok, password: '' }, true, null],
    [{ ...ok, password: '' }, false, 'User Code, User Name, Password and Email are required'],
    [{ ...ok, email: '' }, true, 'Email is required'],
    [{ ...ok, userCode: 'USR12345' }, false, '❌ User code must start with USR and contain 6 digits (e.g., USR123456)'],
    [{ ...ok, userName: 'abcd' }, false, 'User name must be between 5 and 10 characters'],
    [{ ...ok, userName: 'çğıöşüçğıö' }, false, null],
    [{ ...ok, password: '1234567' }, true, 'Password must be an 8-digit number'],
    [{ ...ok, email: 'a@b' }, false, 'Enter a valid email address'],
  ])('%o (existing %s) → %s', (fields, existing, expected) => {
    expect(validateUserForm(fields, existing)).toBe(expected);
  });

  it('generates six-digit codes that never start with 0 and keeps only 8 digits of a password', () => {
    expect(generateUserCode(() => 0)).toBe('USR100000');
    expect(generateUserCode(() => 0.9999999)).toBe('USR999999');
    expect(passwordDigits('12ab345678 9')).toBe('12345678');
  });

  it.each([
    ['the operator hears', { primary: 'op@x.test', fallback: 'fb@x.test' }, [], ['op@x.test|NORVANE - New User Registration']],
    ['a failed notice goes to the fallback', { primary: 'op@x.test', fallback: 'fb@x.test' }, ['op@x.test'],
      ['op@x.test|NORVANE - New User Registration', 'fb@x.test|NORVANE - New User Registration (Fallback)']],
    ['a second failure is only logged', { primary: 'op@x.test', fallback: 'fb@x.test' }, ['op@x.test', 'fb@x.test'],
      ['op@x.test|NORVANE - New User Registration', 'fb@x.test|NORVANE - New User Registration (Fallback)']],
    ['without an operator address only the fallback hears', { primary: '', fallback: 'fb@x.test' }, [],
      ['fb@x.test|NORVANE - New User Registration (Fallback)']],
    ['without any address no one is told', { primary: '', fallback: '' }, [], []],
  ])('new-user notice: %s', async (_name, addresses, failing, expected) => {
    shell.onCommand('send_email_alert', (args) => {
      if (failing.includes(String(args.toEmail))) throw 'Email sending error: relay down';
      return 'Email sent successfully';
    });
    await expect(
      sendOperatorNotice({ userCode: 'USR123456', userName: '<b>x</b>', email: 'a@b.co', registeredAt: 'now' }, addresses),
    ).resolves.toBeUndefined();
    const mails = sent('send_email_alert').map((c) => c.args);
    expect(mails.map((m) => `${String(m.toEmail)}|${String(m.subject)}`)).toEqual(expected);
    for (const m of mails) {
      expect(String(m.message).split('\n')).toEqual([
        'New user registration:',
        '        ',
        '        User Code: USR123456',
        '        User Name: &lt;b&gt;x&lt;/b&gt;',
        '        Email: a@b.co',
        '        Registration Date: now',
      ]);
    }
  });

  it('the screenshot settings take effect at once: the box starts and stops the schedule, an emptied address stops it', async () => {
    answerAll();
    useAppStore.setState({ loggedInUser: { userCode: 'USR000001', userName: 'trader1' } });
    localStorage.setItem('screenshot_interval', '3');
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    act(() => root.render(<CredentialsForm isOpen onClose={() => {}} />));
    await settleUi();
    const box = container.querySelector<HTMLInputElement>('input[name="screenshotEnabled"]')!;
    const hours = container.querySelector<HTMLInputElement>('input[name="screenshotInterval"]')!;
    expect([box.checked, box.disabled, hours.value, hours.disabled]).toEqual([false, false, '3', true]);
    const status = () => JSON.parse(localStorage.getItem('screenshot_scheduler_status') ?? 'null') as { enabled: boolean; interval?: number; email?: string };
    act(() => box.click());
    expect([localStorage.getItem('screenshot_enabled'), localStorage.getItem('screenshot_email')]).toEqual(['true', 't@example.test']);
    expect(status()).toMatchObject({ enabled: true, interval: 3, email: 't@example.test' });
    const email = container.querySelector<HTMLInputElement>('input[name="email"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(email, '');
      email.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(localStorage.getItem('screenshot_email')).toBeNull();
    expect(status().enabled).toBe(false);
    act(() => root.unmount());
    container.remove();
  });

  it('shows saved keys masked and never saves the mask back', async () => {
    answerAll({ load_user_api_credentials: () => ({ apiKey: 'demo-key', secretKey: SECRET_MASK }) });
    shell.onCommand('save_user_api_credentials', () => 'User API credentials saved');
    useAppStore.setState({ loggedInUser: { userCode: 'USR000001', userName: 'trader1' } });
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    act(() => root.render(<CredentialsForm isOpen onClose={() => {}} />));
    await settleUi();
    expect(container.querySelector('.credentials-locked-banner')?.textContent).toContain(`${SECRET_MASK} / ${SECRET_MASK}`);
    // The key is never shown in clear: only its password input holds it.
    expect(container.textContent).not.toContain('demo-key');
    const keyInput = container.querySelector<HTMLInputElement>('input[name="apiKey"]')!;
    expect([keyInput.type, keyInput.value]).toEqual(['password', 'demo-key']);
    expect(container.querySelector<HTMLInputElement>('input[name="secretKey"]')!.value).toBe('');
    expect(container.querySelector<HTMLInputElement>('input[name="paperMode"]')!.disabled).toBe(true);
    for (const [name, value] of [
      ['apiKey', 'demo-key'],
      ['secretKey', SECRET_MASK],
    ]) {
      const el = container.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    act(() => container.querySelector<HTMLButtonElement>('.api-form button[type="submit"]')!.click());
    await settleUi();
    expect(sent('save_user_api_credentials')).toHaveLength(0);
    expect(container.querySelector('.message.error')?.textContent).toContain('type the secret key afresh');
    act(() => root.unmount());
    container.remove();
  });

  describe('the open form', () => {
    let container: HTMLDivElement;
    let root: Root;
    beforeEach(() => {
      container = document.createElement('div');
      document.body.appendChild(container);
      root = createRoot(container);
    });
    afterEach(() => {
      act(() => root.unmount());
      container.remove();
    });
    const input = (name: string) => container.querySelector<HTMLInputElement>(`[data-testid="credentials-form"] input[name="${name}"]`)!;
    const typeInto = (name: string, value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input(name), value);
        input(name).dispatchEvent(new Event('input', { bubbles: true }));
      });
    const tick = async (ms: number) =>
      act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });

    it.each([
      ['a logged-in user: the e-mail field', { userCode: 'USR000001', userName: 'trader1' }, 'email'],
      ['a new user: the user-name field', null, 'userName'],
    ])('holds the form user action while open, focuses %s, keeps Tab inside', async (_why, user, focused) => {
      vi.useFakeTimers();
      answerAll();
      useAppStore.setState({ loggedInUser: user });
      const priority = UserPriorityManager.getInstance();
      const start = vi.spyOn(priority, 'startUserAction');
      const end = vi.spyOn(priority, 'endUserAction');
      act(() => root.render(<CredentialsForm isOpen onClose={() => {}} />));
      await tick(100);
      expect(start).toHaveBeenCalledWith('credentials_form_open', 'form', 'desktop', 60_000);
      expect(document.activeElement).toBe(input(focused));
      const focusable = [...container.querySelectorAll<HTMLElement>('.credentials-modal button, .credentials-modal input')].filter(
        (el) => !(el as HTMLInputElement).disabled,
      );
      focusable[focusable.length - 1].focus();
      act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
      expect(document.activeElement).toBe(focusable[0]);
      expect(end).not.toHaveBeenCalled();
      act(() => root.render(<CredentialsForm isOpen={false} onClose={() => {}} />));
      expect(end).toHaveBeenCalledWith(start.mock.results[0].value);
    });

    it('a first save shows the API section 10 s later with the message cleared', async () => {
      vi.useFakeTimers();
      answerAll({
        get_machine_id: () => 'a'.repeat(64),
        check_field_unique_in_database: () => true,
        save_user_info_to_database: () => 'saved',
        send_email_alert: () => 'sent',
      });
      act(() => root.render(<CredentialsForm isOpen onClose={() => {}} />));
      await tick(0);
      typeInto('userName', 'trader1');
      typeInto('email', 'a@b.co');
      typeInto('password', '12345678');
      act(() => container.querySelector<HTMLButtonElement>('.save-user-btn')!.click());
      await tick(50);
      expect(sent('save_user_info_to_database')).toHaveLength(1);
      expect(container.querySelector('.message')?.textContent).toContain('Preparing API configuration area');
      expect(container.querySelector('.api-form')).toBeNull();
      await tick(API_SECTION_DELAY_MS - 100);
      expect(container.querySelector('.api-form')).toBeNull();
      await tick(100);
      expect(container.querySelector('.api-form')).not.toBeNull();
      expect(container.querySelector('.message')).toBeNull();
      // Live trading: the help on getting the keys, in the form's dictionary texts.
      expect(container.querySelector('.api-key-help')?.textContent).toContain('How to Get API Key?');
      expect(container.textContent).toContain(t('mode_live_api', 'EN'));
      expect(container.textContent).toContain(t('paper_trading_desc', 'EN'));
    });

    it.each([
      ['with the keys saved the form closes 1.5 s later', { apiKey: 'k', secretKey: SECRET_MASK }, true],
      ['without keys it stays open', null, false],
    ])('an edit: %s', async (_why, keys, closes) => {
      vi.useFakeTimers();
      answerAll({ load_user_api_credentials: () => keys, update_user_email_password_in_database: () => 'ok' });
      useAppStore.setState({ loggedInUser: { userCode: 'USR000001', userName: 'trader1' } });
      const onClose = vi.fn();
      act(() => root.render(<CredentialsForm isOpen onClose={onClose} />));
      await tick(100);
      expect(container.querySelector('.api-form')).not.toBeNull();
      act(() => container.querySelector<HTMLButtonElement>('.save-user-btn')!.click());
      await tick(50);
      expect(container.querySelector('.message')?.textContent).toBe('✅ User information updated!');
      await tick(USER_SAVED_CLOSE_MS - 100);
      expect(onClose).not.toHaveBeenCalled();
      await tick(100);
      expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    });
  });
});
