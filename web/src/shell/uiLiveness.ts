// Two liveness routines of the application root. The heartbeat tells the native side that the
// interface is alive, visible and focused (the native watchdog of VDS mode judges the front end
// by it). The watchdog notices that the page's timers stalled for a long time (sleep, frozen
// engine) and only announces it: reloading would send a burst of exchange requests on resume.
import { useEffect } from 'react';
import { invoke } from './bridge';

export const HEARTBEAT_INTERVAL_MS = 15_000;
const WATCHDOG_TICK_MS = 1_000;
const WATCHDOG_LAG_MS = 90_000;
const WATCHDOG_QUIET_MS = 600_000;
export const AUTO_REFRESH_CHARTS_EVENT = 'norvane:auto-refresh-charts';

declare global {
  interface Window {
    /** Milliseconds since the epoch of the watchdog's last lag announcement. */
    __uiWatchdogReloadAt?: number;
  }
}

function visibilityState(): string {
  return typeof document !== 'undefined' && typeof document.visibilityState === 'string'
    ? document.visibilityState
    : 'unknown';
}

function hasFocus(): boolean {
  return typeof document !== 'undefined' && typeof document.hasFocus === 'function' ? document.hasFocus() : true;
}

/** Starts the heartbeat; the answer stops it, and no beat leaves after that. */
export function startUiHeartbeat(): () => void {
  let stopped = false;
  const beat = () => {
    if (stopped) return;
    try {
      invoke('ui_heartbeat', { timestampMs: Date.now(), visibilityState: visibilityState(), hasFocus: hasFocus() }).catch(
        () => {
          // A missed beat is told by the next one; the native side judges the gap, not the error.
        },
      );
    } catch {
      // Same as a rejected beat: outside the shell there is nobody to tell.
    }
  };
  beat();
  const interval = setInterval(beat, HEARTBEAT_INTERVAL_MS);
  window.addEventListener('focus', beat);
  window.addEventListener('blur', beat);
  document.addEventListener('visibilitychange', beat);
  return () => {
    stopped = true;
    clearInterval(interval);
    window.removeEventListener('focus', beat);
    window.removeEventListener('blur', beat);
    document.removeEventListener('visibilitychange', beat);
  };
}

/** Starts the watchdog; the answer stops it. It never reloads the page. */
export function startUiWatchdog(): () => void {
  let expected = Date.now() + WATCHDOG_TICK_MS;
  const tick = () => {
    try {
      const now = Date.now();
      const lag = Math.max(0, now - expected);
      expected = now + WATCHDOG_TICK_MS;
      if (lag <= WATCHDOG_LAG_MS || visibilityState() !== 'visible' || !hasFocus()) return;
      const last = window.__uiWatchdogReloadAt ?? 0;
      if (now - last < WATCHDOG_QUIET_MS) return;
      console.warn(
        `⚠️ UI Watchdog detected lag (${Math.round(lag / 1000)}s) - System likely resumed from sleep. preventing reload to avoid API burst.`,
      );
      window.__uiWatchdogReloadAt = now;
      window.dispatchEvent(new Event(AUTO_REFRESH_CHARTS_EVENT));
    } catch {
      // A tick that fails is simply the next tick's job; the watchdog must not stop.
    }
  };
  const interval = setInterval(tick, WATCHDOG_TICK_MS);
  return () => clearInterval(interval);
}

/** The heartbeat and the watchdog for the life of the component that mounts this. */
export function useUiLiveness(): void {
  useEffect(() => {
    const stopHeartbeat = startUiHeartbeat();
    const stopWatchdog = startUiWatchdog();
    return () => {
      stopHeartbeat();
      stopWatchdog();
    };
  }, []);
}
