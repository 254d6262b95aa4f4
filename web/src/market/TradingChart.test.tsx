import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { tickerRecord, useMarketDataStore } from '../streams/marketData';
import { wireChartForTest } from './testSupport';
import type { ChartGridSession } from './chartSources';

// The chart library draws on canvas; a recording stand-in takes its calls.
interface FakeLine {
  options: { price: number; color?: string };
  applyOptions: (o: { price: number }) => void;
}
const drawn = {
  lines: [] as FakeLine[],
  removed: [] as FakeLine[],
  updates: [] as { close?: number; value?: number }[],
  series: [] as object[],
  crosshair: null as ((param: unknown) => void) | null,
};

function fakeSeries() {
  const series = {
    setData: vi.fn(),
    update: (bar: { close?: number; value?: number }) => void drawn.updates.push(bar),
    applyOptions: vi.fn(),
    priceScale: () => ({ applyOptions: vi.fn() }),
    createPriceLine: (options: FakeLine['options']) => {
      const line: FakeLine = { options: { ...options }, applyOptions: (o) => Object.assign(line.options, o) };
      drawn.lines.push(line);
      return line;
    },
    removePriceLine: (line: FakeLine) => void drawn.removed.push(line),
  };
  drawn.series.push(series);
  return series;
}

vi.mock('../shell/priceChart', () => ({
  createPriceChart: () => ({
    addSeries: () => fakeSeries(),
    subscribeCrosshairMove: (handler: (param: unknown) => void) => void (drawn.crosshair = handler),
    unsubscribeCrosshairMove: () => void (drawn.crosshair = null),
    applyOptions: vi.fn(),
    priceScale: () => ({ applyOptions: vi.fn() }),
    timeScale: () => ({
      setVisibleLogicalRange: vi.fn(),
      fitContent: vi.fn(),
      scrollToRealTime: vi.fn(),
      getVisibleRange: () => null,
      subscribeVisibleTimeRangeChange: vi.fn(),
      unsubscribeVisibleTimeRangeChange: vi.fn(),
    }),
    remove: vi.fn(),
  }),
}));
vi.mock('lightweight-charts', async (original) => ({
  ...(await original<typeof import('lightweight-charts')>()),
  createSeriesMarkers: () => ({ setMarkers: vi.fn() }),
}));
vi.mock('./chartSources', async (original) => ({
  ...(await original<typeof import('./chartSources')>()),
  ensureSymbolPrecision: vi.fn(async () => undefined),
  loadChartFills: vi.fn(async () => ({ fills: [], fromCache: false })),
}));

const { TradingChart } = await import('./TradingChart');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SYMBOL = 'BTCUSDT';
const OPEN_MS = Date.UTC(2026, 0, 5, 10, 0);
const LIVE = '#fbbf24';
let container: HTMLDivElement;
let root: Root;

function candle(i: number) {
  const openTime = OPEN_MS - (9 - i) * 900_000;
  return { openTime, closeTime: openTime + 899_999, open: 100, high: 101, low: 99, close: 100, volume: 1 };
}

const price = (p: number): void => useMarketDataStore.getState().updateFuturesTicker(SYMBOL, tickerRecord(SYMBOL, p));
const advance = (ms: number): void => act(() => void vi.advanceTimersByTime(ms));
const frame = (): void => act(() => void vi.advanceTimersToNextFrame());
const closes = () => drawn.updates.filter((b) => b.close !== undefined).map((b) => b.close);
const liveLines = () => drawn.lines.filter((l) => l.options.color === LIVE);
const shownText = () => container.querySelector('.current-price')?.textContent;

/** Mounts the chart of SYMBOL on 15m and lets its first second pass. */
async function mountChart(): Promise<void> {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<TradingChart symbol={SYMBOL} selectedInterval="15m" />));
  advance(1000);
}

function unmountChart(): void {
  act(() => root.unmount());
  container.remove();
  window.__futuresAllOrders = undefined;
}

