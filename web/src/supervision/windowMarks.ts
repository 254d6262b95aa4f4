// Time marks and hooks the supervision keeps on `window`, where the header, the connection
// check and the market-data store also read or write them. A missing mark counts as 0.
export const MARKS = {
  lastAccountSetupTime: '__lastAccountSetupTime',
  lastAutoReconnectTime: '__lastAutoReconnectTime',
  autoReconnectTimeout: '__autoReconnectTimeout',
  lastAccountOrderUpdate: '__lastAccountOrderUpdate',
  lastSuccessfulAccountReconnect: '__lastSuccessfulAccountReconnect',
  lastHealthCheckReconnect: '__lastHealthCheckReconnect',
  appStartTime: '__appStartTime',
  listenKeyExpired: '__listenKeyExpired',
  listenKeyKeepaliveError: '__listenKeyKeepaliveError',
  reconnectAccountWebSocket: '__reconnectAccountWebSocket',
  connectionStartTime: '__connectionStartTime',
  accountConnecting: '__accountWebSocketConnecting',
  marketDataUnlisten: '__marketData_unlisten',
  tabHiddenAt: '__tabHiddenAt',
  proximityBeepEnabled: '__proximityBeepEnabled',
} as const;

type Bag = Record<string, unknown>;
const bag = (): Bag => (typeof window !== 'undefined' ? (window as unknown as Bag) : {});

export function markTime(name: string): number {
  const v = bag()[name];
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function getMark(name: string): unknown {
  return bag()[name];
}

export function setMark(name: string, value: unknown): void {
  if (typeof window !== 'undefined') bag()[name] = value;
}

export function isPageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}
