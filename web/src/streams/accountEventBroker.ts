// The one place in the web part where the account-stream events of the native side are
// heard. Each payload goes to every subscriber of its kind; every filled order from the
// native side also becomes one "orderFilled" window event, the page's only one for that
// fill. While the stream is being set up or is down the market-data store pauses the
// broker, and updates wait in a bounded queue until it resumes.
import { listen, type UnlistenFn } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { fillKey, processedOrderKeys } from './processedKeys';
import { isRecord, randomBase36, readLocal, setWindowValue, windowValue, writeLocal, isWindowHidden } from './internal';
import { defineSlots } from '../shell/slots';
import { forgetTradeReads } from '../exchange-guards/tradeReads';

export type BrokerEventKind = 'order-update' | 'position-update' | 'balance-update' | 'margin-balance-update';

export type BrokerCallback = (payload: unknown) => void;

interface Subscriber {
  id: string;
  callback: BrokerCallback;
  registeredAt: number;
}

export interface KindMetrics {
  totalEmitted: number;
  totalReceived: number;
  lastEmitTime: number;
  lastReceiveTime: number;
  eventType: BrokerEventKind;
}

interface QueuedUpdate {
  type: BrokerEventKind;
  payload: unknown;
  timestamp: number;
}

export interface OrderFilledDetail {
  marketType: 'spot' | 'futures';
  symbol: string;
  price: number;
  side: string;
  orderId: string;
  filledQuantity: number;
  filledTime: number;
}

/** What the broker tells the order-price rules and the sideways detector about a fill. */
export interface BrokerFillServices {
  saveRealizedTradePrice: (symbol: string, side: string, price: number, time?: number) => void;
  recordFilledOrder: () => void;
}

export const brokerFillSlots = defineSlots<BrokerFillServices>('brokerFill', {
  saveRealizedTradePrice: true,
  recordFilledOrder: true,
});
const fillServices: BrokerFillServices = brokerFillSlots.use;

export const HEALTH_CHECK_PERIOD_MS = 30_000;
export const QUEUE_PRUNE_PERIOD_MS = 300_000;
const PAUSE_WARN_GAP_MS = 10_000;
const SILENCE_LIMIT_MS = 30_000;
const SILENCE_LIMIT_HIDDEN_MS = 300_000;
const RECOVERY_LIMIT_MS = 120_000;
const RECOVERY_LIMIT_HIDDEN_MS = 900_000;
const RECOVERY_MIN_GAP_MS = 300_000;

export const LAST_FILLED_ORDER_TIMES_KEY = 'last_filled_order_times';
export const FRESHNESS_LAST_FILLED_AT_KEY = 'freshness_last_filled_at';
const LAST_FILLED_EVENT_KEY = '__lastOrderFilledEventKey';

const KINDS: BrokerEventKind[] = ['order-update', 'position-update', 'balance-update', 'margin-balance-update'];

function debug(...args: unknown[]): void {
  if (windowValue('__NORVANE_BROKER_DEBUG') === true) console.debug(...args);
}

/** A fill time of 0 < v < 10^12 is seconds; anything that is not a finite number above 0 is 0. */
export function normaliseFillTime(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return n < 1e12 ? n * 1000 : n;
}

function firstPresent(payload: Record<string, unknown>, keys: string[]): unknown {
  for (const key of keys) if (payload[key] !== undefined && payload[key] !== null) return payload[key];
  return undefined;
}

function isText(v: unknown): boolean {
  return typeof v === 'string';
}

function fillTimeOf(payload: Record<string, unknown>): unknown {
  return payload.transactionTime !== undefined ? payload.transactionTime : payload.orderTradeTime;
}

const PAYLOAD_CHECKS: Partial<Record<BrokerEventKind, (p: unknown) => boolean>> = {
  'order-update': (p) =>
    isRecord(p) &&
    isText(p.symbol) &&
    isText(p.side) &&
    isText(p.orderStatus) &&
    (isText(p.orderId) || typeof p.orderId === 'number') &&
    typeof fillTimeOf(p) === 'number',
  'position-update': (p) =>
    isRecord(p) && isText(p.symbol) && isText(p.positionAmount) && isText(p.entryPrice) && isText(p.unrealizedPnl),
  'balance-update': (p) => isRecord(p) && isText(p.asset) && isText(p.walletBalance) && isText(p.crossWalletBalance),
};

