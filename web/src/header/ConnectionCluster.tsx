// The header's view of the two exchange streams and of the request budget: the market
// stream's light and text (or the request badge), the automatic-reconnect settings, the
// manual reconnect, the account-stream button and, while a ban runs, its box.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { apiRateLimiter } from '../exchange-guards';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import {
  accountButtonUsable,
  accountColour,
  accountStatusText,
  accountUp,
  attemptInfo,
  badgeColour,
  badgeHint,
  banActive,
  banEndText,
  drawnRemaining,
  formatMaxCalls,
  lightKind,
  RATE_WARNING_CALLS,
  reconnectLabel,
  remainingText,
  showReconnectButton,
  statusText,
  warningLines,
  type RequestStats,
} from './connectionStatus';
import { Icon } from './icons';
import { useNow } from './useNow';

declare global {
  interface Window {
    __connectionStartTime?: number | null;
  }
}

export const STATS_POLL_MS = 5_000;

export interface ConnectionClusterProps {
  language: string;
  onReconnect: () => Promise<unknown> | unknown;
  onReconnectAccount: () => unknown;
  onOpenCredentials: () => unknown;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function readStats(previous: RequestStats | null): RequestStats | null {
  try {
    const s = apiRateLimiter.getStats();
    return { currentCalls: s.currentCalls, maxCalls: s.maxCalls, percentage: s.percentage };
  } catch {
    // The last badge stays.
    return previous;
  }
}

function useRequestStats(): RequestStats | null {
  const [stats, setStats] = useState<RequestStats | null>(() => readStats(null));
  useEffect(() => {
    const timer = setInterval(() => setStats((previous) => readStats(previous)), STATS_POLL_MS);
    return () => clearInterval(timer);
  }, []);
  return stats;
}

/** The ban's end-date and remaining texts as the countdown shows them at `now`. */
export function banCountdownTexts(banUntil: number | null, now: number): { end: string; remaining: string } {
  if (banUntil === null || banUntil === 0) return { end: '', remaining: '' };
  if (banUntil <= now) return { end: '', remaining: '0h 0m 0s' };
  return { end: banEndText(banUntil), remaining: remainingText(banUntil - now) };
}

/**
 * The account button's hover flag: the pointer sets and clears it while no ban runs; a ban
 * end set in the future turns it on and clearing the ban end turns it off.
 */
function useHoverFlag(banUntil: number | null, now: number): [boolean, (v: boolean) => void] {
  const [hover, setHover] = useState(false);
  const [seen, setSeen] = useState<number | null>(null);
  if (banUntil !== seen) {
    setSeen(banUntil);
    if (banUntil === null || banUntil === 0) setHover(false);
    else if (banUntil > now) setHover(true);
  }
  return [hover, setHover];
}

/** The red bar along the header and the box with the ban's end, while a ban runs. */
export function BanIndicator() {
  const isBanned = useAppStore((s) => s.isBanned);
  const banUntil = useAppStore((s) => s.accountWebSocketBanUntil);
  const now = useNow(1_000);
  if (!banActive({ isBanned, accountWebSocketBanUntil: banUntil }, now)) return null;
  const texts = banCountdownTexts(banUntil, now);
  const end = texts.end || (banUntil !== null ? new Date(banUntil).toLocaleString('en-US') : 'Calculating...');
  const remaining = texts.remaining || (banUntil !== null ? drawnRemaining(banUntil - now) : 'Calculating...');
  return (
    <>
      <div className="ban-bar" data-testid="ban-bar" />
      <div className="ban-box" data-testid="ban-box">
        <div className="ban-box-title">🚫 BINANCE IP BAN</div>
        <div className="ban-box-label">Ban End Date</div>
        <div className="ban-box-end">{end}</div>
        <div className="ban-box-label">Time Remaining</div>
        <div className="ban-box-remaining">{remaining}</div>
      </div>
    </>
  );
}

function ReconnectSettings({ open, setOpen }: { open: boolean; setOpen: (v: boolean) => void }) {
  const enabled = useAppStore((s) => s.autoReconnectEnabled);
  const interval = useAppStore((s) => s.autoReconnectInterval);
  const attempts = useAppStore((s) => s.autoReconnectAttempts);
  const current = useAppStore((s) => s.currentReconnectAttempts);
  const reconnecting = useAppStore((s) => s.isReconnecting);
  const dropdown = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (e: Event): void => {
      const target = e.target as Element | null;
      if (dropdown.current?.contains(target as Node)) return;
      if (target?.closest?.('[aria-label="Auto Reconnect Settings"]')) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open, setOpen]);

