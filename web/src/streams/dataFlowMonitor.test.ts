import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DataFlowMonitor } from './dataFlowMonitor';
import { WebSocketDebugger } from './webSocketDebugger';

const START = Date.UTC(2026, 0, 5, 12, 0, 0);

let monitor: DataFlowMonitor;
let debug: WebSocketDebugger;
let events: { name: string; payload: Record<string, unknown> }[];

function watch(...names: string[]): void {
  for (const name of names) monitor.subscribe(name, (payload) => events.push({ name, payload: { ...payload } }));
}

const healthAt = (): string => monitor.getMetrics().connectionHealth;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  debug = new WebSocketDebugger();
  monitor = new DataFlowMonitor(debug);
  events = [];
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('DataFlowMonitor timeline', () => {
  it('stays healthy 90 s without data, degrades at the next check, fails after 180 s with one reconnect request', async () => {
    watch('connection-health-changed', 'reconnect-required');
    expect(healthAt()).toBe('failed');
    monitor.startMonitoring();
    expect(healthAt()).toBe('healthy');

    const timeline: [number, string][] = [];
    for (let t = 30; t <= 360; t += 30) {
      await vi.advanceTimersByTimeAsync(30_000);
      timeline.push([t, healthAt()]);
    }
    expect(timeline).toEqual([
      [30, 'healthy'],
      [60, 'healthy'],
      [90, 'healthy'],
      [120, 'degraded'],
      [150, 'degraded'],
      [180, 'degraded'],
      [210, 'failed'],
      [240, 'failed'],
      [270, 'failed'],
      [300, 'failed'],
      [330, 'failed'],
      [360, 'failed'],
    ]);
    const requests = events.filter((e) => e.name === 'reconnect-required');
    expect(requests).toHaveLength(1);
    expect(requests[0].payload).toMatchObject({ reason: 'health_check_failed', timeSinceLastData: 210_000 });
    expect(events.filter((e) => e.name === 'connection-health-changed').map((e) => e.payload.health)).toEqual([
      'healthy',
      'degraded',
      'failed',
    ]);
  });

  it('asks again only after a recovery: tickers resuming set healthy at the next check', async () => {
    watch('reconnect-required');
    monitor.startMonitoring();
    await vi.advanceTimersByTimeAsync(210_000);
    expect(healthAt()).toBe('failed');
    monitor.recordTickerData('BTCUSDT', 100);
    expect(monitor.isDataFlowing()).toBe(true);
    expect(healthAt()).toBe('failed');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(healthAt()).toBe('healthy');
    expect(monitor.isWebSocketHealthy()).toBe(true);
    // Silence again: a second failure, a second request.
    await vi.advanceTimersByTimeAsync(210_000);
    expect(events.filter((e) => e.name === 'reconnect-required')).toHaveLength(2);
  });

  it('counts candles as flowing data but lets health follow tickers only', async () => {
    watch('data-flow-status-changed');
    monitor.startMonitoring();
    for (let i = 0; i < 8; i += 1) {
      await vi.advanceTimersByTimeAsync(30_000);
      monitor.recordKlineData('BTCUSDT', '1m');
    }
    await vi.advanceTimersByTimeAsync(10_000);
    expect(monitor.isDataFlowing()).toBe(true);
    expect(healthAt()).toBe('failed');
    expect(events.map((e) => e.payload.status)).toEqual(['active']);
  });

  it('turns passive and degraded when the last data is more than 90 s old', async () => {
    watch('data-flow-status-changed', 'connection-health-changed');
    monitor.startMonitoring();
    monitor.recordTickerData('ETHUSDT', 2000);
    events = [];
    await vi.advanceTimersByTimeAsync(90_000);
    expect(monitor.isDataFlowing()).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(monitor.isDataFlowing()).toBe(false);
    expect(events.map((e) => [e.name, e.payload.status ?? e.payload.health])).toEqual([
      ['data-flow-status-changed', 'passive'],
      ['connection-health-changed', 'degraded'],
    ]);
  });

  it('stop returns to idle and its timers stop', async () => {
    watch('reconnect-required');
    monitor.startMonitoring();
    monitor.stopMonitoring();
    expect(monitor.getMetrics()).toMatchObject({ connectionHealth: 'failed', isDataFlowing: false });
    await vi.advanceTimersByTimeAsync(600_000);
    expect(events).toEqual([]);
  });
});

describe('DataFlowMonitor subscribers', () => {
  it('a throwing subscriber does not stop the others; unsubscribe removes one', () => {
    const seen: string[] = [];
    monitor.subscribe('ticker-data-flow', () => {
      throw new Error('boom');
    }, 'bad');
    const id = monitor.subscribe('ticker-data-flow', (p) => seen.push(String(p.symbol)));
    expect(id).toMatch(/^subscriber_\d+_[0-9a-z]{1,9}$/);
    monitor.recordTickerData('BTCUSDT', 1);
    expect(seen).toEqual(['BTCUSDT']);
    expect(console.error).toHaveBeenCalledWith('❌ Error in subscriber callback (bad):', expect.any(Error));
    monitor.unsubscribe('ticker-data-flow', id);
    monitor.recordTickerData('BTCUSDT', 1);
    expect(seen).toEqual(['BTCUSDT']);
  });
});

describe('WebSocketDebugger', () => {
  it('grades the connection from message and error rates', () => {
    debug.onConnectionStart();
    debug.onTickerMessage('BTCUSDT', 1);
    expect(debug.getDebugInfo().connectionQuality).toBe('poor'); // 1 message a minute
    for (let i = 0; i < 59; i += 1) debug.onTickerMessage('BTCUSDT', 1);
    expect(debug.getDebugInfo().connectionQuality).toBe('good'); // 1 a second
    for (let i = 0; i < 90; i += 1) debug.onKlineMessage('BTCUSDT', '1m');
    // Only the last 100 message times count: 100 / 60 per second is still below 2.
    expect(debug.getPerformanceMetrics().messageRate).toBeCloseTo(100 / 60);
    debug.onError('read failed', 'loop');
    expect(debug.getPerformanceMetrics().errorRate).toBeCloseTo(1 / 150);
    expect(debug.getErrorLines()[0]).toMatch(/^\d{4}-\d\d-\d\dT.*Z: read failed \(loop\)$/);
    expect(console.error).toHaveBeenCalledWith('❌ WebSocket Error: read failed (loop)');
    for (let i = 0; i < 9; i += 1) debug.onError('again');
    expect(debug.getDebugInfo().connectionQuality).toBe('fair'); // 10 errors / 150 messages
    for (let i = 0; i < 10; i += 1) debug.onError('again');
    expect(debug.getDebugInfo().connectionQuality).toBe('poor'); // 20 / 150
    vi.advanceTimersByTime(61_000);
    debug.onTickerMessage('BTCUSDT', 1);
    expect(debug.getPerformanceMetrics().errorRate).toBe(0); // errors older than a minute no longer count
  });

  it('keeps 50 error lines, 10 after the connection ends; reconnects survive a new connection', () => {
    for (let i = 0; i < 60; i += 1) debug.onError(`e${i}`);
    expect(debug.getErrorLines()).toHaveLength(50);
    debug.onConnectionEnd();
    expect(debug.getErrorLines().map((l) => l.split(': ')[1])).toEqual(
      Array.from({ length: 10 }, (_, i) => `e${50 + i}`),
    );
    debug.onReconnect();
    debug.onConnectionStart();
    expect(debug.getDebugInfo()).toMatchObject({ reconnectCount: 1, errorCount: 0, issues: [] });
  });
});