describe('TradingChart live prices', () => {
  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    vi.setSystemTime(OPEN_MS + 60_000);
    drawn.lines = [];
    drawn.removed = [];
    drawn.updates = [];
    window.__futuresAllOrders = [];
    useAppStore.setState({ marketType: 'futures', isStartupProcessActive: false, chartMode: 'candlestick' });
    useMarketDataStore.setState({
      futuresTickers: {},
      klines: { [SYMBOL]: { '15m': Array.from({ length: 10 }, (_, i) => candle(i)) } },
      loadKlines: async () => undefined,
    });
    await mountChart();
  });

  afterEach(() => {
    unmountChart();
    vi.useRealTimers();
  });

  it('draws the prices of one frame once, the latest winning, text and candle in that frame', () => {
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener('chartHeaderPriceUpdated', listen);
    act(() => [100.5, 100.7, 100.9].forEach(price));
    expect(closes()).toEqual([]);
    frame();
    window.removeEventListener('chartHeaderPriceUpdated', listen);
    expect(closes()).toEqual([100.9]);
    expect(shownText()).toBe('$100.90');
    expect(heard).toEqual([{ symbol: SYMBOL, price: 100.9 }]);
    // Another symbol's ticker draws nothing.
    act(() => useMarketDataStore.getState().updateFuturesTicker('ETHUSDT', tickerRecord('ETHUSDT', 3000)));
    frame();
    expect(closes()).toEqual([100.9]);
  });

  it('moves the live price line in place instead of making it again', () => {
    for (const p of [101, 102, 103]) {
      act(() => price(p));
      frame();
    }
    expect(liveLines()).toHaveLength(1);
    expect(liveLines()[0].options.price).toBe(103);
    expect(drawn.removed).toEqual([]);
  });

  it("draws a new order's line 300 ms after it came while the price moves every 100 ms", () => {
    window.__futuresAllOrders = [{ symbol: SYMBOL, side: 'BUY', price: 95, origQty: 0.01, status: 'NEW', orderId: 7 }];
    act(() => window.dispatchEvent(new Event('futures_orders_snapshot_custom')));
    for (let i = 1; i <= 4; i += 1) {
      act(() => price(100 + i / 10));
      advance(100);
    }
    expect(drawn.lines.filter((l) => l.options.price === 95)).toHaveLength(1);
  });

  it('shows the crosshair box over a candle, the close coloured by direction, and hides it off the candles', () => {
    const box = () => container.querySelector('[data-testid=chart-crosshair-box]');
    // The chart's candle and volume series are the last two made.
    const [candles, volume] = drawn.series.slice(-2);
    const move = (bar: object | null) =>
      act(() =>
        drawn.crosshair?.({
          point: bar ? { x: 40, y: 300 } : undefined,
          time: bar ? OPEN_MS / 1000 : undefined,
          seriesData: new Map<object, object>(bar ? [[candles, bar], [volume, { value: 12345.6 }]] : []),
        }),
      );
    move({ open: 100, high: 101.5, low: 99.25, close: 99.5 });
    const lines = [...(box()?.children ?? [])].map((c) => c.textContent);
    expect(lines.slice(1)).toEqual(['Open: 100.00', 'High: 101.50', 'Low: 99.25', 'Close: 99.50', 'Volume: 12,346']);
    expect(box()?.querySelector('.crosshair-down')?.textContent).toBe('Close: 99.50');
    expect(lines[0]).toMatch(/2026/);
    move({ open: 100, high: 101, low: 99, close: 100.5 });
    expect(box()?.querySelector('.crosshair-up')?.textContent).toBe('Close: 100.50');
    move(null);
    expect(box()).toBeNull();
  });

  it('marks the shown price by its nearness to the orders, checked every second', () => {
    act(() => useAppStore.setState({ gridValue: 1 }));
    const classes = () => container.querySelector('.current-price')?.className;
    window.__futuresAllOrders = [{ symbol: SYMBOL, side: 'SELL', price: '100.5', origQty: '0.01', status: 'NEW', orderId: 8 }];
    act(() => price(100));
    frame();
    advance(1000);
    expect(classes()).toBe('current-price price-alert price-alert-sell');
    // 1.93 % below the SELL: near, not critical.
    act(() => price(98.6));
    frame();
    advance(1000);
    expect(classes()).toBe('current-price approaching');
    window.__futuresAllOrders = [];
    advance(1000);
    expect(classes()).toBe('current-price');
  });
});

