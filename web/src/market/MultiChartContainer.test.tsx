import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';

// The charts themselves draw on canvas; here only what the grid hands them matters.
vi.mock('./TradingChart', () => ({
  TradingChart: (p: { symbol: string; isExpanded?: boolean; onExpand?: (s: string) => void }) => (
    <button type="button" className="stub-chart" data-symbol={p.symbol} data-expanded={String(!!p.isExpanded)} onClick={() => p.onExpand?.(p.symbol)} />
  ),
}));
vi.mock('./chartSources', () => ({ ensureSymbolPrecision: vi.fn(async () => undefined) }));

const { MultiChartContainer } = await import('./MultiChartContainer');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const loads: string[] = [];
const original = useMarketDataStore.getState().loadKlines;

function setChecked(symbols: string[]) {
  act(() => useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', symbols));
}

const charts = () => [...container.querySelectorAll<HTMLElement>('.stub-chart')].map((c) => `${c.dataset.symbol}${c.dataset.expanded === 'true' ? '*' : ''}`);

describe('MultiChartContainer', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    loads.length = 0;
    useMarketDataStore.setState({ loadKlines: async (s: string, i?: string) => void loads.push(`${s}:${i}`) });
    useAppStore.setState({ selectedInterval: '5m', marketType: 'futures', isStartupProcessActive: false });
    useActiveAssetsStore.setState({ checkedSymbols: { futures: [], spot: [] } });
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    useMarketDataStore.setState({ loadKlines: original });
    vi.useRealTimers();
  });

  it('charts the close-tracked assets, hands the list to the store and loads their candles', () => {
    const expanded = vi.fn();
    setChecked(['ethusdt', 'BTCUSDT']);
    act(() => root.render(<MultiChartContainer onExpandedChange={expanded} />));
    expect(charts()).toEqual(['BTCUSDT', 'ETHUSDT']);
    expect(useAppStore.getState().chartWindowSymbols.futures).toEqual(['BTCUSDT', 'ETHUSDT']);
    expect(loads.sort()).toEqual(['BTCUSDT:5m', 'ETHUSDT:5m']);
    act(() => useAppStore.setState({ selectedInterval: '1h' }));
    expect(loads.filter((l) => l.endsWith(':1h')).sort()).toEqual(['BTCUSDT:1h', 'ETHUSDT:1h']);
  });

  it('announces "multi-charts-ready" once every listed chart reported for the interval', () => {
    setChecked(['BTCUSDT', 'ETHUSDT']);
    act(() => root.render(<MultiChartContainer />));
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener('multi-charts-ready', listen);
    const ready = (symbol: string, interval = '5m') =>
      window.dispatchEvent(new CustomEvent('trading-chart-ready', { detail: { symbol, interval } }));
    ready('BTCUSDT');
    ready('ETHUSDT', '1m');
    expect(heard).toEqual([]);
    ready('ETHUSDT');
    ready('ETHUSDT');
    window.removeEventListener('multi-charts-ready', listen);
    expect(heard).toEqual([{ marketType: 'futures', interval: '5m', symbols: ['BTCUSDT', 'ETHUSDT'] }]);
  });

  it('expands one chart over the grid, returns on its button, and closes when its asset leaves', () => {
    const expanded = vi.fn();
    setChecked(['BTCUSDT', 'ETHUSDT']);
    act(() => root.render(<MultiChartContainer onExpandedChange={expanded} />));
    act(() => container.querySelector<HTMLElement>('.stub-chart[data-symbol="ETHUSDT"]')!.click());
    expect(charts()).toEqual(['ETHUSDT*']);
    expect(container.querySelector('.charts-grid')!.classList.contains('has-expanded')).toBe(true);
    act(() => container.querySelector<HTMLElement>('.stub-chart')!.click());
    expect(charts()).toEqual(['BTCUSDT', 'ETHUSDT']);
    act(() => container.querySelector<HTMLElement>('.stub-chart[data-symbol="BTCUSDT"]')!.click());
    setChecked(['ETHUSDT']);
    expect(charts()).toEqual(['ETHUSDT']);
    expect(expanded.mock.calls.map((c) => c[0])).toEqual(['ETHUSDT', null, 'BTCUSDT', null]);
  });

  it('shows "Preparing charts..." for 800 ms when the list turns non-empty, and "Refreshing charts..." while refreshing', () => {
    act(() => root.render(<MultiChartContainer isRefreshing />));
    const overlay = () => container.querySelector('.multi-chart-loading-overlay')?.textContent ?? null;
    expect(overlay()).toBe('Refreshing charts...');
    setChecked(['BTCUSDT']);
    expect(overlay()).toBe('Preparing charts...');
    act(() => vi.advanceTimersByTime(799));
    expect(overlay()).toBe('Preparing charts...');
    act(() => vi.advanceTimersByTime(1));
    expect(overlay()).toBe('Refreshing charts...');
  });
});
