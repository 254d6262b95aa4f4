// The asset analysis pop-up's figures, apart from its drawing: the default interval, the candle
// rows from the klines answer, the scanned values laid over the newest row, the live price and
// 24-hour figures, the decision verdict and the per-indicator verdicts, and the text formats.
import {
  buildIndicatorSeries,
  getSymbolRiskTier,
  type Candle,
  type CompositeIndicators,
  type IndicatorSeriesEntry,
} from '../analysis';

export const POPUP_ROWS = 120;
export const POPUP_KLINE_LIMIT = 200;
export const MIN_POPUP_ROWS = 25;
export const POPUP_INTERVALS: readonly { label: string; value: string }[] = [
  { label: '5m', value: '5m' },
  { label: '30m', value: '30m' },
  { label: '4H', value: '4h' },
  { label: '1D', value: '1d' },
];

export interface PopupKline extends Candle {
  openTime: number;
  closeTime: number;
}

export type PopupRow = Omit<IndicatorSeriesEntry, 'kline'> & { kline: PopupKline };

export interface HoldingFacts {
  hasOrders: boolean;
  hasFills: boolean;
  longOrShortQty: number;
}

/** The store's interval for an asset with orders, fills or a position; "4h" otherwise. */
export function defaultPopupInterval(facts: HoldingFacts, selectedInterval: string): string {
  return facts.hasOrders || facts.hasFills || facts.longOrShortQty > 0 ? selectedInterval : '4h';
}

