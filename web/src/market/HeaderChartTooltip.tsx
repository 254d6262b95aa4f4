// The small chart over the header's BTC, ETH and BNB prices: fetched only while visible, from
// the one-minute cache when it can (headerChart.ts).
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { AreaSeries, CandlestickSeries, ColorType, type UTCTimestamp } from 'lightweight-charts';
import { t } from '../shell/i18n';
import { createPriceChart } from '../shell/priceChart';
import { useAppStore } from '../shell/store';
import { headerPriceLabel, loadHeaderCandles, type HeaderCandle } from './headerChart';
import './market.css';

export interface HeaderChartTooltipProps {
  symbol: string;
  interval: string;
  visible: boolean;
  chartMode: string;
}

const WIDTH = 780;
const HEIGHT = 252;
const RISE = '#00D4AA';
const FALL = '#EF4444';

function HeaderChartCanvas({ candles, chartMode }: { candles: HeaderCandle[]; chartMode: string }) {
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const chart = createPriceChart(el, {
      width: WIDTH,
      height: HEIGHT,
      layout: {
        background: { type: ColorType.Solid, color: 'transparent' },
        textColor: '#A0A0A0',
        fontSize: 10,
        attributionLogo: false,
      },
      grid: { vertLines: { visible: false }, horzLines: { color: 'rgba(255, 255, 255, 0.05)' } },
      rightPriceScale: { borderVisible: false, scaleMargins: { top: 0.1, bottom: 0.1 } },
      timeScale: { borderVisible: false, timeVisible: true },
      localization: { priceFormatter: headerPriceLabel },
      handleScroll: false,
      handleScale: false,
    });
    if (chartMode === 'candlestick') {
      const series = chart.addSeries(CandlestickSeries, {
        upColor: RISE,
        downColor: FALL,
        borderUpColor: RISE,
        borderDownColor: FALL,
        wickUpColor: RISE,
        wickDownColor: FALL,
      });
      series.setData(candles.map((c) => ({ ...c, time: c.time as UTCTimestamp })));
    } else {
      const first = candles[0]?.close ?? 0;
      const last = candles[candles.length - 1]?.close ?? 0;
      const colour = last >= first ? RISE : FALL;
      const series = chart.addSeries(AreaSeries, {
        lineColor: colour,
        lineWidth: 2,
        topColor: `${colour}40`,
        bottomColor: `${colour}00`,
      });
      series.setData(candles.map((c) => ({ time: c.time as UTCTimestamp, value: c.close })));
    }
    chart.timeScale().fitContent();
    // The box is measured once it is on screen (the first frame after placement).
    const frame = requestAnimationFrame(() => {
      chart.resize(WIDTH, HEIGHT);
      chart.timeScale().fitContent();
    });
    return () => {
      cancelAnimationFrame(frame);
      chart.remove();
    };
  }, [candles, chartMode]);
  return (
    <div
      ref={box}
      className="tooltip-chart-canvas header-chart-canvas"
      style={{ width: WIDTH, height: HEIGHT }}
      data-candles={candles.length}
      data-last-close={candles[candles.length - 1]?.close}
    />
  );
}

export function HeaderChartTooltip({ symbol, interval, visible, chartMode }: HeaderChartTooltipProps) {
  const language = useAppStore((s) => s.settings.language) || 'EN';
  const key = `${symbol}_${interval}`;
  // The candles of the last finished load and what they were loaded for; a load under way is
  // one whose key differs from the wanted one.
  const [loaded, setLoaded] = useState<{ key: string; candles: HeaderCandle[] } | null>(null);

  useEffect(() => {
    if (!visible) return;
    let live = true;
    void loadHeaderCandles(symbol, interval).then((candles) => {
      if (live) setLoaded({ key: `${symbol}_${interval}`, candles });
    });
    return () => {
      live = false;
      setLoaded(null);
    };
  }, [visible, symbol, interval]);

  const loading = !loaded || loaded.key !== key;
  const candles = loaded?.candles ?? [];
  // Placed under the price it belongs to, kept inside the window: the prices sit at the
  // header's edge, where a plain drop-down would leave the screen.
  const box = useRef<HTMLDivElement | null>(null);
  const anchorRef = useRef<HTMLSpanElement | null>(null);
  const [place, setPlace] = useState<CSSProperties>({});
  useLayoutEffect(() => {
    if (!visible) return;
    const anchor = anchorRef.current?.parentElement;
    if (!anchor) return;
    const r = anchor.getBoundingClientRect();
    const width = box.current?.offsetWidth ?? WIDTH;
    const left = Math.max(8, Math.min(r.left, window.innerWidth - width - 8));
    setPlace({ position: 'fixed', left, top: r.bottom + 8 });
  }, [visible, symbol]);

  // The marker stays in the price item (to measure it); the chart goes to the document body, so
  // no stacking of the header keeps it under the sidebar.
  if (!visible) return <span ref={anchorRef} hidden />;
  const base = symbol.replace(/USDT$/, '');
  return (
    <>
      <span ref={anchorRef} hidden />
      {createPortal(
        <div ref={box} className="header-chart-tooltip" data-symbol={symbol} style={place}>
          <div className="tooltip-header-row header-chart-tooltip-title">
            <span className="tooltip-symbol-title">{base}/USDT</span>
            <span className="tooltip-interval-badge">{interval} periyot</span>
          </div>
          {loading ? (
            <div className="tooltip-loading">
              <div className="header-chart-spinner" aria-busy="true" />
            </div>
          ) : candles.length === 0 ? (
            <div className="tooltip-error header-chart-empty">{t('header_chart_data_error', language)}</div>
          ) : (
            <HeaderChartCanvas candles={candles} chartMode={chartMode} />
          )}
        </div>,
        document.body,
      )}
    </>
  );
}
