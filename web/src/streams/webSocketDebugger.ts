// Message and error counts of the current market-stream connection and a quality grade,
// for inspection from the console. Every recorded stream error is written to the console.
import { randomBase36 } from './internal';

export type ConnectionQuality = 'critical' | 'poor' | 'fair' | 'good' | 'excellent';

export interface DebugInfo {
  connectionId: string;
  startTime: number;
  lastActivityTime: number;
  totalMessagesReceived: number;
  tickerMessagesReceived: number;
  klineMessagesReceived: number;
  errorCount: number;
  reconnectCount: number;
  averageMessageInterval: number;
  connectionQuality: ConnectionQuality;
  issues: string[];
}

export interface PerformanceMetrics {
  messageRate: number;
  latency: number;
  throughput: number;
  errorRate: number;
}

interface ErrorLine {
  time: number;
  line: string;
}

const RATE_WINDOW_MS = 60_000;
const IDLE_CRITICAL_MS = 30_000;
const REPORT_PERIOD_MS = 60_000;
const MAX_MESSAGE_TIMES = 100;
const MAX_ERROR_LINES = 50;
const ERROR_LINES_KEPT_AFTER_END = 10;
const ISSUES_KEPT_BY_REPORT = 5;

type ConnectionCounts = Omit<DebugInfo, 'reconnectCount' | 'averageMessageInterval' | 'connectionQuality'>;

/** What a connection starting at `now` counts from; reconnects and the grade carry over. */
function freshConnection(now: number): ConnectionCounts {
  return {
    connectionId: `ws_${now}_${randomBase36(9)}`,
    startTime: now,
    lastActivityTime: now,
    totalMessagesReceived: 0,
    tickerMessagesReceived: 0,
    klineMessagesReceived: 0,
    errorCount: 0,
    issues: [],
  };
}

export class WebSocketDebugger {
  private static instance: WebSocketDebugger | undefined;

  private debugInfo: DebugInfo;
  private performanceMetrics: PerformanceMetrics = { messageRate: 0, latency: 0, throughput: 0, errorRate: 0 };
  private messageTimes: number[] = [];
  private errorLines: ErrorLine[] = [];
  private isDebugMode = false;
  private reportTimer: ReturnType<typeof setInterval> | null = null;

  constructor() {
    this.debugInfo = {
      ...freshConnection(Date.now()),
      reconnectCount: 0,
      averageMessageInterval: 0,
      connectionQuality: 'excellent',
    };
  }

  static getInstance(): WebSocketDebugger {
    WebSocketDebugger.instance ??= new WebSocketDebugger();
    return WebSocketDebugger.instance;
  }

  /** Starts the periodic console report; does nothing outside debug mode. */
  startDebugging(): void {
    if (!this.isDebugMode) return;
    this.stopDebugging();
    this.reportTimer = setInterval(() => {
      this.debugInfo.issues = this.debugInfo.issues.slice(-ISSUES_KEPT_BY_REPORT);
      console.log('🔍 [WebSocketDebugger] report:', this.getDebugInfo(), this.getPerformanceMetrics());
    }, REPORT_PERIOD_MS);
  }

  stopDebugging(): void {
    if (this.reportTimer !== null) clearInterval(this.reportTimer);
    this.reportTimer = null;
  }

  onConnectionStart(): void {
    Object.assign(this.debugInfo, freshConnection(Date.now()));
    this.messageTimes = [];
    this.errorLines = [];
  }

  onConnectionEnd(): void {
    this.errorLines = this.errorLines.slice(-ERROR_LINES_KEPT_AFTER_END);
  }

  onReconnect(): void {
    this.debugInfo.reconnectCount += 1;
    this.debugInfo.issues.push(`Reconnect #${this.debugInfo.reconnectCount} at ${new Date().toISOString()}`);
  }

  onTickerMessage(_symbol?: string, _price?: number): void {
    this.debugInfo.tickerMessagesReceived += 1;
    this.onMessage();
  }

  onKlineMessage(_symbol?: string, _interval?: string): void {
    this.debugInfo.klineMessagesReceived += 1;
    this.onMessage();
  }

  onError(message: string, context?: string): void {
    const now = Date.now();
    this.debugInfo.errorCount += 1;
    this.debugInfo.lastActivityTime = now;
    const suffix = context ? ` (${context})` : '';
    this.errorLines.push({ time: now, line: `${new Date(now).toISOString()}: ${message}${suffix}` });
    if (this.errorLines.length > MAX_ERROR_LINES) this.errorLines.splice(0, this.errorLines.length - MAX_ERROR_LINES);
    console.error(`❌ WebSocket Error: ${message}${suffix}`);
    this.updateFigures(now);
  }

  getDebugInfo(): DebugInfo {
    return { ...this.debugInfo, issues: [...this.debugInfo.issues] };
  }

  getPerformanceMetrics(): PerformanceMetrics {
    return { ...this.performanceMetrics };
  }

  /** The recorded error lines, oldest first. */
  getErrorLines(): string[] {
    return this.errorLines.map((entry) => entry.line);
  }

  setDebugMode(flag: boolean): void {
    this.isDebugMode = flag;
    if (!flag) this.stopDebugging();
  }

  isDebugEnabled(): boolean {
    return this.isDebugMode;
  }

  private onMessage(): void {
    const now = Date.now();
    this.debugInfo.totalMessagesReceived += 1;
    this.debugInfo.lastActivityTime = now;
    this.messageTimes.push(now);
    if (this.messageTimes.length > MAX_MESSAGE_TIMES) this.messageTimes.shift();
    this.updateFigures(now);
  }

  private updateFigures(now: number): void {
    const recentMessages = this.messageTimes.filter((t) => now - t <= RATE_WINDOW_MS).length;
    const recentErrors = this.errorLines.filter((e) => now - e.time <= RATE_WINDOW_MS).length;
    const messageRate = recentMessages / 60;
    const errorRate = recentErrors / Math.max(this.debugInfo.totalMessagesReceived, 1);
    this.performanceMetrics.messageRate = messageRate;
    this.performanceMetrics.errorRate = errorRate;
    let quality: ConnectionQuality;
    if (now - this.debugInfo.lastActivityTime > IDLE_CRITICAL_MS) quality = 'critical';
    else if (errorRate > 0.1 || messageRate < 0.1) quality = 'poor';
    else if (errorRate > 0.05 || messageRate < 0.5) quality = 'fair';
    else if (errorRate > 0.01 || messageRate < 2) quality = 'good';
    else quality = 'excellent';
    this.debugInfo.connectionQuality = quality;
  }
}

export const webSocketDebugger = WebSocketDebugger.getInstance();
