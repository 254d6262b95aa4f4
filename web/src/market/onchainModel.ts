// The on-chain page's figures: the unified index and its outlook, the made-up whale feed, the
// history chart's series and the alert rules. Pure functions on an injectable random source and
// clock, so tests drive them. A figure that came from a simulation (a failed source replaced by
// generated values, or one the page always makes up) is flagged simulated, and a figure flagged
// so never raises an alert.

export type Random = () => number;

export interface FngPoint {
  value: number;
  classification: string;
  /** Seconds, as text. */
  timestamp: string;
}

export type Chain = 'btc' | 'eth' | 'sol' | 'bsc';
export type Flow = 'inflow' | 'outflow' | 'wallet';

export interface WhaleTransfer {
  id: string;
  time: string;
  blockchain: Chain;
  token: string;
  amount: number;
  valueUsd: number;
  fromAddr: string;
  toAddr: string;
  flowType: Flow;
  isNew?: boolean;
  /** Always true: the feed is made up. */
  simulated: true;
}

export interface Outlook {
  name: string;
  label: string;
  color: string;
  class: string;
  desc: string;
}

/** Which published figures came from a simulation. */
export interface SimulatedFlags {
  currentFng: boolean;
  binanceTakerBuyRatio: boolean;
  btcLongRatio: boolean;
  ethGasPrice: boolean;
  defiTvl: boolean;
  stablecoinInflow: boolean;
  activeAddresses: boolean;
  txCount24h: boolean;
  whaleAccumulationRatio: boolean;
  unifiedIndex: boolean;
}

export interface OnchainFigures {
  fngHistory: FngPoint[];
  whaleFeed: WhaleTransfer[];
  longLatest: number;
  longAvg: number;
  takerLatest: number;
  takerAvg: number;
  stablecoinInflow: number;
  gas: number | null;
  tvl: number | null;
  activeAddresses: number;
  txCount24h: number;
  simulated: Omit<SimulatedFlags, 'whaleAccumulationRatio' | 'unifiedIndex'>;
}

export const round2 = (v: number): number => Math.round(v * 100) / 100;
const clamp = (v: number, lo = 0, hi = 100): number => Math.min(hi, Math.max(lo, v));
const mean = (values: readonly number[]): number => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0);
const pick = <T>(list: readonly T[], random: Random): T => list[Math.min(list.length - 1, Math.floor(random() * list.length))];

export function randomId(random: Random): string {
  let id = '';
  for (let i = 0; i < 13; i++) id += Math.min(35, Math.floor(random() * 36)).toString(36);
  return id;
}

export function clockText(ms: number): string {
  return new Date(ms).toLocaleTimeString('en-GB', { hour12: false });
}

/** The fallback history: 30 points around 55 on a slow wave, newest first. */
export function generatedFngHistory(nowMs: number, random: Random): FngPoint[] {
  const now = Math.floor(nowMs / 1000);
  return Array.from({ length: 30 }, (_, t) => ({
    value: Math.round(55 + Math.sin(t / 3) * 15 + random() * 5),
    classification: 'Greed',
    timestamp: String(now - t * 86_400),
  }));
}

/** The service's `data` as points in its order, or null when it is not a usable list. */
export function parseFngAnswer(body: unknown): FngPoint[] | null {
  const data = body && typeof body === 'object' ? (body as { data?: unknown }).data : undefined;
  if (!Array.isArray(data) || data.length === 0) return null;
  const points: FngPoint[] = [];
  for (const raw of data.slice(0, 30)) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    const value = Number.parseInt(String(r.value), 10);
    if (!Number.isFinite(value) || value < 0 || value > 100) continue;
    const ts = Number(r.timestamp);
    points.push({
      value,
      classification: typeof r.value_classification === 'string' ? r.value_classification.slice(0, 40) : '',
      timestamp: Number.isFinite(ts) ? String(Math.floor(ts)) : '0',
    });
  }
  return points.length ? points : null;
}

