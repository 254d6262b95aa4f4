// Runs an exchange call again after a short wait when it fails. Rate-limit and ban
// answers hold the endpoint back for every caller of this page (one executor serves
// all), and a ban end found in the error text is recorded in the global store.
// Only for calls that are safe to repeat: never wrap an order placement in it.
import { guardStore } from './storeAccess';
import { sleep } from './internal';

/** The refusal of a guarded call dropped unsent because its caller no longer wanted it. */
export const NOT_SENT_TEXT = 'not sent: no longer wanted';

/** True for that refusal; it is never retried. */
export function isNotSent(error: unknown): boolean {
  return error instanceof Error && error.message === NOT_SENT_TEXT;
}

export interface RetryConfig {
  /** Total number of attempts, not the number of repeats. */
  maxRetries: number;
  baseDelay: number;
  maxDelay: number;
  backoffMultiplier: number;
}

const DEFAULT_CONFIG: RetryConfig = { maxRetries: 2, baseDelay: 500, maxDelay: 15_000, backoffMultiplier: 2 };
const DAY_MS = 24 * 60 * 60 * 1000;

const BAN_REFUSAL_TEXT = 'BAN ACTIVE';

function textHoldsRateLimit(text: string): boolean {
  return (
    text.includes('Way too many requests') ||
    (text.includes('IP') && text.includes('banned')) ||
    text.includes('rate limit') ||
    text.includes('-1003') ||
    text.includes('418') ||
    text.includes('429')
  );
}

function field(error: unknown, name: string): unknown {
  return error !== null && typeof error === 'object' ? (error as Record<string, unknown>)[name] : undefined;
}

function jsonOf(value: unknown): string {
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return '';
  }
}

/** A refusal of the ban gates (ours or the limiter's); repeating it within a ban is pointless. */
export function isBanRefusal(error: unknown): boolean {
  const message = typeof error === 'string' ? error : field(error, 'message');
  return typeof message === 'string' && message.includes(BAN_REFUSAL_TEXT);
}

export class ApiRetryExecutor {
  readonly config: RetryConfig;
  readonly rateLimitDelays = new Map<string, number>();

  constructor(config: Partial<RetryConfig> = {}) {
    this.config = { ...DEFAULT_CONFIG, ...config };
  }

  isRateLimitError(error: unknown): boolean {
    if (typeof error === 'string') return textHoldsRateLimit(error);
    if (error === null || typeof error !== 'object') return false;
    const code = field(error, 'code') ?? field(error, 'status');
    if (code === -1003 || code === 429 || code === 418) return true;
    const message = field(error, 'message') ?? field(error, 'msg');
    return typeof message === 'string' && textHoldsRateLimit(message);
  }

  /**
   * Milliseconds until the ban named in the error ends, or null when it names none.
   * "banned until <n>" is read as seconds when n has 10 digits, else as milliseconds.
   * An accepted ban end is recorded in the global store.
   */
  extractRetryAfter(error: unknown): number | null {
    const text = [String(error), jsonOf(error), field(error, 'message'), field(error, 'msg')]
      .filter((part) => typeof part === 'string' && part !== '')
      .join(' ');
    console.log('🔍 API Error (tam metin):', text.slice(0, 500));

    const now = Date.now();
    let banEnd: number | null = null;
    const bannedUntil = /banned until (\d+)/.exec(text);
    if (bannedUntil) {
      const digits = bannedUntil[1];
      let value = Number(digits);
      if (digits.length === 10) {
        console.log('⚠️ Ban timestamp saniye formatında tespit edildi, milisaniyeye çevriliyor.');
        value *= 1000;
      }
      if (value > now) {
        banEnd = value;
        if (value - now >= 1000 && value - now <= DAY_MS) {
          console.log('✅ Ban timestamp bulundu ve geçerli:', digits, new Date(value).toLocaleString());
        } else {
          console.log('ℹ️ Ban gelecekte (24 saatten uzun olabilir), kabul ediliyor.');
        }
      }
    } else {
      const remaining = /Remaining time: (\d+) seconds/.exec(text);
      const seconds = remaining ? Number(remaining[1]) : 0;
      if (seconds > 0) {
        banEnd = now + seconds * 1000;
        console.log(
          '✅ Ban süresi "Remaining time" formatından çıkarıldı:',
          seconds,
          new Date(banEnd).toLocaleString(),
        );
      }
    }
    if (banEnd === null) return null;

    try {
      guardStore().setAccountWebSocketBanUntil(banEnd);
      console.log("✅ Ban timestamp appStore'a kaydedildi!");
    } catch (storeError) {
      console.error('❌ appStore ban kaydetme hatası:', storeError);
    }
    return Math.max(0, banEnd - now);
  }

