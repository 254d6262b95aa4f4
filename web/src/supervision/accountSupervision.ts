// Supervision of the account stream: set-up after login, the loss handler with its delayed
// automatic reconnect, the reconnect routine (also the header's button and the IP re-check
// call it), the event broker's auto-recovery, and the periodic health check.
import { guardedInvoke } from '../exchange-guards';
import { useAppStore, type AppState } from '../shell/store';
import { accountWebSocketEventBroker, useMarketDataStore } from '../streams';
import { delay, TimerSet, type TimerHandle } from './clock';
import { callService, errorText, toBanEndMs, type SupervisionContext } from './context';
import { formatBanMessage } from './formatBanMessage';
import { subscribeNative, record } from './nativeEvents';
import { getMark, isPageHidden, MARKS, markTime, setMark } from './windowMarks';

export const SETUP_GUARD_MS = 60_000;
export const AUTO_RECONNECT_GUARD_MS = 60_000;
export const AUTO_RECONNECT_DELAY_MS = 2_000;
export const RECONNECT_FREQUENCY_MS = 60_000;
export const APP_START_GRACE_MS = 30_000;
export const RECONNECT_PAUSE_MS = 1_000;
export const RECONNECT_ATTEMPT_TIMEOUT_MS = 20_000;
export const RECONNECT_SETTLE_MS = 500;
export const RECOVERY_WAIT_MS = 5_000;
export const HEALTH_PERIOD_VISIBLE_MS = 90_000;
export const HEALTH_PERIOD_HIDDEN_MS = 120_000;
export const HEALTH_CONNECT_GUARD_MS = 90_000;
export const ORDER_SILENCE_RECONNECT_MS = 600_000;

/** The account stream's operations and broker, replaceable in tests. */
export interface AccountStreamPort {
  connect: () => Promise<void>;
  disconnect: () => Promise<void>;
  /** True while a connect of the market-data store is under way; a second one returns at once. */
  isConnecting: () => boolean;
  broker: {
    pause(): void;
    resume(): void;
    isPaused(): boolean;
    lastOrderReceiveTime(): number;
    metrics(): unknown;
    setAutoRecoveryCallback(cb: () => Promise<unknown>): void;
    setupShellListeners(): Promise<void>;
    cleanupShellListeners(): Promise<void>;
  };
}

export const realAccountStream: AccountStreamPort = {
  connect: () => useMarketDataStore.getState().connectAccountWebSocket(),
  disconnect: () => useMarketDataStore.getState().disconnectAccountWebSocket(),
  isConnecting: () => getMark(MARKS.accountConnecting) === true,
  broker: {
    pause: () => accountWebSocketEventBroker.pause(),
    resume: () => accountWebSocketEventBroker.resume(),
    isPaused: () => accountWebSocketEventBroker.getMetrics().queue.isPaused,
    lastOrderReceiveTime: () => accountWebSocketEventBroker.getMetrics().orderUpdate.lastReceiveTime,
    metrics: () => accountWebSocketEventBroker.getMetrics(),
    setAutoRecoveryCallback: (cb) => accountWebSocketEventBroker.setAutoRecoveryCallback(cb),
    setupShellListeners: () => accountWebSocketEventBroker.setupShellListeners(),
    cleanupShellListeners: () => accountWebSocketEventBroker.cleanupShellListeners(),
  },
};

export function ipRestrictionText(exchangeSite: string): string {
  return [
    '⚠️ BINANCE IP RESTRICTION!',
    '',
    'Your current IP address is not authorized in Binance API settings.',
    '',
    'SOLUTION:',
    `1. ${exchangeSite} → API Management`,
    '2. Open API Key settings',
    '3. Remove IP Restriction (Unrestrict) OR',
    '4. Add your new IP address to the whitelist',
  ].join('\n');
}

