// The trading page's grid of up to six price charts, one per close-tracked asset of the current
// market, with one chart expandable over the others.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useActiveAssetsStore } from '../engine';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { ensureSymbolPrecision } from './chartSources';
import { ChartReadiness, gridSymbols, keepExpanded, toggleExpanded } from './multiChart';
import { TradingChart } from './TradingChart';
import './market.css';

export interface MultiChartContainerProps {
  refreshKey?: number;
  isRefreshing?: boolean;
  showGridLevels?: boolean;
  onExpandedChange?: (symbol: string | null) => void;
}

const PREPARING_MS = 800;
const RESIZE_QUIET_MS = 100;
const MEASURE_DELAYS_MS = [500, 2000];

export function MultiChartContainer({ refreshKey = 0, isRefreshing = false, showGridLevels = true, onExpandedChange }: MultiChartContainerProps) {
  const interval = useAppStore((s) => s.selectedInterval);
  const marketType = useAppStore((s) => s.marketType);
  const startupActive = useAppStore((s) => s.isStartupProcessActive);
  const checked = useActiveAssetsStore((s) => s.checkedSymbols[marketType === 'spot' ? 'spot' : 'futures']);
  const symbols = useMemo(() => gridSymbols(checked), [checked]);
  const symbolsKey = symbols.join(',');
  const [chosen, setChosen] = useState<string | null>(null);
  const expanded = keepExpanded(chosen, symbols);
  // The overlay shows while the list has just turned empty or non-empty.
  const [settledEmpty, setSettledEmpty] = useState(true);
  const empty = symbols.length === 0;
  const preparing = empty !== settledEmpty;
  const containerRef = useRef<HTMLDivElement | null>(null);
  const sizeRef = useRef<{ width: number; height: number } | null>(null);
  const readiness = useRef(new ChartReadiness());

  useEffect(() => {
    console.log('[MultiChartContainer] 🧩 Calculated openAssets:', symbols, marketType);
    useAppStore.getState().setChartWindowSymbols(marketType, symbols);
    for (const s of symbols) void ensureSymbolPrecision(s);
    // The list is compared by its text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [symbolsKey, marketType]);

  useEffect(() => {
    if (chosen !== null && expanded === null) onExpandedChange?.(null);
  }, [chosen, expanded, onExpandedChange]);

  useEffect(() => {
    if (!preparing) return undefined;
    const timer = setTimeout(() => setSettledEmpty(empty), PREPARING_MS);
    return () => clearTimeout(timer);
  }, [preparing, empty]);

  useEffect(() => {
    for (const s of symbols) {
      useMarketDataStore
        .getState()
        .loadKlines(s, interval)
        .catch((e: unknown) => console.warn(`Error loading klines for ${s}:`, e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [symbolsKey, interval]);

  useEffect(() => {
    readiness.current.reset(marketType, interval, symbols);
    const onReady = (e: Event): void => {
      const d = (e as CustomEvent<{ symbol?: unknown; interval?: unknown }>).detail ?? {};
      if (readiness.current.report(d.symbol, d.interval)) {
        window.dispatchEvent(new CustomEvent('multi-charts-ready', { detail: { marketType, interval, symbols } }));
      }
    };
    window.addEventListener('trading-chart-ready', onReady);
    return () => window.removeEventListener('trading-chart-ready', onReady);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [symbolsKey, marketType, interval]);

  // The grid keeps the size it first had while the start-up dialog is up.
  useEffect(() => {
    const measure = (): void => {
      const el = containerRef.current;
      if (!el) return;
      if (!sizeRef.current && el.clientWidth > 0 && el.clientHeight > 0) {
        sizeRef.current = { width: el.clientWidth, height: el.clientHeight };
      }
      const size = startupActive && sizeRef.current ? sizeRef.current : { width: el.clientWidth, height: el.clientHeight };
      if (startupActive && sizeRef.current) {
        el.style.width = `${size.width}px`;
        el.style.maxWidth = `${size.width}px`;
        el.style.maxHeight = `${size.height}px`;
      } else {
        el.style.removeProperty('width');
        el.style.removeProperty('max-width');
        el.style.removeProperty('max-height');
      }
      el.style.setProperty('--container-width', `${size.width}px`);
      el.style.setProperty('--container-height', `${size.height}px`);
    };
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const onResize = (e: Event): void => {
      if (!e.isTrusted) return;
      clearTimeout(quiet);
      quiet = setTimeout(() => {
        measure();
        window.dispatchEvent(new Event('resize'));
      }, RESIZE_QUIET_MS);
    };
    const timers = MEASURE_DELAYS_MS.map((ms) =>
      setTimeout(() => {
        measure();
        window.dispatchEvent(new Event('resize'));
      }, ms),
    );
    window.addEventListener('resize', onResize);
    return () => {
      clearTimeout(quiet);
      timers.forEach(clearTimeout);
      window.removeEventListener('resize', onResize);
    };
  }, [startupActive]);

  const expand = (symbol: string): void => {
    const next = toggleExpanded(expanded, symbol);
    setChosen(next);
    onExpandedChange?.(next);
  };

  const overlay = preparing ? 'Preparing charts...' : isRefreshing ? 'Refreshing charts...' : null;
  return (
    <div className="multi-chart-container" ref={containerRef} data-charts={symbols.length}>
      <div className={`charts-grid${expanded ? ' has-expanded' : ''}`} style={preparing ? { opacity: 0 } : undefined}>
        {symbols.map((s) => (
          <div key={s} className={`chart-item${expanded ? ' hidden' : ''}`}>
            <div className="chart-wrapper">
              {expanded === null && (
                <TradingChart
                  symbol={s}
                  selectedInterval={interval}
                  showGridLevels={showGridLevels}
                  refreshKey={refreshKey}
                  isRefreshing={isRefreshing}
                  isMultiChart
                  onExpand={expand}
                />
              )}
            </div>
          </div>
        ))}
      </div>
      {expanded && (
        <div className="expanded-chart-overlay">
          <div className="expanded-chart-wrapper">
            <TradingChart
              symbol={expanded}
              selectedInterval={interval}
              showGridLevels={showGridLevels}
              refreshKey={refreshKey}
              isRefreshing={isRefreshing}
              isMultiChart
              isExpanded
              onExpand={expand}
            />
          </div>
        </div>
      )}
      {overlay && (
        <div className="multi-chart-loading-overlay">
          <div className="loading-content">
            <div className="loading-spinner" />
            <div>{overlay}</div>
          </div>
        </div>
      )}
    </div>
  );
}
