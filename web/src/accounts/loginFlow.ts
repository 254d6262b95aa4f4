// The login road of the login dialog: the token login through the login proxy and, when that
// fails, the password login, whose password the account service checks
// (`validate_user_credentials_in_database`). No password hash is ever read or kept here.
//
// Every exchange command the page sends for the user is signed only for the user of the native
// session (the token file). So a login ends with that session for this user, or it fails and
// says why: the session the login proxy stored, else one the native login (`auth_login`) opens
// with the same credentials; the stored session is read back before the login counts.
//
// The steps that belong to other parts of the page (restoring the user's data, the remote
// settings, the grid sessions and tracked assets, the streams) are reached through
// `loginFlowSlots`, which the composition root fills.
import { invoke } from '../shell/bridge';
import { withInternetCheck } from '../shell/internetCheck';
import { defineSlots } from '../shell/slots';
import { storage } from '../shell/storage';
import { useAppStore } from '../shell/store';
import { LOGIN_PURGE, purgeStorage } from './purge';
import { tokenHolder } from './tokenHolder';

export interface LoginUser {
  userCode: string;
  userName: string;
  email?: string;
  [field: string]: unknown;
}

export type LoginOutcome =
  | { kind: 'success'; user: LoginUser }
  | { kind: 'conflict'; userCode: string }
  | { kind: 'error'; message: string; clearPassword?: boolean; focus?: 'name' | 'password'; unexpected?: boolean };

export interface LoginInput {
  name: string;
  password: string;
  rememberMe: boolean;
  takeoverConfirmed: boolean;
  onStep?: (text: string) => void;
}

export interface LoginServices {
  restoreUserData: (userCode: string) => Promise<void>;
  /** Grid sessions from storage, the user's tracked assets and the symbol precisions. */
  loadUserWorkspace: (userCode: string) => Promise<void>;
  tickerSymbols: () => string[];
  connectAccountStream: (userCode: string) => Promise<void>;
  connectTickers: (symbols: string[]) => Promise<void>;
  /** The account service's base address as the page knows it; null when none is configured. */
  accountServiceBase: () => string | null;
  /** Empties the tracked-assets store (the dialog's opening). */
  clearActiveAssets: () => void;
}

export const loginFlowSlots = defineSlots<LoginServices>('loginFlow', {
  restoreUserData: true,
  loadUserWorkspace: true,
  tickerSymbols: true,
  connectAccountStream: true,
  connectTickers: true,
  accountServiceBase: true,
  clearActiveAssets: true,
});
const services: LoginServices = loginFlowSlots.use;

export const REMEMBERED_USER_KEY = 'remembered_user_login';
export const LAST_USER_CODE_KEY = 'last_user_code';
export const DEVICE_ID_KEY = 'norvane_device_id';

/** Login time limits, milliseconds. */
export const LIMITS = {
  proxyLogin: 15_000,
  validate: 15_000,
  inactiveCheck: 10_000,
  startupData: 4_000,
  userRecord: 8_000,
  version: 3_000,
  tokenAddress: 2_000,
  remoteSettings: 4_000,
  credentials: 4_000,
  userInfo: 10_000,
  passwordAddress: 3_000,
  statusUpdate: 10_000,
  migration: 3_000,
  credentialsPassword: 5_000,
  nativeLogin: 15_000,
} as const;

/** The call's answer, or a rejection with `message` once `ms` have passed without one. */
export function race<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

/** The call's answer, or `fallback` when it fails or takes longer than `ms`. */
function settle<T>(promise: Promise<T>, ms: number, fallback: T): Promise<T> {
  return race(promise, ms, 'timeout').catch(() => fallback);
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return `Error: ${error.message}`;
  return String(error);
}

function deviceId(): string {
  return window.localStorage.getItem(DEVICE_ID_KEY) ?? '';
}

interface ProxyAnswer {
  user_code?: string;
  user_name?: string;
  email?: string;
  is_allowed?: boolean;
  is_active?: boolean;
  is_user?: boolean;
  machine_id?: string;
  token?: string;
  access_token?: string;
}

