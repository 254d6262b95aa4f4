import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeShell } from '../shell/testing/fakeShell';
import { commandsNamed, endStreamTest, START, startStreamTest, type Modules } from './testSupport';

let m: Modules;
let shell: FakeShell;
const W = window as unknown as Record<string, unknown>;

async function begin(): Promise<void> {
  const started = await startStreamTest();
  m = started.m;
  shell = started.shell!;
}

function outcome(promise: Promise<void>): Promise<string> {
  return promise.then(
    () => 'resolved',
    (e: Error) => e.message,
  );
}

afterEach(endStreamTest);

describe('account connect', () => {
  it('pauses the broker, connects for the user, and resumes on "account-ws-connected"', async () => {
    await begin();
    const loadOrders = vi.fn();
    window.addEventListener('account-ws-connected-load-orders', loadOrders);
    const seen: unknown[] = [];
    m.broker.subscribeOrderUpdate((p) => seen.push(p));
    await m.market().connectAccountWebSocket();
    expect(commandsNamed(shell, 'set_market_type')).toEqual([{ marketType: 'futures' }]);
    expect(commandsNamed(shell, 'connect_account_websocket')).toEqual([{ userCode: 'U1' }]);
    expect(m.broker.isPaused).toBe(true);
    expect(m.app()).toMatchObject({ isListenKeyCreating: true, isWebSocketConnecting: true });
    expect(W.__accountWebSocketConnecting).toBe(false);

    shell.emitNative('order-update', { symbol: 'BTCUSDT', orderId: 1, side: 'BUY', orderStatus: 'NEW', transactionTime: START });
    shell.emitNative('listen-key-created', {});
    shell.emitNative('account-ws-connected', {});
    expect(m.app()).toMatchObject({
      isListenKeyObtained: true,
      isListenKeyCreating: false,
      isAccountWebSocketConnected: true,
      isWebSocketConnecting: false,
      connectionReady: true,
    });
    expect(m.broker.isPaused).toBe(false);
    expect(seen).toHaveLength(1);
    expect(loadOrders).toHaveBeenCalledTimes(1);
    window.removeEventListener('account-ws-connected-load-orders', loadOrders);

    // The fallback was answered: nothing changes at 20 s.
    await vi.advanceTimersByTimeAsync(20_000);
    expect(m.app().isAccountWebSocketConnected).toBe(true);

    shell.emitNative('account-ws-disconnected', {});
    expect(m.broker.isPaused).toBe(true);
    expect(m.app().isAccountWebSocketConnected).toBe(false);
  });

  it('uses the given user code, and refuses without one', async () => {
    await begin();
    await m.market().connectAccountWebSocket('U2');
    expect(commandsNamed(shell, 'connect_account_websocket')).toEqual([{ userCode: 'U2' }]);
    m.useAppStore.setState({ loggedInUser: {} });
    expect(await outcome(m.market().connectAccountWebSocket())).toBe(
      'Failed to connect account WebSocket: User not logged in - cannot connect account WebSocket',
    );
  });

  it('is skipped while logged out and while another connect runs', async () => {
    await begin();
    m.useAppStore.setState({ isAuthenticated: false });
    await m.market().connectAccountWebSocket();
    m.useAppStore.setState({ isAuthenticated: true });
    W.__accountWebSocketConnecting = true;
    await m.market().connectAccountWebSocket();
    expect(commandsNamed(shell, 'connect_account_websocket')).toEqual([]);
  });

  it('is refused at the ban gate without reaching the native side', async () => {
    await begin();
    m.useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 90_000 });
    expect(await outcome(m.market().connectAccountWebSocket())).toBe(
      'Failed to connect account WebSocket: 🚫 BAN ACTIVE or COOLDOWN: 🚫 BAN AKTİF: 1dk 30sn kaldı',
    );
    expect(commandsNamed(shell, 'connect_account_websocket')).toEqual([]);
    expect(m.app()).toMatchObject({ isWebSocketConnecting: false, isListenKeyCreating: false });
  });

  it('fails after 15 s without an answer, with the flags cleared and the broker left paused', async () => {
    await begin();
    shell.onCommand('connect_account_websocket', () => new Promise(() => undefined));
    const result = outcome(m.market().connectAccountWebSocket());
    await vi.advanceTimersByTimeAsync(14_999);
    expect(m.app().isWebSocketConnecting).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe('Failed to connect account WebSocket: Account WS connect timeout (15s)');
    expect(m.app()).toMatchObject({ isWebSocketConnecting: false, isListenKeyCreating: false, isAccountWebSocketConnected: false });
    expect(W.__accountWebSocketConnecting).toBe(false);
    expect(W.__wsConnectedTimeout).toBeNull();
    expect(m.broker.isPaused).toBe(true);
  });

  it.each([
    ['connected by then: resumes the broker', true, false, true],
    ['not connected: marks the connect as timed out', false, true, false],
  ])('20 s fallback, %s', async (_name, connected, pausedAfter, connectedAfter) => {
    await begin();
    await m.market().connectAccountWebSocket();
    if (connected) m.useAppStore.setState({ isAccountWebSocketConnected: true });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(m.app().isWebSocketConnecting).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.app().isWebSocketConnecting).toBe(false);
    expect(m.app().isAccountWebSocketConnected).toBe(connectedAfter);
    expect(m.broker.isPaused).toBe(pausedAfter);
  });

  it('an IP restriction sets the flag with the Turkish notice and fails with the error unchanged', async () => {
    await begin();
    shell.onCommand('connect_account_websocket', () => {
      throw 'API error -2015: Invalid API-key, IP, or permissions for action, request ip: 1.2.3.4';
    });
    expect(await outcome(m.market().connectAccountWebSocket())).toBe(
      'API error -2015: Invalid API-key, IP, or permissions for action, request ip: 1.2.3.4',
    );
    expect(m.app().ipRestrictionActive).toBe(true);
    expect(m.app().ipRestrictionMessage?.split('\n')[0]).toBe('⚠️ BINANCE IP KISITLAMASI!');
  });

  it('a banned answer stores its future ban end (seconds taken as seconds)', async () => {
    await begin();
    const endSeconds = Math.floor(START / 1000) + 600;
    shell.onCommand('connect_account_websocket', () => {
      throw `Listen key failed: 418 IP banned until ${endSeconds}`;
    });
    expect(await outcome(m.market().connectAccountWebSocket())).toMatch(/^Failed to connect account WebSocket: /);
    expect(m.app().accountWebSocketBanUntil).toBe(endSeconds * 1000);
    expect(commandsNamed(shell, 'set_backend_ban_until')).toEqual([{ banUntil: endSeconds * 1000 }]);
  });

  it('disconnect stops the stream, pauses the broker and removes its listeners; subscribers stay', async () => {
    await begin();
    const seen: unknown[] = [];
    m.broker.subscribeBalanceUpdate((p) => seen.push(p));
    await m.market().connectAccountWebSocket();
    shell.emitNative('account-ws-connected', {});
    W.__autoReconnectTimeout = setTimeout(() => seen.push('auto reconnect'), 1_000);
    await m.market().disconnectAccountWebSocket();
    expect(commandsNamed(shell, 'stop_account_websocket')).toHaveLength(1);
    expect(m.broker.isPaused).toBe(true);
    expect(m.app()).toMatchObject({ isAccountWebSocketConnected: false, isWebSocketConnecting: false });
    shell.emitNative('balance-update', { asset: 'USDT', walletBalance: '1', crossWalletBalance: '1' });
    shell.emitNative('account-ws-connected', {});
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen).toEqual([]);
    expect(m.broker.getMetrics().subscribers.balanceUpdate).toBe(1);
  });

  it('disconnect never rejects, also when the stop command fails', async () => {
    await begin();
    shell.onCommand('stop_account_websocket', () => {
      throw 'not running';
    });
    await expect(m.market().disconnectAccountWebSocket()).resolves.toBeUndefined();
  });
});

