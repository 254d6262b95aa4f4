import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { startAccountSupervision, type AccountStreamPort, type AccountSupervision } from './accountSupervision';
import { BASE_TIME, endSupervisionTest, startSupervisionTest, type SupervisionTest } from './testSupport';
import { MARKS, setMark } from './windowMarks';

let t: SupervisionTest;
let sup: AccountSupervision | null;
let connects: (() => Promise<void>)[];
let connectCount: number;
let brokerLog: string[];
let paused: boolean;
let pageConnecting: boolean;

function port(): AccountStreamPort {
  return {
    connect: () => {
      connectCount += 1;
      return (connects.shift() ?? (async () => undefined))();
    },
    disconnect: async () => void brokerLog.push('disconnect'),
    isConnecting: () => pageConnecting,
    broker: {
      pause: () => void ((paused = true), brokerLog.push('pause')),
      resume: () => void ((paused = false), brokerLog.push('resume')),
      isPaused: () => paused,
      lastOrderReceiveTime: () => 0,
      metrics: () => ({}),
      setAutoRecoveryCallback: () => undefined,
      setupShellListeners: async () => undefined,
      cleanupShellListeners: async () => undefined,
    },
  };
}

function setHidden(hidden: boolean): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
}

const messages = () => useAppStore.getState().events.map((e) => e.message);
const start = () => (sup = startAccountSupervision(t.ctx, port()));

beforeEach(() => {
  t = startSupervisionTest();
  t.shell.onCommand('create_binance_listen_key', () => 'new-key');
  connects = [];
  connectCount = 0;
  brokerLog = [];
  paused = false;
  pageConnecting = false;
  setHidden(false);
  for (const mark of Object.values(MARKS)) setMark(mark, undefined);
  setMark(MARKS.appStartTime, BASE_TIME - 3_600_000);
  useAppStore.setState({
    isAuthenticated: false,
    binanceEnabled: true,
    loggedInUser: { userCode: 'u1' },
    autoReconnectEnabled: true,
  });
});
afterEach(() => {
  sup?.stop();
  sup = null;
  useAppStore.setState({ isAuthenticated: false, binanceEnabled: false, loggedInUser: null, isCredentialsOpen: false });
  setHidden(false);
  endSupervisionTest();
});

