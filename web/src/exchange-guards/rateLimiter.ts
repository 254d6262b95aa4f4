// First gate in front of every exchange call of the web part. It estimates the
// request weight of each command and keeps a 2.5 s window and a 60 s window of it, so
// timers, panels and the trader's clicks together stay under the exchange's limits.
// It never refuses for weight, it delays; the only refusal is the ban gate, whose
// error message contains "BAN ACTIVE" (callers test for that text and skip the call).
import { checkBanBeforeApiCall, getBanStatus } from './banGuard';
import { ApiTrafficCoordinator } from './trafficCoordinator';
import { sleep } from './internal';
import type { CommandName } from '../shell/commands';

interface WindowEntry {
  time: number;
  weight: number;
}

interface QueueEntry {
  release: () => void;
  weight: number;
}

export interface RateLimiterStats {
  currentCalls: number;
  maxCalls: number;
  percentage: number;
  currentWeight: number;
  maxWeight: number;
  isWarning: boolean;
  isLimitExceeded: boolean;
  isBlocking: boolean;
  queueLength: number;
  windowSizeMs: number;
  minuteWeight: number;
  maxMinuteWeight: number;
  minutePercentage: number;
}

/**
 * Names the weight table charges that are not native commands: the fallback, the
 * symbol-filtered read of `get_futures_orders`, order placement as one charge whichever
 * create command places it, and the exchange-information read behind
 * `preload_asset_precisions`. Every other name in the table must be a native command.
 */
export const WEIGHT_LABELS = [
  'default',
  'get_futures_orders_by_symbol',
  'create_futures_order',
  'get_futures_exchange_info',
] as const;
export type WeightName = CommandName | (typeof WEIGHT_LABELS)[number];

export const ENDPOINT_WEIGHTS = new Map<WeightName, number>([
  ['get_futures_orders', 40],
  ['get_futures_orders_by_symbol', 1],
  ['get_futures_all_orders_with_start_time', 5],
  ['get_futures_positions', 1],
  ['get_futures_account_balance_summary', 1],
  ['get_binance_klines', 1],
  ['get_futures_order_history', 5],
  ['get_filled_order_history', 5],
  ['get_binance_server_time', 1],
  ['create_futures_order', 1],
  ['cancel_futures_order', 1],
  ['get_futures_order', 1],
  ['get_futures_ticker', 1],
  ['get_all_futures_tickers', 40],
  // The whole price list: 2 on futures, 4 on spot; the larger is counted.
  ['get_ticker_prices', 4],
  ['get_futures_exchange_info', 10],
  ['get_futures_position_mode', 30],
  ['get_user_trades_all_from_id', 10],
  ['get_merged_user_trades', 10],
  ['get_filled_orders_and_stats_bulk', 10],
  ['default', 1],
]);

// Room a priority call may use before it has to queue like any other call.
const PRIORITY_FAST_PATH_LIMIT = 1000;
const PRIORITY_WINDOW_MS = 4000;

/** The native commands that place, change, cancel or close orders. */
export const PRIORITY_COMMANDS: ReadonlySet<string> = new Set<CommandName>([
  'create_futures_limit_order_smart',
  'create_futures_limit_order',
  'create_futures_market_order',
  'modify_futures_order',
  'cancel_futures_order',
  'cancel_futures_orders_bulk',
  'panic_close_all_orders',
  'panic_close_all_positions',
]);

/** Orders and cancels always go first, whatever flag the call site passed. */
export function isPriorityCommand(commandName: string): boolean {
  return PRIORITY_COMMANDS.has(commandName);
}

function sumWeight(list: WindowEntry[]): number {
  let total = 0;
  for (const entry of list) total += entry.weight;
  return total;
}

function oneDecimal(value: number): number {
  return Math.round(value * 10) / 10;
}

export class ApiRateLimiter {
  private static instance: ApiRateLimiter | undefined;

  calls: WindowEntry[] = [];
  readonly windowSizeMs = 2500;
  readonly maxCallsPerWindow = 35;
  readonly maxWeightPerWindow = 35;
  readonly warningThreshold = 22;
  readonly blockingThreshold = 28;
  isBlocking = false;
  blockingQueue: QueueEntry[] = [];
  processingQueue = false;
  minuteCalls: WindowEntry[] = [];
  readonly minuteWindowMs = 60_000;
  readonly maxWeightPerMinute = 1200;
  readonly minuteWarningThreshold = 800;
  // Bumped by reset() so a drain loop started before it stops after its current wait.
  private queueGeneration = 0;