  const s = useAppStore.getState();
  return (
    <>
      <button
        type="button"
        className={`f5-refresh-button${enabled ? ' active' : ''}`}
        aria-label="Auto Reconnect Settings"
        title="Auto Reconnect Settings"
        onClick={() => setOpen(!open)}
      >
        <Icon name="refresh" size={12} />
      </button>
      {open && (
        <div className="auto-reconnect-dropdown" ref={dropdown}>
          <div className="dropdown-header">
            <h3>Auto Reconnect</h3>
            <button type="button" className="close-button" onClick={() => setOpen(false)}>
              ×
            </button>
          </div>
          <div className="dropdown-content">
            <div className="setting-item">
              <label className="setting-label">
                <input type="checkbox" checked={enabled} onChange={(e) => s.setAutoReconnectEnabled(e.target.checked)} />
                Enable auto reconnect
              </label>
            </div>
            <div className="setting-item">
              <label className="setting-label">
                Reconnect interval (seconds):
                <select value={interval} onChange={(e) => s.setAutoReconnectInterval(Number(e.target.value))}>
                  <option value={10}>10 seconds</option>
                  <option value={30}>30 seconds</option>
                  <option value={60}>60 seconds</option>
                  <option value={120}>2 minutes</option>
                  <option value={300}>5 minutes</option>
                </select>
              </label>
            </div>
            <div className="setting-item">
              <label className="setting-label">
                Max attempts:
                <select value={attempts} onChange={(e) => s.setAutoReconnectAttempts(Number(e.target.value))}>
                  <option value={3}>3 attempts</option>
                  <option value={5}>5 attempts</option>
                  <option value={10}>10 attempts</option>
                  <option value={20}>20 attempts</option>
                  <option value={0}>Unlimited</option>
                </select>
              </label>
            </div>
            <div className="setting-info">
              <span>{attemptInfo(current, attempts)}</span>
              {reconnecting && <span className="reconnecting">Reconnecting...</span>}
            </div>
          </div>
        </div>
      )}
    </>
  );
}