function parseProxyAnswer(raw: unknown): ProxyAnswer | null {
  let parsed: unknown;
  try {
    parsed = typeof raw === 'string' ? JSON.parse(raw) : raw;
  } catch {
    console.error('Failed to parse proxy login response');
    return null;
  }
  if (!parsed || typeof parsed !== 'object') return null;
  const answer = { ...(parsed as Record<string, unknown>) } as ProxyAnswer & { user?: Record<string, unknown> };
  const user = answer.user;
  if (user && typeof user === 'object') {
    for (const key of ['user_code', 'user_name', 'email', 'is_allowed', 'is_active', 'machine_id'] as const)
      (answer as Record<string, unknown>)[key] = user[key];
    answer.token = answer.access_token;
  }
  return answer;
}

function remember(userCode: string, userName: string, rememberMe: boolean): void {
  const vds = useAppStore.getState().vdsModeEnabled;
  if (rememberMe || vds) {
    window.localStorage.setItem(REMEMBERED_USER_KEY, JSON.stringify({ userCode, userName }));
    window.localStorage.setItem(LAST_USER_CODE_KEY, userCode);
  } else {
    window.localStorage.removeItem(REMEMBERED_USER_KEY);
  }
  if (vds) {
    useAppStore.getState().setIsAgingOrderPriceCheckEnabled(true);
    invoke('save_vds_state', { userCode, userName, deviceId: deviceId(), vdsModeEnabled: true }).catch((e: unknown) =>
      console.warn('⚠️ VDS state save failed:', e),
    );
  }
}

function cachedNumber(key: string): number {
  const n = Number(window.localStorage.getItem(key));
  return Number.isFinite(n) ? n : 0;
}

function applyCachedBalances(userCode: string): void {
  const futures = cachedNumber(`norvane_cached_futures_balance_${userCode}`);
  const spot = cachedNumber(`norvane_cached_spot_balance_${userCode}`);
  useAppStore.setState({
    futuresMarginBalance: futures,
    futuresUsdt: futures,
    spotBalance: spot,
    totalBalance: futures + spot,
    netPositionValue: 0,
    lastBalanceUpdateTime: Date.now(),
  });
}

function enableExchangeFeatures(): void {
  const s = useAppStore.getState();
  s.setBinanceEnabled(true);
  s.setAutoReconnectEnabled(true);
  s.setAccountWsButtonDisabled(false);
}

function startTickers(): void {
  const symbols = [...new Set(['BTCUSDT', 'ETHUSDT', 'USDTTRY', ...services.tickerSymbols().map((s) => s.toUpperCase())])];
  services.connectTickers(symbols).then(
    () => useAppStore.getState().addEvent({ type: 'success', message: '✅ Ticker WebSocket connection established' }),
    () => useAppStore.getState().addEvent({ type: 'warning', message: '⚠️ Ticker WebSocket connection failed' }),
  );
}

function statusArgs(userCode: string, version: string | null, address: string | null) {
  return {
    userCode,
    isActive: true,
    isUser: true,
    version,
    ipAddress: address,
    deviceId: deviceId() || null,
  };
}

async function sessionTaken(userCode: string): Promise<boolean> {
  try {
    const s = (await invoke('check_user_active_session', { userCode })) as { isUser?: unknown } | null;
    return s?.isUser === true;
  } catch (error) {
    console.warn('⚠️ Active session check failed:', error);
    return false;
  }
}

interface NativeSession {
  access_token?: unknown;
  user_code?: unknown;
  is_allowed?: unknown;
}

function sameUser(a: unknown, b: string): boolean {
  return typeof a === 'string' && a.toLowerCase() === b.toLowerCase();
}

async function storedSession(): Promise<NativeSession | null> {
  try {
    return (await invoke('auth_load_token')) as NativeSession | null;
  } catch (error) {
    console.warn('⚠️ Stored session could not be read:', error);
    return null;
  }
}

/** Refusal of a login whose native session could not be opened; its text says why. */
class NoSession extends Error {}

function sessionRefusal(reason: string): LoginOutcome {
  return { kind: 'error', message: `❌ Login failed: the trading session could not be started (${reason}). Please try again.` };
}

/**
 * The access token of the native session for `userCode`: the one the login proxy stored when
 * the file holds it, else the one the native login stores now. Throws NoSession otherwise; the
 * account's approval is the native login's to refuse as well.
 */
