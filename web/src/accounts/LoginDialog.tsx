// The login dialog: a remembered user, the name look-up, the submit road of loginFlow, the
// session-conflict question, cancel (exit) and register.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/bridge';
import { testInternetConnection } from '../shell/internetCheck';
import { useAppStore } from '../shell/store';
import { useDraggableDialog } from '../shell/useDraggableDialog';
import { useFocusTrap } from '../supervision';
import './accounts.css';
import {
  clearTrackedAssets,
  DEVICE_ID_KEY,
  errorText,
  LAST_USER_CODE_KEY,
  lookUpUser,
  REMEMBERED_USER_KEY,
  submitLogin,
  type LoginUser,
} from './loginFlow';
import { purgeLegacyToken } from './tokenHolder';

export interface LoginDialogProps {
  open: boolean;
  onLoggedIn: (user: { userCode: string; userName: string }) => void;
  onClose?: () => void;
  onOpenCredentials?: () => void;
  warningMessage?: string;
  onClearWarning?: () => void;
  scale?: number;
}

export const CONFLICT_TEXTS = {
  TR: {
    title: '⚠️ Aktif Oturum Tespit Edildi',
    message:
      'Bu kullanıcı hesabı şu anda başka bir cihazda veya oturumda kullanımda. Diğer oturumu kapatıp burada giriş yapmak istediğinizi onaylıyor musunuz?',
    takeOver: 'Diğer Oturumu Kapat ve Burada Giriş Yap',
    cancel: 'Girişi İptal Et',
  },
  EN: {
    title: '⚠️ Active Session Detected',
    message:
      'This account is currently active on another device or session. Do you confirm closing the running app and logging in here?',
    takeOver: 'Close Other Session & Login Here',
    cancel: 'Cancel Login',
  },
  RU: {
    title: '⚠️ Обнаружена активная сессия',
    message: 'Этот аккаунт сейчас активен на другом устройстве. Вы хотите закрыть работающее приложение и войти здесь?',
    takeOver: 'Закрыть другую сессию и войти здесь',
    cancel: 'Отменить вход',
  },
  ZN: {
    title: '⚠️ 检测到活跃会话',
    message: '此账户当前在另一台设备上处于活跃状态。您确认关闭运行中的应用程序并在此登录吗？',
    takeOver: '关闭其他会话并在在此登录',
    cancel: '取消登录',
  },
} as const;

function conflictTexts(language: string) {
  return CONFLICT_TEXTS[language as keyof typeof CONFLICT_TEXTS] ?? CONFLICT_TEXTS.EN;
}

function readRemembered(): { userCode: string; userName: string } | null {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(REMEMBERED_USER_KEY) ?? 'null') as {
      userCode?: unknown;
      userName?: unknown;
    } | null;
    if (parsed && typeof parsed.userCode === 'string' && typeof parsed.userName === 'string' && parsed.userCode && parsed.userName)
      return { userCode: parsed.userCode, userName: parsed.userName };
  } catch {
    // Not a remembered user.
  }
  return null;
}

/** The focus repeats after the opening, since the window may still be taking the focus itself. */
export const FOCUS_REPEATS_MS = [50, 200, 600] as const;

function focusField(field: HTMLInputElement | null): void {
  if (!field) return;
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== field) active.blur();
  field.focus({ preventScroll: true });
  if (document.activeElement !== field) field.select();
}

/** The take-over's text when its second submit fails unexpectedly. */
export const TAKEOVER_FAILED = 'Failed to log in. Please try again.';

