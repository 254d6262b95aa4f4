import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { guardedInvoke, notifyBanDetected } from '../exchange-guards';
import { wireAppStoreForTest } from '../shell/testing/appStoreSupport';
import { apiRateLimiter } from '../exchange-guards/rateLimiter';
import { useAppStore } from '../shell/store';
import { startBanEvents, type BanEvents } from './banEvents';
import { startBanMirror, BAN_MIRROR_PERIOD_MS } from './banMirror';
import { BASE_TIME, endSupervisionTest, startSupervisionTest, type SupervisionTest } from './testSupport';

let t: SupervisionTest;
let events: BanEvents;
let reconnects: number;
let beeps: string[];

beforeEach(() => {
  t = startSupervisionTest();
  t.shell.onCommand('get_futures_positions', () => []);
  reconnects = 0;
  beeps = [];
  events = startBanEvents({
    ctx: t.ctx,
    forceMarketReconnect: async () => void (reconnects += 1),
    playBeep: (f, s) => beeps.push(`${f}/${s}`),
  });
});
afterEach(() => {
  events.stop();
  useAppStore.setState({ banRemainingSeconds: null, banLiftTime: null, ipRestrictionActive: false });
  endSupervisionTest();
});

const positionsRead = () => guardedInvoke('get_futures_positions', { userCode: 'u1' }).then(() => 'sent', (e) => String(e));
const reads = () => t.sent('get_futures_positions').length;
const MIN = 60_000;

describe('native ban events reach the store and the guards', () => {
  const bans: { event: string; payload: Record<string, unknown>; end: number; banned: boolean }[] = [
    { event: 'api-banned', payload: { liftTimeMs: BASE_TIME + 5 * MIN, error: 'IP banned' }, end: BASE_TIME + 5 * MIN, banned: true },
    { event: 'account-websocket-ban', payload: { banUntil: BASE_TIME + 5 * MIN }, end: BASE_TIME + 5 * MIN, banned: true },
    // Ten digits are seconds since the epoch, thirteen are milliseconds.
    { event: 'ban-detected', payload: { bannedUntil: (BASE_TIME + 5 * MIN) / 1000 }, end: BASE_TIME + 5 * MIN, banned: false },
    { event: 'ban-detected', payload: { bannedUntil: BASE_TIME + 5 * MIN }, end: BASE_TIME + 5 * MIN, banned: false },
  ];
  it.each(bans)('$event $payload: refused before any command is sent', async ({ event, payload, end, banned }) => {
    t.shell.emitNative(event, payload);
    const s = useAppStore.getState();
    expect([s.accountWebSocketBanUntil, s.isBanned]).toEqual([end, banned]);
    expect(await positionsRead()).toContain('BAN ACTIVE');
    expect(reads()).toBe(0);
    expect(s.events[0]).toMatchObject({ type: 'error' });
  });

  it('after "api-ban-lifted" the guards allow again once the post-ban cooldown has run out', async () => {
    t.shell.emitNative('api-banned', { liftTimeMs: BASE_TIME + 2 * MIN, error: 'IP banned' });
    expect(await positionsRead()).toContain('BAN ACTIVE');
    vi.setSystemTime(BASE_TIME + 2 * MIN);
    t.shell.emitNative('api-ban-lifted', { timestamp: (BASE_TIME + 2 * MIN) / 1000 });
    const s = useAppStore.getState();
    expect([s.accountWebSocketBanUntil, s.isBanned, s.banRemainingSeconds]).toEqual([null, false, null]);
    expect(t.sent('set_backend_ban_until').at(-1)).toEqual({ banUntil: null });
    // The cooldown after a 2-minute ban is 30 s from its end.
    expect(await positionsRead()).toContain('BAN ACTIVE');
    vi.setSystemTime(BASE_TIME + 2 * MIN + 30_000);
    expect(await positionsRead()).toBe('sent');
    expect(reads()).toBe(1);
  });

  it('an earlier end keeps the later stored end while the countdown follows the event', () => {
    t.shell.emitNative('api-banned', { liftTimeMs: BASE_TIME + 10 * MIN });
    t.shell.emitNative('api-banned', { liftTimeMs: BASE_TIME + MIN });
    const s = useAppStore.getState();
    expect([s.accountWebSocketBanUntil, s.banRemainingSeconds]).toEqual([BASE_TIME + 10 * MIN, 60]);
  });

  it('"ban-detected" adds its entry only for a new or later end', () => {
    const entries = () => useAppStore.getState().events.filter((e) => e.message.includes('Ban active until')).length;
    t.shell.emitNative('ban-detected', { bannedUntil: BASE_TIME + 2 * MIN });
    t.shell.emitNative('ban-detected', { bannedUntil: BASE_TIME + MIN });
    t.shell.emitNative('ban-detected', { bannedUntil: 0 });
    expect(entries()).toBe(1);
    expect(useAppStore.getState().accountWebSocketBanUntil).toBe(BASE_TIME + 2 * MIN);
  });

  it('a ban event announces itself: beep, refresh stopped', () => {
    t.shell.emitNative('api-banned', { liftTimeMs: BASE_TIME + MIN, error: 'Way too much request weight used' });
    expect(beeps).toEqual(['440/0.5']);
    expect(t.calls).toEqual(['stopAllAutoRefresh']);
    expect(useAppStore.getState().events[0].message).toContain('Reason: Way too much request weight used');
  });

  it('a ban without an end holds the guards on the flag alone', async () => {
    t.shell.emitNative('api-banned', { error: 'banned' });
    const s = useAppStore.getState();
    expect([s.accountWebSocketBanUntil, s.isBanned, s.banRemainingSeconds]).toEqual([null, true, null]);
    expect(await positionsRead()).toContain('BAN ACTIVE');
  });

  it('"api-weight-warning" counts the native weight at the limiter', () => {
    const before = apiRateLimiter.getStats().minuteWeight;
    t.shell.emitNative('api-weight-warning', { weight: 2000, limit: 2400 });
    t.shell.emitNative('api-weight-warning', { weight: 'x' });
    expect(apiRateLimiter.getStats().minuteWeight - before).toBe(2000);
  });

  it('stop removes the native listeners', () => {
    events.stop();
    t.shell.emitNative('api-banned', { liftTimeMs: BASE_TIME + MIN });
    expect(useAppStore.getState().isBanned).toBe(false);
  });
});

