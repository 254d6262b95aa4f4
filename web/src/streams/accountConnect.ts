// The account stream's connect sequence: pause the broker, re-install its native
// listeners, follow the listen-key and connection events, and resume the broker once the
// native side reports the stream connected. The stream's flags live in the global store.
import {
  checkBanBeforeApiCall,
  getBanStatus,
  guardedInvoke,
  handleIpRestriction,
  isIpRestrictionError,
} from '../exchange-guards';
import { invoke, listen, type UnlistenFn } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { accountStreamChanged } from '../exchange-guards/tradeReads';
import { accountWebSocketEventBroker as broker } from './accountEventBroker';
import { banEndToMs, dispatchWindowEvent, errorMessage, isRecord, setWindowValue, windowValue } from './internal';

export const ACCOUNT_CONNECT_TIMEOUT_MS = 15_000;
export const ACCOUNT_CONNECTED_FALLBACK_MS = 20_000;
const DEFAULT_BAN_MS = 300_000;

const W = {
  connecting: '__accountWebSocketConnecting',
  unlisten: '__accountWebSocket_unlisten',
  fallback: '__wsConnectedTimeout',
  autoReconnect: '__autoReconnectTimeout',
  listenKeyExpired: '__listenKeyExpired',
  keepaliveError: '__listenKeyKeepaliveError',
} as const;

const NATIVE_EVENT_SOURCE = 'ip-restriction-detected';

const IP_RESTRICTION_NOTICE = [
  '⚠️ BINANCE IP KISITLAMASI!',
  '',
  'Mevcut IP adresiniz Binance API ayarlarında yetkilendirilmemiş.',
  '',
  'ÇÖZÜM:',
  '1. Binance.com → API Yönetimi',
  '2. API Key ayarlarını aç',
  "3. Yeni IP adresinizi whitelist'e ekle",
  '',
  '✅ İşlem tamamlandığında:',
  '→ Uygulama OTOMATIK bağlanacak (30s içinde)',
  '→ Yeniden başlatmaya GEREK YOK!',
].join('\n');

const app = () => useAppStore.getState();

/** The stream's state in the store; the shared trade reads follow it (fills are heard only while it is up). */
function setConnected(up: boolean, s = app()): void {
  s.setAccountWebSocketConnected(up);
  accountStreamChanged(up);
}

/** The ban end after "banned until " in milliseconds, when it lies in the future; else null. */
export function futureBanEnd(text: string, now = Date.now()): number | null {
  const match = /banned until (\d+)/i.exec(text);
  if (!match) return null;
  const end = banEndToMs(Number(match[1]));
  return Number.isFinite(end) && end > now ? end : null;
}

function isConnectIpRestriction(text: string): boolean {
  if (text.includes('BINANCE IP KISITLAMASI') || text.includes('-2015')) return true;
  const lower = text.toLowerCase();
  return (
    lower.includes('ip') &&
    ['restricted', 'not allowed', 'not whitelisted', 'invalid api-key, ip'].some((f) => lower.includes(f))
  );
}

function clearConnectedFallback(): void {
  const handle = windowValue<ReturnType<typeof setTimeout>>(W.fallback);
  if (handle !== undefined && handle !== null) clearTimeout(handle);
  setWindowValue(W.fallback, null);
}

function removeLifecycleListeners(): void {
  const unlisten = windowValue<() => void>(W.unlisten);
  setWindowValue(W.unlisten, undefined);
  if (typeof unlisten === 'function') {
    try {
      unlisten();
    } catch {
      // A listener the shell already dropped needs no removal.
    }
  }
}

function onListenKeyError(payload: unknown): void {
  const p = isRecord(payload) ? payload : {};
  const error = p.error;
  const text = typeof error === 'string' ? error : error === undefined || error === null ? '' : errorMessage(error);
  const status = typeof p.status === 'number' ? p.status : Number(p.status);
  app().setLastListenKeyError(error ?? null);
  app().setListenKeyObtained(false);
  app().setListenKeyCreating(false);
  if (isIpRestrictionError(text)) {
    handleIpRestriction(text, 'listen-key-error');
    return;
  }
  if (status === 418 || status === 429 || text.includes('banned') || text.includes('418')) {
    console.warn('🚫 System Ban Detected via listen-key-error!');
    const end = futureBanEnd(text) ?? Date.now() + DEFAULT_BAN_MS;
    app().setAccountWebSocketBanUntil(end);
  }
}