export class AccountWebSocketEventBroker {
  readonly orderUpdateSubscribers = new Map<string, Subscriber>();
  readonly positionUpdateSubscribers = new Map<string, Subscriber>();
  readonly balanceUpdateSubscribers = new Map<string, Subscriber>();
  readonly marginBalanceUpdateSubscribers = new Map<string, Subscriber>();
  private shellUnlisteners: Partial<Record<'orderUpdate' | 'positionUpdate' | 'balanceUpdate' | 'marginBalanceUpdate', UnlistenFn>> = {};
  private readonly metrics: Record<BrokerEventKind, KindMetrics>;
  private eventQueue: QueuedUpdate[] = [];
  isPaused = false;
  readonly maxQueueSize = 100;
  readonly maxQueueAge = 300_000;
  isHealthy = true;
  lastHealthCheckTime = 0;
  private autoRecoveryCallback: (() => Promise<unknown>) | null = null;
  lastAutoRecoveryTime = 0;
  private lastPauseWarnTime = 0;
  // Both run for the life of the page.
  private readonly healthTimer: ReturnType<typeof setInterval>;
  private readonly pruneTimer: ReturnType<typeof setInterval>;

  constructor() {
    this.metrics = Object.fromEntries(
      KINDS.map((kind) => [
        kind,
        { totalEmitted: 0, totalReceived: 0, lastEmitTime: 0, lastReceiveTime: 0, eventType: kind },
      ]),
    ) as Record<BrokerEventKind, KindMetrics>;
    this.healthTimer = setInterval(() => void this.runHealthCheck(), HEALTH_CHECK_PERIOD_MS);
    this.pruneTimer = setInterval(() => this.pruneQueue(), QUEUE_PRUNE_PERIOD_MS);
  }

  private subscribersOf(kind: BrokerEventKind): Map<string, Subscriber> {
    switch (kind) {
      case 'order-update':
        return this.orderUpdateSubscribers;
      case 'position-update':
        return this.positionUpdateSubscribers;
      case 'balance-update':
        return this.balanceUpdateSubscribers;
      default:
        return this.marginBalanceUpdateSubscribers;
    }
  }

  async setupShellListeners(): Promise<void> {
    await this.cleanupShellListeners();
    const received = (kind: BrokerEventKind): void => {
      this.metrics[kind].totalReceived += 1;
      this.metrics[kind].lastReceiveTime = Date.now();
    };
    try {
      this.shellUnlisteners.orderUpdate = await listen('order-update', (e) => {
        received('order-update');
        this.handleNativeFill(e.payload);
        this.emitOrderUpdate(e.payload);
      });
      this.shellUnlisteners.positionUpdate = await listen('account-position-update', (e) => {
        received('position-update');
        this.emitPositionUpdate(e.payload);
      });
      this.shellUnlisteners.balanceUpdate = await listen('balance-update', (e) => {
        received('balance-update');
        this.emitBalanceUpdate(e.payload);
      });
      this.shellUnlisteners.marginBalanceUpdate = await listen('margin-balance-update', (e) => {
        received('margin-balance-update');
        this.emitMarginBalanceUpdate(e.payload);
      });
      debug('✅ Broker: native listeners installed');
    } catch (error) {
      console.error('❌ Broker: native listener setup failed:', error);
      throw error;
    }
  }

  async cleanupShellListeners(): Promise<void> {
    const handles = Object.values(this.shellUnlisteners);
    this.shellUnlisteners = {};
    for (const unlisten of handles) {
      try {
        unlisten?.();
      } catch (error) {
        console.warn('⚠️ Unlisten hatası:', error);
      }
    }
  }

  hasShellListeners(): boolean {
    return Object.keys(this.shellUnlisteners).length > 0;
  }

  emitOrderUpdate(payload: unknown): void {
    if (this.isPaused) {
      const now = Date.now();
      if (now - this.lastPauseWarnTime >= PAUSE_WARN_GAP_MS) {
        this.lastPauseWarnTime = now;
        console.warn(`⚠️ Broker paused: buffering events (queue=${this.eventQueue.length})`);
      }
    }
    this.emit('order-update', payload);
  }