/** Latest and mean share in percent of the ratio points, or null for an unusable answer. */
export function parseRatioAnswer(body: unknown, kind: 'taker' | 'long'): { latest: number; avg: number } | null {
  if (!Array.isArray(body) || body.length === 0) return null;
  let latest: { ts: number; share: number } | null = null;
  const shares: number[] = [];
  for (const raw of body.slice(0, 500)) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    let share: number;
    if (kind === 'taker') {
      const ratio = Number(r.buySellRatio ?? '1.0');
      if (!Number.isFinite(ratio) || ratio < 0) continue;
      share = (ratio / (ratio + 1)) * 100;
    } else {
      const fraction = Number(r.longAccount);
      if (!Number.isFinite(fraction) || fraction < 0 || fraction > 1) continue;
      share = fraction * 100;
    }
    const ts = Number(r.timestamp);
    shares.push(share);
    if (!latest || (Number.isFinite(ts) && ts > latest.ts)) latest = { ts: Number.isFinite(ts) ? ts : -Infinity, share };
  }
  if (!latest || shares.length === 0) return null;
  return { latest: round2(latest.share), avg: round2(mean(shares)) };
}

export function simulatedRatio(kind: 'taker' | 'long', random: Random): { latest: number; avg: number } {
  const avg = kind === 'taker' ? 50.1 + random() * 0.8 : 52 + random() * 0.6;
  const latest = kind === 'taker' ? avg + random() * 1.6 - 0.8 : avg + random() * 1.2 - 0.6;
  return { latest: round2(latest), avg: round2(avg) };
}

/** Gwei from the JSON-RPC answer's hex wei, or null. */
export function parseGasAnswer(body: unknown): number | null {
  const result = body && typeof body === 'object' ? (body as { result?: unknown }).result : undefined;
  if (typeof result !== 'string' || !/^0x[0-9a-fA-F]{1,30}$/.test(result)) return null;
  return Math.round(Number(BigInt(result)) / 1e9);
}

export function parseTvlAnswer(body: unknown): number | null {
  if (!Array.isArray(body) || body.length === 0) return null;
  const last = body[body.length - 1] as Record<string, unknown> | null;
  const v = last && typeof last === 'object' ? Number(last.totalLiquidityUSD) : NaN;
  return Number.isFinite(v) && v >= 0 ? v : null;
}

// The feed's lists: at mount the wider ones, live the narrower ones.
const TOKENS: Record<'start' | 'live', Record<Chain, readonly string[]>> = {
  start: { btc: ['BTC'], eth: ['ETH', 'USDT', 'USDC', 'LINK'], sol: ['SOL', 'USDT', 'RAY'], bsc: ['BNB', 'USDT', 'CAKE'] },
  live: { btc: ['BTC'], eth: ['ETH', 'USDT', 'USDC'], sol: ['SOL', 'USDT'], bsc: ['BNB', 'USDT'] },
};
const EXCHANGES = { start: ['Binance', 'Coinbase', 'OKX', 'Kraken', 'Upbit', 'Bybit'], live: ['Binance', 'Coinbase', 'OKX', 'Kraken'] };
const PRICED: Record<string, { price: number; start: [number, number]; live: [number, number] }> = {
  BTC: { price: 68_500, start: [100, 600], live: [50, 400] },
  ETH: { price: 3_450, start: [1_000, 10_000], live: [500, 6_000] },
  SOL: { price: 165, start: [6_000, 60_000], live: [3_000, 30_000] },
  BNB: { price: 580, start: [2_000, 20_000], live: [1_000, 10_000] },
};
const CHAINS: readonly Chain[] = ['btc', 'eth', 'sol', 'bsc'];
const FLOWS: readonly Flow[] = ['inflow', 'outflow', 'wallet'];

function hexAddress(random: Random): string {
  let a = '0x';
  for (let i = 0; i < 40; i++) a += Math.min(15, Math.floor(random() * 16)).toString(16);
  return a;
}

export function shortAddress(address: string): string {
  if (address.startsWith('0x')) return `${address.slice(0, 6)}...${address.slice(-4)}`;
  return `${address.slice(0, 4)}...${address.slice(-4)}`;
}