  static getInstance(): ApiRateLimiter {
    if (!ApiRateLimiter.instance) ApiRateLimiter.instance = new ApiRateLimiter();
    return ApiRateLimiter.instance;
  }

  /** Estimated weight; the name is matched case-blind with any other character read as "_". */
  getEndpointWeight(commandName: string): number {
    const key = String(commandName).toLowerCase().replace(/[^a-z0-9_]/g, '_');
    const weight = ENDPOINT_WEIGHTS.get(key as WeightName);
    return weight && weight > 0 ? weight : (ENDPOINT_WEIGHTS.get('default') as number);
  }

  cleanAndGetRecentCalls(now = Date.now()): WindowEntry[] {
    this.calls = this.calls.filter((entry) => now - entry.time < this.windowSizeMs);
    return this.calls;
  }

  getCurrentCallsCount(list?: WindowEntry[]): number {
    return (list ?? this.cleanAndGetRecentCalls()).length;
  }

  getCurrentWeight(list?: WindowEntry[]): number {
    return sumWeight(list ?? this.cleanAndGetRecentCalls());
  }

  getCurrentCalls(): number {
    return this.getCurrentCallsCount();
  }

  getStats(): RateLimiterStats {
    const recent = this.cleanAndGetRecentCalls();
    const currentCalls = recent.length;
    const currentWeight = sumWeight(recent);
    const minuteWeight = sumWeight(this.pruneMinuteWindow());
    return {
      currentCalls,
      maxCalls: this.maxCallsPerWindow,
      percentage: oneDecimal((currentCalls / this.maxCallsPerWindow) * 100),
      currentWeight: oneDecimal(currentWeight),
      maxWeight: this.maxWeightPerWindow,
      isWarning:
        currentCalls >= this.warningThreshold ||
        currentWeight >= this.warningThreshold ||
        minuteWeight >= this.minuteWarningThreshold,
      isLimitExceeded:
        currentCalls >= this.maxCallsPerWindow ||
        currentWeight >= this.maxWeightPerWindow ||
        minuteWeight >= this.maxWeightPerMinute,
      isBlocking: this.isBlocking,
      queueLength: this.blockingQueue.length,
      windowSizeMs: this.windowSizeMs,
      minuteWeight: Math.round(minuteWeight),
      maxMinuteWeight: this.maxWeightPerMinute,
      minutePercentage: oneDecimal((minuteWeight / this.maxWeightPerMinute) * 100),
    };
  }

  /** Empties both windows; calls still queued are let go so that none waits forever. */
  reset(): void {
    const queued = this.blockingQueue;
    this.calls = [];
    this.minuteCalls = [];
    this.blockingQueue = [];
    this.isBlocking = false;
    this.processingQueue = false;
    this.queueGeneration += 1;
    for (const entry of queued) entry.release();
  }