async function openNativeSession(userCode: string, name: string, password: string, proxyToken: string | null): Promise<string> {
  if (proxyToken) {
    const stored = await storedSession();
    if (stored && sameUser(stored.user_code, userCode) && stored.access_token === proxyToken) return proxyToken;
    console.warn('⚠️ The login proxy left no session for this user; opening one with the native login');
  }
  const base = services.accountServiceBase();
  if (!base) throw new NoSession('no account service address is configured');
  let answer: NativeSession | null;
  try {
    answer = (await race(
      invoke('auth_login', { apiUrl: base, username: name, password }),
      LIMITS.nativeLogin,
      'Session login timeout (15s)',
    )) as NativeSession | null;
  } catch (error) {
    throw new NoSession(error instanceof Error ? error.message : String(error));
  }
  if (!answer || !sameUser(answer.user_code, userCode) || typeof answer.access_token !== 'string' || !answer.access_token)
    throw new NoSession('the account service opened no session for this user');
  if (answer.is_allowed !== true) throw new NoSession('the account is not approved');
  const stored = await storedSession();
  if (!stored || !sameUser(stored.user_code, userCode) || stored.access_token !== answer.access_token)
    throw new NoSession('the session was not stored');
  return answer.access_token;
}

async function startSession(
  userCode: string,
  name: string,
  password: string,
  proxyToken: string | null,
): Promise<{ token: string } | { refused: LoginOutcome }> {
  try {
    return { token: await openNativeSession(userCode, name, password, proxyToken) };
  } catch (error) {
    if (error instanceof NoSession) {
      console.error('❌ No native session for', userCode, '-', error.message);
      return { refused: sessionRefusal(error.message) };
    }
    throw error;
  }
}

async function completeTokenLogin(answer: ProxyAnswer, input: LoginInput): Promise<LoginOutcome> {
  const userCode = String(answer.user_code).toUpperCase();
  const userName = String(answer.user_name ?? input.name);
  if (answer.is_allowed === false) return { kind: 'error', message: 'Login Permission Not Approved!' };
  if (!input.takeoverConfirmed && ((await sessionTaken(userCode)) || answer.is_user === true)) {
    console.warn('🚨 Active session conflict detected! Target User:', userCode);
    return { kind: 'conflict', userCode };
  }
  const session = await startSession(userCode, input.name, input.password, answer.token ?? null);
  if ('refused' in session) return session.refused;
  purgeStorage(LOGIN_PURGE);
  tokenHolder.set(session.token);

  const [startup, record, version, address, , credentials] = await Promise.all([
    settle(invoke('get_user_startup_data', { userCode }) as Promise<{ is_api_key?: unknown } | null>, LIMITS.startupData, null),
    race(invoke('get_user_info_from_database', { userCode }) as Promise<{ email?: unknown }>, LIMITS.userRecord, 'timeout').catch(
      (e: unknown) =>
        (e instanceof Error && e.message === 'timeout' ? { timeout: true } : { error: errorText(e) }) as {
          timeout?: boolean;
          error?: string;
          email?: unknown;
        },
    ),
    settle(invoke('get_app_version') as Promise<string>, LIMITS.version, 'unknown'),
    settle(invoke('get_external_ip') as Promise<string | null>, LIMITS.tokenAddress, null),
    settle(useAppStore.getState().loadSettingsFromRemote(userCode), LIMITS.remoteSettings, undefined).catch((e: unknown) =>
      console.warn('Remote settings fail:', e),
    ),
    settle(invoke('load_user_api_credentials', { userCode }) as Promise<{ apiKey?: unknown } | null>, LIMITS.credentials, null),
  ]);
  const failed = record as { timeout?: boolean; error?: string };
  if (failed.error || failed.timeout) {
    return {
      kind: 'error',
      message: `Database connection error! Unable to verify user info from database (${failed.error ?? 'Network timeout'}). Please check connection and try again.`,
    };
  }
  const hasKeys = startup?.is_api_key === true;
  const email = answer.email ?? (typeof record.email === 'string' ? record.email : undefined);
  const user: LoginUser = { userCode, userName, ...(email ? { email } : {}) };
  useAppStore.getState().setLoggedInUser(user);
  applyCachedBalances(userCode);
  remember(userCode, userName, input.rememberMe);
  enableExchangeFeatures();
  useAppStore.getState().setAuthenticated(true);
  storage.setCurrentUser(userCode);
  void services.restoreUserData(userCode).catch((e: unknown) => console.warn('⚠️ User data restore failed:', e));
  useAppStore.getState().addEvent({ type: 'success', message: `✅ Token login successful (Local: ${userCode})` });
  input.onStep?.(`Token login successful (${userCode})... ✅`);
  window.localStorage.setItem('vds_show_assets_modal', 'true');
  useAppStore.getState().setStartupProcessStep(0);

  void (async () => {
    try {
      const ip = await invoke('update_user_login_status_in_database', statusArgs(userCode, version, address));
      if (ip && typeof ip === 'object') useAppStore.getState().setIpInfo(ip as Record<string, unknown>);
    } catch (e) {
      console.warn('⚠️ Login status update failed:', e);
    }
    if (credentials?.apiKey || hasKeys)
      services.connectAccountStream(userCode).catch((e: unknown) => console.warn('⚠️ Account stream failed:', e));
    startTickers();
    await services.loadUserWorkspace(userCode).catch(() => undefined);
  })();
  return { kind: 'success', user };
}

