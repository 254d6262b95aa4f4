import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMarketDataStore } from '../streams/marketData';
import { previewLines } from './previewLines';

// The chart library draws on a canvas jsdom does not have: a recorder stands in for it.
const drawn = vi.hoisted(() => ({
  lines: [] as { price: number; color: string; lineWidth: number; lineStyle: number; title: string }[],
  data: [] as unknown[],
  formatter: null as ((p: number) => string) | null,
  removed: 0,
}));
vi.mock('lightweight-charts', () => ({
  CandlestickSeries: 'candles',
  LineStyle: { Solid: 0, Dashed: 2 },
  createChart: (_el: HTMLElement, options: { localization?: { priceFormatter?: (p: number) => string } }) => {
    drawn.formatter = options.localization?.priceFormatter ?? null;
    return {
      addSeries: () => ({
        setData: (rows: unknown[]) => {
          drawn.data = rows;
        },
        createPriceLine: (line: (typeof drawn.lines)[number]) => {
          drawn.lines.push(line);
          return line;
        },
        removePriceLine: (line: (typeof drawn.lines)[number]) => {
          drawn.lines = drawn.lines.filter((l) => l !== line);
        },
      }),
      timeScale: () => ({ fitContent: () => {} }),
      applyOptions: () => {},
      remove: () => {
        drawn.removed += 1;
      },
    };
  },
}));

const { GridLevelsPreviewChart } = await import('./GridLevelsPreviewChart');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('previewLines', () => {
  it('draws running levels dashed and wide, new rows solid and thin, red above the live price, and the live line', () => {
    const lines = previewLines([100, 100, 110, 0], [105, 95], 102);
    expect(lines.map((l) => [l.price, l.color, l.lineWidth, l.dashed, l.title])).toEqual([
      [100, '#49a86bff', 3, true, ''],
      [110, '#a14646ff', 3, true, ''],
      [105, '#f87171', 1, false, ''],
      [95, '#4ade80', 1, false, ''],
      [102, '#facc15', 2, false, 'Live'],
    ]);
  });

  it('without a live price every line is green and there is no live line', () => {
    const lines = previewLines([110], [120], 0);
    expect(lines.map((l) => l.color)).toEqual(['#49a86bff', '#4ade80']);
  });
});

describe('GridLevelsPreviewChart', () => {
  let container: HTMLDivElement;
  let root: Root;
  const realFetch = useMarketDataStore.getState().fetchKlines;
  const asked: string[] = [];

  beforeEach(() => {
    drawn.lines = [];
    drawn.data = [];
    drawn.removed = 0;
    asked.length = 0;
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    useMarketDataStore.setState({
      fetchKlines: async (symbol: string, interval?: string, limit?: number) => {
        asked.push(`${symbol} ${interval} ${limit}`);
        return Array.from({ length: 120 }, (_, i) => ({
          openTime: (i + 1) * 14_400_000,
          closeTime: (i + 2) * 14_400_000 - 1,
          open: 100,
          high: 101,
          low: 99,
          close: 100.5,
          volume: 1,
        }));
      },
    });
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    useMarketDataStore.setState({ fetchKlines: realFetch });
  });

  const flush = async (): Promise<void> => {
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
  };

  it('asks nothing and says so without an asset', async () => {
    act(() => root.render(<GridLevelsPreviewChart symbol="" priceDecimals={2} activeLevels={[]} newRows={[]} livePrice={0} />));
    await flush();
    expect(container.textContent).toContain('Select an asset to see preview');
    expect(asked).toEqual([]);
  });

  it('loads the last 100 four-hour candles, writes prices as exact decimals and redraws lines as the live price moves', async () => {
    const render = (live: number): void =>
      act(() =>
        root.render(<GridLevelsPreviewChart symbol="BTCUSDT" priceDecimals={2} activeLevels={[99]} newRows={[101, 100]} livePrice={live} />),
      );
    render(100.5);
    await flush();
    expect(asked).toEqual(['BTCUSDT 4h 100']);
    expect(drawn.data).toHaveLength(100);
    expect(container.textContent).toContain('4h Preview Chart');
    expect(drawn.formatter?.(1.005)).toBe('1.01');
    expect(drawn.lines.map((l) => `${l.price}:${l.color}`)).toEqual(['99:#49a86bff', '101:#f87171', '100:#4ade80', '100.5:#facc15']);
    render(101.5);
    expect(drawn.lines.map((l) => `${l.price}:${l.color}`)).toEqual(['99:#49a86bff', '101:#4ade80', '100:#4ade80', '101.5:#facc15']);
    act(() => root.render(<GridLevelsPreviewChart symbol="" priceDecimals={2} activeLevels={[]} newRows={[]} livePrice={0} />));
    expect(drawn.removed).toBe(1);
  });
});
