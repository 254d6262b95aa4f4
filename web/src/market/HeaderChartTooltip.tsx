// The small chart over the header's BTC, ETH and BNB prices: fetched only while visible, from
// the one-minute cache when it can (headerChart.ts).
import { useEffect, useRef, useState } from 'react';
import { AreaSeries, CandlestickSeries, ColorType, createChart, type UTCTimestamp } from 'lightweight-charts';
import { t } from '../shell/i18n';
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
    const chart = createChart(el, {
      width: WIDTH,
      height: HEIGHT,
      layout: { background: { type: ColorType.Solid, color: 'transparent' }, textColor: '#A0A0A0', fontSize: 10 },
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
    return () => chart.remove();
  }, [candles, chartMode]);
  return <div ref={box} className="header-chart-canvas" style={{ width: WIDTH, height: HEIGHT }} />;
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
  if (!visible) return null;
  const base = symbol.replace(/USDT$/, '');
  return (
    <div className="header-chart-tooltip" data-symbol={symbol}>
      <div className="header-chart-tooltip-title">
        <span>{base}/USDT</span>
        <span>{interval} periyot</span>
      </div>
      {loading ? (
        <div className="header-chart-spinner" aria-busy="true" />
      ) : candles.length === 0 ? (
        <div className="header-chart-empty">{t('header_chart_data_error', language)}</div>
      ) : (
        <HeaderChartCanvas candles={candles} chartMode={chartMode} />
      )}
    </div>
  );
}