async function completePasswordLogin(input: LoginInput, proxyFailure: string, typedPassword: string): Promise<LoginOutcome> {
  const info = (await race(
    invoke('load_user_info_from_database', { userCode: input.name }) as Promise<Record<string, unknown> | null>,
    LIMITS.userInfo,
    'User info load timeout (10s)',
  )) as { user_code?: unknown; user_name?: unknown; email?: unknown; is_api_key?: unknown } | null;
  if (!info || typeof info.user_code !== 'string' || !info.user_code) return { kind: 'error', message: 'Could not load user info' };
  const userCode = info.user_code.toUpperCase();
  const userName = typeof info.user_name === 'string' && info.user_name ? info.user_name : input.name;
  const email = typeof info.email === 'string' ? info.email : '';

  let earlyToken: string | null = null;
  if (proxyFailure.includes('403')) {
    console.warn(
      '⚠️ Skipping redundant PRE-LOAD API login due to initial 403 Inactive error. Proceeding with Local DB fallback.',
    );
  } else {
    try {
      // The password goes as it was typed: the service knows it that way.
      const raw = await race(
        invoke('perform_api_login_proxy', { userCode: userName, password: typedPassword }),
        LIMITS.proxyLogin,
        'Login timeout (15s)',
      );
      if (typeof raw === 'string' && raw.length > 5) {
        const token = (JSON.parse(raw) as { access_token?: unknown }).access_token;
        if (typeof token === 'string' && token) earlyToken = token;
      }
    } catch (e) {
      console.error('Early token fetch failed:', e);
    }
  }
  const session = await startSession(userCode, input.name, input.password, earlyToken);
  if ('refused' in session) return session.refused;
  tokenHolder.set(session.token);
  remember(userCode, userName, input.rememberMe);
  if (!input.rememberMe && !useAppStore.getState().vdsModeEnabled) {
    window.localStorage.removeItem('rememberedUsername');
    window.localStorage.removeItem('remembered_user');
  }

  const [version, address, record] = await Promise.all([
    (invoke('get_app_version') as Promise<string>).catch(() => null),
    race(invoke('get_external_ip') as Promise<string | null>, LIMITS.passwordAddress, 'IP timeout').catch(() => null),
    (invoke('get_user_info_from_database', { userCode }) as Promise<Record<string, unknown>>).catch((e: unknown) => {
      console.warn('⚠️ User record read failed:', e);
      return { error: e instanceof Error ? e.message : e ? String(e) : 'Database connection error' } as Record<string, unknown>;
    }),
    useAppStore
      .getState()
      .loadSettingsFromRemote(userCode)
      .catch((e: unknown) => console.warn('⚠️ Remote settings failed:', e)),
  ]);
  if (record.error) {
    return {
      kind: 'error',
      message: `Database connection error! Unable to verify user information from database (${String(record.error)}). Please check connection and try again.`,
    };
  }
  if (!input.takeoverConfirmed && (await sessionTaken(userCode))) {
    console.warn('🚨 Active user session conflict detected (Password login) for:', userCode);
    return { kind: 'conflict', userCode };
  }
  const status = statusArgs(userCode, version, address);
  // Offline, the user is asked first; a cancelled question lets the login go on without it.
  await withInternetCheck(
    () => race(invoke('update_user_login_status_in_database', status), LIMITS.statusUpdate, 'Login status update timeout (10s)'),
    'Login operation',
  ).catch((e: unknown) => console.error('Login status update failed:', e));
  purgeStorage(LOGIN_PURGE);
  input.onStep?.('Loading user data...');
  const user: LoginUser = { userCode, userName, ...(email ? { email } : {}) };
  useAppStore.getState().setLoggedInUser(user);
  applyCachedBalances(userCode);
  useAppStore.getState().setAuthenticated(true);
  storage.setCurrentUser(userCode);
  void services.restoreUserData(userCode).catch((e: unknown) => console.warn('⚠️ User data restore failed:', e));
  input.onStep?.('Starting WebSocket connections...');
  startTickers();
  await Promise.allSettled([
    race(invoke('migrate_legacy_credentials', { userCode }), LIMITS.migration, 'Migration timeout'),
    race(invoke('load_user_api_credentials', { userCode }), LIMITS.credentialsPassword, 'Credentials load timeout'),
  ]);
  input.onStep?.('Loading sessions and assets...');
  await services.loadUserWorkspace(userCode).catch((e: unknown) => console.warn('⚠️ Workspace load failed:', e));
  enableExchangeFeatures();
  services.connectAccountStream(userCode).catch((e: unknown) => console.warn('⚠️ Account stream failed:', e));
  useAppStore.getState().addEvent({ type: 'success', message: '✅ Login successful' });
  invoke('update_user_login_status_in_database', status).catch((e: unknown) => console.warn('⚠️ Status update failed:', e));
  window.localStorage.setItem('vds_show_assets_modal', 'true');
  input.onStep?.('Completing login...');
  return { kind: 'success', user };
}