/** Every text form of a failure, so the wording tests below find what any layer put in. */
export function combinedErrorText(error: unknown): string {
  const parts: string[] = [String(error)];
  if (error !== null && typeof error === 'object') {
    const e = error as { message?: unknown; msg?: unknown; stack?: unknown };
    for (const v of [e.message, e.msg, e.stack]) if (typeof v === 'string') parts.push(v);
  }
  try {
    parts.push(JSON.stringify(error) ?? '');
  } catch {
    // A cyclic error still has its other forms.
  }
  return parts.join(' ');
}

export function isIpRestrictionWording(text: string): boolean {
  if (text.includes('BINANCE IP KISITLAMASI')) return true;
  const lower = text.toLowerCase();
  return lower.includes('ip') && ['restricted', 'not allowed', 'not whitelisted'].some((w) => lower.includes(w));
}

/** The ban end in a "banned until <digits>" text, in milliseconds. */
export function bannedUntilIn(text: string): number | null {
  const m = /banned until (\d+)/.exec(text);
  return m ? toBanEndMs(Number(m[1])) : null;
}

function withTimeout<T>(ctx: SupervisionContext, work: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handle = ctx.clock.setTimeout(() => reject(new Error(message)), ms);
    work.then(
      (v) => {
        ctx.clock.clearTimeout(handle);
        resolve(v);
      },
      (e) => {
        ctx.clock.clearTimeout(handle);
        reject(e);
      },
    );
  });
}

export interface AccountSupervision {
  reconnect: () => Promise<void>;
  stop: () => void;
}

