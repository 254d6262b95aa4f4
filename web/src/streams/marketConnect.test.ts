import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeShell } from '../shell/testing/fakeShell';
import { commandsNamed, endStreamTest, startStreamTest, streamShell, type Modules } from './testSupport';

let m: Modules;
let shell: FakeShell;

async function begin(): Promise<void> {
  const started = await startStreamTest();
  m = started.m;
  shell = started.shell!;
}

const W = window as unknown as Record<string, unknown>;

/** Connects and lets the stream report itself connected with its first ticker. */
async function connectedStream(symbols: string[] = []): Promise<void> {
  await settle(m.market().connectWebSocket(symbols));
  shell.emitNative('ws-connected', { connectionId: 1 });
  shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 50000 });
}

async function settle<T>(promise: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(200);
  return promise;
}

afterEach(endStreamTest);

describe('market connect', () => {
  it('streams the caller’s symbols first, then BTC, ETH and BNB, and reports connecting', async () => {
    await begin();
    await settle(m.market().connectWebSocket(['solusdt', 'BTCUSDT']));
    expect(commandsNamed(shell, 'connect_binance_websocket')).toEqual([
      { symbols: ['SOLUSDT', 'BTCUSDT', 'ETHUSDT', 'BNBUSDT'], interval: '1m' },
    ]);
    expect(shell.commands.map((c) => c.cmd)).toEqual([
      'disconnect_binance_websocket',
      'test_binance_connection',
      'set_market_type',
      'connect_binance_websocket',
    ]);
    expect(commandsNamed(shell, 'set_market_type')).toEqual([{ marketType: 'futures' }]);
    expect(m.app().connectionStatus).toBe('connecting');
    expect(W.__tickerWsSymbols).toEqual(['BNBUSDT', 'BTCUSDT', 'ETHUSDT', 'SOLUSDT']);
    expect(m.market().isLoading).toBe(false);
    expect(m.monitor.getMetrics().connectionHealth).toBe('healthy');
  });

  it('refuses without login', async () => {
    await begin();
    m.useAppStore.setState({ isAuthenticated: false });
    await m.market().connectWebSocket([]);
    expect(shell.commands).toEqual([]);
    expect(m.market().error).toBe('Login required');
  });

  it('runs one connect at a time: a call it covers shares it, the symbols it lacks follow once it ended', async () => {
    await begin();
    const first = m.market().connectWebSocket([]);
    expect(m.market().connectWebSocket(['ethusdt'])).toBe(first);
    const second = m.market().connectWebSocket(['XRPUSDT']);
    const third = m.market().connectWebSocket(['SOLUSDT', 'XRPUSDT']);
    expect(third).toBe(second);
    await settle(first);
    await settle(third);
    expect(commandsNamed(shell, 'connect_binance_websocket')).toEqual([
      { symbols: ['BTCUSDT', 'ETHUSDT', 'BNBUSDT'], interval: '1m' },
      { symbols: ['BTCUSDT', 'ETHUSDT', 'BNBUSDT', 'XRPUSDT', 'SOLUSDT'], interval: '1m' },
    ]);
    // Once it has finished, a new call runs on its own.
    await settle(m.market().connectWebSocket(['ADAUSDT']));
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(3);
  });

  it('skips a covered and healthy stream, replaces one that lacks a symbol or is being reconnected', async () => {
    await begin();
    await connectedStream(['SOLUSDT']);
    await settle(m.market().connectWebSocket(['SOLUSDT', 'ETHUSDT']));
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(1);
    expect(console.log).toHaveBeenCalledWith(
      '✅ WebSocket already covers requested symbols and is healthy. Skipping reconnect.',
    );

    await settle(m.market().connectWebSocket(['ADAUSDT']));
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(2);

    m.useAppStore.setState({ isReconnecting: true });
    await settle(m.market().connectWebSocket([]));
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(3);
  });

  it('waits 100 ms after the disconnect before it connects', async () => {
    await begin();
    const run = m.market().connectWebSocket([]);
    await vi.advanceTimersByTimeAsync(99);
    expect(shell.commands.map((c) => c.cmd)).toEqual(['disconnect_binance_websocket']);
    await vi.advanceTimersByTimeAsync(1);
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(1);
    await run;
  });

  it('waits for the shell interface: 12 checks 250 ms apart', async () => {
    const started = await startStreamTest({ shell: false });
    m = started.m;
    const late = m.market().connectWebSocket([]);
    await vi.advanceTimersByTimeAsync(2_749);
    shell = streamShell();
    await settle(late);
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(1);
  });

  it('fails when the shell interface never comes: status "error", an error event, a rejection', async () => {
    const started = await startStreamTest({ shell: false });
    m = started.m;
    const run = m.market().connectWebSocket([]);
    const outcome = run.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(2_750);
    expect(await outcome).toMatch(/could not be loaded after 12/);
    expect(m.app().connectionStatus).toBe('error');
    expect(m.app().events[0]).toMatchObject({ type: 'error' });
    expect(m.market().isLoading).toBe(false);
  });

  it('a failing connect command leaves status "error" and resolves', async () => {
    await begin();
    shell.onCommand('connect_binance_websocket', () => {
      throw 'Failed to connect: refused';
    });
    await settle(m.market().connectWebSocket([]));
    expect(m.app().connectionStatus).toBe('error');
    expect(m.market().error).toBe('Failed to connect: refused');
    expect(m.app().events[0]).toMatchObject({ type: 'error', message: 'WebSocket connection error: Failed to connect: refused' });
  });

  it('falls back to "connected" after 5 s when tickers are held but no ws-connected came', async () => {
    await begin();
    await settle(m.market().connectWebSocket([]));
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 0 });
    expect(m.app().connectionStatus).toBe('connecting');
    await vi.advanceTimersByTimeAsync(4_800); // armed when the connect finished, 100 ms in
    expect(m.app().connectionStatus).toBe('connecting');
    await vi.advanceTimersByTimeAsync(100);
    expect(m.app().connectionStatus).toBe('connected');
  });

  it('stays "connecting" after 5 s when no ticker is held', async () => {
    await begin();
    await settle(m.market().connectWebSocket([]));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(m.app().connectionStatus).toBe('connecting');
  });
});

