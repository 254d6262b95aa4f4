// The native ban and weight events, turned into the global store's ban state (which the
// request guards read), the countdown, and the staged return to normal after a ban.
import { invoke } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { apiRateLimiter, getBanStatus, handleIpRestriction, isIpRestrictionError, IP_RESTRICTION_EVENT } from '../exchange-guards';
import { WINDOW_EVENT_SOURCE } from '../exchange-guards';
import { TimerSet, type TimerHandle } from './clock';
import { callService, toBanEndMs, type SupervisionContext } from './context';
import { record, subscribeNative } from './nativeEvents';

export const COUNTDOWN_TICK_MS = 1_000;
export const LIFT_GRACE_MS = 5_000;
export const STUCK_BAN_CHECK_MS = 5_000;
export const SAFETY_DELAY_MS = 10_000;
export const SAFETY_DELAY_RANDOM_MS = 10_000;
export const WARMUP_ORDER_TIMER_MS = 5_000;
export const WARMUP_FRESHNESS_TIMER_MS = 10_000;
export const WARMUP_AUTO_REFRESH_MS = 15_000;

export interface BanEventsDeps {
  ctx: SupervisionContext;
  /** The market stream's forced reconnect, run once the safety delay after a lift is over. */
  forceMarketReconnect: () => Promise<void>;
  playBeep: (frequency: number, seconds: number) => void;
}

export interface BanEvents {
  banDetected: (end: number | null, reason?: string) => void;
  banLifted: () => void;
  stop: () => void;
}

const RECONNECT_AFTER_COOLDOWN_MS = 250;

function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString();
}