  /**
   * Resolves when the call may be sent. Rejects only while the ban guard refuses, with a
   * message starting "🚫 BAN ACTIVE: API call blocked.". `weightOverride` counts when it is a
   * finite number above 0.
   */
  async recordCall(commandName = 'default', priority = false, weightOverride?: number): Promise<void> {
    const isPriority = priority || isPriorityCommand(commandName);

    if (isPriority) {
      try {
        ApiTrafficCoordinator.getInstance().registerHighPriority(PRIORITY_WINDOW_MS);
      } catch (error) {
        console.warn('🚥 Traffic coordinator import failed inside recordCall:', error);
      }
    }

    let refusal: string | null = null;
    try {
      if (!checkBanBeforeApiCall()) {
        refusal = getBanStatus().message || 'Active ban or post-ban cooldown in progress';
      }
    } catch (error) {
      console.warn('⚠️ Ban check failed, continuing:', error);
    }
    if (refusal !== null) throw new Error('🚫 BAN ACTIVE: API call blocked. ' + refusal);

    const weight =
      typeof weightOverride === 'number' && Number.isFinite(weightOverride) && weightOverride > 0
        ? weightOverride
        : this.getEndpointWeight(commandName);

    if (isPriority && this.getCurrentWeight() + weight < PRIORITY_FAST_PATH_LIMIT) {
      this.calls.push({ time: Date.now(), weight });
      return;
    }

    let recent = this.cleanAndGetRecentCalls();
    if (recent.length >= this.blockingThreshold || sumWeight(recent) + weight >= this.maxWeightPerWindow) {
      this.isBlocking = true;
      await new Promise<void>((release) => {
        const entry = { release, weight };
        if (isPriority) this.blockingQueue.unshift(entry);
        else this.blockingQueue.push(entry);
        void this.processQueue();
      });
      recent = this.cleanAndGetRecentCalls();
      if (recent.length >= this.maxCallsPerWindow || sumWeight(recent) + weight >= this.maxWeightPerWindow) {
        await this.waitForOldestShortEntry();
      }
    }

    recent = this.cleanAndGetRecentCalls();
    if (recent.length >= this.maxCallsPerWindow || sumWeight(recent) + weight > this.maxWeightPerWindow) {
      await this.waitForOldestShortEntry();
    }

    let minute = this.pruneMinuteWindow();
    const minuteWeight = sumWeight(minute);
    if (minuteWeight + weight >= this.maxWeightPerMinute) {
      const wait = minute.length > 0 ? this.minuteWindowMs - (Date.now() - minute[0].time) : 0;
      console.warn(
        `⏳ [Rate Limiter] Dakika limiti yaklaştı (${minuteWeight}/${this.maxWeightPerMinute} weight/dk), ${Math.round(wait / 1000)}s bekleniyor...`,
      );
      if (wait > 0 && wait <= this.minuteWindowMs) await sleep(wait);
      minute = this.pruneMinuteWindow();
    } else if (minuteWeight >= this.minuteWarningThreshold) {
      console.warn(
        `⚠️ [Rate Limiter] Dakika weight yüksek: ${minuteWeight}/${this.maxWeightPerMinute} weight/dk (${Math.round((minuteWeight / this.maxWeightPerMinute) * 100)}%)`,
      );
    }

    const now = Date.now();
    this.calls.push({ time: now, weight });
    this.minuteCalls.push({ time: now, weight });
  }

  /** Tops the minute window up to the weight the native side reports; the short window is left alone. */
  syncFromBackendWeight(backendWeight: number): void {
    if (typeof backendWeight !== 'number' || !Number.isFinite(backendWeight) || backendWeight <= 0) return;
    const counted = sumWeight(this.pruneMinuteWindow());
    const difference = backendWeight - counted;
    if (difference > 10) {
      this.minuteCalls.push({ time: Date.now(), weight: difference });
      console.warn(
        `🔄 [Rate Limiter] Backend weight sync: ${counted} → ${backendWeight} (fark: ${Math.round(difference)} eklendi)`,
      );
    }
  }

  private pruneMinuteWindow(now = Date.now()): WindowEntry[] {
    this.minuteCalls = this.minuteCalls.filter((entry) => now - entry.time < this.minuteWindowMs);
    return this.minuteCalls;
  }

  private async waitForOldestShortEntry(): Promise<void> {
    const recent = this.cleanAndGetRecentCalls();
    if (recent.length > 0) {
      const wait = this.windowSizeMs - (Date.now() - recent[0].time);
      if (wait > 0 && wait <= this.windowSizeMs) await sleep(wait);
    }
    this.cleanAndGetRecentCalls();
  }

  private async processQueue(): Promise<void> {
    if (this.processingQueue) return;
    this.processingQueue = true;
    const generation = this.queueGeneration;
    while (this.blockingQueue.length > 0) {
      const recent = this.cleanAndGetRecentCalls();
      if (recent.length < this.blockingThreshold && sumWeight(recent) < this.maxWeightPerWindow) {
        (this.blockingQueue.shift() as QueueEntry).release();
        continue;
      }
      const untilOldestLeaves = recent.length > 0 ? this.windowSizeMs - (Date.now() - recent[0].time) : 0;
      await sleep(untilOldestLeaves > 0 ? Math.min(100, untilOldestLeaves) : 50);
      if (generation !== this.queueGeneration) return;
    }
    this.processingQueue = false;
    this.isBlocking = false;
  }
}

/** The one limiter of the web part; await its recordCall right before invoking an exchange command. */
export const apiRateLimiter = ApiRateLimiter.getInstance();
