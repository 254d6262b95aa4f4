// The session form's 4-hour preview: the asset's last candles with the running session's levels,
// the new levels and the live price. Axis and crosshair prices are written as exact decimals
// with the asset's price decimals.
import { useEffect, useMemo, useRef, useState } from 'react';
import { CandlestickSeries, LineStyle, type IChartApi, type IPriceLine, type ISeriesApi, type UTCTimestamp } from 'lightweight-charts';
import { fixedText } from '../shell/exactDecimals';
import { createPriceChart } from '../shell/priceChart';
import { useMarketDataStore } from '../streams/marketData';
import { previewLines, previewLinesKey } from './previewLines';

export const PREVIEW_HEIGHT = 600;
const PREVIEW_CANDLES = 100;
const PREVIEW_INTERVAL = '4h';

export interface GridLevelsPreviewChartProps {
  /** Upper-case with "USDT", or empty. */
  symbol: string;
  priceDecimals: number;
  /** The level prices of the first running session on the symbol. */
  activeLevels: readonly number[];
  /** The form's rows, top to bottom. */
  newRows: readonly number[];
  livePrice: number;
}

export function GridLevelsPreviewChart({ symbol, priceDecimals, activeLevels, newRows, livePrice }: GridLevelsPreviewChartProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const chartRef = useRef<IChartApi | null>(null);
  const seriesRef = useRef<ISeriesApi<'Candlestick'> | null>(null);
  const drawn = useRef<IPriceLine[]>([]);
  const [loading, setLoading] = useState(false);
  const [candleCount, setCandleCount] = useState(0);
  const [failed, setFailed] = useState(false);

  // One chart per symbol.
  useEffect(() => {
    const el = box.current;
    if (!symbol || !el) return undefined;
    // The library sizes the chart to its box and follows the box as the window changes.
    const chart = createPriceChart(el, {
      autoSize: true,
      layout: { background: { color: '#0b1220' }, textColor: '#cbd5e1', attributionLogo: false },
      grid: { vertLines: { color: '#1e293b' }, horzLines: { color: '#1e293b' } },
      rightPriceScale: { autoScale: true },
      timeScale: { timeVisible: true, secondsVisible: false },
      localization: { priceFormatter: (p: number) => fixedText(p, priceDecimals) },
    });
    const series = chart.addSeries(CandlestickSeries, {
      upColor: '#26a69a',
      downColor: '#ef5350',
      borderUpColor: '#26a69a',
      borderDownColor: '#ef5350',
      wickUpColor: '#26a69a',
      wickDownColor: '#ef5350',
      priceLineVisible: false,
      lastValueVisible: false,
      priceFormat: { type: 'price', precision: Math.max(0, Math.min(12, priceDecimals)), minMove: Number(`1e-${Math.max(0, Math.min(12, priceDecimals))}`) },
    });
    chartRef.current = chart;
    seriesRef.current = series;
    drawn.current = [];

    let gone = false;
    setLoading(true);
    setFailed(false);
    setCandleCount(0);
    useMarketDataStore
      .getState()
      .fetchKlines(symbol, PREVIEW_INTERVAL, PREVIEW_CANDLES)
      .then((klines) => {
        if (gone) return;
        const rows = klines
          .slice(-PREVIEW_CANDLES)
          .filter((k) => Number.isFinite(k.openTime) && k.openTime > 0)
          .map((k) => ({ time: Math.floor(k.openTime / 1000) as UTCTimestamp, open: k.open, high: k.high, low: k.low, close: k.close }));
        series.setData(rows);
        chart.timeScale().fitContent();
        setCandleCount(rows.length);
      })
      .catch((error: unknown) => {
        console.warn('Preview chart candles failed:', error);
        if (!gone) setFailed(true);
      })
      .finally(() => {
        if (!gone) setLoading(false);
      });
    return () => {
      gone = true;
      chartRef.current = null;
      seriesRef.current = null;
      drawn.current = [];
      chart.remove();
    };
  }, [symbol, priceDecimals]);

  const lines = useMemo(() => previewLines(activeLevels, newRows, livePrice), [activeLevels, newRows, livePrice]);
  const key = previewLinesKey(lines);
  useEffect(() => {
    const series = seriesRef.current;
    if (!series) return;
    for (const line of drawn.current) series.removePriceLine(line);
    drawn.current = lines.map((l) =>
      series.createPriceLine({
        price: l.price,
        color: l.color,
        lineWidth: l.lineWidth,
        lineStyle: l.dashed ? LineStyle.Dashed : LineStyle.Solid,
        axisLabelVisible: l.title === 'Live',
        title: l.title,
      }),
    );
    // The key stands for the lines; the chart itself is re-made with the symbol.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, symbol, priceDecimals, candleCount]);

  return (
    <div className="grid-preview" data-testid="grid-preview">
      <div className="grid-preview-head">
        <b>4h Preview Chart</b>
        <span className="grid-preview-legend">
          <i className="active" /> Active Grid <i className="new" /> New Session <i className="live" /> Live
        </span>
      </div>
      {symbol ? (
        <div className="grid-preview-frame" style={{ height: PREVIEW_HEIGHT }} data-candles={candleCount} data-failed={failed || undefined}>
          <div className="grid-preview-chart" ref={box} />
          {loading && <span className="grid-spinner grid-preview-spinner" />}
        </div>
      ) : (
        <div className="grid-preview-empty" style={{ height: PREVIEW_HEIGHT }}>Select an asset to see preview</div>
      )}
    </div>
  );
}
