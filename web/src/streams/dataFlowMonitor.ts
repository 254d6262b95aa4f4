// Watches the market stream from the data that actually arrives. It decides whether data
// is flowing and how healthy the connection is, tells its subscribers when that changes,
// and asks once per failure for a reconnect ("reconnect-required"), which the
// application root answers with a forced reconnect of the market stream.
import { randomBase36 } from './internal';
import { WebSocketDebugger } from './webSocketDebugger';

export const DATA_FLOW_TIMEOUT = 90_000;
export const HEALTH_CHECK_INTERVAL = 30_000;
export const DATA_FLOW_CHECK_INTERVAL = 10_000;
const FAILED_AFTER_MS = 2 * DATA_FLOW_TIMEOUT;

export type ConnectionHealth = 'healthy' | 'degraded' | 'failed';

export interface DataFlowMetrics {
  lastTickerTime: number;
  lastKlineTime: number;
  tickerCount: number;
  klineCount: number;
  isDataFlowing: boolean;
  connectionHealth: ConnectionHealth;
}

export type DataFlowEvent =
  | 'connection-health-changed'
  | 'data-flow-status-changed'
  | 'reconnect-required'
  | 'ticker-data-flow'
  | 'kline-data-flow';

export type DataFlowCallback = (payload: Record<string, unknown>) => void;

interface Subscriber {
  id: string;
  callback: DataFlowCallback;
  eventType: string;
}

export class DataFlowMonitor {
  private static instance: DataFlowMonitor | undefined;

  private readonly dataFlowMetrics: DataFlowMetrics = {
    lastTickerTime: 0,
    lastKlineTime: 0,
    tickerCount: 0,
    klineCount: 0,
    isDataFlowing: false,
    connectionHealth: 'failed',
  };
  private readonly subscribers = new Map<string, Subscriber[]>();
  private monitoringStartTime: number | null = null;
  private healthTimer: ReturnType<typeof setInterval> | null = null;
  private flowTimer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly debuggerInstance: WebSocketDebugger = WebSocketDebugger.getInstance()) {}

  static getInstance(): DataFlowMonitor {
    DataFlowMonitor.instance ??= new DataFlowMonitor();
    return DataFlowMonitor.instance;
  }

  /** Callers stop before they start: timers of an earlier start are not stopped here. */
  startMonitoring(): void {
    const m = this.dataFlowMetrics;
    this.monitoringStartTime = Date.now();
    m.lastTickerTime = 0;
    m.lastKlineTime = 0;
    m.tickerCount = 0;
    m.klineCount = 0;
    m.isDataFlowing = false;
    this.debuggerInstance.startDebugging();
    this.debuggerInstance.onConnectionStart();
    this.healthTimer = setInterval(() => this.checkHealth(), HEALTH_CHECK_INTERVAL);
    this.flowTimer = setInterval(() => this.checkDataFlow(), DATA_FLOW_CHECK_INTERVAL);
    m.connectionHealth = 'healthy';
    this.notify('connection-health-changed', { health: m.connectionHealth, metrics: m });
  }

  stopMonitoring(): void {
    const m = this.dataFlowMetrics;
    this.monitoringStartTime = null;
    if (this.healthTimer !== null) clearInterval(this.healthTimer);
    if (this.flowTimer !== null) clearInterval(this.flowTimer);
    this.healthTimer = null;
    this.flowTimer = null;
    this.debuggerInstance.onConnectionEnd();
    this.debuggerInstance.stopDebugging();
    m.connectionHealth = 'failed';
    m.isDataFlowing = false;
    this.notify('connection-health-changed', { health: m.connectionHealth, metrics: m });
  }

  recordTickerData(symbol: string, price: number): void {
    const now = Date.now();
    this.dataFlowMetrics.lastTickerTime = now;
    this.dataFlowMetrics.tickerCount += 1;
    this.debuggerInstance.onTickerMessage(symbol, price);
    this.checkDataFlow();
    this.notify('ticker-data-flow', { symbol, price, timestamp: now, metrics: this.dataFlowMetrics });
  }

  recordKlineData(symbol: string, interval: string): void {
    const now = Date.now();
    this.dataFlowMetrics.lastKlineTime = now;
    this.dataFlowMetrics.klineCount += 1;
    this.debuggerInstance.onKlineMessage(symbol, interval);
    this.notify('kline-data-flow', { symbol, interval, timestamp: now, metrics: this.dataFlowMetrics });
  }

  subscribe(eventName: string, callback: DataFlowCallback, id?: string): string {
    const subscriberId = id ?? `subscriber_${Date.now()}_${randomBase36(9)}`;
    let list = this.subscribers.get(eventName);
    if (!list) this.subscribers.set(eventName, (list = []));
    list.push({ id: subscriberId, callback, eventType: eventName });
    return subscriberId;
  }

  unsubscribe(eventName: string, id: string): void {
    const list = this.subscribers.get(eventName);
    if (!list) return;
    const rest = list.filter((s) => s.id !== id);
    if (rest.length === 0) this.subscribers.delete(eventName);
    else this.subscribers.set(eventName, rest);
  }

  clearAllSubscribers(): void {
    this.subscribers.clear();
  }

  getMetrics(): DataFlowMetrics {
    return { ...this.dataFlowMetrics };
  }

  isDataFlowing(): boolean {
    return this.dataFlowMetrics.isDataFlowing;
  }

  isWebSocketHealthy(): boolean {
    return this.dataFlowMetrics.connectionHealth === 'healthy' && this.dataFlowMetrics.isDataFlowing;
  }

  recordError(message: string, context?: string): void {
    this.debuggerInstance.onError(message, context);
  }

  recordReconnect(): void {
    this.debuggerInstance.onReconnect();
  }

  private checkDataFlow(): void {
    const m = this.dataFlowMetrics;
    const now = Date.now();
    const fresh = (t: number): boolean => t > 0 && now - t <= DATA_FLOW_TIMEOUT;
    const flowing = fresh(m.lastTickerTime) || fresh(m.lastKlineTime);
    if (flowing === m.isDataFlowing) return;
    m.isDataFlowing = flowing;
    this.notify('data-flow-status-changed', { isFlowing: flowing, status: flowing ? 'active' : 'passive', metrics: m });
    if (!flowing) {
      m.connectionHealth = 'degraded';
      this.notify('connection-health-changed', { health: m.connectionHealth, metrics: m });
    }
  }

  // Health follows tickers only: candles alone keep data "flowing" but not the connection healthy.
  private checkHealth(): void {
    const m = this.dataFlowMetrics;
    const now = Date.now();
    const reference = m.lastTickerTime > 0 ? m.lastTickerTime : (this.monitoringStartTime ?? now);
    const age = now - reference;
    const health: ConnectionHealth =
      age <= DATA_FLOW_TIMEOUT ? 'healthy' : age <= FAILED_AFTER_MS ? 'degraded' : 'failed';
    if (health === m.connectionHealth) return;
    m.connectionHealth = health;
    this.notify('connection-health-changed', { health, metrics: m });
    if (health === 'failed') {
      this.notify('reconnect-required', { reason: 'health_check_failed', timeSinceLastData: age, metrics: m });
    }
  }

  private notify(eventName: DataFlowEvent, payload: Record<string, unknown>): void {
    const list = this.subscribers.get(eventName);
    if (!list) return;
    for (const subscriber of [...list]) {
      try {
        subscriber.callback(payload);
      } catch (error) {
        console.error(`❌ Error in subscriber callback (${subscriber.id}):`, error);
      }
    }
  }
}

export const dataFlowMonitor = DataFlowMonitor.getInstance();
