// One asset's price chart: candles (or a line) with volume, the live price, the working orders,
// the grid levels of its sessions, the high and low of the view and the fills of the visible
// period. The data rules live in chartData.ts; this file only feeds the chart library.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { flushSync } from 'react-dom';
import {
  CandlestickSeries,
  createSeriesMarkers,
  CrosshairMode,
  HistogramSeries,
  LineSeries,
  LineStyle,
  type IChartApi,
  type IPriceLine,
  type MouseEventParams,
  type ISeriesApi,
  type ISeriesMarkersPluginApi,
  type Time,
  type UTCTimestamp,
} from 'lightweight-charts';
import { saveRealizedTradePrice, useActiveAssetsStore } from '../engine';
import { addDebugMessage } from '../shell/debugLog';
import { getPriceDecimals } from '../shell/formatters';
import { t } from '../shell/i18n';
import { createPriceChart } from '../shell/priceChart';
import { useAppStore } from '../shell/store';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { useMarketDataStore, type FuturesTickerRecord } from '../streams';
import {
  announcedFill,
  applyLivePrice,
  chartBase,
  CROSSHAIR_BOX,
  crosshairBoxPlace,
  diffLines,
  fillMarkers,
  FillRefreshGate,
  gridLevelLines,
  highLowMarkers,
  latestFillLine,
  mergeMarkers,
  needsFullReplace,
  orderLines,
  priceFormat,
  PROXIMITY_CHECK_MS,
  proximityClass,
  RIGHT_OFFSET_BARS,
  storeCandles,
  toChartCandles,
  VISIBLE_CANDLES,
  withFill,
  workingOrders,
  type ChartCandle,
  type ChartFill,
  type ChartPriceLine,
  type FilledAnnouncement,
} from './chartData';
import {
  chartGridSessions,
  chartLastExecuted,
  cachedFills,
  chartRefusedPrices,
  ensureSymbolPrecision,
  followChartGridSessions,
  forgetChartRefusedPrice,
  loadChartFills,
  openOrderCache,
  parseStored,
  writeCachedFill,
} from './chartSources';
import { ChartPositionBadges, ChartSkipSwitch, ChartSpotBadges, ChartSymbolName, FreshnessBadge, useFreshnessBadge } from './ChartHeaderControls';
import { frameCoalescer } from './frameCoalescer';
import { createOrderReload, ordersEventForces } from './orderReload';
import { applyRefusal, forceApply, mergeStoredRefused, shownRefusedPrice, type Direction, type RefusedPopup } from './refusedPrices';
import { chartForceApplyPorts } from './forceApplyPorts';

const chartNow = (): number => Date.now();

export interface TradingChartProps {
  symbol: string;
  selectedInterval: string;
  showGridLevels?: boolean;
  isMultiChart?: boolean;
  refreshKey?: number;
  isRefreshing?: boolean;
  onExpand?: (symbol: string) => void;
  isExpanded?: boolean;
  onRefreshChartReady?: (resetView: () => void) => void;
  className?: string;
  style?: CSSProperties;
}

const LIVE_PRICE_COLOUR = '#fbbf24';
const SINGLE_CHART_HEIGHT = 400;
const RESIZE_DELAYS_MS = [100, 500, 1500];
const MARKER_DELAY_MS = 200;
const ORDER_LINE_DELAY_MS = 300;
// One gate for every chart: the header chart and the grid's chart of an asset ask once between them.
const fillRefreshGate = new FillRefreshGate(() => Date.now());

const STYLES: Record<ChartPriceLine['lineStyle'], LineStyle> = {
  solid: LineStyle.Solid,
  dotted: LineStyle.Dotted,
  dashed: LineStyle.Dashed,
};

const istanbul = (options: Intl.DateTimeFormatOptions) =>
  new Intl.DateTimeFormat('tr-TR', { timeZone: 'Europe/Istanbul', ...options });
const TICK_FORMATS = [
  istanbul({ year: 'numeric' }),
  istanbul({ month: 'short', year: 'numeric' }),
  istanbul({ day: 'numeric', month: 'short' }),
  istanbul({ hour: '2-digit', minute: '2-digit', hour12: false }),
  istanbul({ hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false }),
];
const CROSSHAIR_FORMAT = istanbul({ day: '2-digit', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false });

function secondsOf(time: Time): number {
  return typeof time === 'number' ? time : 0;
}

function isDark(): boolean {
  return document.documentElement.classList.contains('dark');
}