  emitPositionUpdate(payload: unknown): void {
    this.emit('position-update', payload);
  }

  emitBalanceUpdate(payload: unknown): void {
    this.emit('balance-update', payload);
  }

  emitMarginBalanceUpdate(payload: unknown): void {
    this.emit('margin-balance-update', payload);
  }

  subscribeOrderUpdate(callback: BrokerCallback): string {
    return this.subscribe('order-update', 'order_', callback);
  }

  subscribePositionUpdate(callback: BrokerCallback): string {
    return this.subscribe('position-update', 'position_', callback);
  }

  subscribeBalanceUpdate(callback: BrokerCallback): string {
    return this.subscribe('balance-update', 'balance_', callback);
  }

  subscribeMarginBalanceUpdate(callback: BrokerCallback): string {
    return this.subscribe('margin-balance-update', 'margin_balance_', callback);
  }

  unsubscribe(id: string): void {
    for (const kind of KINDS) if (this.subscribersOf(kind).delete(id)) return;
    console.warn(`⚠️ Broker: Subscriber bulunamadı (${id})`);
  }

  pause(): void {
    this.isPaused = true;
  }

  resume(): void {
    this.isPaused = false;
    if (this.eventQueue.length === 0) return;
    const queued = this.eventQueue;
    this.eventQueue = [];
    for (const entry of queued) {
      const check = PAYLOAD_CHECKS[entry.type];
      if (check && !check(entry.payload)) {
        console.warn(`⚠️ Broker resume: ${entry.type} payload tipi geçersiz, atlandı`);
        continue;
      }
      switch (entry.type) {
        case 'order-update':
          this.emitOrderUpdate(entry.payload);
          break;
        case 'position-update':
          this.emitPositionUpdate(entry.payload);
          break;
        case 'balance-update':
          this.emitBalanceUpdate(entry.payload);
          break;
        default:
          this.emitMarginBalanceUpdate(entry.payload);
      }
    }
  }

  setAutoRecoveryCallback(callback: () => Promise<unknown>): void {
    this.autoRecoveryCallback = callback;
  }

  getMetrics() {
    const copy = (kind: BrokerEventKind): KindMetrics => ({ ...this.metrics[kind] });
    return {
      orderUpdate: copy('order-update'),
      positionUpdate: copy('position-update'),
      balanceUpdate: copy('balance-update'),
      subscribers: {
        orderUpdate: this.orderUpdateSubscribers.size,
        positionUpdate: this.positionUpdateSubscribers.size,
        balanceUpdate: this.balanceUpdateSubscribers.size,
      },
      queue: { size: this.eventQueue.length, isPaused: this.isPaused },
      health: { isHealthy: this.isHealthy, lastCheckTime: this.lastHealthCheckTime },
    };
  }

  getDiagnosticReport(): string {
    const now = Date.now();
    const age = (t: number): string => (t > 0 ? `${Math.round((now - t) / 1000)}s ago` : 'Never');
    const line = (label: string, kind: BrokerEventKind): string =>
      `  ${label}: ${this.metrics[kind].totalReceived} received, last ${age(this.metrics[kind].lastReceiveTime)}`;
    return [
      '📊 BROKER DIAGNOSTIC REPORT',
      'Subscribers:',
      `  Order updates: ${this.orderUpdateSubscribers.size}`,
      `  Position updates: ${this.positionUpdateSubscribers.size}`,
      `  Balance updates: ${this.balanceUpdateSubscribers.size}`,
      'Events:',
      line('Order updates', 'order-update'),
      line('Position updates', 'position-update'),
      line('Balance updates', 'balance-update'),
      `Queue: ${this.eventQueue.length} (paused: ${this.isPaused ? 'YES' : 'NO'})`,
      `Health: ${this.isHealthy ? '✅ HEALTHY' : '❌ UNHEALTHY'} (last check ${age(this.lastHealthCheckTime)})`,
    ].join('\n');
  }

