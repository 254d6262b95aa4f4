// Tells the price rules whether the market has been moving sideways for a while: prices
// barely move, the Bollinger band is squeezed, the account carries a sizeable net
// exposure and nothing has filled for ten minutes. The quantity rule and the risk buffer
// scale with `sidewaysIntensity`, which stays 0 for the first 5 minutes of the state and
// then rises to 1 over the next 30.
//
// Prices come in through `updatePrice` (the automatic-algorithm mode of the remote sync
// feeds BTCUSDT's futures price every 5 s and calls `reset` when it is switched off);
// fills through `recordFilledOrder`. The sideways clock only moves when
// `getSidewaysState` is asked: the state begins at the first call that finds all four
// conditions true, and ends at the first call that finds one of them false.
import { useAppStore } from '../shell/store';
import { baseAsset, readLocal, writeLocal } from './internal';

/** The detector's own stamp of the last fill, in milliseconds. */
export const SIDEWAYS_LAST_FILLED_KEY = 'sideways_last_filled_time';
/** The last fill time the remote sync keeps; the idle clock starts from it. */
export const LAST_FILLED_ORDER_TIME_KEY = 'last_filled_order_time';

const MIN_PRICES = 10;
const BUFFER_SIZE = 60;
const WINDOW_SIZE = 20;
const VOLATILITY_THRESHOLD = 0.0008;
const SQUEEZE_THRESHOLD = 0.005;
const EXPOSURE_THRESHOLD = 0.1;
const IDLE_THRESHOLD_SEC = 600;
const HOLD_SEC = 300;
const RAMP_SEC = 1800;

export type TrendDirection = 'UP' | 'DOWN' | 'NEUTRAL';

export interface SidewaysState {
  isSideways: boolean;
  sidewaysDurationSec: number;
  /** 0 to 1: 0 until the state has held 300 s, 1 from 2,100 s on. */
  sidewaysIntensity: number;
  /** "UP" while the account is net short, "DOWN" while net long. */
  trendDirection: TrendDirection;
  rollingVolatility: number;
  lastFilledAge: number;
  bbSqueezeRatio: number;
  positionRatio: number;
}

function defaultState(): SidewaysState {
  return {
    isSideways: false,
    sidewaysDurationSec: 0,
    sidewaysIntensity: 0,
    trendDirection: 'NEUTRAL',
    rollingVolatility: 0,
    lastFilledAge: 0,
    bbSqueezeRatio: 0,
    positionRatio: 0,
  };
}

/** Mean and population standard deviation; two passes, so equal values give exactly 0. */
function meanAndDeviation(values: readonly number[]): { mean: number; deviation: number } {
  const mean = values.reduce((sum, v) => sum + v, 0) / values.length;
  const variance = values.reduce((sum, v) => sum + (v - mean) ** 2, 0) / values.length;
  return { mean, deviation: Math.sqrt(variance) };
}