describe('reconnect routine', () => {
  it('a first attempt that succeeds marks the stream connected, clears the ban end and restarts the order cycle', async () => {
    start();
    useAppStore.setState({ accountWebSocketBanUntil: BASE_TIME - 1 });
    const run = sup!.reconnect();
    await vi.advanceTimersByTimeAsync(1_500);
    await run;
    const s = useAppStore.getState();
    expect([s.isAccountWebSocketConnected, s.accountWebSocketReconnecting, s.accountWebSocketBanUntil]).toEqual([true, false, null]);
    expect(brokerLog).toEqual(['pause', 'resume']);
    expect(t.calls).toEqual(['startOrderUpdateTimer(true)', 'startAutoRefresh']);
    expect(t.sent('set_backend_ban_until').at(-1)).toEqual({ banUntil: null });
    expect(messages()).toContain('✅ Account WebSocket reconnected');
  });

  it('a timed-out first attempt makes a new listen key; a ban in seconds from the second is stored in ms', async () => {
    start();
    const endSeconds = Math.floor((BASE_TIME + 300_000) / 1000);
    connects.push(() => new Promise(() => undefined));
    connects.push(async () => {
      throw new Error(`Way too much request weight used; IP banned until ${endSeconds}.`);
    });
    const run = sup!.reconnect();
    await vi.advanceTimersByTimeAsync(1_000 + 20_000 - 1);
    expect(t.sent('create_binance_listen_key')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(t.sent('create_binance_listen_key')).toEqual([{ userCode: 'u1' }]);
    expect(brokerLog).toEqual(['pause', 'resume']);
    const s = useAppStore.getState();
    expect([s.accountWebSocketBanUntil, s.accountWebSocketReconnecting]).toEqual([endSeconds * 1000, false]);
    expect(messages()[0]).toMatch(/^🚫 Binance IP BAN - Case: /);
  });

  const refusals: { name: string; state: Record<string, unknown>; marks: Record<string, number>; entry: string | null }[] = [
    { name: 'no API key opens the credentials dialog', state: { binanceEnabled: false }, marks: {}, entry: null },
    { name: 'during a ban', state: { accountWebSocketBanUntil: BASE_TIME + 90_000 }, marks: {}, entry: '🚫 Binance IP BAN - Try again in 2m 30s' },
    {
      name: 'too soon after a success, while connected',
      state: { isAccountWebSocketConnected: true, isListenKeyObtained: true },
      marks: { [MARKS.lastSuccessfulAccountReconnect]: BASE_TIME - 20_000, [MARKS.appStartTime]: BASE_TIME - 40_000 },
      entry: '⚠️ Too frequent reconnects - Wait 40 seconds',
    },
  ];
  it.each(refusals)('refuses $name before touching the stream', async ({ state, marks, entry }) => {
    start();
    useAppStore.setState(state);
    for (const [k, v] of Object.entries(marks)) setMark(k, v);
    await sup!.reconnect();
    expect(connectCount).toBe(0);
    expect(brokerLog).toEqual([]);
    if (entry) expect(messages()[0]).toBe(entry);
    else expect(useAppStore.getState().isCredentialsOpen).toBe(true);
  });

  it('is not limited within 30 s of the start, and leaves a running routine alone', async () => {
    start();
    useAppStore.setState({ isAccountWebSocketConnected: true, isListenKeyObtained: true });
    setMark(MARKS.lastSuccessfulAccountReconnect, BASE_TIME - 20_000);
    setMark(MARKS.appStartTime, BASE_TIME - 20_000);
    const first = sup!.reconnect();
    await sup!.reconnect();
    expect(useAppStore.getState().accountWebSocketReconnecting).toBe(true);
    await vi.advanceTimersByTimeAsync(1_500);
    await first;
    expect(connectCount).toBe(1);
  });
});

describe('set-up and loss handler', () => {
  it('a second login within 60 s makes no connect attempt', () => {
    start();
    useAppStore.setState({ isAuthenticated: true });
    useAppStore.setState({ isAuthenticated: false });
    vi.setSystemTime(BASE_TIME + 30_000);
    useAppStore.setState({ isAuthenticated: true });
    expect(connectCount).toBe(1);
  });

  it('logging out disconnects the stream the login connected', async () => {
    start();
    useAppStore.setState({ isAuthenticated: true });
    await vi.advanceTimersByTimeAsync(0);
    useAppStore.setState({ isAuthenticated: false });
    expect(brokerLog).toEqual(['disconnect']);
  });

  it('two losses 30 s apart schedule one reconnect, 2 s after the first', async () => {
    start();
    t.shell.emitNative('account-ws-disconnected', { reason: 'socket closed' });
    expect(messages()).toContain('⚠️ AWS disconnected: socket closed');
    expect(t.calls).toEqual(['triggerBackupRestSync']);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(brokerLog).toEqual(['pause']);
    await vi.advanceTimersByTimeAsync(28_000);
    t.shell.emitNative('account-ws-disconnected', {});
    await vi.advanceTimersByTimeAsync(10_000);
    expect(brokerLog.filter((e) => e === 'pause')).toHaveLength(1);
  });

  const hiddenCases = [
    { name: 'hidden, listen key fine: nothing scheduled', keyExpired: false, visibleAt2s: false, reconnects: 0 },
    { name: 'hidden, listen key expired: scheduled, dropped while still hidden', keyExpired: true, visibleAt2s: false, reconnects: 0 },
    { name: 'hidden, listen key expired, shown again: reconnects', keyExpired: true, visibleAt2s: true, reconnects: 1 },
  ];
  it.each(hiddenCases)('$name', async ({ keyExpired, visibleAt2s, reconnects }) => {
    start();
    setHidden(true);
    setMark(MARKS.listenKeyExpired, keyExpired);
    // The health check of the hidden page connects by itself; keep it out of this case.
    setMark(MARKS.lastAccountSetupTime, BASE_TIME);
    t.shell.emitNative('account-ws-disconnected', { reason: 'x' });
    await vi.advanceTimersByTimeAsync(1_000);
    if (visibleAt2s) setHidden(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(brokerLog.filter((e) => e === 'pause')).toHaveLength(reconnects);
  });
});

describe('set-up beside the page\'s own connect', () => {
  // A connect of its own whose answer the test gives by hand.
  const heldConnect = () => {
    let answer: (error?: unknown) => void = () => undefined;
    connects.push(() => new Promise<void>((resolve, reject) => (answer = (error) => (error ? reject(error) : resolve()))));
    return (error?: unknown) => answer(error);
  };

  it('a login while the page connects the stream itself leaves that stream to the page at the next logout', async () => {
    start();
    pageConnecting = true;
    useAppStore.setState({ isAuthenticated: true });
    await vi.advanceTimersByTimeAsync(0);
    pageConnecting = false;
    expect(connectCount).toBe(1);
    useAppStore.setState({ isAuthenticated: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(brokerLog).toEqual([]);
  });

  it('a login within 60 s of a logout that took the stream down connects again', async () => {
    start();
    useAppStore.setState({ isAuthenticated: true });
    await vi.advanceTimersByTimeAsync(0);
    useAppStore.setState({ isAuthenticated: false });
    expect(brokerLog).toEqual(['disconnect']);
    vi.setSystemTime(BASE_TIME + 10_000);
    useAppStore.setState({ isAuthenticated: true });
    expect(connectCount).toBe(2);
  });

  it('a logout while its connect is under way takes the stream that connect opens down once it is up', async () => {
    start();
    const answer = heldConnect();
    useAppStore.setState({ isAuthenticated: true });
    useAppStore.setState({ isAuthenticated: false });
    expect(brokerLog).toEqual([]);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(brokerLog).toEqual(['disconnect']);
    expect(messages()).not.toContain('✅ Account WebSocket connection initiated');
  });

  it('a failed connect resumes the broker the store\'s connect left paused', async () => {
    start();
    const answer = heldConnect();
    paused = true;
    useAppStore.setState({ isAuthenticated: true });
    answer(new Error('Account WS connect timeout (15s)'));
    await vi.advanceTimersByTimeAsync(0);
    expect(paused).toBe(false);
    expect(messages()).toContain('Account WS connect timeout (15s)');
    expect(useAppStore.getState().isAccountWebSocketConnected).toBe(false);
  });

  // The stopped task reports its end as a loss, before or after the stop event.
  it.each([
    { name: 'loss, then the stop event', lossFirst: true },
    { name: 'the stop event, then the loss', lossFirst: false },
  ])('a stream stopped on purpose is not reconnected ($name)', async ({ lossFirst }) => {
    start();
    await vi.advanceTimersByTimeAsync(0);
    const loss = () => t.shell.emitNative('account-ws-disconnected', { reason: 'error_reconnecting' });
    const stop = () => t.shell.emitNative('stop-account-websocket', {});
    if (lossFirst) {
      loss();
      await vi.advanceTimersByTimeAsync(1_000);
      stop();
    } else {
      stop();
      loss();
    }
    await vi.advanceTimersByTimeAsync(120_000);
    expect(brokerLog.filter((e) => e === 'pause')).toHaveLength(0);
    expect(messages()).toContain('⚠️ AWS disconnected: error_reconnecting');
    // Once a stream is up again, a loss is a loss.
    t.shell.emitNative('account-ws-connected', {});
    vi.setSystemTime(Date.now() + 60_000);
    loss();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(brokerLog.filter((e) => e === 'pause')).toHaveLength(1);
  });
});

describe('health check', () => {
  it('11 minutes without an order update while healthy: one reconnect, the next only 10 minutes later', async () => {
    useAppStore.setState({ isAuthenticated: true, isAccountWebSocketConnected: true, isListenKeyObtained: true });
    setMark(MARKS.lastAccountSetupTime, BASE_TIME);
    setMark(MARKS.lastAccountOrderUpdate, BASE_TIME);
    start();
    const reconnects = () => brokerLog.filter((e) => e === 'pause').length;
    await vi.advanceTimersByTimeAsync(11 * 60_000);
    expect(reconnects()).toBe(1);
    // Each reconnect marks the stream connected again; the silence goes on.
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    expect(reconnects()).toBe(1);
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    expect(reconnects()).toBe(2);
  });
});
