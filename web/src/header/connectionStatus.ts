// The texts and states of the header's connection cluster, kept apart from drawing so
// that every state of the streams, the request budget and a ban reads the same wherever
// it is shown.

export interface ReconnectState {
  connectionStatus: string;
  isStartupProcessActive: boolean;
  autoReconnectEnabled: boolean;
  autoReconnectAttempts: number;
  currentReconnectAttempts: number;
  isReconnecting: boolean;
}

export interface RequestStats {
  currentCalls: number;
  maxCalls: number;
  percentage: number;
}

/** A connect attempt older than this offers the manual reconnect. */
export const STALLED_CONNECT_MS = 10_000;
/** At more current calls than this the rate-limit warning shows. */
export const RATE_WARNING_CALLS = 19;

const BASE_TEXT: Record<string, string> = {
  connected: 'Connected',
  connecting: 'Connecting...',
  disconnected: 'Disconnected',
  error: 'Cnnctn.Error',
};

export function statusText(s: ReconnectState): string {
  if (s.isStartupProcessActive) return 'Connected';
  let text = BASE_TEXT[s.connectionStatus] ?? 'No Connection';
  const down = s.connectionStatus === 'disconnected' || s.connectionStatus === 'error';
  if (s.autoReconnectEnabled && down) {
    const counts = `${s.currentReconnectAttempts}/${s.autoReconnectAttempts}`;
    if (s.isReconnecting) text += ` (Auto Reconnecting ${counts})`;
    else if (s.currentReconnectAttempts > 0) text += ` (Auto Reconnect: ${counts})`;
  }
  return text;
}

export type LightKind = 'wifi-green' | 'wifi-yellow' | 'wifi-off' | 'alert-red';

export function lightKind(status: string): LightKind {
  if (status === 'connected') return 'wifi-green';
  if (status === 'connecting') return 'wifi-yellow';
  if (status === 'error') return 'alert-red';
  return 'wifi-off';
}

export function showReconnectButton(s: ReconnectState, connectionStartTime: number | null | undefined, now: number): boolean {
  if (s.isStartupProcessActive) return false;
  if (s.connectionStatus === 'error' || s.connectionStatus === 'disconnected') return true;
  return (
    s.connectionStatus === 'connecting' &&
    typeof connectionStartTime === 'number' &&
    now - connectionStartTime > STALLED_CONNECT_MS
  );
}

export function reconnectLabel(s: ReconnectState): string {
  const base = s.isReconnecting ? 'Reconnecting...' : 'Reconnect';
  return s.currentReconnectAttempts > 0 ? `${base} (${s.currentReconnectAttempts}/${s.autoReconnectAttempts})` : base;
}

/** The dropdown's "Current attempt" line: a maximum of 0 is no limit and reads "∞". */
export function attemptInfo(current: number, maximum: number): string {
  return `Current attempt: ${current}/${maximum === 0 ? '∞' : maximum}`;
}

export function formatMaxCalls(max: number): string {
  return max >= 1000 ? `${(max / 1000).toFixed(1)}K` : String(max);
}

export function badgeColour(percentage: number): string {
  if (percentage >= 100) return '#ff4444';
  if (percentage >= 83) return '#ffaa00';
  return '#444';
}

export function badgeHint(stats: RequestStats): string {
  return `API Calls: ${stats.currentCalls}/${stats.maxCalls}/min (${stats.percentage.toFixed(1)}%)`;
}

/** The dictionary's warning holds line breaks as markup; it is shown as lines of text. */
export function warningLines(text: string): string[] {
  return text.split(/<br\s*\/?>/i);
}

export interface AccountState {
  isAuthenticated: boolean;
  isAccountWebSocketConnected: boolean;
  isListenKeyObtained: boolean;
  accountWebSocketReconnecting: boolean;
  accountWebSocketBanUntil: number | null;
  isBanned: boolean;
}

export function banActive(s: Pick<AccountState, 'isBanned' | 'accountWebSocketBanUntil'>, now: number): boolean {
  return s.isBanned || (s.accountWebSocketBanUntil !== null && s.accountWebSocketBanUntil > now);
}

export function accountUp(s: AccountState): boolean {
  return s.isAccountWebSocketConnected && s.isListenKeyObtained;
}

export function accountColour(s: AccountState): string {
  if (s.accountWebSocketReconnecting) return '#FFA500';
  return accountUp(s) ? '#22C55E' : '#EF4444';
}

export function accountButtonUsable(s: AccountState): boolean {
  return s.isAuthenticated && !s.accountWebSocketReconnecting && !accountUp(s) && s.accountWebSocketBanUntil === null;
}

export function accountStatusText(s: AccountState, binanceEnabled: boolean): string {
  if (s.accountWebSocketReconnecting) return '⏳ Account WebSocket Reconnecting...';
  if (accountUp(s)) return '✅ Account WebSocket Connection Active';
  if (!binanceEnabled) return '🔑 No API Key - Click to set Credentials';
  return s.isListenKeyObtained ? '❌ No Connection - Reconnect' : '❌ No Listen Key - Reconnect';
}

/** "{h}h {m}m {s}s" of what is left; 0 or less reads "0h 0m 0s". */
export function remainingText(ms: number): string {
  if (ms <= 0) return '0h 0m 0s';
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1_000);
  return `${h}h ${m}m ${s}s`;
}

/** The remaining text drawn when the countdown has none yet. */
export function drawnRemaining(ms: number): string {
  const text = remainingText(ms);
  return text === '0h 0m 0s' ? 'Lifting...' : text;
}

export function banEndText(banUntil: number): string {
  return new Date(banUntil).toLocaleString('en-US', {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}