export function makeTransfer(kind: 'start' | 'live', timeMs: number, random: Random): WhaleTransfer {
  const blockchain = pick(CHAINS, random);
  const token = pick(TOKENS[kind][blockchain], random);
  const flowType = pick(FLOWS, random);
  const exchange = `${pick(EXCHANGES[kind], random)} Exchange`;
  const whale = shortAddress(hexAddress(random));
  let fromAddr: string;
  let toAddr: string;
  if (flowType === 'inflow') [fromAddr, toAddr] = [`Whale Wallet (${whale})`, exchange];
  else if (flowType === 'outflow') [fromAddr, toAddr] = [exchange, `Whale Wallet (${whale})`];
  else [fromAddr, toAddr] = [`Whale Wallet A (${whale})`, `Whale Wallet B (${shortAddress(hexAddress(random))})`];
  const priced = PRICED[token];
  let amount: number;
  let valueUsd: number;
  if (priced) {
    const [lo, span] = priced[kind];
    amount = round2(lo + random() * span);
    valueUsd = amount * priced.price;
  } else {
    amount = kind === 'start' ? Math.floor(1_000_000 + random() * 12_000_000) : Math.floor(300_000 + random() * 7_000_000);
    valueUsd = amount;
  }
  return { id: randomId(random), time: clockText(timeMs), blockchain, token, amount, valueUsd, fromAddr, toAddr, flowType, simulated: true };
}

export const FEED_SIZE = 150;

export function generateWhaleFeed(nowMs: number, random: Random): WhaleTransfer[] {
  let t = nowMs;
  return Array.from({ length: FEED_SIZE }, (_, i) => {
    if (i > 0) t -= (100 + random() * 100) * 60_000;
    return makeTransfer('start', t, random);
  });
}

export interface IndexResult {
  unifiedIndex: number;
  currentFng: number;
  whaleShort: number;
  whaleDiff: number;
  takerDiff: number;
  lsDiff: number;
  fngDiff: number;
}

function whaleRatio(feed: readonly WhaleTransfer[], n: number, fallback: number): number {
  let inflow = 0;
  let outflow = 0;
  for (const w of feed.slice(0, n)) {
    if (w.flowType === 'inflow') inflow += w.valueUsd;
    else if (w.flowType === 'outflow') outflow += w.valueUsd;
  }
  return inflow + outflow === 0 ? fallback : (outflow / (inflow + outflow)) * 100;
}

export const TVL_WHILE_UNKNOWN = 89_400_000_000;

export function computeUnifiedIndex(f: OnchainFigures): IndexResult {
  const fngShort = mean(f.fngHistory.slice(0, 3).map((p) => p.value));
  const fngMedium = mean(f.fngHistory.slice(0, 14).map((p) => p.value));
  const fngDiff = fngShort - fngMedium;
  const whaleShort = whaleRatio(f.whaleFeed, 45, 52);
  const whaleMedium = whaleRatio(f.whaleFeed, 150, 51);
  const whaleDiff = whaleShort - whaleMedium;
  const takerDiff = f.takerLatest - f.takerAvg;
  const lsDiff = f.longLatest - f.longAvg;
  const base =
    0.15 * fngMedium +
    0.2 * whaleMedium +
    0.15 * clamp((f.longAvg - 45) * 10) +
    0.2 * clamp((f.takerAvg - 45) * 10) +
    0.15 * clamp((f.stablecoinInflow / 200_000_000) * 100) +
    0.15 * clamp(((f.tvl ?? TVL_WHILE_UNKNOWN) / 150_000_000_000) * 100);
  const momentum = clamp(0.4 * fngDiff + 0.3 * whaleDiff + 1.5 * takerDiff + 1.5 * lsDiff, -15, 15);
  return {
    unifiedIndex: Math.round(clamp(base + momentum)),
    currentFng: Math.round(fngShort),
    whaleShort,
    whaleDiff,
    takerDiff,
    lsDiff,
    fngDiff,
  };
}

/**
 * The unified index of the fetched figures alone, which the extreme fear and greed alerts judge:
 * the made-up whale flow and stablecoin inflow leave it (their weights shared out over the other
 * four, the whale trend out of the momentum). Null while fear and greed, a ratio or TVL is made up.
 */
export function measuredIndex(f: OnchainFigures): number | null {
  const s = f.simulated;
  if (s.currentFng || s.binanceTakerBuyRatio || s.btcLongRatio || s.defiTvl || f.tvl === null || f.fngHistory.length === 0) return null;
  const fngShort = mean(f.fngHistory.slice(0, 3).map((p) => p.value));
  const fngMedium = mean(f.fngHistory.slice(0, 14).map((p) => p.value));
  const base =
    (0.15 * fngMedium +
      0.15 * clamp((f.longAvg - 45) * 10) +
      0.2 * clamp((f.takerAvg - 45) * 10) +
      0.15 * clamp((f.tvl / 150_000_000_000) * 100)) /
    0.65;
  const momentum = clamp(0.4 * (fngShort - fngMedium) + 1.5 * (f.takerLatest - f.takerAvg) + 1.5 * (f.longLatest - f.longAvg), -15, 15);
  return Math.round(clamp(base + momentum));
}