function pick(row: Record<string, unknown>, camel: string, snake: string): number {
  const v = row[camel] ?? row[snake];
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

/** The klines answer as indicator rows: the last 120, or the error text the pop-up shows. */
export function popupRows(answer: unknown): { rows: PopupRow[] } | { error: string } {
  if (!Array.isArray(answer)) return { error: 'Failed to retrieve klines.' };
  if (answer.length < MIN_POPUP_ROWS) return { error: `Insufficient klines data count (${answer.length})` };
  const klines: PopupKline[] = answer.map((item) => {
    const r = (item && typeof item === 'object' ? item : {}) as Record<string, unknown>;
    return {
      openTime: pick(r, 'openTime', 'open_time'),
      closeTime: pick(r, 'closeTime', 'close_time'),
      open: pick(r, 'open', 'open'),
      high: pick(r, 'high', 'high'),
      low: pick(r, 'low', 'low'),
      close: pick(r, 'close', 'close'),
      volume: pick(r, 'volume', 'volume'),
    };
  });
  // Each entry's kline is the candle handed in, so it keeps its open and close times.
  const rows = buildIndicatorSeries(klines) as PopupRow[];
  return { rows: rows.slice(-POPUP_ROWS) };
}

export type ScannedIndicators = Partial<CompositeIndicators>;

/** The newest row with the scanned values in place of its own, each only where given. */
export function applyScanned(rows: readonly PopupRow[], scanned: ScannedIndicators | undefined): PopupRow[] {
  if (!scanned || rows.length === 0) return [...rows];
  const last = { ...rows[rows.length - 1] };
  const take = <K extends keyof PopupRow>(key: K, value: PopupRow[K] | undefined): void => {
    if (value !== undefined && value !== null) last[key] = value;
  };
  take('rsi', scanned.rsi);
  take('mfi', scanned.mfi);
  take('stochK', scanned.stochK);
  take('stochD', scanned.stochD);
  take('bbUpper', scanned.bbUpper);
  take('bbMiddle', scanned.bbMiddle);
  take('bbLower', scanned.bbLower);
  take('macdLine', scanned.macdLine);
  take('signalLine', scanned.macdSignal);
  take('histogram', scanned.macdHist);
  take('hasVolumeSurge', scanned.hasVolumeSurge);
  return [...rows.slice(0, -1), last];
}

function positive(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

function finite(v: unknown): number | null {
  if (v === undefined || v === null || v === '') return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : null;
}

export interface StreamTicker {
  price?: number;
  priceChangePercent?: number;
  volume?: number;
}

/** Live price, 24-hour change and 24-hour USD volume from the stream, the fetched ticker or the rows. */
export function liveFigures(
  stream: StreamTicker | null | undefined,
  fetched: Record<string, unknown> | null | undefined,
  rows: readonly PopupRow[],
  changeProp?: number,
): { price: number; change: number; volumeUsd: number } {
  const price = positive(stream?.price) || positive(fetched?.price) || positive(fetched?.lastPrice) || (rows.at(-1)?.kline.close ?? 0);
  let change = 0;
  if (typeof changeProp === 'number' && Number.isFinite(changeProp)) change = changeProp;
  else if (stream && finite(stream.priceChangePercent) && stream.priceChangePercent !== 0) change = stream.priceChangePercent as number;
  else {
    for (const key of ['priceChangePercent', 'price_change_percent', 'changePercent', 'change_percent']) {
      const v = finite(fetched?.[key]);
      if (v !== null) {
        change = v;
        break;
      }
    }
  }
  let volumeUsd = 0;
  if (positive(stream?.volume)) volumeUsd = (stream?.volume as number) * price;
  else if (positive(fetched?.volume)) volumeUsd = Number(fetched?.volume) * price;
  else if (rows.length >= 24) volumeUsd = rows.slice(-24).reduce((sum, r) => sum + r.kline.volume, 0) * price;
  return { price, change, volumeUsd };
}

/** The verdict of a scanned score: a dictionary key, or the interface language's own word. */
export function scannedVerdict(score: number, language: string): { key: string | null; text: string } {
  const word = (tr: string, ru: string, zn: string, en: string): string =>
    language === 'TR' ? tr : language === 'RU' ? ru : language === 'ZN' ? zn : en;
  if (score >= 75) return { key: 'signal_strong_buy', text: '' };
  if (score >= 58) return { key: null, text: word('AL', 'ПОКУПАТЬ', '买入', 'BUY') };
  if (score <= 25) return { key: 'signal_strong_sell', text: '' };
  if (score <= 42) return { key: null, text: word('SAT', 'ПРОДАВАТЬ', '卖出', 'SELL') };
  return { key: 'signal_neutral', text: '' };
}

/** The gauge needle's angle in degrees: 180 at 0 %, 0 at 100 %. */
export function needleAngle(score: number): number {
  return 180 - Math.min(Math.max(score, 0), 100) * 1.8;
}

export type Tone = 'green' | 'red' | 'none';

export interface Verdicts {
  rsi: { key: string; tone: Tone };
  mfi: { key: string; tone: Tone };
  stoch: { text: string; tone: Tone };
  bb: { key: string; percent: number; tone: Tone };
  macd: { key: string; tone: Tone };
  volume: { surge: boolean; tone: Tone };
}

const SURGE_FLOOR: Record<string, number> = { low: 15_000_000, medium: 10_000_000, high: 5_000_000 };

function band(v: number, low: number, high: number): Tone {
  if (v < low) return 'green';
  if (v > high) return 'red';
  return 'none';
}

export function verdictsOf(row: PopupRow, previous: PopupRow | undefined, symbol: string, volumeUsd: number): Verdicts {
  const rsiKey = row.rsi >= 65 ? 'indicator_overbought' : row.rsi <= 35 ? 'indicator_oversold' : 'indicator_neutral';
  const mfiKey = row.mfi >= 65 ? 'indicator_volume_sell' : row.mfi <= 35 ? 'indicator_volume_buy' : 'Normal';
  const width = row.bbUpper - row.bbLower;
  const p = (row.kline.close - row.bbLower) / (width === 0 ? 1 : width);
  const bbKey =
    p >= 0.9
      ? 'indicator_upper_band'
      : p <= 0.1
        ? 'indicator_lower_band'
        : p > 0.6
          ? 'indicator_upper_channel'
          : p < 0.4
            ? 'indicator_lower_channel'
            : 'indicator_inside_band';
  const grew = previous !== undefined && row.histogram > previous.histogram;
  const fell = previous !== undefined && row.histogram < previous.histogram;
  const macdKey =
    row.macdLine > row.signalLine
      ? grew
        ? 'indicator_bull_trend'
        : 'indicator_weak_bull'
      : fell
        ? 'indicator_bear_trend'
        : 'indicator_weak_bear';
  const surge = row.hasVolumeSurge || volumeUsd >= 1.2 * SURGE_FLOOR[getSymbolRiskTier(symbol)];
  const rising = row.kline.close >= row.kline.open;
  return {
    rsi: { key: rsiKey, tone: band(row.rsi, 35, 65) },
    mfi: { key: mfiKey, tone: band(row.mfi, 35, 65) },
    stoch: { text: `%K: ${row.stochK.toFixed(1)} / %D: ${row.stochD.toFixed(1)}`, tone: band(row.stochK, 25, 75) },
    bb: { key: bbKey, percent: Math.round(p * 100), tone: p <= 0.1 ? 'green' : p >= 0.9 ? 'red' : 'none' },
    macd: { key: macdKey, tone: row.histogram > 0 ? 'green' : row.histogram < 0 ? 'red' : 'none' },
    volume: { surge, tone: surge ? (rising ? 'green' : 'red') : 'none' },
  };
}

/** "0"; from 10^6 "<x.x>M"; from 1,000 "<x.x>K"; below 1 up to four decimals; else up to two. */
export function compactQuantity(q: number): string {
  const a = Math.abs(q);
  if (!Number.isFinite(q) || q === 0) return '0';
  if (a >= 1e6) return `${(q / 1e6).toFixed(1)}M`;
  if (a >= 1000) return `${(q / 1000).toFixed(1)}K`;
  const places = a < 1 ? 4 : 2;
  return String(Number(q.toFixed(places)));
}

/** Six decimals below 0.1, four below 1, three below 10, else two. */
export function popupPrice(p: number): string {
  const a = Math.abs(p);
  return p.toFixed(a < 0.1 ? 6 : a < 1 ? 4 : a < 10 ? 3 : 2);
}

/** "$x.xxB" from 10^9, "$x.xM" from 10^6, else the plain amount with "$". */
export function headerVolume(usd: number): string {
  if (usd >= 1e9) return `$${(usd / 1e9).toFixed(2)}B`;
  if (usd >= 1e6) return `$${(usd / 1e6).toFixed(1)}M`;
  return `$${Math.round(usd)}`;
}

/** The index of the candle whose period holds the fill; -1 before the first shown candle. */
export function fillCandleIndex(rows: readonly PopupRow[], fillTime: number): number {
  if (rows.length === 0 || !(fillTime > 0)) return -1;
  const ms = fillTime < 1e10 ? fillTime * 1000 : fillTime;
  for (let i = rows.length - 1; i >= 0; i -= 1) {
    const open = rows[i].kline.openTime;
    const end = i === rows.length - 1 ? open + 14_400_000 : rows[i + 1].kline.openTime;
    if (ms >= open && ms < end) return i;
  }
  return -1;
}