describe('connection events', () => {
  it('ignore events once another attempt holds the token, and a disconnect of an older connection id', async () => {
    await begin();
    await settle(m.market().connectWebSocket([]));
    shell.emitNative('ws-connecting', { connectionId: 7 });
    expect(W.__tickerWsConnectionId).toBe(7);
    shell.emitNative('ws-connected', { connectionId: 7 });
    expect(m.app().connectionStatus).toBe('connected');

    shell.emitNative('ws-disconnected', { reason: 'manual', connectionId: 6 });
    expect(m.app().connectionStatus).toBe('connected');

    W.__wsConnectToken = 'another attempt';
    shell.emitNative('ws-disconnected', { reason: 'closed', connectionId: 7 });
    expect(m.app().connectionStatus).toBe('connected');

    W.__wsConnectToken = undefined;
    shell.emitNative('ws-connecting', { connectionId: 8 });
    expect(m.app().connectionStatus).toBe('connected');
  });

  it('a disconnect of the held connection sets "disconnected"; the first id seen is adopted', async () => {
    await begin();
    await settle(m.market().connectWebSocket([]));
    shell.emitNative('ws-disconnected', { reason: 'connection_failed', connectionId: 3 });
    expect(W.__tickerWsConnectionId).toBe(3);
    expect(m.app().connectionStatus).toBe('disconnected');
  });

  it('disconnectWebSocket removes the listeners and sets "disconnected" even when the command fails', async () => {
    await begin();
    await connectedStream();
    shell.onCommand('disconnect_binance_websocket', () => {
      throw 'no stream';
    });
    await m.market().disconnectWebSocket();
    expect(m.app().connectionStatus).toBe('disconnected');
    expect(W.__marketData_unlisten).toBeUndefined();
    shell.emitNative('market-ticker', { symbol: 'ETHUSDT', price: 1 });
    expect(m.market().futuresTickers.ETHUSDT).toBeUndefined();
    expect(m.monitor.getMetrics().connectionHealth).toBe('failed');
  });
});

describe('watchdog', () => {
  it('reconnects at its 60 s run when the attempt hangs in "connecting" for more than 20 s', async () => {
    await begin();
    await settle(m.market().connectWebSocket([]));
    expect(m.app().connectionStatus).toBe('connecting');
    await vi.advanceTimersByTimeAsync(60_000 - 200);
    await vi.advanceTimersByTimeAsync(200);
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(2);
    expect(console.warn).toHaveBeenCalledWith(
      '⚠️ Market Data Listener recovery: Listener kayıp veya ticker gelmiyor, reconnect deneniyor...',
      expect.objectContaining({ status: 'connecting' }),
    );
  });

  it('leaves a connected stream alone; lost listeners are re-installed on the stream that is kept', async () => {
    await begin();
    await connectedStream();
    for (let i = 0; i < 4; i += 1) {
      await vi.advanceTimersByTimeAsync(30_000);
      shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 50000 });
    }
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(1);
    (W.__marketData_unlisten as () => void)();
    W.__marketData_unlisten = undefined;
    await vi.advanceTimersByTimeAsync(60_200);
    expect(typeof W.__marketData_unlisten).toBe('function');
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(1);
    expect(commandsNamed(shell, 'disconnect_binance_websocket')).toHaveLength(1);
    shell.emitNative('market-ticker', { symbol: 'ETHUSDT', price: 2000 });
    expect(m.market().futuresTickers.ETHUSDT.price).toBe(2000);
  });

  it('reconnects a stream in "error" whose last ticker is more than 120 s old', async () => {
    await begin();
    await connectedStream();
    m.app().setConnectionStatus('error');
    await vi.advanceTimersByTimeAsync(60_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(1); // ticker 119.8 s old
    await vi.advanceTimersByTimeAsync(60_200);
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(2);
  });

  it('does nothing while logged out', async () => {
    await begin();
    await settle(m.market().connectWebSocket([]));
    m.useAppStore.setState({ isAuthenticated: false });
    await vi.advanceTimersByTimeAsync(180_000);
    expect(commandsNamed(shell, 'connect_binance_websocket')).toHaveLength(1);
  });
});
