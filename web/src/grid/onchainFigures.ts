// The figures of the sessions panel's on-chain view, read from the on-chain page's published
// data. A value the data does not hold is shown as "-": the view never stands in made-up numbers.
import { fixedText, sumExact } from '../shell/exactDecimals';

export type GaugeTone = 'green' | 'yellow' | 'red';
export type TrendTone = 'up' | 'down' | 'flat';

export const TONE_COLOURS: Record<GaugeTone, string> = { green: '#00D4AA', yellow: '#FFD93D', red: '#EF4444' };
export const TREND_COLOURS: Record<TrendTone, string> = { up: '#34d399', down: '#f87171', flat: '#94a3b8' };
export const TREND_ICONS: Record<TrendTone, string> = { up: '📈', down: '📉', flat: '⚖️' };
export const SMALL_ARC = 141.37;
export const MAIN_ARC = 345.5;

export interface GaugeSpec {
  id: 'whale' | 'fng' | 'taker' | 'ls';
  valueKey: string;
  diffKey: string;
  /** Dictionary key of the title, or the title itself. */
  title: string;
  sub: string;
  decimals: number | null;
  percent: boolean;
  green: number;
  yellow: number;
  trendStep: number;
  trend: [up: string, down: string, flat: string];
  tip: [title: string, desc: string, interp: string];
}

export const GAUGES: readonly GaugeSpec[] = [
  {
    id: 'whale', valueKey: 'whaleAccumulationRatio', diffKey: 'whaleDiff', title: 'onchain_whale_flow', sub: 'onchain_exchange_outflow_4h',
    decimals: 0, percent: true, green: 55, yellow: 45, trendStep: 3.5,
    trend: ['onchain_buy_momentum', 'onchain_sell_momentum', 'onchain_balanced'],
    tip: ['onchain_whale_flow', 'onchain_wf_desc', 'onchain_wf_interp'],
  },
  {
    id: 'fng', valueKey: 'currentFng', diffKey: 'fngDiff', title: 'onchain_fear_greed', sub: 'onchain_fear_greed_daily',
    decimals: null, percent: false, green: 55, yellow: 45, trendStep: 1,
    trend: ['onchain_sentiment_improving', 'onchain_sentiment_worsening', 'onchain_stable'],
    tip: ['onchain_fg_title', 'onchain_fg_desc', 'onchain_fg_interp'],
  },
  {
    id: 'taker', valueKey: 'binanceTakerBuyRatio', diffKey: 'takerDiff', title: 'onchain_taker_buy_power', sub: 'onchain_taker_buyer_4h',
    decimals: 1, percent: true, green: 50.5, yellow: 49.5, trendStep: 0.35,
    trend: ['onchain_buying_accelerating', 'onchain_selling_accelerating', 'onchain_flat'],
    tip: ['onchain_taker_buy_power', 'onchain_tb_desc', 'onchain_tb_interp'],
  },
  {
    id: 'ls', valueKey: 'btcLongRatio', diffKey: 'lsDiff', title: 'Binance L/S', sub: 'onchain_long_ratio_4h',
    decimals: 1, percent: true, green: 51.5, yellow: 49, trendStep: 0.25,
    trend: ['onchain_bullish_crossover', 'onchain_bearish_crossover', 'onchain_flat'],
    tip: ['onchain_binance_ls_title', 'onchain_ls_desc', 'onchain_ls_interp'],
  },
];

/** A finite number from the data, else null (absent, null, text that is no number). */
export function figure(data: Record<string, unknown>, key: string): number | null {
  const raw = Object.hasOwn(data, key) ? data[key] : undefined;
  if (raw === undefined || raw === null || raw === '' || typeof raw === 'boolean') return null;
  const n = typeof raw === 'number' ? raw : typeof raw === 'string' ? Number(raw) : NaN;
  return Number.isFinite(n) ? n : null;
}

export interface GaugeView {
  spec: GaugeSpec;
  value: number | null;
  text: string;
  tone: GaugeTone | null;
  /** The filled part of the arc as a stroke offset: the whole arc when empty. */
  dashOffset: number;
  /** The needle's rotation in degrees, −90 at 0 and +90 at 100. */
  needle: number;
  trend: TrendTone | null;
}

function clampPercent(v: number): number {
  return Math.min(100, Math.max(0, v));
}

export function arcOffset(value: number | null, arc: number): number {
  return value === null ? arc : arc * (1 - clampPercent(value) / 100);
}

export function needleAngle(value: number | null): number {
  return -90 + clampPercent(value ?? 0) * 1.8;
}

export function gaugeView(spec: GaugeSpec, data: Record<string, unknown>): GaugeView {
  const value = figure(data, spec.valueKey);
  const diff = figure(data, spec.diffKey);
  const text =
    value === null ? '-' : `${spec.decimals === null ? String(value) : fixedText(value, spec.decimals)}${spec.percent ? '%' : ''}`;
  const tone: GaugeTone | null = value === null ? null : value >= spec.green ? 'green' : value >= spec.yellow ? 'yellow' : 'red';
  const trend: TrendTone | null = diff === null ? null : diff > spec.trendStep ? 'up' : diff < -spec.trendStep ? 'down' : 'flat';
  return { spec, value, text, tone, dashOffset: arcOffset(value, SMALL_ARC), needle: needleAngle(value), trend };
}