describe('listen-key events', () => {
  async function listening(): Promise<void> {
    await begin();
    await m.market().connectAccountWebSocket();
  }

  it.each([
    ['status 429 without an end: five minutes ahead', { status: 429, error: 'Too many requests' }, START + 300_000],
    ['"banned" text with a 10-digit end in seconds', { status: 400, error: `IP banned until ${START / 1000 + 120}` }, START + 120_000],
    ['a 13-digit end in milliseconds', { status: 418, error: `way too much: banned until ${START + 60_000}` }, START + 60_000],
    ['an end already passed: five minutes ahead', { status: 418, error: `banned until ${START - 1}` }, START + 300_000],
  ])('a ban in "listen-key-error": %s', async (_name, payload, end) => {
    await listening();
    shell.emitNative('listen-key-error', payload);
    expect(m.app().accountWebSocketBanUntil).toBe(end);
    expect(m.app()).toMatchObject({ lastListenKeyError: payload.error, isListenKeyObtained: false, isListenKeyCreating: false });
  });

  it('keeps a later ban end already held', async () => {
    await listening();
    m.useAppStore.setState({ accountWebSocketBanUntil: START + 3_600_000 });
    shell.emitNative('listen-key-error', { status: 429, error: 'Too many requests' });
    expect(m.app().accountWebSocketBanUntil).toBe(START + 3_600_000);
  });

  it('an IP-whitelist error is an IP restriction, not a ban', async () => {
    await listening();
    shell.emitNative('listen-key-error', { status: 401, error: '{"code":-2015,"msg":"Invalid API-key, IP"}' });
    expect(m.app().ipRestrictionActive).toBe(true);
    expect(m.app().accountWebSocketBanUntil).toBeNull();
  });

  it('"ip-restriction-detected" records the restriction; "listen-key-created" clears it', async () => {
    await listening();
    shell.emitNative('ip-restriction-detected', { error: 'IP not allowed, request ip: 5.6.7.8', timestamp: START });
    expect(m.app().ipRestrictionActive).toBe(true);
    expect(m.app().ipInfo).toMatchObject({ newIp: '5.6.7.8' });
    shell.emitNative('listen-key-created', {});
    expect(m.app()).toMatchObject({ ipRestrictionActive: false, ipRestrictionMessage: null });
  });

  it('expiry and keep-alive errors drop the listen key', async () => {
    await listening();
    shell.emitNative('listen-key-created', {});
    shell.emitNative('account-ws-connected', {});
    shell.emitNative('listen-key-expired', {});
    expect(m.app().isListenKeyObtained).toBe(false);
    expect(W.__listenKeyExpired).toBe(true);
    shell.emitNative('listen-key-keepalive-error', {});
    expect(m.app().isAccountWebSocketConnected).toBe(false);
    expect(W.__listenKeyKeepaliveError).toBe(true);
  });

  it('"account-ws-error" records the error and cancels the fallback', async () => {
    await listening();
    shell.emitNative('account-ws-error', { error: 'handshake failed' });
    expect(m.app()).toMatchObject({ lastAccountWsError: 'handshake failed', isWebSocketConnecting: false });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(console.warn).not.toHaveBeenCalledWith('⚠️ account-ws-connected event timeout (20s) - fallback check...');
  });
});

describe('futureBanEnd', () => {
  it.each([
    ['banned until 1767614700', 1_767_614_700_000],
    ['Banned Until 1767614700000 ms', 1_767_614_700_000],
    ['banned until 100', null],
    ['banned', null],
  ])('%s', async (text, expected) => {
    const { futureBanEnd } = await import('./accountConnect');
    expect(futureBanEnd(text, START)).toBe(expected);
  });
});