  /** Delay after failed attempt `attempt` (from 1): the server's wait when known, else exponential; capped. */
  calculateDelay(attempt: number, retryAfter?: number): number {
    return delayFor(this.config, attempt, retryAfter);
  }

  isEndpointRateLimited(endpoint: string): boolean {
    const until = this.rateLimitDelays.get(endpoint);
    return until !== undefined && until > Date.now();
  }

  setEndpointRateLimit(endpoint: string, delayMs: number): void {
    this.rateLimitDelays.set(endpoint, Date.now() + delayMs);
  }

  clearRateLimits(): void {
    this.rateLimitDelays.clear();
  }

  /** Remaining hold-back in ms of every endpoint still held back. */
  getRateLimitStatus(): Record<string, number> {
    const now = Date.now();
    const status: Record<string, number> = {};
    for (const [endpoint, until] of this.rateLimitDelays) if (until > now) status[endpoint] = until - now;
    return status;
  }

  async execute<T>(call: () => Promise<T>, endpoint = 'unknown', options: Partial<RetryConfig> = {}): Promise<T> {
    let banRemaining = 0;
    try {
      const banUntil = guardStore().accountWebSocketBanUntil;
      if (typeof banUntil === 'number' && banUntil > Date.now()) banRemaining = banUntil - Date.now();
    } catch {
      // An unreadable store does not stop the call; the limiter's own ban gate still applies.
    }
    if (banRemaining > 0) {
      throw new Error(`🚫 BAN ACTIVE: API call blocked (${Math.ceil(banRemaining / 60_000)}m remaining)`);
    }

    const config = { ...this.config, ...options };
    const attempts = Math.max(1, Math.floor(config.maxRetries) || 1);
    let lastError: unknown;
    for (let attempt = 1; attempt <= attempts; attempt += 1) {
      const heldUntil = this.rateLimitDelays.get(endpoint);
      if (heldUntil !== undefined && heldUntil > Date.now()) await sleep(heldUntil - Date.now());
      try {
        return await call();
      } catch (error) {
        lastError = error;
        if (isBanRefusal(error) || isNotSent(error)) throw error;
        const attemptsLeft = attempt < attempts;
        if (this.isRateLimitError(error)) {
          const wait = this.extractRetryAfter(error);
          const delay = delayFor(config, attempt, wait !== null && wait > 0 ? wait : undefined);
          this.setEndpointRateLimit(endpoint, delay);
          if (attemptsLeft) await sleep(delay);
        } else if (attemptsLeft) {
          await sleep(delayFor(config, attempt));
        }
      }
    }
    throw lastError;
  }
}

function delayFor(config: RetryConfig, attempt: number, retryAfter?: number): number {
  if (retryAfter !== undefined) return Math.min(retryAfter, config.maxDelay);
  return Math.min(config.baseDelay * config.backoffMultiplier ** (attempt - 1), config.maxDelay);
}

export const apiRetryExecutor = new ApiRetryExecutor();

/** Runs `call` with retries; passes on its last error unchanged, or a "BAN ACTIVE" refusal. */
export function executeWithRetry<T>(
  call: () => Promise<T>,
  endpoint = 'unknown',
  options: Partial<RetryConfig> = {},
): Promise<T> {
  return apiRetryExecutor.execute(call, endpoint, options);
}
