// Automatic tuning of five order-engine parameters from BTC's volatility, its book's spread and
// depth, and how recently and how often close-tracked assets filled. Calm markets pull the
// parameters to their floors, busy ones push them up. The engine reads them as usual.
import type { RemoteClock } from './clock';

export const TUNE_INTERVAL_MS = 5_000;
export const PRICE_HISTORY = 30;
export const FILL_WINDOW_MS = 300_000;
export const MAX_FILLS = 20;
export const DECAY_START_KEY = 'last_filled_order_time';

export interface TunerTicker {
  price: number;
  bidPrice?: number;
  askPrice?: number;
  bidQty?: number;
  askQty?: number;
}

export interface TunedParams {
  hybridPriceMargin: number;
  last1000TradesWeightInPrice: number;
  safetyMarginMinProfitRate: number;
  assetPositionWeightScale: number;
  bullBearMarketScale: number;
}

export interface TuneResult {
  params: TunedParams;
  base: number;
  elapsedS: number;
  fastDecay: number;
  slowDecay: number;
  fills: number;
  fastFactor: number;
  slowFactor: number;
  fast: number;
  slow: number;
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const positive = (v: number | undefined): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** Volatility in percent: population deviation over mean of the last prices; 0.01 below five. */
export function volatility(prices: readonly number[]): number {
  if (prices.length < 5) return 0.01;
  const mean = prices.reduce((a, b) => a + b, 0) / prices.length;
  if (!(mean > 0)) return 0.01;
  const variance = prices.reduce((a, p) => a + (p - mean) ** 2, 0) / prices.length;
  return (Math.sqrt(variance) / mean) * 100;
}

/** The liquidity score: a wide spread or a thin book scores high (0 to 100). */
export function liquidityScore(t: TunerTicker): number {
  const bid = positive(t.bidPrice) ? t.bidPrice : t.price * 0.9995;
  const ask = positive(t.askPrice) ? t.askPrice : t.price * 1.0005;
  const spread = ((ask - bid) / bid) * 100;
  const depth = ((positive(t.bidQty) ? t.bidQty : 0) + (positive(t.askQty) ? t.askQty : 0)) * t.price;
  return Math.min(100, 10 * (1_000 * spread + 10_000 / Math.max(1, depth)));
}

/** The base level: 60 % volatility score, 40 % liquidity score. */
export function baseLevel(ticker: TunerTicker, prices: readonly number[]): number {
  return 0.6 * Math.min(100, 500 * volatility(prices)) + 0.4 * liquidityScore(ticker);
}

export function tune(input: { base: number; elapsedS: number; fills: number }): TuneResult {
  const { base } = input;
  const e = Math.max(0, input.elapsedS);
  const fastDecay = Math.exp(-e / 600);
  const slowDecay = Math.exp(-e / 1_800);
  const fastFactor = Math.min(2, 1 + 0.15 * input.fills);
  const slowFactor = Math.min(3, 1 + 0.35 * input.fills);
  const fast = clamp(base * fastDecay * fastFactor, 0, 100) / 100;
  const slow = clamp(base * slowDecay * slowFactor, 0, 100) / 100;
  return {
    params: {
      hybridPriceMargin: Math.max(10, Math.round(60 * fast)),
      last1000TradesWeightInPrice: Math.max(10, Math.round(70 * fast)),
      safetyMarginMinProfitRate: Math.max(10, Math.round(80 * fast)),
      assetPositionWeightScale: Math.max(1, Math.round(9 * slow)),
      bullBearMarketScale: Math.max(1, Math.round(60 * fast) / 10),
    },
    base,
    elapsedS: e,
    fastDecay,
    slowDecay,
    fills: input.fills,
    fastFactor,
    slowFactor,
    fast,
    slow,
  };
}

export interface TunerDeps {
  clock: RemoteClock;
  /** The BTCUSDT futures ticker, or null while none is known. */
  ticker: () => TunerTicker | null;
  storageGet: (key: string) => string | null;
  storageSet: (key: string, value: string) => void;
  /** The settings file of the logged-in user; failures are ignored. */
  saveSetting: (key: string, value: string) => Promise<unknown> | void;
  updateTradingParams: (params: TunedParams) => void;
  notifyStorage: () => void;
  sideways: { updatePrice(price: number): void; reset(): void };
}

export class AutoTuner {
  private readonly prices: number[] = [];
  private fills: number[] = [];
  private decayStart: number;
  private timer: unknown = null;