export function LoginDialog({
  open,
  onLoggedIn,
  onClose,
  onOpenCredentials,
  warningMessage,
  onClearWarning,
  scale = 1,
}: LoginDialogProps) {
  const [userCode, setUserCode] = useState('');
  const [userName, setUserName] = useState('');
  const [password, setPassword] = useState('');
  const [rememberMe, setRememberMe] = useState(false);
  const [nameLocked, setNameLocked] = useState(false);
  const [loading, setLoading] = useState(false);
  const [step, setStep] = useState('');
  const [error, setError] = useState('');
  const [conflict, setConflict] = useState<string | null>(null);
  const [version, setVersion] = useState('8.8.3');
  const { dialogRef, dialogStyle, handleProps } = useDraggableDialog<HTMLDivElement>();
  const vdsModeEnabled = useAppStore((s) => s.vdsModeEnabled);
  const language = useAppStore((s) => s.settings.language);
  const nameRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const previousLength = useRef(0);
  const submitting = useRef(false);

  const applyOpening = (remembered: { userCode: string; userName: string } | null) => {
    if (remembered) {
      setUserCode(remembered.userCode);
      setUserName(remembered.userName);
      setRememberMe(true);
      setNameLocked(true);
      invoke('update_user_login_status_in_database', {
        userCode: remembered.userCode,
        isActive: true,
        isUser: false,
        version: null,
        deviceId: window.localStorage.getItem(DEVICE_ID_KEY),
      }).catch((e: unknown) => console.warn('⚠️ Status update failed:', e));
    } else {
      setUserCode('');
      setUserName('');
      setRememberMe(false);
      setNameLocked(false);
    }
    // Nothing typed for an earlier login is left for the next person.
    setPassword('');
    useAppStore.getState().setAuthenticated(false);
    clearTrackedAssets();
    previousLength.current = 0;
    setError('');
    setStep('');
    setLoading(false);
    onClearWarning?.();
  };

  useEffect(() => {
    if (!open) return;
    purgeLegacyToken();
    invoke('get_app_version').then(
      (v) => typeof v === 'string' && setVersion(v),
      () => undefined,
    );
    useAppStore.getState().setVdsModeEnabled(true);
    const remembered = readRemembered();
    // The form's fields follow on the next tick, after this render.
    let cancelled = false;
    void Promise.resolve().then(() => {
      if (!cancelled) applyOpening(remembered);
    });
    const timer = setTimeout(() => (remembered ? passwordRef : nameRef).current?.focus({ preventScroll: true }), 100);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
    // The opening steps run each time the dialog opens, not when a callback changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  // While open, and whenever the lock or the scale changes: the focus goes again to the field
  // the user types next.
  useEffect(() => {
    if (!open) return;
    const field = () => (nameLocked ? passwordRef : nameRef).current;
    const frame = requestAnimationFrame(() => focusField(field()));
    const timers = FOCUS_REPEATS_MS.map((ms) => setTimeout(() => focusField(field()), ms));
    return () => {
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
    };
  }, [open, nameLocked, scale]);

  // Tab stays inside the dialog while it is open.
  const trapRef = useRef<HTMLDivElement | null>(null);
  const dialogNode = useCallback(
    (node: HTMLDivElement | null) => {
      trapRef.current = node;
      dialogRef(node);
    },
    [dialogRef],
  );
  useFocusTrap(trapRef, open);

  const submit = useCallback(
    async (takeoverConfirmed = false) => {
      if (submitting.current) return;
      submitting.current = true;
      setLoading(true);
      setError('');
      try {
        const outcome = await submitLogin({ name: userName, password, rememberMe, takeoverConfirmed, onStep: setStep });
        if (outcome.kind === 'conflict') {
          setConflict(outcome.userCode);
        } else if (outcome.kind === 'error' && outcome.unexpected && takeoverConfirmed) {
          setStep('');
          setError(TAKEOVER_FAILED);
        } else if (outcome.kind === 'error') {
          setStep('');
          setError(outcome.message);
          if (outcome.clearPassword) {
            setPassword('');
            previousLength.current = 0;
          }
          if (outcome.focus === 'name') nameRef.current?.focus();
          if (outcome.focus === 'password') passwordRef.current?.focus();
        } else {
          const user: LoginUser = outcome.user;
          setPassword('');
          previousLength.current = 0;
          onLoggedIn({ userCode: user.userCode, userName: user.userName });
        }
      } catch (e) {
        setStep('');
        setError(takeoverConfirmed ? TAKEOVER_FAILED : errorText(e));
      } finally {
        submitting.current = false;
        setLoading(false);
      }
    },
    [userName, password, rememberMe, onLoggedIn],
  );

  const onPasswordChange = (value: string) => {
    setPassword(value);
    const length = value.trim().length;
    if (rememberMe && !loading && length >= 8 && previousLength.current < 8) {
      setTimeout(() => document.querySelector<HTMLFormElement>('.login-modal-form')?.requestSubmit(), 500);
    }
    previousLength.current = length;
  };

  const onNameBlur = async () => {
    if (nameLocked || !userName.trim()) return;
    const result = await lookUpUser(userName);
    if (result.userCode !== undefined) setUserCode(result.userCode);
    if (result.clearName) {
      setUserName('');
      setTimeout(() => nameRef.current?.focus({ preventScroll: true }), 50);
    }
    setError(result.error ?? '');
  };

  const onRememberChange = (checked: boolean) => {
    setRememberMe(checked);
    if (!checked && nameLocked) {
      setNameLocked(false);
      setUserName('');
      setUserCode('');
      setPassword('');
      setTimeout(() => nameRef.current?.focus({ preventScroll: true }), 50);
    }
  };

  const cancel = async () => {
    const code =
      userCode ||
      userName.trim() ||
      window.localStorage.getItem(LAST_USER_CODE_KEY) ||
      window.localStorage.getItem('current_user_code') ||
      '';
    if (code) {
      await invoke('update_user_login_status_in_database', {
        userCode: code,
        isActive: false,
        isUser: false,
        version: null,
        deviceId: window.localStorage.getItem(DEVICE_ID_KEY),
      }).catch(() => undefined);
    }
    await invoke('exit_app', { isVds: useAppStore.getState().vdsModeEnabled }).catch(() => undefined);
    try {
      window.close();
    } catch {
      onClose?.();
    }
  };

  const register = async () => {
    if (loading) return;
    try {
      if (!(await testInternetConnection())) {
        setError('❌ Active internet connection is required to register.');
        return;
      }
    } catch {
      setError('❌ Internet connection check failed.');
      return;
    }
    onClose?.();
    onOpenCredentials?.();
  };

  if (!open) return null;
  const texts = conflictTexts(language);

  return (
    <div className="modal-overlay login-modal-overlay" data-testid="login-dialog">
      <div
        className="modal-content login-modal"
        ref={dialogNode}
        style={{
          ['--modal-scale' as string]: String(scale),
          // The drag's translation comes before the dialog's own scale.
          ...(dialogStyle.transform ? { transform: `${String(dialogStyle.transform)} scale(var(--modal-scale, 1))` } : {}),
        }}
      >
        <div className="modal-header" {...handleProps}>
          <h3>User Login</h3>
          {!loading && onClose && (
            <button type="button" className="close-button" onClick={onClose} aria-label="Close">
              ×
            </button>
          )}
        </div>
        {conflict ? (
          <div className="login-conflict" data-testid="login-conflict">
            <h4>{texts.title}</h4>
            <p>{texts.message}</p>
            <div className="modal-actions">
              <button
                type="button"
                className="submit-button"
                onClick={() => {
                  setConflict(null);
                  setStep('Proceeding with login...');
                  void submit(true).catch(() => setError(TAKEOVER_FAILED));
                }}
              >
                {texts.takeOver}
              </button>
              <button
                type="button"
                onClick={() => {
                  setConflict(null);
                  setLoading(false);
                  setError('');
                }}
              >
                {texts.cancel}
              </button>
            </div>
          </div>
        ) : loading && step ? (
          <div className="login-loading">
            <div className="login-spinner" />
            <p className="login-step">{step}</p>
            <p>Please wait while the system initializes...</p>
            <div className="modal-actions">
              <button type="button" onClick={() => void cancel()}>
                Cancel
              </button>
            </div>
          </div>
        ) : (
          <form
            className="modal-form login-modal-form"
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
          >
            <label>
              User Code
              <input className="readonly-input" readOnly value={userCode} placeholder="USRxxxxxx" name="userCode" />
            </label>
            <label>
              Username
              <input
                ref={nameRef}
                name="userName"
                value={userName}
                placeholder="username"
                readOnly={nameLocked}
                className={nameLocked ? 'readonly-input' : undefined}
                autoComplete="username"
                onChange={(e) => setUserName(e.target.value)}
                onBlur={() => void onNameBlur()}
              />
            </label>
            <label>
              Password
              <input
                ref={passwordRef}
                name="password"
                type="password"
                value={password}
                placeholder="password"
                autoComplete="current-password"
                onChange={(e) => onPasswordChange(e.target.value)}
              />
            </label>
            <label className="checkbox-row">
              <input type="checkbox" checked={rememberMe} onChange={(e) => onRememberChange(e.target.checked)} />
              Remember Me
            </label>
            <label className="checkbox-row">
              <input
                type="checkbox"
                checked={vdsModeEnabled}
                onChange={(e) => useAppStore.getState().setVdsModeEnabled(e.target.checked)}
              />
              Run on VDS Mode
            </label>
            <span className="login-version">v{version}</span>
            {error && <div className="error-text">{error}</div>}
            <div className="modal-actions">
              <button type="submit" className="submit-button" disabled={loading}>
                {loading ? 'Checking...' : 'Login'}
              </button>
              <button type="button" onClick={() => void cancel()}>
                Cancel
              </button>
              <button type="button" className="register-button" disabled={loading} onClick={() => void register()}>
                REGISTER
              </button>
            </div>
            {warningMessage && (
              <div className="login-occasion-warning">
                <span className="login-occasion-warning-icon">⚠️</span>
                <span className="login-occasion-warning-text">{warningMessage}</span>
              </div>
            )}
          </form>
        )}
      </div>
    </div>
  );
}