export function startAccountSupervision(ctx: SupervisionContext, port: AccountStreamPort = realAccountStream): AccountSupervision {
  const { clock, services } = ctx;
  const timers = new TimerSet(clock);
  const app = (): AppState => useAppStore.getState();
  const now = (): number => clock.now();
  const banActive = (): boolean => {
    const end = app().accountWebSocketBanUntil;
    return end !== null && end > now();
  };
  const addEvent = (type: string, message: string): void => app().addEvent({ type, message });
  const ipText = ipRestrictionText(ctx.settings.exchangeSite);

  // ---- reconnect routine ----
  // The checks before the routine takes the reconnecting flag: a refused call must not
  // touch the flags of a routine that is running.
  const mayReconnect = (): boolean => {
    const s = app();
    if (!s.binanceEnabled) {
      s.setCredentialsOpen(true);
      return false;
    }
    if (banActive()) {
      const remaining = (s.accountWebSocketBanUntil ?? 0) - now();
      const m = Math.ceil(remaining / 60_000);
      const sec = Math.ceil((remaining % 60_000) / 1000);
      addEvent('error', `🚫 Binance IP BAN - Try again in ${m}m ${sec}s`);
      return false;
    }
    if (s.accountWebSocketReconnecting) {
      console.log('⏭️ Account reconnect already running');
      return false;
    }
    const bypass =
      !s.isListenKeyObtained || !s.isAccountWebSocketConnected || now() - markTime(MARKS.appStartTime) < APP_START_GRACE_MS;
    const elapsed = now() - markTime(MARKS.lastSuccessfulAccountReconnect);
    if (!bypass && elapsed < RECONNECT_FREQUENCY_MS) {
      addEvent('warning', `⚠️ Too frequent reconnects - Wait ${Math.ceil((RECONNECT_FREQUENCY_MS - elapsed) / 1000)} seconds`);
      return false;
    }
    return true;
  };

  const reconnect = async (): Promise<void> => {
    try {
      if (!mayReconnect()) return;
    } catch (error) {
      console.error('❌ Account reconnect check failed:', error);
      return;
    }
    let brokerPaused = false;
    try {
      const s = app();
      s.setAccountWebSocketReconnecting(true);
      s.setAccountWebSocketConnected(false);
      port.broker.pause();
      brokerPaused = true;
      await delay(clock, RECONNECT_PAUSE_MS);

      let attempt: 1 | 2 = 1;
      try {
        await withTimeout(ctx, port.connect(), RECONNECT_ATTEMPT_TIMEOUT_MS, 'Reconnect timeout (20s)');
      } catch (first) {
        console.warn('⚠️ First account reconnect attempt failed:', first);
        attempt = 2;
        try {
          const userCode = app().loggedInUser?.userCode;
          if (!userCode) throw new Error('User code not found for listen key');
          await guardedInvoke('create_binance_listen_key', { userCode });
          await withTimeout(ctx, port.connect(), RECONNECT_ATTEMPT_TIMEOUT_MS, 'Reconnect timeout with new key (20s)');
        } catch (second) {
          port.broker.resume();
          brokerPaused = false;
          reportReconnectFailure(second);
          return;
        }
      }
      await delay(clock, RECONNECT_SETTLE_MS);
      const after = app();
      after.setAccountWebSocketConnected(true);
      after.setAccountWebSocketReconnecting(false);
      setMark(MARKS.lastSuccessfulAccountReconnect, now());
      after.setAccountWebSocketBanUntil(null);
      port.broker.resume();
      brokerPaused = false;
      const restart =
        attempt === 1 ? app().autoReconnectEnabled : readLocalFlag('isAutoRefresh');
      if (restart) {
        await callService('Order timer restart failed:', () => services.startOrderUpdateTimer(true));
        await callService('Auto refresh start failed:', () => services.startAutoRefresh());
      }
      addEvent('success', '✅ Account WebSocket reconnected');
    } catch (error) {
      console.error('❌ Account reconnect failed:', error);
    } finally {
      const s = app();
      s.setAccountWebSocketReconnecting(false);
      s.setListenKeyCreating(false);
      s.setWebSocketConnecting(false);
      if (brokerPaused || port.broker.isPaused()) port.broker.resume();
    }
  };

  const reportReconnectFailure = (error: unknown): void => {
    const text = combinedErrorText(error);
    if (isIpRestrictionWording(text)) return addEvent('error', ipText);
    const end = bannedUntilIn(text);
    if (end !== null) {
      app().setAccountWebSocketBanUntil(end);
      return addEvent('error', formatBanMessage(`🚫 Binance IP BAN - Case: ${errorText(error)}`, now()));
    }
    const remaining = /Remaining time: (\d+) seconds/.exec(text);
    if (remaining) {
      app().setAccountWebSocketBanUntil(now() + Number(remaining[1]) * 1000);
      return addEvent('error', formatBanMessage(`🚫 Binance IP BAN - ${errorText(error)}`, now()));
    }
    addEvent('error', `❌ Reconnect failed: ${errorText(error)}`);
  };

  const reconnectQuietly = (): void => {
    reconnect().catch((error) => console.error('❌ Account reconnect failed:', error));
  };
  setMark(MARKS.reconnectAccountWebSocket, reconnect);

  // ---- stop listener ----
  // A stream stopped on purpose (logout, market switch, the page's own stop) is not a loss: the
  // loss the stopped task reports, before or after the stop event, must not bring it back.
  let stoppedOnPurpose = false;
  const cancelPendingReconnect = (): void => {
    const pending = getMark(MARKS.autoReconnectTimeout);
    if (pending !== null && pending !== undefined) timers.cancel(pending as TimerHandle);
    setMark(MARKS.autoReconnectTimeout, null);
  };
  const unsubscribeStop = subscribeNative(
    {
      'stop-account-websocket': () => {
        stoppedOnPurpose = true;
        cancelPendingReconnect();
        app().setAccountWebSocketConnected(false);
        app().setListenKeyObtained(false);
      },
      'account-ws-connected': () => {
        stoppedOnPurpose = false;
      },
    },
    'Failed to listen for the account-stream stop:',
  );

  // ---- set-up, re-run on login changes ----
  let undoSetup: () => void = () => undefined;
  const loggedInWithKeys = (): boolean => app().isAuthenticated && app().binanceEnabled;
  // The 60 s guard keeps a second login from connecting a stream the first one keeps; once the
  // logout has taken that stream down, the next login must connect again at once, or it would
  // run without account updates until a health check noticed.
  const takeDown = (): void => {
    setMark(MARKS.lastAccountSetupTime, 0);
    port.disconnect().catch((error) => console.warn('Account stream disconnect failed:', error));
  };
  const runSetup = (): void => {
    undoSetup();
    let ownConnection = false;
    let current = true;
    const unsubscribe = subscribeNative(
      {
        'account-ws-disconnected': (payload) => {
          ownConnection = false;
          onLoss(payload);
        },
        'order-update': () => setMark(MARKS.lastAccountOrderUpdate, now()),
      },
      'Failed to listen for account-stream losses:',
    );
    undoSetup = () => {
      current = false;
      unsubscribe();
      if (ownConnection) {
        ownConnection = false;
        takeDown();
      }
    };
    const s = app();
    if (!s.isAuthenticated || !s.binanceEnabled) return;
    if (banActive()) {
      addEvent('error', `🚫 Binance IP BAN - Wait ${Math.ceil(((s.accountWebSocketBanUntil ?? 0) - now()) / 1000)} seconds`);
      return;
    }
    if (now() - markTime(MARKS.lastAccountSetupTime) < SETUP_GUARD_MS) {
      console.log('⏭️ Account stream set-up ran less than 60 s ago');
      return;
    }
    setMark(MARKS.lastAccountSetupTime, now());
    // With the page's own connect under way the store's connect returns at once without
    // connecting: that stream is the page's, and a later set-up run must not take it down.
    const connectsItself = !port.isConnecting();
    port.connect().then(
      () => {
        if (!current) {
          // Logged out while connecting: the stream this login started goes with it.
          if (connectsItself && !loggedInWithKeys()) takeDown();
          return;
        }
        ownConnection = connectsItself;
        addEvent('success', '✅ Account WebSocket connection initiated');
      },
      (error) => {
        // The failed connect leaves the broker paused for its caller; nothing would resume it
        // until a later connect succeeds, so events of a stream that does come up stay queued.
        if (!port.isConnecting() && !app().accountWebSocketReconnecting) port.broker.resume();
        if (!current) return;
        const text = combinedErrorText(error);
        const st = app();
        if (isIpRestrictionWording(text)) addEvent('error', ipText);
        else {
          const end = bannedUntilIn(text);
          if (end !== null) {
            st.setAccountWebSocketBanUntil(end);
            addEvent('error', `🚫 Binance IP BAN - Wait ${Math.ceil((end - now()) / 1000)} seconds`);
          } else if (error instanceof Error) addEvent('error', error.message);
          else addEvent('error', `❌ Account WebSocket connection failed: ${errorText(error)}`);
        }
        st.setListenKeyObtained(false);
        st.setAccountWebSocketConnected(false);
      },
    );
  };

  const onLoss = (payload: unknown): void => {
    const reason = typeof record(payload).reason === 'string' ? (record(payload).reason as string) : 'unknown';
    app().setAccountWebSocketConnected(false);
    void callService('Backup REST order sync failed:', () => services.triggerBackupRestSync());
    addEvent('warning', `⚠️ AWS disconnected: ${reason}`);
    if (stoppedOnPurpose) return;
    if (banActive()) return;
    if (now() - markTime(MARKS.lastAutoReconnectTime) < AUTO_RECONNECT_GUARD_MS) return;
    const keyTrouble = getMark(MARKS.listenKeyExpired) === true || getMark(MARKS.listenKeyKeepaliveError) === true;
    if (isPageHidden() && !keyTrouble) return;
    const pending = getMark(MARKS.autoReconnectTimeout);
    if (pending !== null && pending !== undefined) timers.cancel(pending as TimerHandle);
    setMark(MARKS.lastAutoReconnectTime, now());
    const handle = timers.timeout(() => {
      setMark(MARKS.autoReconnectTimeout, null);
      if (isPageHidden() || banActive() || stoppedOnPurpose) return;
      reconnectQuietly();
    }, AUTO_RECONNECT_DELAY_MS);
    setMark(MARKS.autoReconnectTimeout, handle);
  };

  let lastLogin = [app().isAuthenticated, app().binanceEnabled];
  const unsubscribeStore = useAppStore.subscribe((s) => {
    if (s.isAuthenticated === lastLogin[0] && s.binanceEnabled === lastLogin[1]) return;
    lastLogin = [s.isAuthenticated, s.binanceEnabled];
    runSetup();
  });
  runSetup();

  // ---- broker auto-recovery ----
  port.broker.setAutoRecoveryCallback(async () => {
    try {
      await port.broker.cleanupShellListeners();
      await port.broker.setupShellListeners();
      port.broker.resume();
      await delay(clock, RECOVERY_WAIT_MS);
      await reconnect();
      addEvent('success', '🚑 Event broker automatically recovered');
    } catch (error) {
      const text = errorText(error);
      if (text.includes('banned') || text.includes('IP')) addEvent('error', '⚠️ IP ban active - Recovery will be retried in 60s');
      else addEvent('error', `❌ Auto-recovery failed: ${text}`);
    }
  });

  // ---- health check ----
  let healthTimer: TimerHandle | null = null;
  const healthCheck = (): void => {
    if (banActive()) return;
    const s = app();
    const healthy = s.isAccountWebSocketConnected && s.isListenKeyObtained && !s.accountWebSocketReconnecting;
    if (!healthy && s.isAuthenticated && s.binanceEnabled) {
      const last = Math.max(markTime(MARKS.lastAutoReconnectTime), markTime(MARKS.lastAccountSetupTime));
      if (now() - last < HEALTH_CONNECT_GUARD_MS) return;
      setMark(MARKS.lastAutoReconnectTime, now());
      port.connect().catch((error) => console.warn('Health-check connect failed:', error));
      return;
    }
    if (!s.isAuthenticated || !s.binanceEnabled || !healthy) return;
    const lastReceive = port.broker.lastOrderReceiveTime();
    if (lastReceive > 0 && now() - lastReceive > 30_000) {
      console.warn('⚠️ Account event broker starving:', port.broker.metrics());
      if (now() - lastReceive > 45_000) port.broker.setupShellListeners().catch(() => undefined);
    }
    const lastOrder = markTime(MARKS.lastAccountOrderUpdate);
    if (lastOrder > 0) {
      const silence = now() - lastOrder;
      if (silence > 300_000) console.warn(`⚠️ No order update for ${Math.round(silence / 1000)} s`);
      if (silence > ORDER_SILENCE_RECONNECT_MS && now() - markTime(MARKS.lastHealthCheckReconnect) >= ORDER_SILENCE_RECONNECT_MS) {
        setMark(MARKS.lastHealthCheckReconnect, now());
        reconnectQuietly();
      }
    }
  };
  const startHealth = (): void => {
    if (healthTimer !== null) timers.cancel(healthTimer);
    healthTimer = timers.interval(healthCheck, isPageHidden() ? HEALTH_PERIOD_HIDDEN_MS : HEALTH_PERIOD_VISIBLE_MS);
    healthCheck();
  };
  const onVisibility = (): void => {
    if (healthTimer !== null) timers.cancel(healthTimer);
    healthTimer = null;
    if (!isPageHidden()) {
      const s = app();
      if (
        s.isAuthenticated &&
        s.binanceEnabled &&
        s.accountWebSocketBanUntil === null &&
        !s.isAccountWebSocketConnected &&
        now() - markTime(MARKS.lastHealthCheckReconnect) >= 60_000
      ) {
        setMark(MARKS.lastHealthCheckReconnect, now());
        reconnectQuietly();
      }
    }
    startHealth();
  };
  document.addEventListener('visibilitychange', onVisibility);
  startHealth();

  return {
    reconnect,
    stop: () => {
      unsubscribeStop();
      unsubscribeStore();
      undoSetup();
      undoSetup = () => undefined;
      timers.clear();
      document.removeEventListener('visibilitychange', onVisibility);
      port.broker.setAutoRecoveryCallback(async () => undefined);
      if (getMark(MARKS.reconnectAccountWebSocket) === reconnect) setMark(MARKS.reconnectAccountWebSocket, undefined);
    },
  };
}

function readLocalFlag(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === 'true';
  } catch {
    return false;
  }
}