function chartLook() {
  return isDark()
    ? { background: '#1a1a2e', text: '#e8e8e8', grid: '#2d2d44' }
    : { background: '#ffffff', text: '#333', grid: '#f0f0f0' };
}

function toSeriesData(candles: readonly ChartCandle[], line: boolean) {
  return candles.map((c) =>
    line
      ? { time: c.time as UTCTimestamp, value: c.close }
      : { time: c.time as UTCTimestamp, open: c.open, high: c.high, low: c.low, close: c.close },
  );
}

function toVolumeData(candles: readonly ChartCandle[]) {
  return candles.map((c) => ({ time: c.time as UTCTimestamp, value: c.volume, color: c.close >= c.open ? '#26a69a' : '#ef5350' }));
}

/** The candle under the crosshair and where its box stands. */
type CrosshairBar = ChartCandle & { left: number; top: number };

const VOLUME_TEXT = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

function tickerOf(tickers: Record<string, FuturesTickerRecord>, base: string, upper: string): FuturesTickerRecord | undefined {
  return tickers[`${base}USDT`] ?? tickers[upper];
}

export function TradingChart({
  symbol,
  selectedInterval,
  showGridLevels = true,
  isMultiChart = false,
  refreshKey = 0,
  onExpand,
  isExpanded = false,
  onRefreshChartReady,
  className = '',
  style,
}: TradingChartProps) {
  const upper = symbol.toUpperCase();
  const base = chartBase(upper);
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [crosshair, setCrosshair] = useState<CrosshairBar | null>(null);
  const chartRef = useRef<IChartApi | null>(null);
  const seriesRef = useRef<ISeriesApi<'Candlestick'> | ISeriesApi<'Line'> | null>(null);
  const volumeRef = useRef<ISeriesApi<'Histogram'> | null>(null);
  const markersRef = useRef<ISeriesMarkersPluginApi<Time> | null>(null);
  const shownRef = useRef<ChartCandle[]>([]);
  const shownKeyRef = useRef('');
  const linesRef = useRef(new Map<string, IPriceLine>());
  const liveLineRef = useRef<IPriceLine | null>(null);
  const readySentRef = useRef('');

  const chartMode = useAppStore((s) => s.chartMode);
  const marketType = useAppStore((s) => s.marketType);
  const userCode = useAppStore((s) => (s.isAuthenticated ? (s.loggedInUser?.userCode ?? null) : null));
  const startupActive = useAppStore((s) => s.isStartupProcessActive);
  const precision = useActiveAssetsStore((s) => s.symbolPrecisions[upper]);
  const storeList = useMarketDataStore((s) => storeCandles(s.klines, upper, selectedInterval));
  const isLoading = useMarketDataStore((s) => s.isLoading);
  // The symbol's ticker price as the last animation frame took it (below); until the first frame
  // of a symbol, the store's.
  const [framePrice, setFramePrice] = useState({ key: '', price: 0 });
  const tickerPrice =
    framePrice.key === upper ? framePrice.price : (tickerOf(useMarketDataStore.getState().futuresTickers, base, upper)?.price ?? 0);

  const [fills, setFills] = useState<ChartFill[]>([]);
  const [fillsFromCache, setFillsFromCache] = useState(false);
  // The fill announced last for this asset; until the list is read again it is the latest fill.
  const [latestFill, setLatestFill] = useState<{ symbol: string; fill: ChartFill } | null>(null);
  const [orderTick, setOrderTick] = useState(0);
  const [filledPrices] = useState(() => new Set<number>());
  const [refused, setRefused] = useState<RefusedPopup[]>([]);
  const agingCheck = useAppStore((s) => s.isAgingOrderPriceCheckEnabled === true);
  const binanceEnabled = useAppStore((s) => s.binanceEnabled === true);

  const candles = useMemo(() => toChartCandles(storeList), [storeList]);
  const decimals = getPriceDecimals(upper);
  const line = chartMode === 'line';
  const gridValue = useAppStore((s) => Number(s.gridValue) || 0);
  const [proximity, setProximity] = useState({ key: '', cls: '' });

  useEffect(() => {
    void ensureSymbolPrecision(upper);
  }, [upper]);

  // Candles are asked for when none are there, on a manual refresh and when start-up ends.
  useEffect(() => {
    if (startupActive) return undefined;
    const load = (): void => {
      useMarketDataStore
        .getState()
        .loadKlines(upper, selectedInterval)
        .catch((e: unknown) => console.warn(`Error loading klines for ${upper}:`, e));
    };
    if (candles.length === 0) load();
    window.addEventListener('refreshTradingChartData', load);
    return () => window.removeEventListener('refreshTradingChartData', load);
    // Only a new symbol, interval or the end of start-up asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [upper, selectedInterval, startupActive]);

  // Chart set-up, again whenever mode, expansion, symbol or single/multi mode change.
  useEffect(() => {
    const el = containerRef.current;
    if (!el) return undefined;
    const look = chartLook();
    const height = (): number => (isMultiChart ? el.clientHeight || SINGLE_CHART_HEIGHT : SINGLE_CHART_HEIGHT);
    const chart = createPriceChart(el, {
      width: el.clientWidth || 600,
      height: height(),
      layout: { background: { color: look.background }, textColor: look.text, attributionLogo: false },
      grid: { vertLines: { color: look.grid }, horzLines: { color: look.grid } },
      crosshair: { mode: CrosshairMode.Magnet },
      handleScroll: false,
      handleScale: false,
      rightPriceScale: { autoScale: true, scaleMargins: { top: 0.1, bottom: 0.1 } },
      timeScale: {
        rightOffset: RIGHT_OFFSET_BARS,
        timeVisible: true,
        secondsVisible: false,
        tickMarkFormatter: (time: Time, kind: number) => TICK_FORMATS[Math.min(Math.max(kind, 0), 4)].format(secondsOf(time) * 1000),
      },
      localization: { locale: 'tr-TR', timeFormatter: (time: Time) => CROSSHAIR_FORMAT.format(secondsOf(time) * 1000) },
    });
    const series = line
      ? chart.addSeries(LineSeries, { color: '#3b82f6', lineWidth: 2, lastValueVisible: false, priceLineVisible: false })
      : chart.addSeries(CandlestickSeries, {
          upColor: '#26a69a',
          downColor: '#ef5350',
          borderUpColor: '#26a69a',
          borderDownColor: '#ef5350',
          wickUpColor: '#26a69a',
          wickDownColor: '#ef5350',
          lastValueVisible: false,
          priceLineVisible: false,
        });
    const volume = chart.addSeries(HistogramSeries, {
      priceScaleId: 'volume',
      priceFormat: { type: 'volume' },
      lastValueVisible: false,
      priceLineVisible: false,
    });
    volume.priceScale().applyOptions({ scaleMargins: { top: 0.86, bottom: 0 } });
    chartRef.current = chart;
    seriesRef.current = series;
    volumeRef.current = volume;
    markersRef.current = line ? null : createSeriesMarkers(series, []);
    shownRef.current = [];
    shownKeyRef.current = '';
    linesRef.current = new Map();
    liveLineRef.current = null;
    // The crosshair box follows the pointer over the candles; it is gone off them.
    const onCrosshair = (param: MouseEventParams<Time>): void => {
      const bar = param.seriesData.get(series) as { open?: number; high?: number; low?: number; close?: number } | undefined;
      if (!param.point || param.time === undefined || !bar || typeof bar.open !== 'number') {
        setCrosshair(null);
        return;
      }
      const vol = param.seriesData.get(volume) as { value?: number } | undefined;
      setCrosshair({
        ...crosshairBoxPlace(param.point.x, param.point.y, el.clientWidth, el.clientHeight),
        time: secondsOf(param.time),
        open: bar.open,
        high: bar.high ?? bar.open,
        low: bar.low ?? bar.open,
        close: bar.close ?? bar.open,
        volume: vol?.value ?? 0,
      });
    };
    if (!line) chart.subscribeCrosshairMove(onCrosshair);
    const resize = (): void => chart.applyOptions({ width: el.clientWidth || 600, height: height() });
    const timers = RESIZE_DELAYS_MS.map((ms) => setTimeout(resize, ms));
    window.addEventListener('resize', resize);
    return () => {
      timers.forEach(clearTimeout);
      window.removeEventListener('resize', resize);
      if (!line) chart.unsubscribeCrosshairMove(onCrosshair);
      setCrosshair(null);
      chartRef.current = null;
      seriesRef.current = null;
      volumeRef.current = null;
      markersRef.current = null;
      chart.remove();
    };
  }, [line, isExpanded, upper, isMultiChart]);

  const resetView = useCallback((margin = 0.1) => {
    const chart = chartRef.current;
    if (!chart) return;
    const n = shownRef.current.length;
    if (n > VISIBLE_CANDLES) chart.timeScale().setVisibleLogicalRange({ from: n - VISIBLE_CANDLES, to: n - 1 + RIGHT_OFFSET_BARS });
    else chart.timeScale().fitContent();
    chart.priceScale('right').applyOptions({ autoScale: true, scaleMargins: { top: margin, bottom: margin } });
  }, []);

  useEffect(() => {
    onRefreshChartReady?.(() => resetView());
  }, [onRefreshChartReady, resetView]);

  useEffect(() => {
    if (refreshKey > 0) resetView();
  }, [refreshKey, resetView]);

  useEffect(() => {
    resetView(0.03);
  }, [selectedInterval, resetView]);

  const livePrice = tickerPrice > 0 ? tickerPrice : (candles.at(-1)?.close ?? 0);

  // The working orders the lines and the proximity classes are drawn from (throttled reloads).
  const orderReload = useMemo(
    () => createOrderReload(`${base}USDT`, marketType, {
      now: chartNow,
      readCache: openOrderCache,
      debug: (message) => addDebugMessage('info', message),
    }),
    [base, marketType],
  );
  const orderReloadRef = useRef(orderReload);
  useEffect(() => {
    orderReloadRef.current = orderReload;
  }, [orderReload]);

  // Every second while the page is seen: how near the live price is to the symbol's orders.
  const proximityInputs = useRef({ livePrice, gridValue });
  useEffect(() => {
    proximityInputs.current = { livePrice, gridValue };
  }, [livePrice, gridValue]);
  useEffect(() => {
    const timer = window.setInterval(() => {
      if (document.visibilityState === 'hidden') return;
      const { livePrice: live, gridValue: g } = proximityInputs.current;
      // The check reloads the orders too (a change the cache did not announce is drawn as well).
      const reload = orderReloadRef.current;
      if (reload.reload(false)) setOrderTick((n) => n + 1);
      setProximity({ key: upper, cls: proximityClass([...reload.orders()], live, g) });
    }, PROXIMITY_CHECK_MS);
    return () => window.clearInterval(timer);
  }, [base, upper]);
  const proximityCls = proximity.key === upper ? proximity.cls : '';

  // Live prices are drawn once per animation frame, the latest of the frame winning: the price text
  // and the live price line in that frame's render, the last candle directly on the series.
  useEffect(() => {
    const apply = (price: number): void => {
      flushSync(() => setFramePrice({ key: upper, price }));
      const series = seriesRef.current;
      const chart = chartRef.current;
      if (!(price > 0) || document.hidden || !series || !chart) return;
      const { candles: next, kind } = applyLivePrice(shownRef.current, price, Math.floor(Date.now() / 1000), selectedInterval);
      if (kind === 'none') return;
      shownRef.current = next;
      const last = next[next.length - 1];
      try {
        series.update(toSeriesData([last], line)[0] as never);
        volumeRef.current?.update(toVolumeData([last])[0]);
        if (kind === 'append') {
          chart.timeScale().scrollToRealTime();
          chart.priceScale('right').applyOptions({ autoScale: true, scaleMargins: { top: 0.01, bottom: 0.15 } });
        }
      } catch (error) {
        addDebugMessage('error', `❌ Error handling market ticker update: ${error instanceof Error ? error.message : String(error)}`);
      }
      if (containerRef.current) containerRef.current.dataset.lastClose = String(last.close);
      writeLocal(`${upper}_header_price`, String(price));
      writeLocal(`${upper}_header_price_ts`, String(Date.now()));
      window.dispatchEvent(new CustomEvent('chartHeaderPriceUpdated', { detail: { symbol: upper, price } }));
    };
    const frames = frameCoalescer(apply);
    const unsubscribe = useMarketDataStore.subscribe((state, previous) => {
      const now = tickerOf(state.futuresTickers, base, upper);
      if (now && now !== tickerOf(previous.futuresTickers, base, upper)) frames.push(now.price);
    });
    return () => {
      unsubscribe();
      frames.cancel();
    };
  }, [base, upper, selectedInterval, line]);

  // Feeding the series: full replacement or only the last two candles.
  useEffect(() => {
    const series = seriesRef.current;
    const volume = volumeRef.current;
    const chart = chartRef.current;
    if (!series || !volume || !chart) return;
    const key = `${upper}|${selectedInterval}|${line}`;
    const shown = shownRef.current;
    try {
      if (needsFullReplace(shown, candles, key !== shownKeyRef.current)) {
        series.setData(toSeriesData(candles, line) as never);
        volume.setData(toVolumeData(candles));
        shownRef.current = candles;
        shownKeyRef.current = key;
        resetView();
      } else {
        const lastShown = shown.at(-1)?.time ?? 0;
        for (const c of candles.slice(-2)) {
          const historical = c.time < lastShown;
          series.update(toSeriesData([c], line)[0] as never, historical);
          volume.update(toVolumeData([c])[0], historical);
        }
        shownRef.current = candles;
      }
    } catch (error) {
      addDebugMessage('error', `❌ Error updating chart data: ${error instanceof Error ? error.message : String(error)}`);
      series.setData(toSeriesData(candles, line) as never);
      volume.setData(toVolumeData(candles));
      shownRef.current = candles;
    }
    const format = priceFormat(decimals, precision?.tickSize);
    series.applyOptions({ priceFormat: { type: 'price', precision: format.precision, minMove: format.minMove } });
    if (containerRef.current) {
      containerRef.current.dataset.candles = String(candles.length);
      containerRef.current.dataset.lastClose = String(candles.at(-1)?.close ?? '');
    }
    const readyKey = `${upper}|${selectedInterval}|${isMultiChart}`;
    if (candles.length > 0 && readySentRef.current !== readyKey) {
      readySentRef.current = readyKey;
      window.dispatchEvent(new CustomEvent('trading-chart-ready', { detail: { symbol: upper, interval: selectedInterval } }));
    }
  }, [candles, upper, selectedInterval, line, decimals, precision, isMultiChart, isExpanded, resetView]);

  // The live price line, moved in place; made again only with a new chart.
  useEffect(() => {
    const series = seriesRef.current;
    if (!series) return;
    const shown = liveLineRef.current;
    if (livePrice > 0 && shown) shown.applyOptions({ price: livePrice });
    else if (livePrice > 0)
      liveLineRef.current = series.createPriceLine({
        price: livePrice,
        color: LIVE_PRICE_COLOUR,
        lineWidth: 1,
        lineStyle: LineStyle.Dotted,
        axisLabelVisible: true,
        title: '',
      });
    else if (shown) {
      series.removePriceLine(shown);
      liveLineRef.current = null;
    }
  }, [livePrice, line, isExpanded, isMultiChart, upper]);

  // Fills: reloaded on symbol change and when the caches say they changed.
  useEffect(() => {
    let live = true;
    const load = (): void => {
      void loadChartFills(upper, marketType, userCode).then((loaded) => {
        if (!live) return;
        setFills(loaded.fills);
        setFillsFromCache(loaded.fromCache);
        setLatestFill(null);
      });
    };
    load();
    const onUpdate = (e: Event): void => {
      const s = (e as CustomEvent<{ symbol?: string }>).detail?.symbol;
      if (!s || chartBase(s) === base) load();
    };
    // A fill announced for this asset counts at once, before the exchange's list is read again.
    const onFilled = (e: Event): void => {
      const d = (e as CustomEvent<FilledAnnouncement | undefined>).detail;
      const fill = announcedFill(d, base, Date.now());
      if (!fill) return;
      filledPrices.add(fill.price);
      saveRealizedTradePrice(base, fill.side, fill.price, fill.time);
      setFills((list) => withFill(list, fill));
      setLatestFill({ symbol: upper, fill });
      writeCachedFill(upper, marketType, fill);
      setOrderTick((n) => n + 1);
    };
    window.addEventListener('updateFilledOrders', onUpdate);
    window.addEventListener('tooltipCachedDataUpdated', load);
    window.addEventListener('refreshTradingChartData', load);
    window.addEventListener('orderFilled', onFilled);
    return () => {
      live = false;
      window.removeEventListener('updateFilledOrders', onUpdate);
      window.removeEventListener('tooltipCachedDataUpdated', load);
      window.removeEventListener('refreshTradingChartData', load);
      window.removeEventListener('orderFilled', onFilled);
    };
  }, [upper, base, marketType, userCode, filledPrices]);

  // Orders and grid sessions change outside React: their events ask for a redraw. The orders of
  // this asset (or of every asset) announced changed are reloaded at once.
  useEffect(() => {
    const bump = (): void => setOrderTick((n) => n + 1);
    const onOrders = (e: Event): void => {
      const reload = orderReloadRef.current;
      if (!ordersEventForces((e as CustomEvent).detail, reload.symbol)) return;
      reload.reload(true);
      // Also the engine's kept refused prices are read again with them.
      bump();
    };
    // The cache's snapshot of every asset's orders reloads at once; a change of the stored list
    // (another window) within the reload gap waits for the next one.
    const onSnapshot = (): void => {
      orderReloadRef.current.reload(true);
      bump();
    };
    const onStorage = (e: Event): void => {
      if ((e as StorageEvent).key === 'futures_orders_data') orderReloadRef.current.reload(false);
      bump();
    };
    const listeners: [string, (e: Event) => void][] = [
      ['gridSessionParamsUpdated', bump],
      ['autoRefreshChanged', bump],
      ['futures_orders_snapshot_custom', onSnapshot],
      ['storage', onStorage],
      ['futuresOrdersUpdated', onOrders],
    ];
    listeners.forEach(([name, fn]) => window.addEventListener(name, fn));
    // A session started, stopped or trading changes the grid lines.
    const stopFollowing = followChartGridSessions(bump);
    return () => {
      stopFollowing();
      listeners.forEach(([name, fn]) => window.removeEventListener(name, fn));
    };
  }, []);
  // The first load 200 ms after the chart is ready, and again for a new symbol or market.
  useEffect(() => {
    const first = setTimeout(() => {
      orderReload.reload(true);
      setOrderTick((n) => n + 1);
    }, 200);
    return () => clearTimeout(first);
  }, [orderReload]);

  // Price lines: orders and grid levels, diffed by key, 300 ms after the first trigger of a burst
  // with the values of its last one. (Every live price is a trigger: waiting for a quiet 300 ms
  // would never draw a new order's line while the price moves faster than that.)
  const drawLinesRef = useRef<() => void>(() => undefined);
  const linesTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    drawLinesRef.current = () => {
      const series = seriesRef.current;
      if (!series) return;
      const orders = marketType === 'spot' ? [] : [...orderReload.orders()];
      const stored = parseStored('grid_last_trade_prices');
      const lastPrices = stored && typeof stored === 'object' ? (stored as Record<string, number>) : {};
      const wanted = [
        ...orderLines(orders, precision?.stepDecimals),
        ...(showGridLevels ? gridLevelLines(chartGridSessions(), upper, livePrice, filledPrices, lastPrices) : []),
      ];
      const latest = latestFill?.symbol === upper ? [latestFill.fill] : fills;
      const fillLine = userCode && binanceEnabled ? latestFillLine(latest, precision?.stepDecimals) : null;
      if (fillLine) wanted.push(fillLine);
      const drawn = linesRef.current;
      const { remove, add } = diffLines(new Set(drawn.keys()), wanted);
      for (const key of remove) {
        const line = drawn.get(key);
        if (line) series.removePriceLine(line);
        drawn.delete(key);
      }
      for (const l of add) {
        try {
          drawn.set(
            l.key,
            series.createPriceLine({ price: l.price, color: l.color, lineWidth: l.lineWidth, lineStyle: STYLES[l.lineStyle], axisLabelVisible: true, title: l.title }),
          );
        } catch (error) {
          addDebugMessage('error', `❌ Failed to draw line: ${error instanceof Error ? error.message : String(error)}`);
        }
      }
      if (containerRef.current) {
        containerRef.current.dataset.lines = String(drawn.size);
        // The grid levels as drawn (price and colour), for the page's automation.
        containerRef.current.dataset.gridLevels = wanted
          .filter((l) => l.key.startsWith('grid-') && drawn.has(l.key))
          .map((l) => `${l.price}:${l.color}`)
          .join(',');
      }
    };
  });
  useEffect(() => {
    if (linesTimerRef.current !== null) return;
    linesTimerRef.current = setTimeout(() => {
      linesTimerRef.current = null;
      drawLinesRef.current();
    }, ORDER_LINE_DELAY_MS);
  }, [orderTick, refreshKey, selectedInterval, upper, marketType, showGridLevels, livePrice, precision, filledPrices, line, isExpanded, isMultiChart, fills, latestFill, userCode, binanceEnabled]);

  useEffect(
    () => () => {
      if (linesTimerRef.current !== null) clearTimeout(linesTimerRef.current);
      linesTimerRef.current = null;
    },
    [],
  );

  // Markers of the visible period, 200 ms after new data and whenever the view moves.
  useEffect(() => {
    const chart = chartRef.current;
    const markers = markersRef.current;
    if (!chart || !markers) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const draw = (): void => {
      try {
        const range = chart.timeScale().getVisibleRange();
        const list = shownRef.current;
        const from = range ? secondsOf(range.from) : (list[0]?.time ?? 0);
        const to = range ? secondsOf(range.to) : (list.at(-1)?.time ?? 0);
        // The chart's own fills, else the executed-trades cache; fills of the cache are asked
        // for again (at most once a minute per asset) while automatic refresh is on.
        const shownFills = fills.length > 0 ? fills : cachedFills(upper, marketType);
        const app = useAppStore.getState();
        const autoRefresh = app.isAuthenticated && app.binanceEnabled && app.autoReconnectEnabled;
        if ((fills.length === 0 || fillsFromCache) && shownFills.length > 0 && autoRefresh && fillRefreshGate.take(upper))
          window.dispatchEvent(new CustomEvent('refreshFilledOrders', { detail: { assets: [upper] } }));
        markers.setMarkers(
          mergeMarkers(
            highLowMarkers(list, from, to, decimals),
            fillMarkers(shownFills, selectedInterval, from, to, precision?.stepDecimals),
          ).map((m) => ({ ...m, time: m.time as UTCTimestamp })),
        );
      } catch (error) {
        addDebugMessage('error', `❌ Error setting markers for ${upper}: ${error instanceof Error ? error.message : String(error)}`);
      }
    };
    const later = (): void => {
      clearTimeout(timer);
      timer = setTimeout(draw, MARKER_DELAY_MS);
    };
    later();
    chart.timeScale().subscribeVisibleTimeRangeChange(later);
    return () => {
      clearTimeout(timer);
      chart.timeScale().unsubscribeVisibleTimeRangeChange(later);
    };
  }, [fills, fillsFromCache, marketType, candles, decimals, selectedInterval, precision, upper, line, isExpanded, isMultiChart]);

  // Refused prices of the order engine, only while the aging-order price check is on.
  useEffect(() => {
    if (!agingCheck || marketType === 'spot') return undefined;
    const forThis = (d: { symbol?: unknown } | undefined): boolean => !!d && chartBase(String(d.symbol ?? '')) === base;
    const onRefused = (e: Event): void => {
      const d = (e as CustomEvent<{ symbol?: unknown; direction?: unknown; refusedPrice?: unknown }>).detail;
      if (!forThis(d) || (d?.direction !== 'buy' && d?.direction !== 'sell')) return;
      const direction = d.direction as Direction;
      const orders = workingOrders(openOrderCache(), `${base}USDT`);
      const tracked = useActiveAssetsStore.getState().isChecked(upper, marketType);
      const last = tracked ? chartLastExecuted(upper) : null;
      // Without the last executed prices a close-tracked asset's caps are unknown: no pop-up.
      if (tracked && !last) return;
      const margin = (Number(readLocal('safetyMarginMinProfitRate')) || 30) / 1000;
      const shown = shownRefusedPrice(direction, Number(d.refusedPrice), orders, last, margin);
      setRefused((list) => applyRefusal(list, direction, shown, `${direction}-${Date.now()}`));
    };
    const onCleared = (e: Event): void => {
      const d = (e as CustomEvent<{ symbol?: unknown; direction?: unknown }>).detail;
      // The engine names the direction by the order's side ("BUY"/"SELL").
      const direction = String(d?.direction ?? '').toLowerCase();
      if (forThis(d)) setRefused((list) => list.filter((p) => p.direction !== direction));
    };
    window.addEventListener('orderPriceUpdateRefused', onRefused);
    window.addEventListener('orderPriceUpdateCleared', onCleared);
    return () => {
      window.removeEventListener('orderPriceUpdateRefused', onRefused);
      window.removeEventListener('orderPriceUpdateCleared', onCleared);
    };
  }, [agingCheck, base, upper, marketType]);

  // The engine's kept refused prices, read with the orders whenever those are read again.
  useEffect(() => {
    if (!agingCheck || marketType === 'spot') return undefined;
    const timer = setTimeout(() => {
      const orders = workingOrders(openOrderCache(), `${base}USDT`);
      const stored = chartRefusedPrices(base);
      setRefused((list) => mergeStoredRefused(list, stored, orders, (direction) => `${direction}-${Date.now()}`));
    }, 0);
    return () => clearTimeout(timer);
  }, [orderTick, agingCheck, marketType, base]);

  const dismiss = (popup: RefusedPopup): void => {
    setRefused((list) => list.filter((p) => p.id !== popup.id));
    forgetChartRefusedPrice(base, popup.direction);
  };

  const force = async (popup: RefusedPopup): Promise<void> => {
    if (!userCode) return;
    const posted = await forceApply(upper, popup, workingOrders(openOrderCache(), `${base}USDT`), chartForceApplyPorts(userCode, `${base}USDT`));
    if (posted) dismiss(popup);
  };

  const freshness = useFreshnessBadge(upper);
  const shownRefused = agingCheck ? refused : [];
  const empty = candles.length === 0;
  return (
    <div
      className={`trading-chart${isMultiChart ? ' multi-chart' : ''}${isExpanded ? ' expanded' : ''} ${className}`.trim()}
      style={style}
      data-symbol={upper}
    >
      <div className={`chart-header ${freshness.cls}${freshness.cls ? ' glow-pulse' : ''}`}>
        <div className="chart-title">
          <ChartSkipSwitch key={upper} symbol={upper} />
          <FreshnessBadge badge={freshness} />
          <ChartSymbolName symbol={upper} base={base} headerPrice={livePrice} stepDecimals={precision?.stepDecimals} />
          <span className="current-price-container">
            <span className={`current-price${proximityCls ? ` ${proximityCls}` : ''}`}>{livePrice > 0 ? `$${livePrice.toFixed(decimals)}` : '--'}</span>
          </span>
          {marketType === 'spot' ? (
            <ChartSpotBadges symbol={upper} stepDecimals={precision?.stepDecimals} />
          ) : (
            <ChartPositionBadges symbol={upper} stepDecimals={precision?.stepDecimals} />
          )}
        </div>
        {isMultiChart && onExpand && (
          <button
            type="button"
            className="expand-chart-btn"
            title={t(isExpanded ? 'return_dashboard' : 'expand_graph')}
            aria-label={isExpanded ? 'Return to dashboard' : 'Expand chart'}
            onClick={() => onExpand(upper)}
          >
            ⤢
          </button>
        )}
      </div>
      <div className="chart-container" ref={containerRef}>
        {shownRefused.map((p) => {
          const stack = shownRefused.filter((q) => q.direction === p.direction).indexOf(p);
          const place = p.direction === 'buy' ? { bottom: 45 + stack * 36 } : { top: 45 + stack * 36 };
          return (
            <div
              key={p.id}
              className={`refused-price-popup refused-${p.direction}`}
              style={place}
              role="button"
              tabIndex={0}
              onClick={() => dismiss(p)}
              onKeyDown={(e) => e.key === 'Enter' && dismiss(p)}
            >
              ${p.price.toFixed(decimals)}
              <button
                type="button"
                className="force-apply-btn"
                title="Force Apply"
                aria-label="Force Apply"
                onClick={(e) => {
                  e.stopPropagation();
                  void force(p);
                }}
              >
                ●
              </button>
            </div>
          );
        })}
        {crosshair && !line && (
          <div
            className="chart-crosshair-box candlestick-tooltip tooltip-content"
            data-testid="chart-crosshair-box"
            style={{ left: crosshair.left, top: crosshair.top, width: CROSSHAIR_BOX.width, height: CROSSHAIR_BOX.height }}
          >
            <div className="crosshair-time tooltip-time">{CROSSHAIR_FORMAT.format(crosshair.time * 1000)}</div>
            <div className="tooltip-row">
              <span className="tooltip-label">Open:</span> <span className="tooltip-value">{crosshair.open.toFixed(decimals)}</span>
            </div>
            <div className="tooltip-row">
              <span className="tooltip-label">High:</span> <span className="tooltip-value high">{crosshair.high.toFixed(decimals)}</span>
            </div>
            <div className="tooltip-row">
              <span className="tooltip-label">Low:</span> <span className="tooltip-value low">{crosshair.low.toFixed(decimals)}</span>
            </div>
            <div className={`tooltip-row ${crosshair.close >= crosshair.open ? 'crosshair-up' : 'crosshair-down'}`}>
              <span className="tooltip-label">Close:</span> <span className="tooltip-value close">{crosshair.close.toFixed(decimals)}</span>
            </div>
            <div className="tooltip-row">
              <span className="tooltip-label">Volume:</span> <span className="tooltip-value">{VOLUME_TEXT.format(crosshair.volume)}</span>
            </div>
          </div>
        )}
        {empty && isLoading && (
          <div className="chart-loading">
            <div className="loading-spinner" />
            <div>Loading chart data...</div>
            <div>
              Symbol: {upper} | Interval: {selectedInterval}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
