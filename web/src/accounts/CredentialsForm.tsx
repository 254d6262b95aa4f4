// The credentials and profile form: registration (SAVE) or profile edit (EDIT) of the user,
// then the exchange API keys or the paper-trading mode. Saved secrets never come back to the
// page: with keys saved the form shows both masked (the key only in its password input), and
// replacing them needs the secret typed afresh.
import { useCallback, useEffect, useRef, useState } from 'react';
import { guardedInvoke, UserPriorityManager } from '../exchange-guards';
import { invoke } from '../shell/bridge';
import { t } from '../shell/i18n';
import { testInternetConnection } from '../shell/internetCheck';
import { useAppStore } from '../shell/store';
import { useDraggableDialog } from '../shell/useDraggableDialog';
import { sendDashboardPicture, startScreenshotScheduler, stopScreenshotScheduler } from '../history/screenshotMailer';
import { useMarketDataStore } from '../streams';
import { orderUpdateTimer } from '../engine';
import { VirtualTradingManager } from '../order-entry';
import { PAPER_START_BALANCE } from '../order-entry/paperTrading';
import { useFocusTrap } from '../supervision';
import './accounts.css';
import { REMEMBERED_USER_KEY } from './loginFlow';

export interface CredentialsFormProps {
  isOpen: boolean;
  onClose: () => void;
  redirectedFromLogin?: boolean;
  onReturnToLogin?: () => void;
}

/** The text the native side answers in place of a saved secret. */
export const SECRET_MASK = '********';
const PAPER_KEY = 'paper_trading_mode';
/** After an edit with the keys saved the form closes this much later. */
export const USER_SAVED_CLOSE_MS = 1_500;
/** After a first save the API section shows this much later, the message cleared. */
export const API_SECTION_DELAY_MS = 10_000;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface UserFormFields {
  userCode: string;
  userName: string;
  password: string;
  email: string;
}

/** The first fault of the user form, or null; `existing` selects EDIT rules. */
export function validateUserForm(f: UserFormFields, existing: boolean): string | null {
  if (existing) {
    if (!f.userCode.trim() || !f.userName.trim() || !f.email.trim()) return 'Email is required';
  } else if (!f.userCode.trim() || !f.userName.trim() || !f.password.trim() || !f.email.trim()) {
    return 'User Code, User Name, Password and Email are required';
  }
  if (!/^USR\d{6}$/.test(f.userCode.trim().toUpperCase()))
    return '❌ User code must start with USR and contain 6 digits (e.g., USR123456)';
  const nameLength = [...f.userName.trim()].length;
  if (nameLength < 5 || nameLength > 10) return 'User name must be between 5 and 10 characters';
  if (f.password.trim()) {
    if (!/^\d{8}$/.test(f.password.trim())) return 'Password must be an 8-digit number';
  } else if (!existing) {
    return 'Password is required';
  }
  if (!EMAIL_PATTERN.test(f.email.trim())) return 'Enter a valid email address';
  return null;
}

/** A new user's code: "USR" and six digits, never starting with 0. */
export function generateUserCode(random: () => number = Math.random): string {
  return `USR${100000 + Math.floor(random() * 900000)}`;
}

