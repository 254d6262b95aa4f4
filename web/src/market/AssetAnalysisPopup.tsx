// A floating, draggable analysis window for one asset: 120 candles with Bollinger bands and
// volume, the asset's orders, last fill, live price and fills, four indicator panels sharing
// one crosshair, the decision gauge, a verdict per indicator and the candle patterns found.
// Drawn as SVG; the figures come from popupFigures.ts.
import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { calculateDecisionScore, detectCandlePatterns, getSymbolRiskTier, type IndicatorSeriesEntry } from '../analysis';
import { guardedInvoke } from '../exchange-guards';
import { getLanguage, t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { readLocal } from '../shell/storeSlices/support';
import { useMarketDataStore } from '../streams';
import { chartBase, workingOrders, type ChartFill } from './chartData';
import { cachedFills, openOrderCache } from './chartSources';
import { getCoinDescription, type CoinSummary } from './coinInfo';
import {
  applyScanned,
  compactQuantity,
  defaultPopupInterval,
  fillCandleIndex,
  headerVolume,
  liveFigures,
  needleAngle,
  POPUP_INTERVALS,
  POPUP_KLINE_LIMIT,
  popupPrice,
  popupRows,
  scannedVerdict,
  verdictsOf,
  type PopupRow,
  type ScannedIndicators,
  type Tone,
} from './popupFigures';
import './popup.css';

export interface PortfolioHolding {
  symbol?: string;
  type?: string;
  amount?: number;
  entryPrice?: number;
}

export interface AssetAnalysisPopupProps {
  symbol: string;
  priceChangePercent?: number;
  position: { x: number; y: number };
  onClose: () => void;
  onMouseEnter?: () => void;
  onMouseLeave?: () => void;
  scannedIndicators?: ScannedIndicators;
  zIndex?: number;
  portfolioHoldings?: PortfolioHolding[];
}

const rowCache = new Map<string, PopupRow[]>();

/** Empties the candle cache; the opportunity scanner calls it when a scan starts. */
export function clearPopupCandleCache(): void {
  rowCache.clear();
}

const TONE: Record<Tone, string> = { green: '#10b981', red: '#ef4444', none: '#e5e7eb' };
const W = 636;
const H = 208;
const M = { left: 45, right: 10, top: 8, bottom: 26 };
const PANEL_W = 630;
const PANEL_H = 120;

function storedQty(symbol: string): number {
  const base = chartBase(symbol);
  let total = 0;
  for (const side of ['long', 'short']) {
    for (const key of [`${symbol}_${side}_qty`, `${base}_${side}_qty`, `${base}USDT_${side}_qty`]) {
      const v = Number(readLocal(key));
      if (Number.isFinite(v) && v > 0) {
        total += v;
        break;
      }
    }
  }
  return total;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

function shortTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function normalWord(language: string): string {
  return language === 'RU' ? 'Норма' : language === 'ZN' ? '正常' : 'Normal';
}

interface Scale {
  x: (i: number) => number;
  y: (v: number) => number;
  step: number;
}

function xScale(n: number, width: number, left: number, right: number): { x: (i: number) => number; step: number } {
  const step = (width - left - right) / Math.max(n, 1);
  return { x: (i) => left + step * i + step / 2, step };
}

function PriceChart({
  rows,
  hover,
  setHover,
  orders,
  lastFill,
  livePrice,
  fills,
  interval,
}: {
  rows: PopupRow[];
  hover: number | null;
  setHover: (i: number | null) => void;
  orders: { side: string; price: number; label: string }[];
  lastFill: ChartFill | null;
  livePrice: number;
  fills: ChartFill[];
  interval: string;
}) {
  const plotH = H - M.top - M.bottom;
  const priceH = plotH * 0.7;
  const volTop = M.top + plotH * 0.76;
  const volH = plotH * 0.24;
  const hi = Math.max(...rows.map((r) => Math.max(r.kline.high, r.bbUpper)));
  const lo = Math.min(...rows.map((r) => Math.min(r.kline.low, r.bbLower)));
  const span = hi - lo || 1;
  const { x, step } = xScale(rows.length, W, M.left, M.right);
  const y = (v: number): number => M.top + ((hi - v) / span) * priceH;
  const inPrice = (v: number): boolean => v >= lo && v <= hi;
  const maxVol = Math.max(...rows.map((r) => r.kline.volume), 1);
  const scale: Scale = { x, y, step };
  const decimals = hi < 1 ? 4 : hi < 10 ? 3 : 2;
  const band = (key: 'bbUpper' | 'bbMiddle' | 'bbLower'): string => rows.map((r, i) => `${i ? 'L' : 'M'}${x(i)},${y(r[key])}`).join(' ');
  const area = `${band('bbUpper')} ${[...rows].reverse().map((r, j) => `L${x(rows.length - 1 - j)},${y(r.bbLower)}`).join(' ')} Z`;
  const labelsAt = [0, 1, 2, 3, 4].map((k) => Math.round((k * (rows.length - 1)) / 4));
  const hovered = hover !== null ? rows[hover] : null;
  const fillMarks = fills.slice(0, 150).flatMap((f) => {
    const i = fillCandleIndex(rows, Number(f.time));
    if (i < 0) return [];
    const sell = String(f.side).toUpperCase() === 'SELL';
    const cy = sell ? y(rows[i].kline.high) - 8 : y(rows[i].kline.low) + 8;
    return [{ i, sell, cy: Math.min(Math.max(cy, M.top + 8), M.top + priceH - 8), q: compactQuantity(Number(f.quantity)) }];
  });
  return (
    <div className="popup-chart">
      <div className="popup-chart-heading">
        {interval.toUpperCase()} Price &amp; Bollinger Bands (120 candles){' '}
        <span className="popup-chart-hint">
          {hovered
            ? `${t('popup_time_label')} ${shortTime(hovered.kline.openTime)} | ${t('popup_close_label')} $${popupPrice(hovered.kline.close)}`
            : t('popup_crosshair_hint')}
        </span>
      </div>
      <svg className="popup-chart-svg" width={W} height={H} onMouseLeave={() => setHover(null)} data-testid="popup-price-chart">
        <path d={area} fill="rgba(96,165,250,0.08)" />
        <path d={band('bbUpper')} stroke="#60a5fa" fill="none" strokeWidth={1} />
        <path d={band('bbLower')} stroke="#60a5fa" fill="none" strokeWidth={1} />
        <path d={band('bbMiddle')} stroke="#94a3b8" fill="none" strokeWidth={1} strokeDasharray="4 3" />
        {[0, 1, 2, 3].map((k) => {
          const v = hi - (span * k) / 3;
          return (
            <g key={k}>
              <line x1={M.left} x2={W - M.right} y1={y(v)} y2={y(v)} stroke="rgba(255,255,255,0.06)" />
              <text x={M.left - 4} y={y(v) + 3} textAnchor="end" fontSize={9} fill="#9ca3af">
                {v.toFixed(decimals)}
              </text>
            </g>
          );
        })}
        {rows.map((r, i) => {
          const up = r.kline.close >= r.kline.open;
          const colour = up ? '#26a69a' : '#ef5350';
          const top = y(Math.max(r.kline.open, r.kline.close));
          const bottom = y(Math.min(r.kline.open, r.kline.close));
          const vh = (r.kline.volume / maxVol) * volH;
          return (
            <g key={r.kline.openTime} onMouseEnter={() => setHover(i)}>
              <rect x={x(i) - step / 2} y={M.top} width={step} height={plotH} fill="transparent" />
              <line x1={x(i)} x2={x(i)} y1={y(r.kline.high)} y2={y(r.kline.low)} stroke={colour} />
              <rect x={x(i) - step * 0.35} y={top} width={step * 0.7} height={Math.max(bottom - top, 1)} fill={colour} />
              <rect x={x(i) - step * 0.35} y={volTop + volH - vh} width={step * 0.7} height={vh} fill={colour} opacity={0.5} />
            </g>
          );
        })}
        <text x={M.left + 2} y={volTop + 9} fontSize={8} fill="#6b7280">
          {t('popup_vol_4h')}
        </text>
        {orders.filter((o) => inPrice(o.price)).map((o, k) => (
          <g key={`o${k}`}>
            <line x1={M.left} x2={W - M.right} y1={y(o.price)} y2={y(o.price)} stroke={o.side === 'BUY' ? '#10b981' : '#ef4444'} strokeDasharray="5 3" />
            <text x={W - M.right - 2} y={y(o.price) - 2} textAnchor="end" fontSize={9} fill={o.side === 'BUY' ? '#10b981' : '#ef4444'}>
              {o.label}
            </text>
          </g>
        ))}
        {lastFill && inPrice(Number(lastFill.price)) && (
          <g>
            <line x1={M.left} x2={W - M.right} y1={y(Number(lastFill.price))} y2={y(Number(lastFill.price))} stroke="#a78bfa" />
            <text x={M.left + 2} y={y(Number(lastFill.price)) - 2} fontSize={9} fill="#a78bfa">
              LAST: {popupPrice(Number(lastFill.price))}
            </text>
          </g>
        )}
        {livePrice > 0 && inPrice(livePrice) && (
          <g>
            <line x1={M.left} x2={W - M.right} y1={y(livePrice)} y2={y(livePrice)} stroke="#fbbf24" strokeDasharray="3 3" />
            <text x={W - M.right - 2} y={y(livePrice) + 10} textAnchor="end" fontSize={9} fill="#fbbf24">
              {popupPrice(livePrice)}
            </text>
          </g>
        )}
        {fillMarks.map((m, k) => (
          <g key={`f${k}`}>
            <circle cx={x(m.i)} cy={m.cy} r={3} fill={m.sell ? '#ef4444' : '#10b981'} />
            <text x={x(m.i) + 4} y={m.cy + 3} fontSize={8} fill={m.sell ? '#ef4444' : '#10b981'}>
              {m.q}
            </text>
          </g>
        ))}
        {labelsAt.map((i, k) => (
          <text key={`t${k}`} x={x(i)} y={H - 8} fontSize={9} fill="#9ca3af" textAnchor={k === 0 ? 'start' : k === 4 ? 'end' : 'middle'}>
            {shortTime(rows[i].kline.openTime)}
          </text>
        ))}
        <Crosshair scale={scale} hover={hover} top={M.top} bottom={M.top + plotH} />
        {hovered && hover !== null && <CandleBox row={hovered} x={x(hover)} />}
      </svg>
    </div>
  );
}

function Crosshair({ scale, hover, top, bottom }: { scale: Pick<Scale, 'x'>; hover: number | null; top: number; bottom: number }) {
  if (hover === null) return null;
  return <line x1={scale.x(hover)} x2={scale.x(hover)} y1={top} y2={bottom} stroke="#9ca3af" strokeDasharray="3 3" pointerEvents="none" />;
}

function compactVolume(v: number): string {
  if (v >= 1e9) return `${Math.round(v / 1e9)}B`;
  if (v >= 1e6) return `${Math.round(v / 1e6)}M`;
  if (v >= 1e3) return `${Math.round(v / 1e3)}K`;
  return String(Math.round(v));
}

function CandleBox({ row, x }: { row: PopupRow; x: number }) {
  const left = x + 130 > W ? x - 130 : x + 8;
  const time = new Intl.DateTimeFormat('tr-TR', { dateStyle: 'short', timeStyle: 'short', hour12: false }).format(row.kline.openTime);
  const lines = [time, `Open: ${popupPrice(row.kline.open)}`, `High: ${popupPrice(row.kline.high)}`, `Low: ${popupPrice(row.kline.low)}`, `Close: ${popupPrice(row.kline.close)}`, `Volume: ${compactVolume(row.kline.volume)}`];
  return (
    <g pointerEvents="none">
      <rect x={left} y={12} width={122} height={lines.length * 12 + 6} rx={4} fill="rgba(0,0,0,0.85)" stroke="#60a5fa" />
      {lines.map((l, k) => (
        <text key={k} x={left + 6} y={24 + k * 12} fontSize={9} fill="#f9fafb">
          {l}
        </text>
      ))}
    </g>
  );
}

function Panel({
  title,
  rows,
  hover,
  setHover,
  children,
}: {
  title: string;
  rows: PopupRow[];
  hover: number | null;
  setHover: (i: number | null) => void;
  children: (scale: Scale) => ReactNode;
}) {
  const { x, step } = xScale(rows.length, PANEL_W, M.left, M.right);
  const y = (v: number): number => 14 + ((100 - v) / 100) * (PANEL_H - 22);
  return (
    <div className="popup-subchart-container">
      <div className="popup-subchart-title">{title}</div>
      <svg className="popup-subchart-svg" width={PANEL_W} height={PANEL_H} onMouseLeave={() => setHover(null)}>
        {children({ x, y, step })}
        {rows.map((r, i) => (
          <rect key={r.kline.openTime} x={x(i) - step / 2} y={0} width={step} height={PANEL_H} fill="transparent" onMouseEnter={() => setHover(i)} />
        ))}
        <Crosshair scale={{ x }} hover={hover} top={0} bottom={PANEL_H} />
      </svg>
    </div>
  );
}

function BoundedPanel({
  title,
  rows,
  hover,
  setHover,
  values,
  second,
  upper,
  lower,
}: {
  title: string;
  rows: PopupRow[];
  hover: number | null;
  setHover: (i: number | null) => void;
  values: number[];
  second?: number[];
  upper: number;
  lower: number;
}) {
  const path = (list: number[], s: Scale): string => list.map((v, i) => `${i ? 'L' : 'M'}${s.x(i)},${s.y(v)}`).join(' ');
  return (
    <Panel title={title} rows={rows} hover={hover} setHover={setHover}>
      {(s) => (
        <>
          <rect x={M.left} y={s.y(upper)} width={PANEL_W - M.left - M.right} height={s.y(lower) - s.y(upper)} fill="rgba(148,163,184,0.08)" />
          {[0, 50, 100].map((v) => (
            <line key={v} x1={M.left} x2={PANEL_W - M.right} y1={s.y(v)} y2={s.y(v)} stroke="rgba(255,255,255,0.08)" />
          ))}
          <line x1={M.left} x2={PANEL_W - M.right} y1={s.y(upper)} y2={s.y(upper)} stroke="#ef4444" />
          <text x={M.left - 4} y={s.y(upper) + 3} textAnchor="end" fontSize={9} fill="#ef4444">
            OB
          </text>
          <line x1={M.left} x2={PANEL_W - M.right} y1={s.y(lower)} y2={s.y(lower)} stroke="#10b981" />
          <text x={M.left - 4} y={s.y(lower) + 3} textAnchor="end" fontSize={9} fill="#10b981">
            OS
          </text>
          <path d={path(values, s)} stroke="#60a5fa" fill="none" strokeWidth={1.5} />
          {second && <path d={path(second, s)} stroke="#f59e0b" fill="none" strokeWidth={1} strokeDasharray="4 3" />}
        </>
      )}
    </Panel>
  );
}

function MacdPanel({ rows, hover, setHover }: { rows: PopupRow[]; hover: number | null; setHover: (i: number | null) => void }) {
  const extent = Math.max(...rows.flatMap((r) => [Math.abs(r.macdLine), Math.abs(r.signalLine), Math.abs(r.histogram)]), 1e-12);
  const last = rows[hover ?? rows.length - 1];
  return (
    <Panel title={`MACD (12, 26, 9) Hist: ${Number(last.histogram.toFixed(5))}`} rows={rows} hover={hover} setHover={setHover}>
      {(s) => {
        const y = (v: number): number => PANEL_H / 2 - (v / extent) * (PANEL_H / 2 - 10);
        const path = (key: 'macdLine' | 'signalLine'): string => rows.map((r, i) => `${i ? 'L' : 'M'}${s.x(i)},${y(r[key])}`).join(' ');
        return (
          <>
            <line x1={M.left} x2={PANEL_W - M.right} y1={y(0)} y2={y(0)} stroke="rgba(255,255,255,0.15)" />
            {rows.map((r, i) => {
              const grew = i > 0 && Math.abs(r.histogram) > Math.abs(rows[i - 1].histogram);
              const colour = r.histogram >= 0 ? '#10b981' : '#ef4444';
              return (
                <rect
                  key={r.kline.openTime}
                  x={s.x(i) - s.step * 0.35}
                  y={Math.min(y(0), y(r.histogram))}
                  width={s.step * 0.7}
                  height={Math.abs(y(r.histogram) - y(0))}
                  fill={colour}
                  opacity={grew ? 0.9 : 0.45}
                />
              );
            })}
            <path d={path('macdLine')} stroke="#60a5fa" fill="none" />
            <path d={path('signalLine')} stroke="#f59e0b" fill="none" />
          </>
        );
      }}
    </Panel>
  );
}

function Gauge({ score, text, colour }: { score: number; text: string; colour: string }) {
  const angle = (needleAngle(score) * Math.PI) / 180;
  const cx = 70;
  const cy = 70;
  return (
    <div className="popup-gauge decision-badge-container">
      <div className="popup-section-title">{t('popup_composite_score')}</div>
      <svg width={140} height={75} data-testid="popup-gauge">
        <defs>
          <linearGradient id="popup-gauge-gradient">
            <stop offset="0%" stopColor="#ef4444" />
            <stop offset="35%" stopColor="#f87171" />
            <stop offset="50%" stopColor="#9ca3af" />
            <stop offset="65%" stopColor="#4ade80" />
            <stop offset="100%" stopColor="#10b981" />
          </linearGradient>
        </defs>
        <path d="M10,70 A60,60 0 0 1 130,70" stroke="url(#popup-gauge-gradient)" strokeWidth={12} fill="none" />
        <line x1={cx} y1={cy} x2={cx + Math.cos(angle) * 52} y2={cy - Math.sin(angle) * 52} stroke="#f9fafb" strokeWidth={2} />
        <circle cx={cx} cy={cy} r={4} fill="#f9fafb" />
      </svg>
      <div className="popup-gauge-text" style={{ color: colour }}>
        {text} ({score}%)
      </div>
    </div>
  );
}

const NO_FILLS: ChartFill[] = [];

export function AssetAnalysisPopup({
  symbol,
  priceChangePercent,
  position,
  onClose,
  onMouseEnter,
  onMouseLeave,
  scannedIndicators,
  zIndex = 11_000,
  portfolioHoldings,
}: AssetAnalysisPopupProps) {
  const upper = symbol.toUpperCase();
  const base = chartBase(upper);
  const language = getLanguage();
  const marketType = useAppStore((s) => s.marketType);
  const selectedInterval = useAppStore((s) => s.selectedInterval);
  const userCode = useAppStore((s) => (s.isAuthenticated ? (s.loggedInUser?.userCode ?? null) : null));
  const pnlPercentage = useAppStore((s) => Number(s.tradingParams?.pnlPercentage ?? 15) || 15);
  const stream = useMarketDataStore((s) => s.futuresTickers[`${base}USDT`] ?? s.futuresTickers[upper]);
  // Each figure is kept with what it belongs to: after a change of symbol (or interval) the
  // previous one is not shown while the new one loads.
  const [loadedFills, setLoadedFills] = useState<{ for: string; list: ChartFill[] } | null>(null);
  const fillsKey = `${upper}_${marketType}`;
  const fills = loadedFills && loadedFills.for === fillsKey ? loadedFills.list : NO_FILLS;
  const orders = workingOrders(openOrderCache(), `${base}USDT`).map((o) => ({
    side: o.side,
    price: o.price,
    label: o.qtyText ?? compactQuantity(o.quantity),
  }));
  const defaultInterval = defaultPopupInterval(
    { hasOrders: orders.length > 0, hasFills: fills.length > 0, longOrShortQty: storedQty(upper) },
    selectedInterval,
  );
  const [choice, setChoice] = useState<{ for: string; interval: string } | null>(null);
  const interval = choice && choice.for === defaultInterval ? choice.interval : defaultInterval;
  const [loaded, setLoaded] = useState<{ key: string; rows: PopupRow[]; error: string | null } | null>(null);
  const [fetchedFor, setFetched] = useState<{ for: string; ticker: Record<string, unknown> | null } | null>(null);
  const [hoverFor, setHoverFor] = useState<{ for: string; index: number } | null>(null);
  const [coin, setCoin] = useState<{ symbol: string; summary: CoinSummary } | null>(null);
  const [offset, setOffset] = useState<{ x: number; y: number } | null>(null);
  const drag = useRef<{ dx: number; dy: number } | null>(null);
  const key = `${upper}_${interval}`;
  const fetched = fetchedFor && fetchedFor.for === key ? fetchedFor.ticker : null;
  const hover = hoverFor && hoverFor.for === key ? hoverFor.index : null;
  const setHover = (index: number | null): void => setHoverFor(index === null ? null : { for: key, index });

  useEffect(() => {
    let live = true;
    const cached = rowCache.get(key);
    if (cached) {
      queueMicrotask(() => live && setLoaded({ key, rows: cached, error: null }));
    } else {
      guardedInvoke('get_binance_klines', { symbol: upper, interval, limit: POPUP_KLINE_LIMIT })
        .then((answer) => {
          if (!live) return;
          const out = popupRows(answer);
          if ('rows' in out) {
            rowCache.set(key, out.rows);
            setLoaded({ key, rows: out.rows, error: null });
          } else setLoaded({ key, rows: [], error: out.error });
        })
        .catch((error: unknown) => live && setLoaded({ key, rows: [], error: error instanceof Error ? error.message : String(error) }));
    }
    if (!(useMarketDataStore.getState().getFuturesPrice(upper) > 0)) {
      guardedInvoke('get_binance_ticker', { symbol: upper, marketType })
        .then((answer) => live && setFetched({ for: key, ticker: answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : null }))
        .catch((error: unknown) => console.warn('Analysis pop-up ticker failed:', error));
    }
    return () => {
      live = false;
    };
  }, [key, upper, interval, marketType]);

  useEffect(() => {
    let live = true;
    getCoinDescription(upper, language === 'TR' ? 'tr' : 'en')
      .then((summary) => live && setCoin({ symbol: upper, summary }))
      .catch((error: unknown) => console.warn('Analysis pop-up coin description failed:', error));
    return () => {
      live = false;
    };
  }, [upper, language]);

  useEffect(() => {
    let live = true;
    const fallback = (): void => {
      if (live) setLoadedFills({ for: fillsKey, list: cachedFills(upper, marketType) });
    };
    if (!userCode) {
      queueMicrotask(fallback);
    } else {
      guardedInvoke('get_merged_user_trades', { userCode, symbol: `${base}USDT`, limit: 100, marketType })
        .then((answer) => live && setLoadedFills({ for: fillsKey, list: Array.isArray(answer) ? (answer as ChartFill[]) : [] }))
        .catch(fallback);
    }
    return () => {
      live = false;
    };
  }, [upper, base, userCode, marketType, fillsKey]);

  useEffect(() => {
    if (!offset) return undefined;
    const move = (e: MouseEvent): void => {
      if (drag.current) setOffset({ x: e.clientX - drag.current.dx, y: e.clientY - drag.current.dy });
    };
    const up = (): void => {
      drag.current = null;
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
    return () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
  }, [offset]);

  const current = loaded && loaded.key === key ? loaded : null;
  const rows = useMemo(
    () => (current ? (interval === defaultInterval ? applyScanned(current.rows, scannedIndicators) : current.rows) : []),
    [current, interval, defaultInterval, scannedIndicators],
  );
  const figures = liveFigures(stream, fetched, rows, priceChangePercent);
  const index = hover !== null && hover < rows.length ? hover : rows.length - 1;
  const row = rows[index];
  const patterns = useMemo(() => (rows.length ? detectCandlePatterns(rows.slice(0, index + 1) as IndicatorSeriesEntry[]) : []), [rows, index]);

  let verdictText = t('signal_neutral');
  let score = 50;
  let colour = '#cbd5e1';
  if (hover === null && scannedIndicators?.combinedScore !== undefined && interval === defaultInterval) {
    score = scannedIndicators.combinedScore;
    const v = scannedVerdict(score, language);
    verdictText = v.key ? t(v.key) : v.text;
    colour = score >= 58 ? '#10b981' : score <= 42 ? '#ef4444' : '#cbd5e1';
  } else if (row) {
    const d = calculateDecisionScore(row as IndicatorSeriesEntry, rows[index - 1] as IndicatorSeriesEntry | undefined, patterns);
    score = d.score;
    verdictText = t(d.text);
    colour = d.color;
  }
  const verdicts = row ? verdictsOf(row, rows[index - 1], upper, figures.volumeUsd) : null;
  const tier = getSymbolRiskTier(upper);
  const holdings = portfolioHoldings ?? (() => {
    try {
      const parsed = JSON.parse(readLocal('norvane_portfolio_holdings') ?? '[]') as unknown;
      return Array.isArray(parsed) ? (parsed as PortfolioHolding[]) : [];
    } catch {
      return [];
    }
  })();
  const holding = holdings.find((h) => chartBase(String(h.symbol ?? '')) === base);
  const lastFill = fills.length > 0 ? [...fills].sort((a, b) => Number(b.time) - Number(a.time))[0] : null;

  const startDrag = (e: ReactMouseEvent<HTMLDivElement>): void => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button, a, input, svg')) return;
    const at = offset ?? position;
    drag.current = { dx: e.clientX - at.x, dy: e.clientY - at.y };
    setOffset({ ...at });
  };
  const at = offset ?? position;

  return (
    <div
      className="asset-analysis-popup occasion-hover-popup"
      style={{ left: at.x, top: at.y, zIndex }}
      data-symbol={upper}
      data-rows={rows.length}
      data-interval={interval}
      onMouseEnter={onMouseEnter}
      onMouseLeave={onMouseLeave}
      onMouseDown={() => window.dispatchEvent(new CustomEvent('activeModalChanged', { detail: { activeModal: 'chart' } }))}
    >
      <div className="popup-header" onMouseDown={startDrag}>
        <span className="popup-brand">NORVANE - Analysis</span>
        <span className="popup-symbol">{upper}</span>
        <span className={`popup-risk popup-risk-${tier}`}>{t(`risk_${tier}`)}</span>
        <span className="popup-live">Live: ${popupPrice(figures.price)}</span>
        <span className={figures.change >= 0 ? 'popup-up' : 'popup-down'}>
          24H: {figures.change >= 0 ? '+' : ''}
          {figures.change.toFixed(2)}%
        </span>
        <span className="popup-volume">- Vol. : {headerVolume(figures.volumeUsd)}</span>
        {holding && Number(holding.amount) > 0 && (
          <span className="popup-holding">
            {holding.type === 'long' || holding.type === 'spot_holding' ? 'L.: ' : 'S.: '}
            {holding.amount} ($
            {((Number(holding.amount) * (Number(holding.entryPrice) || figures.price) * pnlPercentage) / 100).toFixed(2)})
          </span>
        )}
        <button type="button" className="popup-close" title="Close Chart" aria-label="Close Chart" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="popup-intervals">
        {POPUP_INTERVALS.map((i) => (
          <button
            key={i.value}
            type="button"
            className={i.value === interval ? 'active' : ''}
            onClick={() => setChoice({ for: defaultInterval, interval: i.value })}
          >
            {i.label}
          </button>
        ))}
      </div>
      {!current ? (
        <div className="popup-loading popup-loading-container">
          <div className="loading-spinner" />
          {t('loading_1h_chart')}
        </div>
      ) : current.error || rows.length === 0 ? (
        <div className="popup-error">
          {current.error ? `${t('popup_data_load_error')} ${current.error}` : `${t('popup_no_chart_data')} ${t('no_chart_data_available')}`}
        </div>
      ) : (
        <div className="popup-body popup-content-wrapper">
          <div className="popup-charts popup-left-col">
            <PriceChart rows={rows} hover={hover} setHover={setHover} orders={orders} lastFill={lastFill} livePrice={figures.price} fills={fills} interval={interval} />
            <div className="popup-subcharts-grid">
              <BoundedPanel title={`RSI (14) ${row.rsi.toFixed(1)}`} rows={rows} hover={hover} setHover={setHover} values={rows.map((r) => r.rsi)} upper={70} lower={30} />
              <BoundedPanel title={`MFI (14) ${row.mfi.toFixed(1)}`} rows={rows} hover={hover} setHover={setHover} values={rows.map((r) => r.mfi)} upper={80} lower={20} />
              <BoundedPanel
                title={`Stochastic (14, 3, 3) ${row.stochK.toFixed(1)}`}
                rows={rows}
                hover={hover}
                setHover={setHover}
                values={rows.map((r) => r.stochK)}
                second={rows.map((r) => r.stochD)}
                upper={80}
                lower={20}
              />
              <MacdPanel rows={rows} hover={hover} setHover={setHover} />
            </div>
          </div>
          <div className="popup-side popup-right-col">
            <Gauge score={score} text={verdictText} colour={colour} />
            {verdicts && (
              <div className="popup-verdicts">
                <div className="popup-section-title">{t('popup_indicator_details')}</div>
                <Verdict label={t('popup_rsi_label')} text={t(verdicts.rsi.key)} tone={verdicts.rsi.tone} desc={t('popup_rsi_desc')} />
                <Verdict
                  label={t('popup_mfi_label')}
                  text={verdicts.mfi.key === 'Normal' ? normalWord(language) : t(verdicts.mfi.key)}
                  tone={verdicts.mfi.tone}
                  desc={t('popup_mfi_desc')}
                />
                <Verdict label={t('popup_stochastic')} text={verdicts.stoch.text} tone={verdicts.stoch.tone} desc={t('popup_stoch_desc')} />
                <Verdict label={t('popup_bb_label')} text={`${t(verdicts.bb.key)} ${verdicts.bb.percent}%`} tone={verdicts.bb.tone} desc={t('popup_bb_desc')} />
                <Verdict label={t('popup_macd_label')} text={t(verdicts.macd.key)} tone={verdicts.macd.tone} desc={t('popup_macd_desc')} />
                <Verdict
                  label={t('popup_vol_24h')}
                  text={`${(figures.price > 0 ? figures.volumeUsd / figures.price : 0).toFixed(1)} ${base} ${headerVolume(figures.volumeUsd)}`}
                  tone={verdicts.volume.tone}
                  desc={t('popup_vol_desc')}
                />
              </div>
            )}
            {coin && coin.symbol === upper && (
              <div className="popup-coin-card whitepaper-card">
                <div className="popup-section-title whitepaper-header">
                  {coin.summary.title} · {t('whitepaper_summary')}
                </div>
                <div className="whitepaper-body">
                  <p>
                    <strong>{t('whitepaper_concept')}</strong> {coin.summary.concept}
                  </p>
                  <p>
                    <strong>{t('whitepaper_tech')}</strong> {coin.summary.tech}
                  </p>
                  {coin.summary.tokenomics && (
                    <p>
                      <strong>{t('whitepaper_tokenomics')}</strong> {coin.summary.tokenomics}
                    </p>
                  )}
                </div>
              </div>
            )}
            <div className="popup-patterns pattern-alert-sidebar">
              {patterns.length === 0 ? (
                <div className="popup-no-pattern">{t('popup_no_pattern')}</div>
              ) : (
                patterns.map((p) => (
                  <div key={p.name} className={`popup-pattern pattern-sidebar-item ${p.type}`}>
                    {p.type === 'bullish' ? '🟢' : p.type === 'bearish' ? '🔴' : '🟡'} <strong>{t(p.name)}</strong> {t(p.desc)}
                  </div>
                ))
              )}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function Verdict({ label, text, tone, desc }: { label: string; text: string; tone: Tone; desc: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="popup-verdict status-indicator-item" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <span className="popup-verdict-label status-label">{label}</span>
      <span className="popup-verdict-text status-value" style={{ color: TONE[tone] }}>
        {text}
      </span>
      {open && <div className="popup-verdict-desc">{desc}</div>}
    </div>
  );
}