describe('TradingChart refused-price pop-ups', () => {
  type Refused = Record<string, Record<string, unknown>>;
  const w = window as unknown as { __refusedPrices?: Refused };
  const popups = () => [...container.querySelectorAll('.refused-price-popup')].map((p) => `${p.className.split(' ')[1]} ${p.textContent}`);
  const ordersChanged = (): void => {
    act(() => window.dispatchEvent(new CustomEvent('futuresOrdersUpdated', { detail: { symbol: SYMBOL } })));
    advance(600);
  };

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    window.__futuresAllOrders = [
      { symbol: SYMBOL, side: 'BUY', price: '95', origQty: '0.01', status: 'NEW', orderId: 1 },
      { symbol: SYMBOL, side: 'SELL', price: '105', origQty: '0.01', status: 'NEW', orderId: 2 },
    ];
    w.__refusedPrices = {};
    useAppStore.setState({ marketType: 'futures', isStartupProcessActive: false, chartMode: 'candlestick', isAgingOrderPriceCheckEnabled: true });
    useMarketDataStore.setState({ futuresTickers: {}, klines: { [SYMBOL]: { '15m': Array.from({ length: 10 }, (_, i) => candle(i)) } }, loadKlines: async () => undefined });
    await mountChart();
  });

  afterEach(() => {
    unmountChart();
    w.__refusedPrices = undefined;
    useAppStore.setState({ isAgingOrderPriceCheckEnabled: false });
    vi.useRealTimers();
  });

  it("shows the engine's stored refused prices once the orders are read, and a dismiss forgets that side only", () => {
    w.__refusedPrices = { [SYMBOL]: { BUY: 94, SELL: 106 } };
    ordersChanged();
    expect(popups().sort()).toEqual(['refused-buy $94.00●', 'refused-sell $106.00●']);
    act(() => (container.querySelector('.refused-buy') as HTMLElement).click());
    expect(popups()).toEqual(['refused-sell $106.00●']);
    expect(w.__refusedPrices).toEqual({ [SYMBOL]: { SELL: 106 } });
    // Read again, the dismissed side does not come back.
    ordersChanged();
    expect(popups()).toEqual(['refused-sell $106.00●']);
  });

  it("a cleared direction, as the engine names it, removes its pop-up", () => {
    act(() => window.dispatchEvent(new CustomEvent('orderPriceUpdateRefused', { detail: { symbol: SYMBOL, direction: 'buy', refusedPrice: 94 } })));
    expect(popups()).toEqual(['refused-buy $94.00●']);
    act(() => window.dispatchEvent(new CustomEvent('orderPriceUpdateCleared', { detail: { symbol: SYMBOL, direction: 'BUY' } })));
    expect(popups()).toEqual([]);
  });

  it('shows none while the aging-order price check is off', () => {
    act(() => useAppStore.setState({ isAgingOrderPriceCheckEnabled: false }));
    w.__refusedPrices = { [SYMBOL]: { BUY: 94 } };
    ordersChanged();
    expect(popups()).toEqual([]);
  });
});

let fillRun = 0;