export function ConnectionCluster({ language, onReconnect, onReconnectAccount, onOpenCredentials }: ConnectionClusterProps) {
  const stream = useAppStore(
    useShallow((s) => ({
    connectionStatus: s.connectionStatus as string,
    isStartupProcessActive: s.isStartupProcessActive,
    autoReconnectEnabled: s.autoReconnectEnabled,
    autoReconnectAttempts: s.autoReconnectAttempts,
    currentReconnectAttempts: s.currentReconnectAttempts,
    isReconnecting: s.isReconnecting,
    })),
  );
  const account = useAppStore(
    useShallow((s) => ({
    isAuthenticated: s.isAuthenticated,
    isAccountWebSocketConnected: s.isAccountWebSocketConnected,
    isListenKeyObtained: s.isListenKeyObtained,
    accountWebSocketReconnecting: s.accountWebSocketReconnecting,
    accountWebSocketBanUntil: s.accountWebSocketBanUntil,
    isBanned: s.isBanned,
    })),
  );
  const binanceEnabled = useAppStore((s) => s.binanceEnabled);
  const stats = useRequestStats();
  // Read at every drawing; the stats poll and the clock draw at least every few seconds.
  const connectionStartTime = window.__connectionStartTime;
  const [dropdownOpen, setDropdownOpen] = useState(false);
  const now = useNow(1_000);
  const [hover, setHover] = useHoverFlag(account.accountWebSocketBanUntil, now);
  const ban = banActive(account, now);
  const banTexts = banCountdownTexts(account.accountWebSocketBanUntil, now);

  const status = stream.connectionStatus;
  const light = lightKind(status);
  const badge = account.isAuthenticated && stats !== null && stats.currentCalls > 0;
  const busy = status === 'connecting' || stream.isReconnecting;
  const usable = accountButtonUsable(account);
  const colour = accountColour(account);

  const reconnect = async (): Promise<void> => {
    console.log('🔄 Manual reconnect, status:', status);
    try {
      await onReconnect();
    } catch (error) {
      const add = useAppStore.getState().addEvent;
      add({ type: 'error', message: `❌ Manual reconnect failed: ${String(error)}` });
      add({ type: 'error', message: `Manual reconnection failed: ${errorMessage(error)}` });
    }
  };

  const accountClick = (e: MouseEvent<HTMLButtonElement>): void => {
    if (!usable) {
      e.preventDefault();
      console.log('⚠️ AWS Buton pasif - Tıklama engellendi:', {
        isAuthenticated: account.isAuthenticated,
        reconnecting: account.accountWebSocketReconnecting,
        up: accountUp(account),
        banUntil: account.accountWebSocketBanUntil,
        colour,
      });
      return;
    }
    if (!binanceEnabled) {
      e.preventDefault();
      console.log('🔑 API Key yok - AWS bağlantısı denenmiyor, Credentials formu açılıyor');
      onOpenCredentials();
      return;
    }
    onReconnectAccount();
  };

  return (
    <>
      <div className={`connection-status${status === 'connecting' ? ' connecting' : ''}`} data-status={status}>
        <span className={`connection-light ${light}`} data-light={light}>
          <Icon
            name={light === 'alert-red' ? 'alert' : light === 'wifi-off' ? 'wifi-off' : 'wifi'}
            size={12}
            className={
              light === 'wifi-green'
                ? 'text-green-500'
                : light === 'wifi-yellow'
                  ? 'text-yellow-500 animate-pulse'
                  : light === 'alert-red'
                    ? 'text-red-500'
                    : 'text-gray-500'
            }
          />
        </span>
        {badge && stats ? (
          <span className="api-stats-wrapper">
            <span className="api-call-stats" style={{ background: badgeColour(stats.percentage) }} title={badgeHint(stats)}>
              API: {stats.currentCalls}/{formatMaxCalls(stats.maxCalls)}
            </span>
            {stats.currentCalls > RATE_WARNING_CALLS && (
              <span className="api-warning-icon-wrapper">
                <Icon name="alert" size={14} className="api-warning-icon" />
                <span className="api-warning-tooltip">
                  {warningLines(t('header_rate_limit_warning', language)).map((line, i) => (
                    <span key={i} className="api-warning-line">
                      {line}
                    </span>
                  ))}
                </span>
              </span>
            )}
          </span>
        ) : (
          <span className="connection-text">{statusText(stream)}</span>
        )}
        {status === 'connected' && <ReconnectSettings open={dropdownOpen} setOpen={setDropdownOpen} />}
        {showReconnectButton(stream, connectionStartTime, now) && (
          <button
            type="button"
            className="reconnect-button"
            title={`Reconnect (${status})`}
            disabled={busy}
            onClick={() => void reconnect()}
          >
            <Icon name="refresh" size={12} className={busy ? 'animate-spin' : ''} />
            {reconnectLabel(stream)}
          </button>
        )}
      </div>
      <div className="account-ws-holder">
        <button
          type="button"
          className="header-button account-ws-button"
          aria-label="Account WebSocket Reconnect"
          aria-disabled={!usable}
          style={{
            background: colour,
            transition: 'background-color 0.3s',
            cursor: usable ? 'pointer' : 'not-allowed',
            opacity: usable ? 1 : 0.5,
          }}
          onMouseEnter={() => !ban && setHover(true)}
          onMouseLeave={() => !ban && setHover(false)}
          onClick={accountClick}
        >
          <Icon name="rotate" size={16} className={account.accountWebSocketReconnecting ? 'animate-spin' : ''} />
        </button>
        {hover && !account.isAuthenticated && (
          <div className="account-ws-box account-ws-login" style={{ border: '2px solid #FFA500' }}>
            🔒 Please Login First
          </div>
        )}
        {hover && account.isAuthenticated && banTexts.end === '' && (
          <div className="account-ws-box account-ws-status" style={{ border: `2px solid ${colour}` }}>
            {accountStatusText(account, binanceEnabled)}
          </div>
        )}
      </div>
    </>
  );
}
