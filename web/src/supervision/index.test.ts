import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkBanBeforeApiCall } from '../exchange-guards';
import { apiRateLimiter } from '../exchange-guards/rateLimiter';
import { useAppStore, type AppState } from '../shell/store';
import type { AccountStreamPort } from './accountSupervision';
import { startSupervision, type Supervision } from './index';
import type { MarketStreamPort } from './marketSupervision';
import { BASE_TIME, endSupervisionTest, startSupervisionTest, type SupervisionTest } from './testSupport';

let t: SupervisionTest;
let sup: Supervision;
let marketConnects: number;

const accountStream: AccountStreamPort = {
  connect: async () => undefined,
  disconnect: async () => undefined,
  isConnecting: () => false,
  broker: {
    pause: () => undefined,
    resume: () => undefined,
    isPaused: () => false,
    lastOrderReceiveTime: () => 0,
    metrics: () => ({}),
    setAutoRecoveryCallback: () => undefined,
    setupShellListeners: async () => undefined,
    cleanupShellListeners: async () => undefined,
  },
};
const marketStream = (): MarketStreamPort => ({
  connect: async () => void (marketConnects += 1),
  disconnect: async () => undefined,
  loadKlines: async () => undefined,
  connectAccount: async () => undefined,
  disconnectAccount: async () => undefined,
  monitor: { metrics: () => ({ lastTickerTime: 0, lastKlineTime: 0, isDataFlowing: true }), recordReconnect: () => undefined, recordError: () => undefined, onReconnectRequired: () => () => undefined },
  waitForConnected: async () => true,
});

beforeEach(() => {
  t = startSupervisionTest();
  marketConnects = 0;
  useAppStore.setState({ isAuthenticated: true, binanceEnabled: false, isAccountWebSocketConnected: true, isListenKeyObtained: true, vdsModeEnabled: true });
  sup = startSupervision({ random: () => 0.5, accountStream, marketStream: marketStream() });
});
afterEach(() => {
  sup.stop();
  useAppStore.setState({ isAuthenticated: false, isBanned: false, banRemainingSeconds: null });
  endSupervisionTest();
});

const MIN = 60_000;
type Check = (s: AppState) => boolean;

// Each native event as the native side sends it, and what the store and the guards show after it.
const events: { event: string; payload: unknown; state: Check; guardsAllow: boolean }[] = [
  { event: 'api-weight-warning', payload: { weight: 1900, limit: 2400, percent: 79 }, state: () => apiRateLimiter.getStats().minuteWeight >= 1900, guardsAllow: true },
  { event: 'api-banned', payload: { status: 418, error: 'banned', liftTime: (BASE_TIME + MIN) / 1000, liftTimeMs: BASE_TIME + MIN, durationSec: 60 }, state: (s) => s.isBanned && s.accountWebSocketBanUntil === BASE_TIME + MIN, guardsAllow: false },
  { event: 'account-websocket-ban', payload: { banUntil: BASE_TIME + MIN, timestampMs: BASE_TIME, durationSec: 60 }, state: (s) => s.banRemainingSeconds === 60, guardsAllow: false },
  { event: 'ban-detected', payload: { bannedUntil: BASE_TIME + MIN, timestamp: BASE_TIME / 1000 }, state: (s) => s.accountWebSocketBanUntil === BASE_TIME + MIN, guardsAllow: false },
  { event: 'stop-account-websocket', payload: null, state: (s) => !s.isAccountWebSocketConnected && !s.isListenKeyObtained, guardsAllow: true },
  { event: 'account-ws-disconnected', payload: { reason: 'closed' }, state: (s) => !s.isAccountWebSocketConnected && s.events[0]?.message === '⚠️ AWS disconnected: closed', guardsAllow: true },
];

describe('startSupervision hears the native side', () => {
  it.each(events)('$event', ({ event, payload, state, guardsAllow }) => {
    t.shell.emitNative(event, payload);
    expect(state(useAppStore.getState())).toBe(true);
    expect(checkBanBeforeApiCall()).toBe(guardsAllow);
  });

  it('a lift restores the market stream after the safety delay; stop ends the listening', async () => {
    t.shell.emitNative('api-banned', { liftTimeMs: BASE_TIME + MIN });
    t.shell.emitNative('api-ban-lifted', { timestamp: BASE_TIME / 1000 });
    expect(useAppStore.getState().isBanned).toBe(false);
    await vi.advanceTimersByTimeAsync(16_000);
    expect(marketConnects).toBe(1);
    sup.stop();
    t.shell.emitNative('api-banned', { liftTimeMs: BASE_TIME + 2 * MIN });
    expect(useAppStore.getState().isBanned).toBe(false);
    expect((window as unknown as Record<string, unknown>).__reconnectAccountWebSocket).toBeUndefined();
  });
});