export interface MetricTexts {
  gas: string;
  inflow: string;
  tvl: string;
  wallets: string;
  transactions: string;
}

const count = (n: number): string => Math.round(n).toLocaleString('en-US');

export function metricTexts(data: Record<string, unknown>): MetricTexts {
  const gas = figure(data, 'ethGasPrice');
  const inflow = figure(data, 'stablecoinInflow');
  const tvl = figure(data, 'defiTvl');
  const wallets = figure(data, 'activeAddresses');
  const transactions = figure(data, 'txCount24h');
  return {
    gas: gas === null ? '-' : `${String(gas)} Gwei`,
    inflow: inflow === null ? '-' : `+${fixedText(inflow / 1e6, 0)}M$`,
    tvl: tvl === null ? '-' : `$${fixedText(tvl / 1e9, 1)}B`,
    wallets: wallets === null ? '-' : count(wallets),
    transactions: transactions === null ? '-' : count(transactions),
  };
}

export function outlookIcon(unifiedIndex: number | null): string {
  if (unifiedIndex === null) return '⚖️';
  return unifiedIndex >= 66 ? '🐂' : unifiedIndex <= 34 ? '🐻' : '⚖️';
}

export interface OnchainAlert {
  id: string;
  title: string;
  message: string;
  params: string[];
  category: string;
  time: string;
}

const WHALE_TITLES = ['hyper_whale', 'whale_bullish', 'whale_bearish', 'BALİNA', 'HİPER BALİNA'];
const AMOUNT = /\(\s*\$?\s*(\d+(?:\.\d+)?)\s*\$?\s*M\s*\$?\s*USD\s*\$?\s*\)/i;
const MAX_ALERTS = 50;

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function timeText(value: unknown): string {
  if (typeof value === 'number' && Number.isFinite(value) && value > 0) return new Date(value).toLocaleTimeString('en-GB');
  return text(value);
}

/**
 * The alert log as the view lists it: titles, messages and parameters translated (the message's
 * "{0}", "{1}" … replaced by the translated parameters), at most the first 50.
 */
export function alertList(raw: unknown, translate: (key: string) => string): OnchainAlert[] {
  if (!Array.isArray(raw)) return [];
  const list: OnchainAlert[] = [];
  for (const entry of raw.slice(0, MAX_ALERTS)) {
    if (!entry || typeof entry !== 'object') continue;
    const a = entry as Record<string, unknown>;
    const params = Array.isArray(a.params) ? a.params.map((p) => translate(text(p))) : [];
    const message = translate(text(a.message)).replace(/\{(\d+)\}/g, (whole, i: string) => params[Number(i)] ?? whole);
    list.push({ id: text(a.id), title: translate(text(a.title)), message, params, category: text(a.category), time: timeText(a.time) });
  }
  return list;
}

/**
 * The whale flow total in millions of dollars: the first "(<n>M USD)" amount of each whale
 * alert's message, added for buys and subtracted for sells. Reads the whole log, untranslated
 * titles included.
 */
export function whaleTotal(raw: unknown, translate: (key: string) => string): number {
  if (!Array.isArray(raw)) return 0;
  const amounts: string[] = [];
  for (const entry of raw) {
    if (!entry || typeof entry !== 'object') continue;
    const a = entry as Record<string, unknown>;
    const title = `${text(a.title)} ${translate(text(a.title))}`;
    if (!WHALE_TITLES.some((w) => title.includes(w))) continue;
    if (a.category !== 'buy' && a.category !== 'sell') continue;
    const params = Array.isArray(a.params) ? a.params.map((p) => translate(text(p))) : [];
    const message = translate(text(a.message)).replace(/\{(\d+)\}/g, (whole, i: string) => params[Number(i)] ?? whole);
    const m = AMOUNT.exec(message);
    if (!m) continue;
    amounts.push(a.category === 'buy' ? m[1] : `-${m[1]}`);
  }
  return sumExact(amounts);
}

export function signedMillions(total: number): string {
  const t = fixedText(total, 1);
  return `${total > 0 ? '+' : ''}${t}M$`;
}

export const TIP_WIDTH = 300;
export const TIP_HEIGHT = 160;
const TIP_GAP = 15;
const TIP_EDGE = 10;

/** The hover tooltip's corner: 15 px from the pointer, flipped to the other side near an edge, 10 px inside the window. */
export function tipPosition(pointer: { x: number; y: number }, viewport: { width: number; height: number }): { left: number; top: number } {
  let left = pointer.x + TIP_GAP;
  if (left + TIP_WIDTH > viewport.width - TIP_EDGE) left = pointer.x - TIP_GAP - TIP_WIDTH;
  let top = pointer.y + TIP_GAP;
  if (top + TIP_HEIGHT > viewport.height - TIP_EDGE) top = pointer.y - TIP_GAP - TIP_HEIGHT;
  left = Math.max(TIP_EDGE, Math.min(left, viewport.width - TIP_EDGE - TIP_WIDTH));
  top = Math.max(TIP_EDGE, Math.min(top, viewport.height - TIP_EDGE - TIP_HEIGHT));
  return { left, top };
}