const OUTLOOKS = {
  strong_bull: ['#00D4AA', 'strong-buy'],
  bull: ['#4ECDC4', 'buy'],
  neutral_down: ['#FFD93D', 'neutral'],
  neutral_up: ['#FFD93D', 'neutral'],
  neutral_flat: ['#FFD93D', 'neutral'],
  bear: ['#FF6B6B', 'sell'],
  strong_bear: ['#EF4444', 'strong-sell'],
} as const;

export function outlookName(index: number, whaleDiff: number, takerDiff: number): keyof typeof OUTLOOKS {
  if (index >= 80) return 'strong_bull';
  if (index >= 66) return 'bull';
  if (index >= 35) {
    if (takerDiff < -0.15 || whaleDiff < -1.5) return 'neutral_down';
    if (takerDiff > 0.15 || whaleDiff > 1.5) return 'neutral_up';
    return 'neutral_flat';
  }
  return index >= 20 ? 'bear' : 'strong_bear';
}

export function outlookOf(index: number, whaleDiff: number, takerDiff: number, translate: (key: string) => string): Outlook {
  const name = outlookName(index, whaleDiff, takerDiff);
  const [color, cls] = OUTLOOKS[name];
  return { name, label: translate(`onchain_outlook_${name}_lbl`), color, class: cls, desc: translate(`onchain_outlook_${name}_desc`) };
}

/** Flags of the published figures; the whale ratio and the index rest on made-up figures, so they are simulated too. */
export function simulatedFlags(f: OnchainFigures): SimulatedFlags {
  const s = f.simulated;
  return {
    ...s,
    whaleAccumulationRatio: true,
    unifiedIndex: Object.values(s).some(Boolean) || f.whaleFeed.length > 0,
  };
}

export interface HistoryPoint {
  time: number;
  combined: number;
  fng: number;
  whale: number;
}

/** The history chart's three series, oldest first; the whale-flow line is made up from the time. */
export function historySeries(history: readonly FngPoint[]): HistoryPoint[] {
  const points = history
    .map((p) => ({ t: Number(p.timestamp), v: p.value }))
    .filter((p) => Number.isFinite(p.t))
    .sort((a, b) => a.t - b.t);
  const out: HistoryPoint[] = [];
  for (const p of points) {
    if (out.length && out[out.length - 1].time === p.t) continue; // the chart needs rising times
    const whale = Math.round(45 + (p.t % 17) + Math.sin(p.t) * 6);
    out.push({ time: p.t, fng: p.v, whale, combined: Math.round(0.4 * p.v + 0.6 * whale) });
  }
  return out;
}

/** One bounded random-walk step of the live feed. */
export function walkFigures(f: OnchainFigures, random: Random): Partial<OnchainFigures> {
  const int = (lo: number, hi: number): number => lo + Math.min(hi - lo, Math.floor(random() * (hi - lo + 1)));
  return {
    gas: clamp((f.gas ?? 15) + int(-1, 1), 5, 60),
    takerLatest: round2(clamp(f.takerLatest + (random() * 2 - 1) * 0.02, 45, 55)),
    longLatest: round2(clamp(f.longLatest + (random() * 2 - 1) * 0.01, 45, 60)),
    activeAddresses: clamp(f.activeAddresses + int(-1_000, 999), 400_000, 700_000),
    txCount24h: clamp(f.txCount24h + int(-3_000, 2_999), 1_000_000, 1_500_000),
  };
}

export function madeUpNetworkFigures(random: Random): Pick<OnchainFigures, 'stablecoinInflow' | 'activeAddresses' | 'txCount24h'> {
  return {
    stablecoinInflow: Math.floor(130_000_000 + random() * 40_000_000),
    activeAddresses: Math.floor(520_000 + random() * 60_000),
    txCount24h: Math.floor(1_180_000 + random() * 90_000),
  };
}