function finiteOrZero(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

// A key holding text that is no number is passed over, so that a damaged value never
// turns the exposure into NaN.
function firstStoredNumber(keys: readonly string[]): number {
  for (const key of keys) {
    const raw = readLocal(key);
    if (raw === null || raw.trim() === '') continue;
    const n = Number(raw);
    if (Number.isFinite(n)) return n;
  }
  return 0;
}

function readExposure(): { net: number; balance: number } {
  const app = useAppStore.getState();
  let net = finiteOrZero(app.netPositionValue);
  if (net === 0) net = firstStoredNumber(['header_net_position_value', 'netPositionValue']);
  let balance = finiteOrZero(app.spotBalance) + finiteOrZero(app.futuresMarginBalance);
  if (!(balance > 0)) balance = firstStoredNumber(['header_total_balance', 'totalBalance']);
  return { net, balance };
}

function storedFillTime(): number | null {
  const raw = readLocal(LAST_FILLED_ORDER_TIME_KEY);
  if (raw === null || !/^[0-9]+$/.test(raw)) return null;
  const n = Number(raw);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export class SidewaysDetector {
  /** The newest prices, oldest first, at most 60. */
  readonly rollingPrices: number[] = [];
  lastFilledOrderTime: number;
  /** When the four conditions were first found together; null while any of them fails. */
  sidewaysStartTime: number | null = null;
  /** The last verdict; a fill or a reset clears it at once. */
  isSideways = false;
  /** Bases whose order filled, per market; the asset categories read it once they exist. */
  readonly filledAssets: Record<'futures' | 'spot', Set<string>> = { futures: new Set(), spot: new Set() };

  constructor(private readonly now: () => number = () => Date.now()) {
    this.lastFilledOrderTime = storedFillTime() ?? this.now();
  }

  /** Adds a finite price above 0; anything else is ignored. */
  updatePrice(price: unknown): void {
    if (typeof price !== 'number' || !Number.isFinite(price) || price <= 0) return;
    this.rollingPrices.push(price);
    if (this.rollingPrices.length > BUFFER_SIZE) this.rollingPrices.splice(0, this.rollingPrices.length - BUFFER_SIZE);
  }

  /** A fill happened now: the idle clock and the sideways clock start over. */
  recordFilledOrder(symbol?: string, marketType = 'futures'): void {
    this.lastFilledOrderTime = this.now();
    writeLocal(SIDEWAYS_LAST_FILLED_KEY, String(this.lastFilledOrderTime));
    this.sidewaysStartTime = null;
    this.isSideways = false;
    if (symbol === undefined) return;
    const market = marketType === 'spot' ? 'spot' : 'futures';
    const base = baseAsset(symbol);
    if (!base) return;
    this.filledAssets[market].add(base);
  }

  /** Empties the price buffer and stops the sideways clock; the idle clock is kept. */
  reset(): void {
    this.rollingPrices.length = 0;
    this.sidewaysStartTime = null;
    this.isSideways = false;
  }

  getSidewaysState(): SidewaysState {
    if (this.rollingPrices.length < MIN_PRICES) {
      this.sidewaysStartTime = null;
      this.isSideways = false;
      return defaultState();
    }
    const now = this.now();
    const recent = this.rollingPrices.slice(-WINDOW_SIZE);
    const { mean, deviation } = meanAndDeviation(recent);
    const volatility = mean > 0 ? deviation / mean : 1;
    // Band width (mean + 2σ) − (mean − 2σ) over the mean; a window not yet full counts
    // as wide open.
    const squeeze = recent.length < WINDOW_SIZE || mean <= 0 ? 1 : (4 * deviation) / mean;

    const { net, balance } = readExposure();
    let positionRatio = 0;
    let trendDirection: TrendDirection = 'NEUTRAL';
    if (balance > 0) {
      positionRatio = Math.abs(net) / balance;
      trendDirection = net < 0 ? 'UP' : net > 0 ? 'DOWN' : 'NEUTRAL';
    }
    const idleAge = (now - this.lastFilledOrderTime) / 1000;

    const state: SidewaysState = {
      ...defaultState(),
      trendDirection,
      rollingVolatility: volatility,
      lastFilledAge: idleAge,
      bbSqueezeRatio: squeeze,
      positionRatio,
    };

    const conditionsHold =
      volatility < VOLATILITY_THRESHOLD &&
      squeeze < SQUEEZE_THRESHOLD &&
      positionRatio > EXPOSURE_THRESHOLD &&
      idleAge > IDLE_THRESHOLD_SEC;
    if (!conditionsHold) {
      this.sidewaysStartTime = null;
      this.isSideways = false;
      return state;
    }

    this.sidewaysStartTime ??= now;
    const duration = (now - this.sidewaysStartTime) / 1000;
    state.sidewaysDurationSec = duration;
    if (duration >= HOLD_SEC) {
      state.isSideways = true;
      state.sidewaysIntensity = Math.min(1, (duration - HOLD_SEC) / RAMP_SEC);
      console.log(
        `📊 [SIDEWAYS DETECTOR] isSideways=true, intensity=${state.sidewaysIntensity.toFixed(3)}, ` +
          `duration=${Math.floor(duration)}s, vol=${volatility.toFixed(6)}, bbSqueeze=${squeeze.toFixed(5)}, ` +
          `posRatio=${positionRatio.toFixed(3)}, idleAge=${Math.floor(idleAge)}s, trend=${trendDirection}`,
      );
    }
    this.isSideways = state.isSideways;
    return state;
  }
}

export const sidewaysDetector = new SidewaysDetector();

/** The shared detector's verdict now. */
export function getSidewaysState(): SidewaysState {
  return sidewaysDetector.getSidewaysState();
}
