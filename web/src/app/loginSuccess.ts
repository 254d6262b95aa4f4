// What follows a successful login, and the single-session rule: one active machine per account.
import { guardedInvoke } from '../exchange-guards';
import { invoke } from '../shell/bridge';
import { defineSlots } from '../shell/slots';
import { storage } from '../shell/storage';
import { useAppStore } from '../shell/store';
import { withTimeout } from './timing';
import { checkedUserCode } from './userCode';

export const BALANCE_TIMEOUT_MS = 5_000;
export const AUTO_REFRESH_DELAY_MS = 1_500;
export const STREAM_RESYNC_DELAY_MS = 3_000;
export const SESSION_FIRST_CHECK_MS = 10_000;
export const SESSION_CHECK_PERIOD_MS = 20_000;

export const TAKEOVER_MESSAGES: Readonly<Record<string, string>> = {
  TR: 'Hesabınız başka bir bilgisayarda açıldığı için bu cihazdaki Norvane uygulaması kapatılacaktır.',
  EN: 'Your account has been logged in on another computer. This Norvane application will now close.',
  RU: 'Ваш аккаунт был открыт на другом компьютере. Это приложение Norvane будет закрыто.',
  ZN: '您的账户已在另一台电脑上登录。此 Norvane 应用程序将被关闭。',
};

/** What a login starts in other subsystems, handed over by the composition root. */
export interface LoginSuccessServices {
  startAutoRefresh: () => Promise<void> | void;
  forceStreamReconnect: () => Promise<void> | void;
  invalidateOpportunityScan: () => void;
}

export const loginSuccessSlots = defineSlots<LoginSuccessServices>('loginSuccess', {
  startAutoRefresh: true,
  forceStreamReconnect: true,
  invalidateOpportunityScan: true,
});
const services: LoginSuccessServices = loginSuccessSlots.use;

function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') {
    return Number(value.trim());
  }
  return NaN;
}

async function refreshBalance(userCode: string): Promise<void> {
  try {
    const answer = await withTimeout(
      guardedInvoke('get_futures_account_balance_summary', { userCode }),
      BALANCE_TIMEOUT_MS,
      'Balance timeout',
    );
    let margin: number;
    let wallet: number;
    const record = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : null;
    if (record) {
      margin = toNumber(record.total_margin_balance ?? record.marginBalance ?? '0');
      wallet = toNumber(record.total_wallet_balance ?? record.walletBalance ?? '0');
    } else {
      margin = wallet = toNumber(answer);
    }
    if (Number.isFinite(margin) && margin > 0) {
      const s = useAppStore.getState();
      useAppStore.setState({
        futuresMarginBalance: margin,
        futuresUsdt: Number.isFinite(wallet) ? wallet : 0,
        totalBalance: margin + s.spotBalance,
        lastBalanceUpdateTime: Date.now(),
      });
    }
  } catch (error) {
    console.warn('⚠️ Bakiye güncelleme hatası:', error);
  }
}

function later(ms: number, label: string, work: (() => Promise<void> | void) | undefined): void {
  if (!work) return;
  setTimeout(() => {
    Promise.resolve()
      .then(work)
      .catch((error: unknown) => console.warn(label, error));
  }, ms);
}

export async function handleLoginSuccess(): Promise<void> {
  const started = Date.now();
  try {
    window.localStorage.setItem('vds_show_assets_modal', 'true');
    services.invalidateOpportunityScan();
    const s = useAppStore.getState();
    s.setStartupProcessActive(s.binanceEnabled);
    const userCode = checkedUserCode(s.loggedInUser?.userCode);
    if (userCode) {
      storage.setCurrentUser(userCode);
      await refreshBalance(userCode);
      later(AUTO_REFRESH_DELAY_MS, 'Auto refresh start failed:', services.startAutoRefresh);
      later(STREAM_RESYNC_DELAY_MS, 'Market stream re-sync failed:', services.forceStreamReconnect);
    } else if (!s.binanceEnabled) {
      s.setCredentialsOpen(true);
    }
    console.log(`⏱️ handleLoginSuccess tamamlandı: ${Date.now() - started}ms`);
  } catch (error) {
    console.error('❌ handleLoginSuccess hatası:', error);
  }
  useAppStore.getState().setLoginOpen(false);
  console.log('✅ handleLoginSuccess tamamlandı - modal kapatıldı');
}

export interface SessionCheckHooks {
  /** Shows the take-over message and resolves once the user has dismissed it. */
  alert: (message: string) => Promise<void> | void;
  /** Closes the window when the exit command fails. */
  closeWindow: () => void;
}

const defaultHooks: SessionCheckHooks = {
  alert: (message) => window.alert(message),
  closeWindow: () => window.close(),
};

/**
 * Checks every 20 s (first after 10 s) whether the account is active on another machine; when
 * it is, tells the user and exits without marking the account inactive. Fails safe: no machine
 * identifier, no answer or an inactive record never ends the program. Returns the stop.
 */
export function startSingleSessionCheck(userCode: string, hooks: SessionCheckHooks = defaultHooks): () => void {
  let stopped = false;
  let machineId = '';
  let interval: ReturnType<typeof setInterval> | undefined;

  const check = async (): Promise<void> => {
    try {
      if (!machineId) {
        try {
          const id = await invoke('get_machine_id');
          machineId = typeof id === 'string' ? id : '';
        } catch {
          machineId = '';
        }
      }
      if (!machineId || stopped) return;
      let answer: unknown;
      try {
        answer = await invoke('check_user_active_session', { userCode });
      } catch {
        return;
      }
      const record = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : null;
      const other = typeof record?.machineId === 'string' ? record.machineId : '';
      if (stopped || record?.isActive !== true || other === '' || other === machineId) return;
      stop();
      const language = useAppStore.getState().settings.language;
      await hooks.alert(TAKEOVER_MESSAGES[language] ?? TAKEOVER_MESSAGES.EN);
      try {
        await invoke('exit_app', { isSessionTakeover: true });
      } catch {
        hooks.closeWindow();
      }
    } catch (error) {
      console.warn('⚠️ Session concurrency check failed:', error);
    }
  };

  const first = setTimeout(() => {
    void check();
    interval = setInterval(() => void check(), SESSION_CHECK_PERIOD_MS);
  }, SESSION_FIRST_CHECK_MS);

  function stop(): void {
    stopped = true;
    clearTimeout(first);
    if (interval !== undefined) clearInterval(interval);
  }
  return stop;
}