  /** One health check; the timer runs it every 30 s. */
  async runHealthCheck(): Promise<void> {
    const now = Date.now();
    this.lastHealthCheckTime = now;
    const hidden = isWindowHidden();
    let connected = false;
    try {
      connected = (await Promise.resolve(useAppStore.getState())).isAccountWebSocketConnected === true;
    } catch {
      connected = false;
    }
    if (this.isPaused && connected) {
      console.warn('⚠️ BROKER HEALTH: Pause modunda ama bağlantı başarılı - RESUME ediliyor...');
      this.resume();
    }
    const silenceLimit = hidden ? SILENCE_LIMIT_HIDDEN_MS : SILENCE_LIMIT_MS;
    const recoveryLimit = hidden ? RECOVERY_LIMIT_HIDDEN_MS : RECOVERY_LIMIT_MS;
    const listened =
      this.orderUpdateSubscribers.size + this.positionUpdateSubscribers.size + this.balanceUpdateSubscribers.size > 0;
    const issues: string[] = [];
    let critical = false;
    for (const kind of KINDS) {
      const last = this.metrics[kind].lastReceiveTime;
      if (last === 0) continue;
      const silence = now - last;
      if (silence <= silenceLimit) continue;
      if (listened && connected) {
        debug(`ℹ️ Broker: ${kind} silent for ${Math.round(silence / 1000)}s (normal)`);
        continue;
      }
      issues.push(`${kind}: ${Math.round(silence / 1000)}s ago`);
      if (kind === 'order-update' && silence > recoveryLimit) critical = true;
    }
    if (issues.length === 0) {
      this.isHealthy = true;
      return;
    }
    this.isHealthy = false;
    console.warn(
      [
        '⚠️ BROKER HEALTH WARNING: Event starvation detected!',
        `   Visibility: ${hidden ? 'hidden' : 'visible'}`,
        `   Issues: ${issues.join(', ')}`,
        `   Subscribers: order=${this.orderUpdateSubscribers.size} position=${this.positionUpdateSubscribers.size} balance=${this.balanceUpdateSubscribers.size}`,
        `   Connected: ${connected}`,
        `   Queue: ${this.eventQueue.length}`,
        `   Paused: ${this.isPaused}`,
      ].join('\n'),
    );
    if (!critical) return;
    const recovery = this.autoRecoveryCallback;
    if (!recovery) {
      console.warn('   💡 ÖNERİ: Account WebSocket reconnect gerekebilir!');
      return;
    }
    const sinceLast = now - this.lastAutoRecoveryTime;
    if (this.lastAutoRecoveryTime === 0 || sinceLast > RECOVERY_MIN_GAP_MS) {
      console.warn('🚨 KRİTİK: Critical threshold aşıldı - AUTO-RECOVERY başlatılıyor...');
      this.lastAutoRecoveryTime = now;
      try {
        Promise.resolve(recovery()).catch((error) => this.recoveryFailed(error));
      } catch (error) {
        this.recoveryFailed(error);
      }
      return;
    }
    const remaining = Math.floor((RECOVERY_MIN_GAP_MS - sinceLast) / 1000);
    if (remaining % 30 === 0) console.warn(`   ⏳ Auto-recovery rate limit: ${remaining}s içinde tekrar denenebilir`);
  }

  private recoveryFailed(error: unknown): void {
    console.error('❌ AUTO-RECOVERY BAŞARISIZ:', error);
    console.error("   💡 MANUEL MÜDAHALE GEREKEBİLİR: Header'dan Account WS butonuna basın");
  }

  private subscribe(kind: BrokerEventKind, prefix: string, callback: BrokerCallback): string {
    const now = Date.now();
    const id = `${prefix}${now}_${randomBase36(9)}`;
    this.subscribersOf(kind).set(id, { id, callback, registeredAt: now });
    return id;
  }

  private emit(kind: BrokerEventKind, payload: unknown): void {
    const m = this.metrics[kind];
    m.totalEmitted += 1;
    m.lastEmitTime = Date.now();
    if (this.isPaused) {
      this.eventQueue.push({ type: kind, payload, timestamp: Date.now() });
      if (this.eventQueue.length > this.maxQueueSize) this.eventQueue.splice(0, this.eventQueue.length - this.maxQueueSize);
      return;
    }
    for (const subscriber of [...this.subscribersOf(kind).values()]) {
      try {
        subscriber.callback(payload);
      } catch (error) {
        console.error(`❌ Subscriber ${subscriber.id} ${kind} callback hatası:`, error);
      }
    }
  }

