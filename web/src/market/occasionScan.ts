// The opportunity scanner's page scan of one risk tier: tickers, candidates by liquidity, four-hour
// candles two symbols at a time through the request-weight limiter, the composite summary per
// symbol, the skipped report and the holdings' alert status. The outside calls come in as ports
// so that the rules can be checked without the exchange or real pauses; `guardedScanReads` gives
// the page its exchange reads.
import {
  calculateCompositeIndicators,
  calculateOpportunityPoints,
  HIGH_RISK_SYMBOLS,
  LOW_RISK_SYMBOLS,
  MEDIUM_RISK_SYMBOLS,
  RISK_TIERS,
  type Candle,
  type CompositeIndicators,
  type SymbolRiskTier,
} from '../analysis';
import { guardedInvoke, isBanRefusal } from '../exchange-guards';

export const SCAN_BATCH = 2;
export const SCAN_BATCH_PAUSE_MS = 350;
export const SCAN_KLINE_LIMIT = 100;
export const MIN_SCAN_CANDLES = 25;
export const DEFAULT_THRESHOLD_LEVEL = 8;
export const THRESHOLD_LEVELS = [10, 8, 5] as const;
export const LIQUIDITY_OPTIONS = [5_000_000, 10_000_000, 15_000_000, 30_000_000, 50_000_000] as const;
export const DEFAULT_LIQUIDITY = 15_000_000;

export interface TickerFacts {
  price: number;
  /** 24-hour base volume × price. */
  volume: number;
  priceChangePercent: number;
}

export interface ScanKline extends Candle {
  openTime: number;
  closeTime: number;
}

export interface ScanResult {
  symbol: string;
  price: number;
  volume24h: number;
  priceChangePercent: number;
  indicators: CompositeIndicators;
  klines: ScanKline[];
}

export interface SkippedEntry {
  symbol: string;
  reason: string;
}

export type HoldingStatus = 'normal' | 'oversold_buy' | 'overbought_sell';

export interface Holding {
  symbol: string;
  market: 'futures' | 'spot';
  type: 'long' | 'short' | 'spot_holding';
  amount: number;
  entryPrice?: number;
  currentPrice: number;
  status: HoldingStatus;
  combinedScore?: number;
  details?: CompositeIndicators;
}

export interface ScanPorts {
  getTickers: () => Promise<unknown>;
  /**
   * Records the call with the request-weight limiter once and reads the candles: waits while the
   * weight window is full, rejects with the ban refusal while a ban or its cool-down lasts.
   */
  getKlines: (symbol: string) => Promise<unknown>;
  sleep: (ms: number) => Promise<void>;
  event: (type: 'info' | 'success' | 'warning' | 'error', message: string) => void;
  isCancelled: () => boolean;
  progress: (percent: number, status: string) => void;
}

export const TIER_SYMBOLS: Readonly<Record<SymbolRiskTier, readonly string[]>> = {
  low: LOW_RISK_SYMBOLS,
  medium: MEDIUM_RISK_SYMBOLS,
  high: HIGH_RISK_SYMBOLS,
};


