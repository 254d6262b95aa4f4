// While the exchange refuses the API key for this machine's address: record the address,
// tell the user by e-mail once, and re-check every 30 s (at most 30 minutes) until the key
// is accepted again, then reconnect the account stream. Also the browser's offline and
// online events.
import { guardedInvoke } from '../exchange-guards';
import { invoke } from '../shell/bridge';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { useAppStore, type AppState, type IpInfo } from '../shell/store';
import { TimerSet, type TimerHandle } from './clock';
import { errorText, type SupervisionContext } from './context';

export const IP_EMAIL_DELAY_MS = 1_000;
export const IP_RECHECK_PERIOD_MS = 30_000;
export const IP_RECHECK_MAX_RUNS = 60;
const UNKNOWN_IP = 'Bilinmiyor';
const OLD_IP_KEY = 'lastKnownOldIpData';

export function isIpv4(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const parts = value.split('.');
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] as string);
}

/** An address for an e-mail: a valid IPv4 address, else "Unknown". */
function mailIp(value: unknown): string {
  return isIpv4(value) ? value : 'Unknown';
}

function nowText(ms: number): string {
  return new Date(ms).toLocaleString('en-US');
}

export function ipRestrictionMail(userName: string, at: number, info: IpInfo | null): string {
  return [
    'IP Restriction Detected!',
    '',
    `User: ${escapeHtml(userName)}`,
    `Time: ${nowText(at)}`,
    '',
    `Old IP: ${mailIp(info?.oldIp)}`,
    `New IP: ${mailIp(info?.newIp)}`,
    '',
    'Please check your Binance API IP whitelist.',
    'Application will automatically reconnect after resolution.',
    '',
    'NORVANE',
  ].join('\n');
}

export function internetRestoredMail(userName: string, at: number): string {
  return [
    'Internet Connection Restored!',
    '',
    `User: ${escapeHtml(userName)}`,
    `Time: ${nowText(at)}`,
    '',
    'The internet connection of the computer running NorVane has been successfully restored.',
    'The bot has resumed its normal operations.',
    '',
    'NORV_ANE',
  ].join('\n');
}

const known = (ip: unknown): ip is string => typeof ip === 'string' && ip !== '' && ip !== UNKNOWN_IP;

/** Fills a missing or unchanged old/new address of the account service's answer. */
export function repairIpInfo(answer: IpInfo, previous: IpInfo | null, userCode: string, detected: string | null): IpInfo {
  const out: IpInfo = { ...answer };
  let prev: string | null = known(previous?.oldIp) ? previous.oldIp : null;
  if (prev === null) {
    try {
      const stored = JSON.parse(readLocal(OLD_IP_KEY) ?? 'null') as { userCode?: unknown; ip?: unknown } | null;
      if (stored && stored.userCode === userCode && known(stored.ip)) prev = stored.ip;
    } catch {
      // An unreadable record is no previous address.
    }
  }
  if (prev !== null && (!known(out.oldIp) || out.oldIp === out.newIp)) out.oldIp = prev;
  if (known(out.oldIp)) writeLocal(OLD_IP_KEY, JSON.stringify({ userCode, ip: out.oldIp }));
  if (detected !== null && (!known(out.newIp) || out.newIp === out.oldIp)) out.newIp = detected;
  return out;
}

function userField(s: AppState, field: string): string | null {
  const v = s.loggedInUser?.[field];
  return typeof v === 'string' && v !== '' ? v : null;
}

export interface IpSupervisionDeps {
  ctx: SupervisionContext;
  reconnectAccount: () => Promise<void>;
}