async function installLifecycleListeners(): Promise<void> {
  let answered = false;
  const handles: UnlistenFn[] = [];
  const on = async (event: string, handler: (payload: unknown) => void): Promise<void> => {
    handles.push(await listen(event, (e) => handler(e.payload)));
  };
  const removeAll = (): void => {
    clearConnectedFallback();
    for (const unlisten of handles.splice(0)) {
      try {
        unlisten();
      } catch {
        // See removeLifecycleListeners.
      }
    }
  };
  // Stored first, so a failure half-way still leaves a way to remove what was installed.
  setWindowValue(W.unlisten, removeAll);

  await on('listen-key-created', () => {
    const s = app();
    s.setListenKeyObtained(true);
    s.setListenKeyCreating(false);
    s.setLastListenKeyError(null);
    s.setAccountWebSocketReconnecting(false);
    s.setIpRestrictionActive(false);
    s.setIpRestrictionMessage(null);
    setWindowValue(W.listenKeyExpired, false);
    setWindowValue(W.keepaliveError, false);
  });
  await on('listen-key-expired', () => {
    app().setListenKeyObtained(false);
    setWindowValue(W.listenKeyExpired, true);
  });
  await on('listen-key-keepalive-error', () => {
    app().setListenKeyObtained(false);
    setConnected(false);
    setWindowValue(W.keepaliveError, true);
  });
  await on('listen-key-error', onListenKeyError);
  await on('ip-restriction-detected', (payload) => {
    const error = isRecord(payload) && typeof payload.error === 'string' ? payload.error : '';
    handleIpRestriction(error, NATIVE_EVENT_SOURCE);
  });
  await on('account-ws-error', (payload) => {
    app().setLastAccountWsError(isRecord(payload) ? (payload.error ?? null) : null);
    app().setWebSocketConnecting(false);
    clearConnectedFallback();
  });
  await on('account-ws-connected', () => {
    answered = true;
    clearConnectedFallback();
    const s = app();
    setConnected(true, s);
    s.setWebSocketConnecting(false);
    s.setAccountWebSocketReconnecting(false);
    s.setLastAccountWsError(null);
    if (s.ipRestrictionActive) {
      s.setIpRestrictionActive(false);
      s.setIpRestrictionMessage(null);
    }
    broker.resume();
    dispatchWindowEvent('account-ws-connected-load-orders');
  });
  await on('account-ws-disconnected', () => {
    setConnected(false);
    app().setWebSocketConnecting(false);
    clearConnectedFallback();
    broker.pause();
  });

  clearConnectedFallback();
  setWindowValue(
    W.fallback,
    setTimeout(() => {
      setWindowValue(W.fallback, null);
      if (answered) return;
      console.warn('⚠️ account-ws-connected event timeout (20s) - fallback check...');
      const s = app();
      if (s.isAccountWebSocketConnected) {
        s.setWebSocketConnecting(false);
        s.setAccountWebSocketReconnecting(false);
        broker.resume();
      } else {
        console.warn('❌ Fallback: Backend not connected, marking as timeout...');
        s.setWebSocketConnecting(false);
        setConnected(false, s);
      }
    }, ACCOUNT_CONNECTED_FALLBACK_MS),
  );
}

function withTimeout<T>(promise: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export async function connectAccountWebSocket(userCode?: string): Promise<void> {
  if (!app().isAuthenticated) {
    console.log('⏭️ Skipping connectAccountWebSocket - user is not authenticated');
    return;
  }
  try {
    if (!checkBanBeforeApiCall()) {
      throw new Error(`🚫 BAN ACTIVE or COOLDOWN: ${getBanStatus().message || 'Connection blocked'}`);
    }
    if (windowValue(W.connecting) === true) {
      console.warn('⚠️ connectAccountWebSocket already running, skipping...');
      return;
    }
    setWindowValue(W.connecting, true);

    broker.pause();
    removeLifecycleListeners();
    await broker.setupShellListeners();
    await installLifecycleListeners();

    const given = typeof userCode === 'string' && userCode !== '' ? userCode : app().loggedInUser?.userCode;
    if (typeof given !== 'string' || given === '') {
      throw new Error('User not logged in - cannot connect account WebSocket');
    }

    app().setListenKeyCreating(true);
    app().setWebSocketConnecting(true);
    try {
      await guardedInvoke('set_market_type', { marketType: app().marketType });
    } catch (error) {
      console.warn('Market type set edilemedi:', error);
    }
    await withTimeout(
      guardedInvoke('connect_account_websocket', { userCode: given }),
      ACCOUNT_CONNECT_TIMEOUT_MS,
      'Account WS connect timeout (15s)',
    );
    setWindowValue(W.connecting, false);
  } catch (error) {
    throw connectFailure(error);
  }
}

// The lifecycle listeners stay and the broker stays paused: the caller decides whether to resume.
function connectFailure(error: unknown): Error {
  setWindowValue(W.connecting, false);
  clearConnectedFallback();
  const s = app();
  setConnected(false, s);
  s.setListenKeyCreating(false);
  s.setWebSocketConnecting(false);
  const message = errorMessage(error);
  if (isConnectIpRestriction(message)) {
    s.setIpRestrictionActive(true);
    s.setIpRestrictionMessage(IP_RESTRICTION_NOTICE);
    return error instanceof Error ? error : new Error(message);
  }
  if (message.includes('banned') || message.includes('-1003') || message.includes('418')) {
    const end = futureBanEnd(message);
    if (end !== null) s.setAccountWebSocketBanUntil(end);
  }
  return new Error(`Failed to connect account WebSocket: ${message}`);
}

/** Never rejects; the broker's subscribers stay. */
export async function disconnectAccountWebSocket(): Promise<void> {
  try {
    await invoke('stop_account_websocket');
  } catch (error) {
    console.warn('⚠️ Backend Account WebSocket kapatma hatası:', error);
  }
  try {
    setWindowValue(W.connecting, false);
    clearConnectedFallback();
    const autoReconnect = windowValue<ReturnType<typeof setTimeout>>(W.autoReconnect);
    if (autoReconnect !== undefined && autoReconnect !== null) clearTimeout(autoReconnect);
    setWindowValue(W.autoReconnect, null);
    setConnected(false);
    app().setWebSocketConnecting(false);
    broker.pause();
    removeLifecycleListeners();
    await broker.cleanupShellListeners();
  } catch (error) {
    console.warn('⚠️ Account WebSocket teardown failed:', error);
  }
}
