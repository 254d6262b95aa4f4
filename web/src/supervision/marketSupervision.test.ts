import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { startMarketSupervision, type MarketStreamPort, type MarketSupervision } from './marketSupervision';
import { makeContext } from './context';
import { BASE_TIME, endSupervisionTest, startSupervisionTest, wireSupervisionForTest, type SupervisionTest } from './testSupport';
import { MARKS, setMark } from './windowMarks';

let t: SupervisionTest;
let sup: MarketSupervision | null;
let log: string[];
let connectFails: boolean;
let metrics: { lastTickerTime: number; lastKlineTime: number; isDataFlowing: boolean };
let sessions: string[];

function port(): MarketStreamPort {
  return {
    connect: async (symbols) => {
      log.push(`connect:${symbols.join(',')}`);
      if (connectFails) throw new Error('socket refused');
      useAppStore.getState().setConnectionStatus('connected');
    },
    disconnect: async () => void log.push('disconnect'),
    loadKlines: async (symbol) => void log.push(`klines:${symbol}`),
    connectAccount: async () => void log.push('connectAccount'),
    disconnectAccount: async () => void log.push('disconnectAccount'),
    monitor: {
      metrics: () => metrics,
      recordReconnect: () => undefined,
      recordError: () => undefined,
      onReconnectRequired: () => () => undefined,
    },
    waitForConnected: async () => useAppStore.getState().connectionStatus === 'connected',
  };
}

const start = () => {
  wireSupervisionForTest({ hasGridSessions: () => sessions.length > 0, sessionSymbols: () => sessions });
  const ctx = makeContext({ ...t.ctx });
  sup = startMarketSupervision(ctx, port());
};
const connects = () => log.filter((e) => e.startsWith('connect:')).length;
const messages = () => useAppStore.getState().events.map((e) => e.message);

beforeEach(() => {
  t = startSupervisionTest();
  log = [];
  connectFails = false;
  sessions = ['SOLUSDT'];
  metrics = { lastTickerTime: 0, lastKlineTime: 0, isDataFlowing: true };
  setMark(MARKS.connectionStartTime, undefined);
  useAppStore.setState({
    isAuthenticated: true,
    binanceEnabled: false,
    loggedInUser: { userCode: 'u1' },
    connectionStatus: 'disconnected',
    isReconnecting: false,
    autoReconnectEnabled: false,
    autoReconnectInterval: 30,
    autoReconnectAttempts: 5,
    currentReconnectAttempts: 0,
    lastReconnectTime: null,
  });
});
afterEach(() => {
  sup?.stop();
  sup = null;
  useAppStore.setState({ isAuthenticated: false, loggedInUser: null, autoReconnectEnabled: true });
  endSupervisionTest();
});

describe('automatic reconnection', () => {
  const limits = [
    { max: 5, ticks: 8, attempts: 5 },
    // "Unlimited": a maximum of 0 never stops the retries.
    { max: 0, ticks: 8, attempts: 8 },
  ];
  it.each(limits)('maximum $max: $attempts attempts in $ticks ticks of failures', async ({ max, ticks, attempts }) => {
    connectFails = true;
    useAppStore.setState({ autoReconnectAttempts: max });
    start();
    useAppStore.setState({ autoReconnectEnabled: true });
    // Each attempt takes 1.5 s after its tick.
    await vi.advanceTimersByTimeAsync(ticks * 30_000 + 2_000);
    expect(connects()).toBe(attempts);
    expect(useAppStore.getState()).toMatchObject({ connectionStatus: 'error', isReconnecting: false });
    expect(useAppStore.getState().currentReconnectAttempts).toBe(attempts);
  });

  it('a success resets the count; a refused reconnect is no success', async () => {
    start();
    useAppStore.setState({ autoReconnectEnabled: true });
    await vi.advanceTimersByTimeAsync(32_000);
    expect(connects()).toBe(1);
    expect(useAppStore.getState()).toMatchObject({ currentReconnectAttempts: 0, lastReconnectTime: null, connectionStatus: 'connected' });

    sessions = [];
    useAppStore.setState({ connectionStatus: 'disconnected', events: [], lastEventTime: 0 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(connects()).toBe(1);
    expect(useAppStore.getState()).toMatchObject({ isReconnecting: false, currentReconnectAttempts: 1 });
  });
});

describe('forced reconnect', () => {
  const stuck = [
    { connectingFor: 20_000, reconnects: 0 },
    { connectingFor: 31_000, reconnects: 1 },
  ];
  it.each(stuck)('a connect running for $connectingFor ms: $reconnects reconnects', async ({ connectingFor, reconnects }) => {
    start();
    useAppStore.setState({ connectionStatus: 'connecting' });
    setMark(MARKS.connectionStartTime, BASE_TIME - connectingFor);
    const run = sup!.forceReconnect();
    await vi.advanceTimersByTimeAsync(1_000);
    await run;
    expect(connects()).toBe(reconnects);
  });

  it('reconnects with the base, session and dynamic symbols', async () => {
    start();
    sup!.noteInterest({ hoveredSymbol: 'xrpusdt', holdings: [{ symbol: 'ada', market: 'futures', amount: 2 }] });
    sup!.noteInterest({ hoveredSymbol: 'XRPUSDT' });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(log).toEqual(['disconnect', 'connect:BTCUSDT,ETHUSDT,USDTTRY,SOLUSDT,XRPUSDT,ADAUSDT']);
    expect(messages()).toContain('WebSocket reconnected');
  });

  it('a data flow silent for more than 60 s forces one', async () => {
    start();
    metrics = { lastTickerTime: BASE_TIME - 61_000, lastKlineTime: 0, isDataFlowing: true };
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(connects()).toBe(1);
  });

  it('handleReconnect without grid sessions leaves the stream alone', async () => {
    sessions = [];
    start();
    await expect(sup!.handleReconnect()).resolves.toBe(false);
    expect(log).toEqual([]);
    expect(messages()).toEqual(['❌ No sessions found - load sessions first']);
  });
});