export function startIpSupervision({ ctx, reconnectAccount }: IpSupervisionDeps): () => void {
  const { clock } = ctx;
  const timers = new TimerSet(clock);
  const app = (): AppState => useAppStore.getState();
  let running = false;
  let recheck: TimerHandle | null = null;

  // The public address comes from the native side, whose echo services are settings: the page
  // itself never reaches outside hosts.
  const detectIp = async (): Promise<string | null> => {
    try {
      const address = await invoke('get_external_ip', {});
      return isIpv4(address) ? address : null;
    } catch {
      return null;
    }
  };

  const sendRestrictionMail = async (): Promise<void> => {
    const s = app();
    const email = userField(s, 'email');
    const userCode = s.loggedInUser?.userCode;
    if (!email || !userCode) {
      console.warn('⚠️ No e-mail address for the IP-restriction notice');
      return;
    }
    try {
      const detected = await detectIp();
      const answer = await invoke('update_user_login_status_in_database', {
        userCode,
        isActive: true,
        isUser: true,
        version: null,
        ipAddress: detected,
        deviceId: readLocal('norvane_device_id'),
      });
      if (answer !== null && typeof answer === 'object') {
        app().setIpInfo(repairIpInfo(answer as IpInfo, app().ipInfo, userCode, detected));
      }
    } catch (error) {
      console.error('❌ IP record update failed:', error);
    }
    try {
      await guardedInvoke('send_email_alert', {
        toEmail: email,
        subject: 'NORVANE - IP Restriction Warning',
        message: ipRestrictionMail(userField(app(), 'userName') ?? '', clock.now(), app().ipInfo),
      });
    } catch (error) {
      console.error('❌ IP-restriction e-mail failed:', error);
    }
  };

  const stopRecheck = (clearFlag: boolean): void => {
    if (recheck !== null) timers.cancel(recheck);
    recheck = null;
    running = false;
    if (clearFlag) app().setIpRestrictionActive(false);
  };

  const start = (): void => {
    running = true;
    timers.timeout(() => void sendRestrictionMail(), IP_EMAIL_DELAY_MS);
    let runs = 0;
    let busy = false;
    recheck = timers.interval(() => {
      if (busy) return;
      runs += 1;
      const last = runs >= IP_RECHECK_MAX_RUNS;
      const userCode = app().loggedInUser?.userCode;
      if (!userCode) {
        if (last) stopRecheck(true);
        return;
      }
      busy = true;
      guardedInvoke('create_binance_listen_key', { userCode })
        .then(
          (key) => {
            if (key === null || key === undefined || key === '') return last && stopRecheck(true);
            stopRecheck(false);
            app().setIpRestrictionActive(false);
            app().setIpRestrictionMessage(null);
            reconnectAccount().catch(() => undefined);
            app().addEvent({ type: 'success', message: '✅ IP restriction resolved! Account WebSocket connected' });
          },
          (error) => {
            const text = errorText(error);
            if (text.includes('-2015') || text.toLowerCase().includes('ip')) {
              if (last) stopRecheck(true);
              return;
            }
            stopRecheck(true);
          },
        )
        .finally(() => {
          busy = false;
        });
    }, IP_RECHECK_PERIOD_MS);
  };

  const evaluate = (): void => {
    const s = app();
    const want = s.ipRestrictionActive && s.isAuthenticated;
    if (want && !running) start();
    else if (!want && running) {
      timers.clear();
      recheck = null;
      running = false;
    }
  };
  const unsubscribe = useAppStore.subscribe(evaluate);
  evaluate();

  // ---- connectivity ----
  const onOffline = (): void => {
    app().addEvent({ type: 'warning', message: '⚠️ Internet connection lost' });
    app().setConnectionStatus('disconnected');
    app().setAccountWebSocketConnected(false);
  };
  const onOnline = (): void => {
    const s = app();
    s.addEvent({ type: 'success', message: '✅ Internet connection restored' });
    s.setInternetRestoredAlert(true);
    const userCode = s.loggedInUser?.userCode;
    if (s.isAuthenticated && userCode) {
      invoke('update_user_login_status_in_database', {
        userCode,
        isActive: true,
        isUser: true,
        version: null,
        ipAddress: null,
        deviceId: readLocal('norvane_device_id'),
      }).then(
        (answer) => answer !== null && typeof answer === 'object' && app().setIpInfo(answer as IpInfo),
        (error) => console.error('❌ Address update after reconnection failed:', error),
      );
    }
    const email = userField(s, 'email');
    if (s.isAuthenticated && email) {
      guardedInvoke('send_email_alert', {
        toEmail: email,
        subject: 'NORVANE - Internet Connection Restored',
        message: internetRestoredMail(userField(s, 'userName') ?? '', clock.now()),
      }).catch((error) => console.error('❌ Connection-restored e-mail failed:', error));
    }
    if (s.isAuthenticated) reconnectAccount().catch(() => undefined);
  };
  window.addEventListener('offline', onOffline);
  window.addEventListener('online', onOnline);

  return () => {
    unsubscribe();
    timers.clear();
    running = false;
    window.removeEventListener('offline', onOffline);
    window.removeEventListener('online', onOnline);
  };
}