/** The dialog's opening empties the tracked-assets store; a failure there is only logged. */
export function clearTrackedAssets(): void {
  try {
    services.clearActiveAssets();
  } catch (error) {
    console.warn('⚠️ Tracked assets could not be cleared:', error);
  }
}

/** One submit of the dialog. Never rejects: every failure is an outcome. */
export async function submitLogin(input: LoginInput): Promise<LoginOutcome> {
  const name = input.name.trim();
  const password = input.password.trim();
  if (!name) return { kind: 'error', message: 'Please enter your username.', focus: 'name' };
  if (!password) return { kind: 'error', message: 'Please enter your password.', focus: 'password' };
  const trimmed = { ...input, name, password };
  try {
    let proxyFailure = '';
    let answer: ProxyAnswer | null = null;
    try {
      const raw = await race(invoke('perform_api_login_proxy', { userCode: name, password }), LIMITS.proxyLogin, 'Login timeout (15s)');
      answer = parseProxyAnswer(raw);
    } catch (e) {
      proxyFailure = errorText(e);
    }
    if (answer?.user_code) return await completeTokenLogin(answer, trimmed);

    let valid: boolean;
    try {
      valid =
        (await race(
          invoke('validate_user_credentials_in_database', { userCode: name, password }),
          LIMITS.validate,
          'Login timeout (15s)',
        )) === true;
    } catch (e) {
      const text = errorText(e);
      if (text.includes('500')) return { kind: 'error', message: '⚠️ Service error (500). Please try again later.' };
      return { kind: 'error', message: text };
    }
    if (!valid) {
      let inactive = false;
      try {
        inactive =
          (await race(
            invoke('is_user_inactive_with_valid_password_in_database', { userCode: name, password }),
            LIMITS.inactiveCheck,
            'Inactive user check timeout (10s)',
          )) === true;
      } catch {
        inactive = false;
      }
      if (inactive) return { kind: 'error', message: 'Login Permission Not Approved!' };
      return { kind: 'error', message: 'Invalid username and/or password', clearPassword: true, focus: 'password' };
    }
    return await completePasswordLogin(trimmed, proxyFailure, input.password);
  } catch (e) {
    return { kind: 'error', message: errorText(e), unexpected: true };
  }
}

export interface LookupResult {
  userCode?: string;
  error?: string;
  clearName?: boolean;
}

/** The look-up when the name field is left. */
export async function lookUpUser(name: string): Promise<LookupResult> {
  const trimmed = name.trim();
  if (!trimmed) return {};
  try {
    const found = (await invoke('check_user_exists_and_get_dates', { userCode: trimmed })) as {
      exists?: unknown;
      api_error?: unknown;
      user_code?: unknown;
    } | null;
    if (found?.api_error) return { error: '⚠️ Service error. You can still try to login.', userCode: '' };
    if (!found || found.exists !== true) return { error: 'User not found!', clearName: true, userCode: '' };
    const userCode = typeof found.user_code === 'string' && found.user_code ? found.user_code : trimmed.toUpperCase();
    return { userCode };
  } catch (e) {
    return { error: errorText(e).includes('500') ? '⚠️ Service error (500). You can still try to login.' : 'User check failed' };
  }
}