describe('ban lift and warm-up', () => {
  it('countdown to 0, then the lift 5 s later, then the staged warm-up', async () => {
    useAppStore.setState({ isAuthenticated: true, binanceEnabled: true, autoReconnectEnabled: true });
    t.shell.emitNative('account-websocket-ban', { banUntil: BASE_TIME + 3_000 });
    expect(useAppStore.getState().banRemainingSeconds).toBe(3);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(useAppStore.getState()).toMatchObject({ banRemainingSeconds: 0, isBanned: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(useAppStore.getState()).toMatchObject({ isBanned: false, accountWebSocketBanUntil: null });
    // random 0.5: a 15 s safety delay.
    await vi.advanceTimersByTimeAsync(14_999);
    expect(reconnects).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(reconnects).toBe(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(t.calls).toEqual(['stopAllAutoRefresh', 'startOrderUpdateTimer(true)', 'startFreshnessTimer', 'startAutoRefresh']);
  });

  it('the staged reconnect of the market stream waits for the guards\' post-ban cooldown', async () => {
    wireAppStoreForTest({ notifyBanDetected });
    t.shell.emitNative('account-websocket-ban', { banUntil: BASE_TIME + 2 * MIN });
    await vi.advanceTimersByTimeAsync(2 * MIN + 5_000);
    expect(useAppStore.getState().isBanned).toBe(false);
    // The safety delay ends 20 s after the ban; the guards' cooldown only 30 s after it.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(reconnects).toBe(0);
    await vi.advanceTimersByTimeAsync(9_000);
    expect(reconnects).toBe(0);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(reconnects).toBe(1);
  });

  it('the stuck-ban check lifts an end left in the store; no auto refresh when logged out', async () => {
    useAppStore.setState({ accountWebSocketBanUntil: BASE_TIME - 5_000, isAuthenticated: false });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(useAppStore.getState().accountWebSocketBanUntil).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.calls).toEqual(['startOrderUpdateTimer(true)', 'startFreshnessTimer']);
  });
});

describe('ban mirror', () => {
  it('sends the end while it lies ahead and null after, without clearing the store', async () => {
    useAppStore.setState({ accountWebSocketBanUntil: BASE_TIME + 15_000 });
    events.stop();
    const stop = startBanMirror(t.ctx);
    const mirrored = () => t.sent('set_backend_ban_until').map((a) => (a as { banUntil: unknown }).banUntil);
    expect(mirrored()).toEqual([BASE_TIME + 15_000, BASE_TIME + 15_000]);
    await vi.advanceTimersByTimeAsync(BAN_MIRROR_PERIOD_MS * 2);
    expect(mirrored().slice(2)).toEqual([BASE_TIME + 15_000, null]);
    expect(useAppStore.getState().accountWebSocketBanUntil).toBe(BASE_TIME + 15_000);
    // A login re-runs the first pass, which clears the passed end.
    useAppStore.setState({ isAuthenticated: true });
    expect(useAppStore.getState().accountWebSocketBanUntil).toBeNull();
    expect(mirrored().at(-1)).toBeNull();
    stop();
  });
});

describe('IP-restriction listeners', () => {
  it('an unhandled rejection with a restriction text records it once', () => {
    const dispatched = vi.fn();
    window.addEventListener('binance-ip-restriction-detected', dispatched);
    const reason = { code: -2015, msg: 'Invalid API-key, IP, or permissions for action' };
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: new Error('socket hang up') }));
    expect(useAppStore.getState().ipRestrictionActive).toBe(true);
    expect(dispatched).toHaveBeenCalledTimes(1);
    window.removeEventListener('binance-ip-restriction-detected', dispatched);
  });
});
