// The market's mood for the unified order price: every 30 s the 14-period RSI of the
// last 100 hourly candles of BTCUSDT and ETHUSDT, kept in browser storage and announced
// with the window event "rsiUpdated". The price rule mixes the two 0.65 : 0.35.
//
// The singleton is created running but without an interval; the first `start` creates
// the interval. `updateRsi` may also be called from outside (the orders panel's cycle);
// it never overlaps a cycle that is still executing.
import { wilderRsi } from '../analysis';
import { apiRateLimiter, checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { userCodeOf } from '../shell/storeSlices/support';
import { dispatch, writeLocal } from './internal';

export const BTC_RSI_KEY = 'btc_rsi_value';
export const ETH_RSI_KEY = 'eth_rsi_value';
export const RSI_UPDATED_EVENT = 'rsiUpdated';

export interface RsiUpdatedDetail {
  btcRsi: number;
  ethRsi: number;
}

export const RSI_INTERVAL_MS = 30_000;
const KLINE_COMMAND = 'get_binance_klines';
const KLINE_INTERVAL = '1h';
const KLINE_LIMIT = 100;
const DEFAULT_PERIOD = 14;

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** The exchange's and the guards' ban texts: a native "SYSTEM BANNED", a 418/-1003 body, "BAN ACTIVE". */
function isBanError(error: unknown): boolean {
  const text = errorText(error);
  return text.includes('banned') || text.includes('-1003') || text.includes('BAN');
}

function numberFrom(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** A candle object's `close`, an array candle's fifth element, or the value itself. */
function closeOf(candle: unknown): number | null {
  if (Array.isArray(candle)) return numberFrom(candle[4]);
  if (candle !== null && typeof candle === 'object') return numberFrom((candle as Record<string, unknown>).close);
  return numberFrom(candle);
}

/**
 * Wilder's RSI of the closes, 0 to 100 with two decimals; 50 with fewer than period + 1
 * usable closes. Without any loss RS counts as 100, so a rising or flat series gives 99.01.
 */
export function calculateRsi(closes: readonly unknown[], period = DEFAULT_PERIOD): number {
  const values: number[] = [];
  for (const candle of Array.isArray(closes) ? closes : []) {
    const close = closeOf(candle);
    if (close !== null) values.push(close);
  }
  return wilderRsi(values, period);
}

// A failed read yields no candles (RSI 50), except a ban, which ends the whole cycle so
// that no further call goes out while it lasts.
async function fetchCandles(symbol: string): Promise<unknown[]> {
  try {
    const answer: unknown = await guardedInvoke(KLINE_COMMAND, { symbol, interval: KLINE_INTERVAL, limit: KLINE_LIMIT });
    return Array.isArray(answer) ? answer : [];
  } catch (error) {
    console.error(`❌ Failed to fetch klines for ${symbol}:`, error);
    if (isBanError(error)) throw error;
    return [];
  }
}

async function announce(): Promise<boolean> {
  try {
    await apiRateLimiter.recordCall(KLINE_COMMAND);
    return true;
  } catch {
    return false;
  }
}

function loggedIn(): boolean {
  const { isAuthenticated, loggedInUser } = useAppStore.getState();
  return isAuthenticated === true || userCodeOf(loggedInUser) !== undefined;
}

async function runCycle(): Promise<void> {
  try {
    if (!loggedIn()) return;
    if (!checkBanBeforeApiCall()) {
      console.warn('🚫 RSI Timer: Ban aktif, cycle atlandı');
      return;
    }
    if (!(await announce())) {
      console.warn('🚫 RSI Timer: Rate limiter engelledi, cycle atlandı');
      return;
    }
    if (!checkBanBeforeApiCall()) {
      console.warn('🚫 RSI Timer: Ban aktif (rate limiter sonrası), cycle atlandı');
      return;
    }
    const btcCandles = await fetchCandles('BTCUSDT');
    // Ending here rather than going on without ETH: a half cycle would store a neutral
    // ETH value that no candle supports.
    if (!checkBanBeforeApiCall()) {
      console.warn('🚫 RSI Timer: Ban aktif (BTC klines sonrası), ETH atlandı');
      return;
    }
    if (!(await announce())) return;
    const ethCandles = await fetchCandles('ETHUSDT');

    const btcRsi = calculateRsi(btcCandles);
    const ethRsi = calculateRsi(ethCandles);
    console.log(`📊 RSI Updated - BTC: ${btcRsi}, ETH: ${ethRsi}`);
    writeLocal(BTC_RSI_KEY, String(btcRsi));
    writeLocal(ETH_RSI_KEY, String(ethRsi));
    dispatch(RSI_UPDATED_EVENT, { btcRsi, ethRsi } satisfies RsiUpdatedDetail);
  } catch (error) {
    if (isBanError(error)) {
      console.warn('🚫 RSI Timer: Ban hatası tespit edildi, cycle durduruldu');
      return;
    }
    console.error('❌ RSI Update Cycle error:', error);
  }
}

export class RsiUpdateTimer {
  timerId: ReturnType<typeof setInterval> | null = null;
  isRunning = true;
  isUpdating = false;

  /** Creates the 30 s interval once and runs one update now, also when already started. */
  start(): void {
    this.isRunning = true;
    if (this.timerId === null) {
      console.log('🚀 RSI Update Timer: 30sn periyodik döngü başlatılıyor');
      this.timerId = setInterval(() => void this.updateRsi(), RSI_INTERVAL_MS);
    }
    void this.updateRsi();
  }

  stop(): void {
    this.isRunning = false;
    if (this.timerId !== null) clearInterval(this.timerId);
    this.timerId = null;
    console.log('🛑 RSI Updater stopped');
  }

  /** One update now; ignored while stopped or while an update is still executing. */
  async updateRsi(): Promise<void> {
    if (!this.isRunning || this.isUpdating) return;
    this.isUpdating = true;
    try {
      await runCycle();
    } catch (error) {
      console.error('❌ RSI Update Error:', error);
    } finally {
      this.isUpdating = false;
    }
  }

  calculateRsi(closes: readonly unknown[], period = DEFAULT_PERIOD): number {
    return calculateRsi(closes, period);
  }
}

export const rsiUpdateTimer = new RsiUpdateTimer();