  constructor(private readonly deps: TunerDeps) {
    const stored = Number(deps.storageGet(DECAY_START_KEY));
    this.decayStart = Number.isFinite(stored) && stored > 0 ? stored : deps.clock.now();
  }

  get running(): boolean {
    return this.timer !== null;
  }

  /** Collected whether the mode is on or off: a distinct price joins, the oldest above 30 goes. */
  notePrice(price: number): void {
    if (!positive(price) || this.prices.at(-1) === price) return;
    this.prices.push(price);
    if (this.prices.length > PRICE_HISTORY) this.prices.shift();
  }

  /** A fill of a close-tracked asset restarts the decay and counts towards the frequency. */
  noteFill(symbol: string): void {
    console.log(`🎯 [DataSync] Filled order in close watch list for ${symbol}. Resetting decay timer.`);
    const now = this.deps.clock.now();
    this.setDecayStart(now);
    this.fills.push(now);
    this.trimFills(now);
  }

  setEnabled(on: boolean): void {
    if (on === this.running) return;
    if (on) {
      this.setDecayStart(this.deps.clock.now());
      this.schedule();
      return;
    }
    this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
    try {
      this.deps.sideways.reset();
    } catch {
      // The detector starts over on its next price either way.
    }
  }

  /** One tuning round; answers what it wrote, or null without a ticker. */
  round(): TuneResult | null {
    const t = this.deps.ticker();
    if (!t || !positive(t.price)) return null;
    this.notePrice(t.price);
    try {
      this.deps.sideways.updatePrice(t.price);
    } catch {
      // The detector's trouble does not stop the tuning.
    }
    const now = this.deps.clock.now();
    this.trimFills(now);
    const result = tune({ base: baseLevel(t, this.prices), elapsedS: (now - this.decayStart) / 1_000, fills: this.fills.length });
    console.log(
      `📈 [Auto Algo] baseVol: ${result.base.toFixed(2)}, elapsed: ${result.elapsedS.toFixed(1)}s, decay: ${result.fastDecay.toFixed(3)} (Slow decay: ${result.slowDecay.toFixed(3)}), freqCount: ${result.fills}, freqFactor: ${result.fastFactor.toFixed(2)} (S3S4 freqFactor: ${result.slowFactor.toFixed(2)}), finalVol: ${(100 * result.fast).toFixed(2)} (Slow finalVol: ${(100 * result.slow).toFixed(2)})`,
    );
    for (const [key, value] of Object.entries(result.params)) {
      try {
        this.deps.storageSet(key, String(value));
      } catch {
        // A full browser storage loses only the mirror; the store gets the value below.
      }
      try {
        void Promise.resolve(this.deps.saveSetting(key, String(value))).catch(() => undefined);
      } catch {
        // As above.
      }
    }
    this.deps.updateTradingParams(result.params);
    this.deps.notifyStorage();
    return result;
  }

  private schedule(): void {
    this.timer = this.deps.clock.setTimeout(() => {
      if (this.timer === null) return;
      this.round();
      this.schedule();
    }, TUNE_INTERVAL_MS);
  }

  private setDecayStart(at: number): void {
    if (at === this.decayStart) return;
    this.decayStart = at;
    try {
      this.deps.storageSet(DECAY_START_KEY, String(at));
    } catch {
      // Kept in memory; only a restart would forget it.
    }
  }

  private trimFills(now: number): void {
    this.fills = this.fills.filter((at) => now - at <= FILL_WINDOW_MS).slice(-MAX_FILLS);
  }
}