describe('TradingChart fills', () => {
  const cacheGroup = () => JSON.parse(window.localStorage.getItem('tooltip_cached_data_futures') ?? '{}').assetGroups?.BTCUSDT;
  const filled = (detail: object) => act(() => window.dispatchEvent(new CustomEvent('orderFilled', { detail })));
  let auto = true;
  const asked: unknown[] = [];
  const onAsk = (e: Event) => asked.push((e as CustomEvent).detail);
  const buy = { symbol: 'BTC', price: 101.5, side: 'ALIŞ', filledQuantity: 0.004, filledTime: OPEN_MS / 1000, orderId: 9 };

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    // Each case a few minutes after the last: the once-a-minute ask for fills is shared by all charts.
    vi.setSystemTime(OPEN_MS + (fillRun += 1) * 300_000);
    window.localStorage.clear();
    window.localStorage.setItem('tooltip_cached_data_futures', JSON.stringify({ assetGroups: { BTCUSDT: [{ order_id: 1, side: 'SELL', price: 99, quantity: 1, time: OPEN_MS - 60_000 }] }, avgPrices: {} }));
    drawn.lines = [];
    window.__futuresAllOrders = [];
    useAppStore.setState({ marketType: 'futures', isStartupProcessActive: false, chartMode: 'candlestick', isAuthenticated: true, binanceEnabled: true, autoReconnectEnabled: auto, loggedInUser: { userCode: 'U1', userName: 'u' } as never });
    useMarketDataStore.setState({ futuresTickers: {}, klines: { [SYMBOL]: { '15m': Array.from({ length: 10 }, (_, i) => candle(i)) } }, loadKlines: async () => undefined });
    asked.length = 0;
    window.addEventListener('refreshFilledOrders', onAsk);
    await mountChart();
  });

  afterEach(() => {
    window.removeEventListener('refreshFilledOrders', onAsk);
    unmountChart();
    auto = true;
    useAppStore.setState({ isAuthenticated: false, binanceEnabled: false, loggedInUser: null });
    vi.useRealTimers();
  });

  it("counts an announced fill of the asset at once: latest fill line, realised price, first in the cache's group, once", () => {
    filled({ ...buy, symbol: 'ETHUSDT' });
    advance(300);
    expect(drawn.lines.filter((l) => l.options.price === 101.5)).toEqual([]);
    filled(buy);
    // The broker's announcement of the same fill, by its side word and in milliseconds.
    filled({ ...buy, side: 'BUY', filledTime: OPEN_MS });
    advance(300);
    expect(drawn.lines.filter((l) => l.options.price === 101.5).map((l) => l.options)).toEqual([
      expect.objectContaining({ color: '#00ff88', lineWidth: 2, title: '0.004' }),
    ]);
    expect(window.localStorage.getItem('trade_last_buy_BTC')).toBe('101.5');
    expect(cacheGroup().map((f: { order_id: number }) => f.order_id)).toEqual([9, 1]);
    expect(cacheGroup()[0]).toMatchObject({ side: 'BUY', quantity: 0.004, price: 101.5, quote_qty: 0.406, time: OPEN_MS, is_buyer: true, trade_count: 1 });
  });

  it('marks the cached fills when the chart has none of its own and asks once for them to be read again', () => {
    expect(asked).toEqual([{ assets: [SYMBOL] }]);
  });

  describe('with automatic refresh off', () => {
    beforeAll(() => void (auto = false));
    it('does not ask', () => {
      expect(asked).toEqual([]);
    });
  });
});

describe('TradingChart grid levels', () => {
  let sessions: ChartGridSession[] = [];
  let changed: (() => void) | null = null;
  const levels = () => drawn.lines.filter((l) => [99, 101].includes(l.options.price)).map((l) => `${l.options.price} ${l.options.color}`);

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    drawn.lines = [];
    window.__futuresAllOrders = [];
    sessions = [{ id: 'g1', status: 'pending', params: { symbol: SYMBOL }, levels: [{ price: 99 }, { price: 101 }] }];
    wireChartForTest({
      gridSessions: () => sessions,
      followGridSessions: (onChange) => {
        changed = onChange;
        return () => void (changed = null);
      },
    });
    useAppStore.setState({ marketType: 'futures', isStartupProcessActive: false, chartMode: 'candlestick' });
    useMarketDataStore.setState({ futuresTickers: {}, klines: { [SYMBOL]: { '15m': Array.from({ length: 10 }, (_, i) => candle(i)) } }, loadKlines: async () => undefined });
    await mountChart();
  });

  afterEach(() => {
    unmountChart();
    wireChartForTest();
    vi.useRealTimers();
  });

  it("draws a session's levels once it is working, heard from the sessions themselves, and lets go of them when unmounted", () => {
    expect(levels()).toEqual([]);
    sessions = [{ ...sessions[0], status: 'active' }];
    act(() => changed?.());
    advance(300);
    expect(levels()).toEqual(['99 #00ff88', '101 #ff4444']);
    unmountChart();
    expect(changed).toBeNull();
    // Mounted again for the shared clean-up.
    return mountChart();
  });
});