  private pruneQueue(): void {
    const cutoff = Date.now() - this.maxQueueAge;
    this.eventQueue = this.eventQueue.filter((entry) => entry.timestamp > cutoff);
  }

  // Runs before the update is handed on, also while paused, and never stops it.
  private handleNativeFill(raw: unknown): void {
    try {
      if (!isRecord(raw)) return;
      const status = typeof raw.orderStatus === 'string' ? raw.orderStatus.toUpperCase() : '';
      const symbol = typeof raw.symbol === 'string' ? raw.symbol.trim().toUpperCase() : '';
      // Every fill, partial ones too, makes the shared trade reads of the symbol stale.
      if ((status === 'FILLED' || status === 'PARTIALLY_FILLED') && symbol !== '') forgetTradeReads(symbol);
      if (status !== 'FILLED' || symbol === '') return;
      const marketType = typeof raw.marketType === 'string' && raw.marketType.toLowerCase() === 'spot' ? 'spot' : 'futures';
      const filledTime = normaliseFillTime(fillTimeOf(raw));
      const orderId = raw.orderId === undefined || raw.orderId === null ? '' : String(raw.orderId);
      const key = `${marketType}:${symbol}:${filledTime}:${orderId}`;
      if (windowValue(LAST_FILLED_EVENT_KEY) === key) return;
      // A fill with an id is announced once however often it comes (a reconnect replays the
      // last updates); the engine counters it through the same set.
      if (orderId !== '' && !processedOrderKeys.claim(fillKey(symbol, orderId), 'announced')) return;
      setWindowValue(LAST_FILLED_EVENT_KEY, key);

      const price = Number(firstPresent(raw, ['lastFilledPrice', 'avgPrice', 'originalPrice']));
      const quantity = Number(firstPresent(raw, ['cumulativeFilledQty', 'lastFilledQty', 'originalQuantity']));
      const side = raw.side === undefined || raw.side === null ? '' : String(raw.side);

      if (filledTime > 0) recordFillTime(symbol, filledTime);
      if (Number.isFinite(price) && price > 0) {
        try {
          if (filledTime > 0) fillServices.saveRealizedTradePrice(symbol, side, price, filledTime);
          else fillServices.saveRealizedTradePrice(symbol, side, price);
        } catch (error) {
          console.warn('⚠️ Broker: realised price not recorded:', error);
        }
      }
      try {
        fillServices.recordFilledOrder();
      } catch {
        // The sideways detector only loses one fill stamp; the fill itself goes on.
      }
      const detail: OrderFilledDetail = {
        marketType,
        symbol,
        price: Number.isFinite(price) ? price : 0,
        side,
        orderId,
        filledQuantity: Number.isFinite(quantity) ? quantity : 0,
        filledTime,
      };
      window.dispatchEvent(new CustomEvent('orderFilled', { detail }));
    } catch (error) {
      console.warn('⚠️ Broker: filled-order step failed:', error);
    }
  }
}

function recordFillTime(symbol: string, filledTime: number): void {
  try {
    let times: Record<string, unknown> = {};
    const raw = readLocal(LAST_FILLED_ORDER_TIMES_KEY);
    if (raw) {
      try {
        const parsed: unknown = JSON.parse(raw);
        if (isRecord(parsed)) times = parsed;
      } catch {
        times = {};
      }
    }
    const held = times[symbol];
    if (typeof held !== 'number' || !Number.isFinite(held) || filledTime > held) {
      times[symbol] = filledTime;
      writeLocal(LAST_FILLED_ORDER_TIMES_KEY, JSON.stringify(times));
    }
    const stored = Number(readLocal(FRESHNESS_LAST_FILLED_AT_KEY));
    const latest = Number.isFinite(stored) && stored > 0 ? Math.max(stored, filledTime) : filledTime;
    writeLocal(FRESHNESS_LAST_FILLED_AT_KEY, String(latest));
  } catch {
    // Storage errors cost only the freshness hint; the fill is still announced.
  }
}

export const accountWebSocketEventBroker = new AccountWebSocketEventBroker();
setWindowValue('__accountWebSocketEventBroker', accountWebSocketEventBroker);