/** Digits only, at most eight: what the password field keeps of a typed value. */
export function passwordDigits(value: string): string {
  return value.replace(/\D/g, '').slice(0, 8);
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** The operator's addresses for the new-user notice: build settings, empty when not set. */
export interface OperatorAddresses {
  primary: string;
  fallback: string;
}

const operatorAddresses = (): OperatorAddresses => ({
  primary: String(import.meta.env.VITE_NORVANE_OPERATOR_EMAIL ?? '').trim(),
  fallback: String(import.meta.env.VITE_NORVANE_OPERATOR_FALLBACK_EMAIL ?? '').trim(),
});

/**
 * Tells the operator of a new registration: to the operator's address, and when that fails to
 * the fallback address. Never rejects; failures are only logged. Without an address configured
 * there is no one to tell.
 */
export async function sendOperatorNotice(
  user: { userCode: string; userName: string; email: string; registeredAt: string },
  addresses: OperatorAddresses = operatorAddresses(),
): Promise<void> {
  const pad = ' '.repeat(8);
  const message = [
    'New user registration:',
    pad,
    `${pad}User Code: ${escapeHtml(user.userCode)}`,
    `${pad}User Name: ${escapeHtml(user.userName)}`,
    `${pad}Email: ${escapeHtml(user.email)}`,
    `${pad}Registration Date: ${escapeHtml(user.registeredAt)}`,
  ].join('\n');
  const send = (toEmail: string, subject: string) => guardedInvoke('send_email_alert', { toEmail, subject, message });
  if (addresses.primary) {
    try {
      await send(addresses.primary, 'NORVANE - New User Registration');
      return;
    } catch (e) {
      console.warn('⚠️ New-user notice failed, trying the fallback address:', e);
    }
  } else {
    console.warn('⚠️ New-user notice: no operator address is configured');
  }
  if (!addresses.fallback) return;
  try {
    await send(addresses.fallback, 'NORVANE - New User Registration (Fallback)');
  } catch (e) {
    console.warn('⚠️ New-user notice to the fallback address failed:', e);
  }
}

type Message = { text: string; kind: 'success' | 'error' } | null;

const PAPER_LOCKED_TR = 'Kayıtlı API anahtarları varken Paper Trading açılamaz. Önce anahtarları silin.';
const PAPER_LOCKED_EN = 'Paper Trading cannot be turned on while API keys are saved. Delete the keys first.';

/** How a trader gets the exchange keys this form asks for. */
export function ApiKeyHelp() {
  return (
    <div className="credentials-info api-key-help">
      <h4>How to Get API Key?</h4>
      <ol>
        <li>Log in to your account on the Binance web site.</li>
        <li>Open API Management from your profile menu.</li>
        <li>Create a new API key and give it a name.</li>
        <li>Enable Futures trading for the key; never enable withdrawals.</li>
        <li>Copy the API Key and the Secret Key (the secret is shown only once).</li>
        <li>Paste both into this form and save them.</li>
      </ol>
      <p className="warning">
        ⚠️ Your keys stay on this computer only, in its encrypted vault; they are never sent to the NORVANE account service.
      </p>
    </div>
  );
}

export function CredentialsForm({ isOpen, onClose, redirectedFromLogin, onReturnToLogin }: CredentialsFormProps) {
  const loggedInUser = useAppStore((s) => s.loggedInUser);
  const language = useAppStore((s) => s.settings.language);
  const tr = language === 'TR';
  const [userCode, setUserCode] = useState('');
  const [userName, setUserName] = useState('');
  const [password, setPassword] = useState('');
  const [email, setEmail] = useState('');
  const [existing, setExisting] = useState(false);
  const [apiShown, setApiShown] = useState(false);
  const [apiKey, setApiKey] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [savedKey, setSavedKey] = useState<string | null>(null);
  const [paperMode, setPaperMode] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessageState] = useState<Message>(null);
  const [nameTaken, setNameTaken] = useState(false);
  const [emailTaken, setEmailTaken] = useState(false);
  const { dialogRef, dialogStyle, handleProps, reset: resetPlace } = useDraggableDialog<HTMLDivElement>();
  const [screenshotOn, setScreenshotOn] = useState(false);
  const [screenshotHours, setScreenshotHours] = useState(1);
  const hoursAtFocus = useRef(1);
  const nameRef = useRef<HTMLInputElement>(null);
  const emailRef = useRef<HTMLInputElement>(null);
  // Tab stays inside the dialog while it is open.
  const trapRef = useRef<HTMLDivElement | null>(null);
  const modalNode = useCallback(
    (node: HTMLDivElement | null) => {
      trapRef.current = node;
      dialogRef(node);
    },
    [dialogRef],
  );
  useFocusTrap(trapRef, isOpen);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = useCallback((text: string, kind: 'success' | 'error', ms = 10_000) => {
    setMessageState({ text, kind });
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setMessageState(null), ms);
  }, []);

  const loadKeys = useCallback(async (code: string) => {
    try {
      const keys = (await invoke('load_user_api_credentials', { userCode: code })) as { apiKey?: unknown; secretKey?: unknown } | null;
      if (keys && typeof keys.apiKey === 'string' && keys.apiKey && typeof keys.secretKey === 'string' && keys.secretKey) {
        setSavedKey(keys.apiKey);
        setApiKey(keys.apiKey);
        setSecretKey('');
        return;
      }
      setSavedKey(null);
    } catch {
      setSavedKey(null);
    }
    setApiKey('');
    setSecretKey('');
  }, []);

  const applyOpening = () => {
    setPaperMode(window.localStorage.getItem(PAPER_KEY) === 'true');
    const code = typeof loggedInUser?.userCode === 'string' ? loggedInUser.userCode.toUpperCase() : '';
    if (code) {
      setUserCode(code);
      setUserName(typeof loggedInUser?.userName === 'string' ? loggedInUser.userName : '');
      setPassword('');
      invoke('get_user_info_from_database', { userCode: code }).then(
        (info) => {
          const found = info as { email?: unknown } | null;
          setEmail(typeof found?.email === 'string' ? found.email : '');
          setExisting(true);
          setApiShown(true);
          const hours = Number.parseInt(window.localStorage.getItem('screenshot_interval') ?? '', 10);
          setScreenshotHours(Number.isFinite(hours) ? hours : 1);
          setScreenshotOn(window.localStorage.getItem('screenshot_enabled') === 'true');
        },
        (e: unknown) => console.error('❌ Failed to load user info:', e),
      );
      void loadKeys(code);
    } else {
      setUserCode(generateUserCode());
      setUserName('');
      setPassword('');
      setEmail('');
      setExisting(false);
      setApiShown(false);
      setSavedKey(null);
    }
  };

  useEffect(() => {
    if (!isOpen) return;
    // While the form is open the user's action goes before the automatic work.
    const priority = UserPriorityManager.getInstance();
    const action = priority.startUserAction('credentials_form_open', 'form', 'desktop', 60_000);
    const loggedIn = typeof loggedInUser?.userCode === 'string' && loggedInUser.userCode !== '';
    const focus = setTimeout(() => (loggedIn ? emailRef : nameRef).current?.focus({ preventScroll: true }), 100);
    // The fields follow on the next tick, after this render.
    let cancelled = false;
    void Promise.resolve().then(() => {
      if (!cancelled) applyOpening();
    });
    return () => {
      cancelled = true;
      clearTimeout(focus);
      priority.endUserAction(action);
    };
    // Opening runs once per opening, for the user logged in then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);


  const checkUnique = async (field: 'UserName' | 'Email', value: string) => {
    if (!value.trim() || existing) return;
    try {
      const free = (await invoke('check_field_unique_in_database', { field, value })) === true;
      (field === 'UserName' ? setNameTaken : setEmailTaken)(!free);
      if (!free) show(`❌ This ${field === 'UserName' ? 'User Name' : 'Email Address'} is already in use`, 'error');
    } catch (e) {
      console.warn('⚠️ Uniqueness check failed:', e);
    }
  };

  const saveUser = async () => {
    try {
      if (!(await testInternetConnection())) {
        show('❌ Active internet connection is required to perform this action.', 'error');
        return;
      }
    } catch {
      show('❌ Internet connection check failed.', 'error');
      return;
    }
    if (nameTaken || emailTaken) {
      show('❌ Please correct the duplicate information before saving', 'error');
      return;
    }
    const fault = validateUserForm({ userCode, userName, password, email }, existing);
    if (fault) {
      show(fault, 'error', fault === 'Enter a valid email address' ? 3_000 : 10_000);
      return;
    }
    const code = userCode.trim().toUpperCase();
    const name = userName.trim();
    const mail = email.trim();
    const wasExisting = existing;
    setSaving(true);
    try {
      if (wasExisting) {
        await invoke('update_user_email_password_in_database', {
          userCode: code,
          email: mail,
          password: password.trim() ? password : null,
        });
        const user = useAppStore.getState().loggedInUser;
        if (user) useAppStore.getState().setLoggedInUser({ ...user, email: mail });
      } else {
        let machineId: string;
        try {
          machineId = (await invoke('get_machine_id')) as string;
        } catch {
          show('❌ Failed to resolve Machine ID. Registration cannot proceed.', 'error');
          return;
        }
        const [version, ipAddress] = await Promise.all([
          (invoke('get_app_version') as Promise<string>).catch(() => null),
          (invoke('get_external_ip') as Promise<string | null>).catch(() => null),
        ]);
        await invoke('save_user_info_to_database', { userCode: code, userName: name, password, email: mail, machineId, version, ipAddress });
        const lines = [
          'Welcome!',
          '',
          'Your NORVANE account has been successfully created.',
          '',
          `User Code: ${escapeHtml(code)}`,
          `User Name: ${escapeHtml(name)}`,
          `Registration Date: ${new Date().toLocaleString('en-US')}`,
          '',
          'We wish you successful trading with NORVANE!',
        ];
        guardedInvoke('send_email_alert', { toEmail: mail, subject: 'NORVANE - Account Created', message: lines.join('\n') }).catch(
          (e: unknown) => console.warn('⚠️ Welcome e-mail failed:', e),
        );
        const registeredAt = new Date().toLocaleString('en-US');
        setTimeout(() => void sendOperatorNotice({ userCode: code, userName: name, email: mail, registeredAt }), 1_000);
      }
      window.localStorage.setItem('user_info', JSON.stringify({ userCode: code, userName: name, email: mail }));
      if (!wasExisting && window.localStorage.getItem(REMEMBERED_USER_KEY) === null) {
        window.localStorage.setItem(REMEMBERED_USER_KEY, JSON.stringify({ userCode: code, userName: name, rememberMe: true }));
        useAppStore.getState().setLoggedInUser({ userCode: code, userName: name, email: mail });
        useAppStore.getState().setAuthenticated(true);
        window.dispatchEvent(new Event('first-registration-complete'));
        console.log('✅ First user registration completed, auto login performed:', code);
      }
      setExisting(true);
      if (apiShown) {
        show('✅ User information updated!', 'success');
        // With the keys already saved there is nothing left to do in the form.
        if (savedKey !== null) setTimeout(close, USER_SAVED_CLOSE_MS);
      } else {
        show('✅ User information saved successfully! Preparing API configuration area...', 'success');
        setTimeout(() => {
          setMessageState(null);
          setApiShown(true);
        }, API_SECTION_DELAY_MS);
      }
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      if (text.includes('User name already exists')) setNameTaken(true);
      if (text.includes('Email already exists')) setEmailTaken(true);
      show('Database save error: ' + text, 'error');
    } finally {
      setSaving(false);
    }
  };

  const testPicture = async (): Promise<void> => {
    const mail = email.trim();
    if (!mail) {
      window.alert('Please enter your email address first.');
      return;
    }
    try {
      await sendDashboardPicture(mail);
      window.alert('✅ Test email sent!');
    } catch (e) {
      console.error('❌ Test screenshot e-mail failed:', e);
      window.alert('❌ Test email failed. Check console.');
    }
  };
  const toggleScreenshots = (on: boolean): void => {
    setScreenshotOn(on);
    window.localStorage.setItem('screenshot_enabled', String(on));
    const mail = email.trim();
    if (on && mail) {
      window.localStorage.setItem('screenshot_email', mail);
      startScreenshotScheduler(screenshotHours, mail);
    } else if (!on) {
      window.localStorage.removeItem('screenshot_email');
      stopScreenshotScheduler();
    }
  };
  const typeEmail = (value: string): void => {
    setEmail(value);
    const mail = value.trim();
    if (!mail) {
      window.localStorage.removeItem('screenshot_email');
      stopScreenshotScheduler();
    } else if (screenshotOn) {
      window.localStorage.setItem('screenshot_email', mail);
      startScreenshotScheduler(screenshotHours, mail);
    }
  };
  const changeHours = (raw: string): void => {
    const n = Number.parseInt(raw, 10);
    const hours = Number.isFinite(n) ? Math.min(24, Math.max(1, n)) : 1;
    setScreenshotHours(hours);
    window.localStorage.setItem('screenshot_interval', String(hours));
  };
  const leaveHours = (): void => {
    const mail = email.trim();
    if (screenshotHours === hoursAtFocus.current || !screenshotOn || !mail) return;
    window.localStorage.setItem('screenshot_email', mail);
    startScreenshotScheduler(screenshotHours, mail, hoursAtFocus.current);
  };

  const close = () => {
    setUserName('');
    setPassword('');
    setEmail('');
    setApiKey('');
    setSecretKey('');
    setMessageState(null);
    setExisting(false);
    setSavedKey(null);
    setNameTaken(false);
    setEmailTaken(false);
    resetPlace();
    if (redirectedFromLogin && onReturnToLogin) onReturnToLogin();
    onClose();
  };

  const saveApi = async () => {
    if (!existing) {
      show('❌ Save user information first!', 'error');
      return;
    }
    const store = useAppStore.getState();
    if (paperMode) {
      setSaving(true);
      try {
        window.localStorage.setItem(PAPER_KEY, 'true');
        window.localStorage.setItem('paper_trading_balance', '1000');
        store.setBinanceEnabled(true);
        store.setAccountWsButtonDisabled(false);
        store.setAutoReconnectEnabled(true);
        store.setIsAgingOrderPriceCheckEnabled(true);
        store.setAutoOrderEnabled(true);
        store.setBalanceData({ marginBalance: PAPER_START_BALANCE, walletBalance: PAPER_START_BALANCE, totalBalance: PAPER_START_BALANCE });
        VirtualTradingManager.initialize(userCode);
        void orderUpdateTimer.startOrderUpdateTimer(true).catch((error: unknown) => console.warn('Timer 2 start after the paper activation failed:', error));
        for (const name of ['paperTradingModeChanged', 'futuresOrdersUpdated', 'vds_refresh_assets', 'triggerMissingOrderCheck'])
          window.dispatchEvent(new Event(name));
        show(t('paper_trading_activated_msg', language), 'success');
        setTimeout(close, 1_000);
      } catch (error) {
        show(`❌ Paper trading activation failed: ${error instanceof Error ? error.message : String(error)}`, 'error');
      } finally {
        setSaving(false);
      }
      return;
    }
    window.localStorage.removeItem(PAPER_KEY);
    window.dispatchEvent(new Event('paperTradingModeChanged'));
    const key = apiKey.trim();
    const secret = secretKey.trim();
    if (!key || !secret) {
      show('API Key and Secret Key fields are required', 'error');
      return;
    }
    if (secret === SECRET_MASK) {
      show('❌ Error saving API Key: type the secret key afresh', 'error');
      return;
    }
    setSaving(true);
    try {
      await invoke('save_user_api_credentials', { userCode, apiKey: key, secretKey: secret });
      await invoke('update_user_api_key_status_in_database', { userCode, hasApiKey: true });
      store.setBinanceEnabled(true);
      store.setAccountWsButtonDisabled(false);
      store.setAutoReconnectEnabled(true);
      useMarketDataStore
        .getState()
        .connectAccountWebSocket(userCode)
        .catch((e: unknown) => console.warn('⚠️ Account WebSocket connection failed, will use REST API fallback:', e));
      show(savedKey ? '✅ API credentials updated!' : '✅ API credentials saved!', 'success');
      setSavedKey(key);
      setApiKey('');
      setSecretKey('');
      setTimeout(close, 300);
    } catch (e) {
      show('❌ Error saving API Key: ' + (e instanceof Error ? e.message : String(e)), 'error');
    } finally {
      setSaving(false);
    }
  };

  const deleteKeys = async () => {
    const question = tr
      ? 'Kayıtlı Binance API anahtarlarınızı silmek istediğinize emin misiniz? Silindikten sonra Paper Trading (Sanal Borsa) modunu aktif edebilirsiniz.'
      : 'Are you sure you want to delete your saved Binance API credentials? After deletion, Paper Trading mode will become available.';
    if (!window.confirm(question)) return;
    setSaving(true);
    setMessageState(null);
    try {
      await invoke('delete_user_api_credentials', { userCode });
      await invoke('update_user_api_key_status_in_database', { userCode, hasApiKey: false });
      setApiKey('');
      setSecretKey('');
      setSavedKey(null);
      setPaperMode(false);
      window.localStorage.removeItem(PAPER_KEY);
      window.dispatchEvent(new Event('paperTradingModeChanged'));
      show(
        tr
          ? '✅ API anahtarları silindi! Artık Paper Trading modunu kullanabilirsiniz.'
          : '✅ API credentials deleted! Paper Trading mode is now available.',
        'success',
      );
    } catch (e) {
      show('❌ Failed to delete API keys: ' + (e instanceof Error ? e.message : String(e)), 'error');
    } finally {
      setSaving(false);
    }
  };

  const stopPaper = () => {
    window.localStorage.removeItem(PAPER_KEY);
    setPaperMode(false);
    useAppStore.getState().setBinanceEnabled(false);
    for (const name of ['paperTradingModeChanged', 'futuresOrdersUpdated', 'vds_refresh_assets']) window.dispatchEvent(new Event(name));
    show(tr ? '✅ Paper Trading (Sanal Borsa) modu durduruldu.' : '✅ Paper Trading mode stopped.', 'success');
    setTimeout(close, 1_000);
  };

  if (!isOpen) return null;
  const keysSaved = savedKey !== null;
  const paperStored = window.localStorage.getItem(PAPER_KEY) === 'true';

  return (
    <div className="credentials-overlay" data-testid="credentials-form">
      <div className="credentials-modal" role="dialog" ref={modalNode} style={dialogStyle}>
        <div className="credentials-header drag-handle" {...handleProps}>
          <h3>User Credentials and Binance Futures API Key Settings</h3>
          <button type="button" className="close-btn" title="Close" onClick={close}>
            ×
          </button>
        </div>
        <div className="credentials-form">
          <form
            className="form-container user-form"
            onSubmit={(e) => {
              e.preventDefault();
              void saveUser();
            }}
          >
            <div className="container-title">User Information Registration Area</div>
            <div className="form-row">
              <div className="form-group-inline">
                <label>User Code:</label>
                <input
                  className="readonly-input"
                  readOnly
                  value={userCode}
                  placeholder="Automatic"
                  name="userCode"
                  title={t('tt_auto_user_code', language)}
                />
              </div>
              <div className="form-group-inline">
                <label>User Name:</label>
                <input
                  ref={nameRef}
                  name="userName"
                  title={t('tt_req_5_10_char', language)}
                  value={userName}
                  placeholder="nickname (alias)"
                  readOnly={existing}
                  disabled={saving}
                  className={[existing ? 'readonly-input' : '', nameTaken ? 'input-error' : ''].join(' ').trim() || undefined}
                  onChange={(e) => setUserName(e.target.value)}
                  onBlur={() => void checkUnique('UserName', userName)}
                />
              </div>
            </div>
            <div className="form-row">
              <div className="form-group-inline email-group-full">
                <label htmlFor="credentials-email">Email address:</label>
                <div className="email-input-row">
                  <input
                    ref={emailRef}
                    id="credentials-email"
                    name="email"
                    type="email"
                    title={t('tt_valid_email_req', language)}
                    value={email}
                    placeholder="name@example.com"
                    disabled={saving}
                    className={emailTaken ? 'input-error' : undefined}
                    onChange={(e) => typeEmail(e.target.value)}
                    onBlur={() => void checkUnique('Email', email)}
                  />
                  <button
                    type="button"
                    className="test-email-btn"
                    title={t('tt_send_test_email', language)}
                    disabled={!email.trim() || saving}
                    onClick={() => void testPicture()}
                  >
                    Test
                  </button>
                  <label className="screenshot-option" title={t('tt_send_screenshot', language)}>
                    <input
                      name="screenshotEnabled"
                      type="checkbox"
                      checked={screenshotOn}
                      disabled={!email.trim()}
                      onChange={(e) => toggleScreenshots(e.target.checked)}
                    />
                    Screenshot
                  </label>
                  <label className="screenshot-option" title={t('tt_screenshot_interval', language)}>
                    every
                    <input
                      name="screenshotInterval"
                      type="number"
                      min={1}
                      max={24}
                      value={screenshotHours}
                      disabled={!screenshotOn}
                      onChange={(e) => changeHours(e.target.value)}
                      onFocus={() => {
                        hoursAtFocus.current = screenshotHours;
                      }}
                      onBlur={leaveHours}
                    />
                    h
                  </label>
                </div>
              </div>
            </div>
            <div className="form-row">
              <div className="form-group-inline password-group-reduced">
                <label>Password:</label>
                <input
                  name="password"
                  type="password"
                  inputMode="numeric"
                  value={password}
                  disabled={saving}
                  placeholder={existing ? 'blank to keep' : 'numbers only'}
                  title={existing ? "Leave blank if you don't want to change password" : 'Enter 8-digit number'}
                  onChange={(e) => setPassword(passwordDigits(e.target.value))}
                />
              </div>
              <button type="submit" className="save-user-btn" disabled={saving}>
                {existing ? 'EDIT' : 'SAVE'}
              </button>
            </div>
          </form>
          {apiShown && (
            <form
              className="form-container api-form"
              onSubmit={(e) => {
                e.preventDefault();
                void saveApi();
              }}
            >
              <div className="container-title-row">
                <div className="container-title">
                  Binance API Information <span>(Optional)</span>
                </div>
                <label
                  className={`paper-trading-toggle-wrapper${keysSaved ? ' toggle-disabled-locked' : ''}`}
                  title={keysSaved ? (tr ? PAPER_LOCKED_TR : PAPER_LOCKED_EN) : undefined}
                >
                  <span className={`toggle-mode-label${paperMode ? '' : ' active'}`}>{t('mode_live_api', language)}</span>
                  <span className={`switch-toggle${keysSaved ? ' disabled-toggle' : ''}`}>
                    <input
                      type="checkbox"
                      name="paperMode"
                      checked={paperMode}
                      disabled={keysSaved || saving}
                      onChange={(e) => setPaperMode(e.target.checked)}
                    />
                    <span className="slider-round" />
                  </span>
                  <span className={`toggle-mode-label${paperMode ? ' active' : ''}`}>{t('mode_paper_trading', language)}</span>
                </label>
              </div>
              <div className={`paper-trading-info-box ${paperMode ? 'paper-active' : 'paper-inactive'}`}>
                <div className="paper-info-header">
                  <span className="paper-info-title">{t('paper_trading_title', language)}</span>
                  {paperMode && <span className="paper-active-badge">1.000 USDT</span>}
                </div>
                <p className="paper-info-body">{t('paper_trading_desc', language)}</p>
              </div>
              {keysSaved && (
                <div className="credentials-locked-banner">
                  <span className="locked-icon">🔒</span>
                  <span>
                    {tr ? 'Kayıtlı anahtar: ' : 'Saved key: '}
                    {SECRET_MASK} / {SECRET_MASK}
                  </span>
                </div>
              )}
              {paperMode ? (
                <div className="paper-trading-virtual-setup">
                  <div className="virtual-badge-container">
                    <div className="virtual-badge-title">{t('paper_trading_active_badge', language)}</div>
                  </div>
                </div>
              ) : (
                <>
                  <div className="form-group">
                    <label>API Key:</label>
                    <input
                      name="apiKey"
                      type="password"
                      value={apiKey}
                      disabled={saving}
                      placeholder="Enter your Binance API Key"
                      onChange={(e) => setApiKey(e.target.value)}
                    />
                  </div>
                  <div className="form-group">
                    <label>Secret Key:</label>
                    <input
                      name="secretKey"
                      type="password"
                      value={secretKey}
                      disabled={saving}
                      placeholder="Enter your Binance Secret Key"
                      onChange={(e) => setSecretKey(e.target.value)}
                    />
                  </div>
                </>
              )}
              <div className="form-actions">
                {keysSaved && (
                  <button type="button" className="delete-api-btn" disabled={saving} onClick={() => void deleteKeys()}>
                    {tr ? 'API ANAHTARINI SİL' : 'DELETE API KEYS'}
                  </button>
                )}
                {paperMode && paperStored && (
                  <button type="button" className="cancel-btn" disabled={saving} onClick={stopPaper}>
                    {tr ? 'SANAL MODU DURDUR' : 'STOP PAPER TRADING'}
                  </button>
                )}
                <button type="button" className="cancel-btn" onClick={close}>
                  Cancel
                </button>
                <button type="submit" className={`save-btn${paperMode ? ' save-paper-btn' : ''}`} disabled={saving}>
                  {saving
                    ? 'Saving...'
                    : paperMode
                      ? paperStored
                        ? tr
                          ? 'SANAL MOD AKTİF (YENİLE)'
                          : 'PAPER TRADING ACTIVE (RESTART)'
                        : t('save_paper_trading_btn', language)
                      : 'SAVE'}
                </button>
              </div>
              {!paperMode && <ApiKeyHelp />}
            </form>
          )}
          {message && <div className={`message ${message.kind}`}>{message.text}</div>}
        </div>
      </div>
    </div>
  );
}