/** The end as two-digit day, month, hour, minute and second with the full year, US form. */
export function banDateText(ms: number): string {
  return new Date(ms).toLocaleString('en-US', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}

export function startBanEvents({ ctx, forceMarketReconnect, playBeep }: BanEventsDeps): BanEvents {
  const { clock, services } = ctx;
  const timers = new TimerSet(clock);
  let countdown: TimerHandle | null = null;
  const store = () => useAppStore.getState();

  const stopCountdown = (): void => {
    if (countdown !== null) timers.cancel(countdown);
    countdown = null;
  };

  // The market stream comes back once the guards let calls through again: their post-ban
  // cooldown can outlast the safety delay, and a reconnect they refuse would leave the stream down.
  const reconnectWhenAllowed = (): void => {
    const guard = getBanStatus();
    if (guard.isBanned && guard.remainingMs > 0) {
      timers.timeout(reconnectWhenAllowed, guard.remainingMs + RECONNECT_AFTER_COOLDOWN_MS);
      return;
    }
    forceMarketReconnect().catch(() => undefined);
  };

  const banLifted = (): void => {
    console.log('✅ BAN LIFTED - Waiting for safety cooldown before restoring operations...');
    const snapshot = store();
    const s = store();
    s.setBanStatus(false, null);
    s.setBanRemainingSeconds(null);
    s.setAccountWebSocketBanUntil(null, true);
    stopCountdown();
    invoke('set_backend_ban_until', { banUntil: null }).catch(() => undefined);
    const delay = SAFETY_DELAY_MS + Math.floor(ctx.random() * SAFETY_DELAY_RANDOM_MS);
    console.log(`⏳ Ban safety delay: ${Math.round(delay / 1000)}s...`);
    timers.timeout(() => {
      console.log('🚀 Safety delay over, restoring system operations with STAGGERED warmup...');
      store().addEvent({ type: 'success', message: '✅ Ban lifted - System operations restoring with staggered warmup.' });
      reconnectWhenAllowed();
      timers.timeout(() => void callService('Timer 2 start failed:', () => services.startOrderUpdateTimer(true)), WARMUP_ORDER_TIMER_MS);
      timers.timeout(() => void callService('Timer 1 start failed:', () => services.startFreshnessTimer()), WARMUP_FRESHNESS_TIMER_MS);
      timers.timeout(() => {
        if (!(snapshot.isAuthenticated && snapshot.binanceEnabled && snapshot.autoReconnectEnabled)) return;
        void callService('❌ Failed to auto-start background services:', () => services.startAutoRefresh()).then(
          (ok) => ok && console.log('✅ Background services auto-started after ban (staggered)'),
        );
      }, WARMUP_AUTO_REFRESH_MS);
    }, delay);
  };

  const startCountdown = (end: number): void => {
    stopCountdown();
    const tick = (): void => {
      const remaining = Math.max(0, Math.ceil((end - clock.now()) / 1000));
      store().setBanRemainingSeconds(remaining);
      if (remaining > 0) return;
      stopCountdown();
      timers.timeout(() => {
        const s = store();
        if (s.isBanned && (s.accountWebSocketBanUntil ?? 0) <= clock.now()) {
          console.log('🛡️ Auto-lifting ban (Timer expired + Grace period)');
          banLifted();
        }
      }, LIFT_GRACE_MS);
    };
    countdown = timers.interval(tick, COUNTDOWN_TICK_MS);
    tick();
  };

  const banDetected = (end: number | null, reason?: string): void => {
    console.warn('🚫 BAN DETECTED:', end, reason);
    const s = store();
    if (end !== null) s.setAccountWebSocketBanUntil(end);
    s.setBanStatus(true, end);
    if (end !== null) startCountdown(end);
    else {
      // No usable end: the flag alone holds the guards until the native side lifts the ban.
      stopCountdown();
      s.setBanRemainingSeconds(null);
    }
    const endText = end !== null ? timeOfDay(end) : '?';
    const why = reason ? `\nReason: ${reason}` : '';
    s.addEvent({ type: 'error', message: `🚫 BAN DETECTED! API access restricted. (End: ${endText}) ${why}` });
    try {
      playBeep(440, 0.5);
    } catch {
      // A beep is a courtesy.
    }
    void callService('Timer stop error:', () => services.stopAllAutoRefresh());
  };

  const onBanDetectedEvent = (payload: unknown): void => {
    const end = toBanEndMs(record(payload).bannedUntil);
    if (end === null) return;
    const before = store().accountWebSocketBanUntil;
    store().setAccountWebSocketBanUntil(end, true);
    if (before === null || end > before) {
      store().addEvent({ type: 'error', message: `🚫 Binance IP BAN detected - Ban active until ${banDateText(end)}` });
    }
  };

  const onWeightWarning = (payload: unknown): void => {
    const weight = record(payload).weight;
    if (typeof weight !== 'number' || !(weight > 0)) return;
    try {
      apiRateLimiter.syncFromBackendWeight(weight);
    } catch {
      // The limiter keeps counting on its own.
    }
  };

  const unsubscribe = subscribeNative(
    {
      'account-websocket-ban': (p) => banDetected(toBanEndMs(record(p).banUntil)),
      'api-banned': (p) => {
        const { liftTimeMs, error } = record(p);
        banDetected(toBanEndMs(liftTimeMs), typeof error === 'string' && error !== '' ? error : undefined);
      },
      'api-ban-lifted': () => banLifted(),
      'ban-detected': onBanDetectedEvent,
      'api-weight-warning': onWeightWarning,
    },
    'Failed to setup ban listeners:',
  );

  timers.interval(() => {
    const end = store().accountWebSocketBanUntil;
    if (end !== null && clock.now() - end >= STUCK_BAN_CHECK_MS) {
      console.log('🛡️ Auto-lifting stuck ban from store (Grace period expired)');
      banLifted();
    }
  }, STUCK_BAN_CHECK_MS);

  const onRejection = (event: PromiseRejectionEvent): void => {
    if (!isIpRestrictionError(event.reason)) return;
    console.error('🚫 [Global Rejection] IP restriction detected:', event.reason);
    handleIpRestriction(event.reason, 'unhandled-rejection');
  };
  const onIpRestriction = (event: Event): void => {
    const detail = (event as CustomEvent).detail as { error?: unknown } | undefined;
    console.warn('🚫 Global IP Restriction event received:', detail);
    // The handler dispatches this event itself after recording the restriction; only an
    // event raised elsewhere, with the store not yet knowing, is recorded here.
    const error = detail?.error;
    if (typeof error === 'string' && error !== '' && !store().ipRestrictionActive) {
      handleIpRestriction(error, WINDOW_EVENT_SOURCE);
    }
  };
  window.addEventListener('unhandledrejection', onRejection);
  window.addEventListener(IP_RESTRICTION_EVENT, onIpRestriction);

  return {
    banDetected,
    banLifted,
    stop: () => {
      unsubscribe();
      timers.clear();
      countdown = null;
      window.removeEventListener('unhandledrejection', onRejection);
      window.removeEventListener(IP_RESTRICTION_EVENT, onIpRestriction);
    },
  };
}
