import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { tickerRecord, useMarketDataStore } from './marketData';
import { useTickerPrices } from './tickerPrices';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('useTickerPrices', () => {
  it("renders again only when one of its own symbols' prices changes", () => {
    const seen: Record<string, number>[] = [];
    function Probe() {
      seen.push({ ...useTickerPrices(['BTCUSDT', 'SOLUSDT']) });
      return null;
    }
    const store = useMarketDataStore.getState();
    act(() => useMarketDataStore.setState({ futuresTickers: { BTCUSDT: tickerRecord('BTCUSDT', 100) } }));
    const container = document.createElement('div');
    const root = createRoot(container);
    act(() => root.render(<Probe />));
    const steps: [string, number][] = [
      ['ETHUSDT', 3000], // another symbol: no render
      ['BTCUSDT', 100], // a new record with the same price: no render
      ['BTCUSDT', 101],
      ['SOLUSDT', 20],
    ];
    for (const [symbol, price] of steps) act(() => store.updateFuturesTicker(symbol, tickerRecord(symbol, price)));
    act(() => root.unmount());
    expect(seen).toEqual([{ BTCUSDT: 100 }, { BTCUSDT: 101 }, { BTCUSDT: 101, SOLUSDT: 20 }]);
  });
});