function num(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

/** Per symbol: price (`price`, else `lastPrice`), volume × price and the change percent. */
export function readTickers(answer: unknown): Map<string, TickerFacts> {
  const out = new Map<string, TickerFacts>();
  if (!answer || typeof answer !== 'object') return out;
  const rows = Array.isArray(answer) ? answer : Object.entries(answer as Record<string, unknown>).map(([symbol, v]) => ({ symbol, ...(v as object) }));
  for (const row of rows as Record<string, unknown>[]) {
    if (!row || typeof row.symbol !== 'string') continue;
    const price = num(row.price) || num(row.lastPrice);
    out.set(row.symbol, { price, volume: num(row.volume) * price, priceChangePercent: num(row.priceChangePercent ?? row.changePercent ?? row.change_percent) });
  }
  return out;
}

function toKlines(rows: unknown[]): ScanKline[] {
  return rows.map((item) => {
    const r = (item && typeof item === 'object' ? item : {}) as Record<string, unknown>;
    return {
      openTime: num(r.openTime ?? r.open_time),
      closeTime: num(r.closeTime ?? r.close_time),
      open: num(r.open),
      high: num(r.high),
      low: num(r.low),
      close: num(r.close),
      volume: num(r.volume),
    };
  });
}

type OneScan = { result: ScanResult } | { skipped: SkippedEntry } | null;

async function scanSymbol(symbol: string, ticker: TickerFacts, minVolume: number, ports: ScanPorts): Promise<OneScan> {
  if (ports.isCancelled() || ticker.volume < minVolume) return null;
  const failed = (error: unknown): OneScan => {
    console.error(`Failed to scan ${symbol}:`, error);
    return { skipped: { symbol, reason: error instanceof Error ? error.message : String(error) } };
  };
  let answer: unknown;
  try {
    answer = await ports.getKlines(symbol);
  } catch (error) {
    if (!isBanRefusal(error)) return failed(error);
    console.warn(`[Scan] Rate limiter blocked scan for ${symbol}:`, error);
    return null;
  }
  try {
    if (!Array.isArray(answer)) return { skipped: { symbol, reason: 'Invalid kline data response from API' } };
    if (answer.length < MIN_SCAN_CANDLES) {
      return { skipped: { symbol, reason: `Insufficient data points (got ${answer.length}, need >= ${MIN_SCAN_CANDLES})` } };
    }
    const klines = toKlines(answer);
    return {
      result: {
        symbol,
        price: ticker.price || klines[klines.length - 1].close,
        volume24h: ticker.volume,
        priceChangePercent: ticker.priceChangePercent,
        indicators: calculateCompositeIndicators(klines),
        klines: klines.slice(-30),
      },
    };
  } catch (error) {
    return failed(error);
  }
}

/** The page scan's exchange reads, each through the guarded road, which records it with the limiter once. */
export function guardedScanReads(): Pick<ScanPorts, 'getTickers' | 'getKlines'> {
  return {
    getTickers: () => guardedInvoke('get_all_binance_tickers', {}),
    getKlines: (symbol) => guardedInvoke('get_binance_klines', { symbol, interval: '4h', limit: SCAN_KLINE_LIMIT }),
  };
}

/** A holding's alert from its scan: buy when the score and the long points agree, sell likewise. */
export function holdingStatus(result: ScanResult, tier: SymbolRiskTier, minVolume: number, level: number): HoldingStatus {
  const { longScoreAbove, shortScoreBelow } = tierThresholds(tier);
  const score = result.indicators.combinedScore;
  if (score > longScoreAbove && calculateOpportunityPoints(result.indicators, result.volume24h, 'long', minVolume) > level) return 'oversold_buy';
  if (score < shortScoreBelow && calculateOpportunityPoints(result.indicators, result.volume24h, 'short', minVolume) > level) return 'overbought_sell';
  return 'normal';
}

export function tierThresholds(tier: SymbolRiskTier): { longScoreAbove: number; shortScoreBelow: number; minVolume: number } {
  const { longScoreAbove, shortScoreBelow, minVolume } = RISK_TIERS[tier];
  return { longScoreAbove, shortScoreBelow, minVolume };
}

export interface TierScanOutcome {
  cancelled: boolean;
  results: ScanResult[];
  skipped: SkippedEntry[];
  errors: number;
  holdings: Holding[];
  minVolume: number;
}

/** One page scan of a tier; `holdings` are the loaded ones, already limited to symbols with a ticker. */
export async function runTierScan(
  tier: SymbolRiskTier,
  requestedMinVolume: number | undefined,
  ports: ScanPorts,
  loadHoldings: () => Promise<Holding[]>,
  level: number,
): Promise<TierScanOutcome> {
  ports.event('info', `Starting ${tier.toUpperCase()} risk market opportunity analysis...`);
  ports.progress(0, 'Fetching market tickers...');
  let tickers = new Map<string, TickerFacts>();
  try {
    tickers = readTickers(await ports.getTickers());
  } catch (error) {
    console.warn('Failed to fetch tickers for the opportunity scan:', error);
  }
  ports.progress(0, 'Checking portfolio holdings...');
  const holdings = (await loadHoldings()).filter((h) => tickers.has(h.symbol));
  const minVolume = requestedMinVolume ?? tierThresholds(tier).minVolume;
  const candidates = TIER_SYMBOLS[tier].filter((s) => s.endsWith('USDT') && tickers.has(s));
  const results: ScanResult[] = [];
  const skipped: SkippedEntry[] = [];
  let done = 0;
  for (let i = 0; i < candidates.length; i += SCAN_BATCH) {
    if (ports.isCancelled()) break;
    const batch = candidates.slice(i, i + SCAN_BATCH);
    ports.progress(Math.min(100, Math.round((done / candidates.length) * 100)), batch.join(', '));
    const outcomes = await Promise.all(batch.map((s) => scanSymbol(s, tickers.get(s) as TickerFacts, minVolume, ports)));
    for (const o of outcomes) {
      if (o && 'result' in o) results.push(o.result);
      else if (o && 'skipped' in o) skipped.push(o.skipped);
    }
    done += batch.length;
    ports.progress(Math.min(100, Math.round((done / candidates.length) * 100)), batch.join(', '));
    await ports.sleep(SCAN_BATCH_PAUSE_MS);
  }
  if (ports.isCancelled()) {
    ports.event('warning', 'Market analysis cancelled.');
    return { cancelled: true, results, skipped, errors: skipped.length, holdings, minVolume };
  }
  const bySymbol = new Map(results.map((r) => [r.symbol, r]));
  const scoredHoldings = holdings.map((h) => {
    const r = bySymbol.get(h.symbol);
    if (!r) return h;
    return { ...h, status: holdingStatus(r, tier, minVolume, level), currentPrice: r.price, combinedScore: r.indicators.combinedScore, details: r.indicators };
  });
  ports.event('success', `Opportunity scan (${tier.toUpperCase()}) finished! Found ${results.length} active pairs. Errors: ${skipped.length}`);
  return { cancelled: false, results, skipped, errors: skipped.length, holdings: scoredHoldings, minVolume };
}

/** Rankings of the futures tab over the liquid results: long highest first, short lowest first. */
export function rankings(results: readonly ScanResult[], liquidity: number, tier: SymbolRiskTier) {
  const { longScoreAbove, shortScoreBelow } = tierThresholds(tier);
  const liquid = results.filter((r) => r.volume24h >= liquidity);
  const long = [...liquid].sort((a, b) => b.indicators.combinedScore - a.indicators.combinedScore);
  const short = [...liquid].sort((a, b) => a.indicators.combinedScore - b.indicators.combinedScore);
  const longSignals = long.filter((r) => r.indicators.combinedScore > longScoreAbove).length;
  const shortSignals = short.filter((r) => r.indicators.combinedScore < shortScoreBelow).length;
  return { long, short, longSignals, shortSignals, longScoreAbove, shortScoreBelow };
}

/** "$x.xxB" from 10^9, "$x.xM" from 10^6, else grouped digits. */
export function scanVolume(v: number): string {
  if (v >= 1e9) return `$${(v / 1e9).toFixed(2)}B`;
  if (v >= 1e6) return `$${(v / 1e6).toFixed(1)}M`;
  return `$${Math.round(v).toLocaleString('en-US')}`;
}

/** The stored threshold level: 5, 8 or 10, else the default 8. */
export function readThresholdLevel(text: string | null): number {
  const n = Number(text);
  return (THRESHOLD_LEVELS as readonly number[]).includes(n) ? n : DEFAULT_THRESHOLD_LEVEL;
}

const NOT_HOLDINGS = new Set(['USDT', 'FDUSD', 'TRY', 'USDC', 'EUR', 'BUSD', 'BFUSD']);

/** Holdings from the positions answers of both markets. */
export function readHoldings(futures: unknown, spot: unknown): Holding[] {
  const out: Holding[] = [];
  const rows = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? (v as Record<string, unknown>[]) : []);
  for (const r of rows(futures)) {
    const symbol = String(r.symbol ?? '').toUpperCase();
    if (!symbol) continue;
    const long = num(r.long_qty ?? r.longQty);
    const short = num(r.short_qty ?? r.shortQty);
    if (long > 0) out.push({ symbol, market: 'futures', type: 'long', amount: long, entryPrice: num(r.long_entry_price ?? r.longEntryPrice), currentPrice: 0, status: 'normal' });
    if (short > 0) out.push({ symbol, market: 'futures', type: 'short', amount: short, entryPrice: num(r.short_entry_price ?? r.shortEntryPrice), currentPrice: 0, status: 'normal' });
  }
  for (const r of rows(spot)) {
    const symbol = String(r.symbol ?? '').toUpperCase();
    const amount = num(r.long_qty ?? r.longQty ?? r.quantity ?? r.amount);
    if (!symbol || amount <= 0.0001 || NOT_HOLDINGS.has(symbol.replace(/USDT$/, ''))) continue;
    out.push({ symbol, market: 'spot', type: 'spot_holding', amount, currentPrice: 0, status: 'normal' });
  }
  return out;
}
