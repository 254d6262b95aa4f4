// The root's own overlays: the logging-out layer, the no-internet popup, the connection
// indicator, the IP-restriction banner, the event-log notifications and the exit dialog.
import { useEffect, useRef } from 'react';
import { resolveInternetPopup, testInternetConnection } from '../shell/internetCheck';
import { useAppStore, type EventLogEntry } from '../shell/store';
import { closeApplication, logoutUser } from './closeRoad';

// Notifications stack 40px apart from just below the 44px header bar, so none lies over its controls.
const NOTIFICATION_TOP_PX = 52;

export function LoggingOutOverlay() {
  return (
    <div className="logging-out-overlay" role="alert">
      <div className="transition-spinner" />
      <div className="logging-out-title">Logging out...</div>
      <div className="logging-out-text">Please wait while we securely close your session and cleanup temporary data.</div>
    </div>
  );
}

export interface InternetPopupState {
  open: boolean;
  message: string;
  allowBypass: boolean;
}

export const CLOSED_POPUP: InternetPopupState = { open: false, message: '', allowBypass: false };
export const RETRY_FAILED = 'Internet connection could not be established. Please check your connection and try again.';
export const RETRY_ERROR = 'Internet connection cannot be checked. Please check your connection and try again.';
export const LOGIN_AFTER_RETRY_MS = 500;

export function clickExitControl(doc: Document = document): void {
  const control = doc.querySelector<HTMLElement>('[aria-label="Exit Application"], .exit-button');
  control?.click();
}

export function InternetPopup({ state, setState }: { state: InternetPopupState; setState: (s: InternetPopupState) => void }) {
  const retry = async (): Promise<void> => {
    try {
      if (await testInternetConnection()) {
        setState(CLOSED_POPUP);
        resolveInternetPopup('retry');
        setTimeout(() => useAppStore.getState().setLoginOpen(true), LOGIN_AFTER_RETRY_MS);
      } else {
        setState({ ...state, message: RETRY_FAILED });
      }
    } catch {
      setState({ ...state, message: RETRY_ERROR });
    }
  };
  return (
    <div className="internet-popup-overlay" role="alertdialog" aria-label="No Internet Connection">
      <div className="internet-popup-card">
        <div className="internet-popup-icon">🌐❌</div>
        <h2>No Internet Connection</h2>
        <p>
          {state.message}
          <br />
          <br />
          Please check your internet connection.
        </p>
        <div className="internet-popup-buttons">
          <button type="button" onClick={() => void retry()}>
            🔄 Retry
          </button>
          {state.allowBypass && (
            <button
              type="button"
              onClick={() => {
                setState(CLOSED_POPUP);
                resolveInternetPopup('cancel');
              }}
            >
              ⏭️ Bypass
            </button>
          )}
          <button
            type="button"
            onClick={() => {
              setState(CLOSED_POPUP);
              resolveInternetPopup('exit');
              clickExitControl();
            }}
          >
            🚪 Close Application
          </button>
        </div>
      </div>
    </div>
  );
}

const CONNECTION_TEXTS: Record<string, string> = {
  connecting: 'Connecting...',
  disconnected: 'Disconnected',
  error: 'Connection error',
  degraded: 'Data flow slow',
};

export function ConnectionIndicator({ status }: { status: string }) {
  if (status === 'connected') return null;
  return (
    <div className={`connection-indicator ${status}`}>
      <span className="connection-dot" />
      <span className="connection-text">{CONNECTION_TEXTS[status] ?? status}</span>
    </div>
  );
}

export function IpRestrictionBanner() {
  const message = useAppStore((s) => s.ipRestrictionMessage);
  const active = useAppStore((s) => s.ipRestrictionActive);
  const ipInfo = useAppStore((s) => s.ipInfo);
  if (!active || !message) return null;
  return (
    <div className="ip-restriction-banner" role="alert">
      <button
        type="button"
        className="ip-restriction-close"
        title="Close warning (will retry in 30s)"
        onClick={() => {
          const s = useAppStore.getState();
          s.setIpRestrictionActive(false);
          s.setIpRestrictionMessage(null);
        }}
      >
        ×
      </button>
      <div className="ip-restriction-icon">⚠️</div>
      <div className="ip-restriction-title">🚫 BINANCE IP RESTRICTION!</div>
      <div className="ip-restriction-message">{message}</div>
      {ipInfo && (
        <div className="ip-restriction-ips">
          <div>Old IP: {ipInfo.oldIp || 'Unknown'}</div>
          <div>New IP: {ipInfo.newIp || 'Unknown'}</div>
        </div>
      )}
      <div className="ip-restriction-note">⏰ Auto checking running (30s intervals)...</div>
    </div>
  );
}

const EVENT_ICONS: Record<string, string> = { success: '✅', sell_success: '✅', error: '❌', warning: '⚠️', info: 'ℹ️' };
export const NOTIFICATION_LIFETIME_MS = 3_000;

/**
 * Each event-log entry leaves the log 3 s after it was first seen, in both window modes (the VDS
 * window draws no notifications, yet its log must not fill up); one timer per entry id, dropped
 * when the entry goes earlier.
 */
export function useEventLifetimes(events: EventLogEntry[]): void {
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const live = new Set(events.map((e) => e.id));
    for (const [id, timer] of timers.current) {
      if (!live.has(id)) {
        clearTimeout(timer);
        timers.current.delete(id);
      }
    }
    for (const id of live) {
      if (timers.current.has(id)) continue;
      timers.current.set(
        id,
        setTimeout(() => {
          timers.current.delete(id);
          useAppStore.getState().removeEvent(id);
        }, NOTIFICATION_LIFETIME_MS),
      );
    }
  }, [events]);
  useEffect(() => {
    const map = timers.current;
    return () => {
      for (const timer of map.values()) clearTimeout(timer);
      map.clear();
    };
  }, []);
}

export function EventNotifications({ events }: { events: EventLogEntry[] }) {
  return (
    <>
      {events.map((e, index) => (
        <div
          key={e.id}
          className={`notification-tooltip ${e.type}`}
          style={{ top: `${NOTIFICATION_TOP_PX + 40 * index}px`, zIndex: 10000 - index }}
        >
          <div className="notification-content">
            <span className="notification-icon">{EVENT_ICONS[e.type] ?? 'ℹ️'}</span>
            <span className="notification-message">{e.message}</span>
          </div>
        </div>
      ))}
    </>
  );
}

export function ExitDialog() {
  const open = useAppStore((s) => s.isExitModalOpen);
  if (!open) return null;
  const close = (): void => useAppStore.getState().setExitModalOpen(false);
  return (
    <div className="exit-dialog-overlay" onClick={close}>
      <div className="exit-dialog-content" role="dialog" aria-label="Exit" onClick={(e) => e.stopPropagation()}>
        <div className="exit-dialog-header">
          <div className="exit-dialog-title">Log out or close the application...</div>
        </div>
        <div className="exit-dialog-actions">
          <button type="button" className="exit-dialog-btn continue" onClick={close}>
            CONTINUE
          </button>
          <button type="button" className="exit-dialog-btn logout" onClick={() => void logoutUser()}>
            LOG-OUT
          </button>
          <button type="button" className="exit-dialog-btn close" onClick={() => void closeApplication()}>
            CLOSE
          </button>
        </div>
      </div>
    </div>
  );
}
