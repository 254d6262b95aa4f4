import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { useHoldingsStore, type Holding, type OpenOrder } from './holdings';
import { SignalToaster } from './SignalToaster';
import type { Signal } from './signals';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const signal = (symbol: string, direction: 'long' | 'short' = 'long'): Signal => ({
  id: `${symbol}-low-${direction}-1`, symbol, risk: 'low', direction, score: 90, time: '12:00', price: 2, volume24h: 1, timestamp: 1,
});

let host: HTMLDivElement;
let root: Root;

function show(signals: Signal[], holdings: Holding[], orders: OpenOrder[], props: Partial<Parameters<typeof SignalToaster>[0]> = {}) {
  useHoldingsStore.setState({
    holdings,
    symbols: holdings.map((h) => h.symbol),
    activeOrders: orders,
    activeOrderSymbols: [...new Set(orders.map((o) => String(o.symbol)))],
  });
  act(() => root.render(<SignalToaster shown={signals} {...props} />));
}

const toast = (symbol: string) => [...host.querySelectorAll<HTMLElement>('.bg-signal-toast')].find((e) => e.querySelector('.bg-toast-symbol')?.textContent === symbol)!;
const lines = (el: HTMLElement) => [...el.querySelectorAll('.bg-toast-line')].map((l) => l.textContent);

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  useAppStore.setState({ isAuthenticated: true, binanceEnabled: true });
  useMarketDataStore.setState({ futuresTickers: { BTCUSDT: { price: 110, priceChangePercent: -1.5 } } as never });
  useActiveAssetsStore.setState({ symbolPrecisions: {} });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useHoldingsStore.setState({ holdings: [], symbols: [], activeOrders: [], activeOrderSymbols: [] });
  useMarketDataStore.setState({ futuresTickers: {} });
});

describe('signal toast lines', () => {
  it('shows the live price, the open profit at it, and a flickering group near its price', () => {
    show(
      [signal('BTCUSDT')],
      [{ symbol: 'BTCUSDT', market: 'futures', type: 'long', amount: 0.5, entryPrice: 100 }],
      [
        { symbol: 'BTCUSDT', side: 'SELL', price: '110.5', origQty: '0.1', positionSide: 'LONG', orderId: 11 },
        { symbol: 'BTCUSDT', side: 'BUY', price: '90', origQty: '0.2', positionSide: 'LONG', orderId: 12 },
      ],
    );
    const el = toast('BTCUSDT');
    expect(el.querySelector('.bg-toast-price')?.textContent).toBe('$110.001.50%');
    expect((el.querySelector('.bg-toast-change') as HTMLElement).style.color).toBe('var(--neon-rose)');
    const [position, sell, buy] = lines(el);
    expect(position).toMatch(/LONG 0\.5 \(\$5\.00\)$/);
    expect(sell).toMatch(/Futures Limit SELL 0\.1 @ 110\.50×$/);
    expect(buy).toMatch(/Futures Limit BUY 0\.2 @ 90\.00×$/);
    expect([...el.querySelectorAll('.bg-toast-order')].map((l) => l.classList.contains('toast-order-flicker'))).toEqual([true, false]);
  });

  it('the cancel button cancels the closest order of its group and opens no report', () => {
    const cancel = vi.fn();
    const report = vi.fn();
    show(
      [signal('SOLUSDT')],
      [],
      [100, 101, 99.5].map((price, i) => ({ symbol: 'SOLUSDT', side: 'BUY', price, origQty: 1, positionSide: 'BOTH', orderId: 20 + i })),
      { onCancelOrder: cancel, onOpenReport: report },
    );
    const el = toast('SOLUSDT');
    expect(lines(el)).toEqual([expect.stringMatching(/^\(3\) .*BUY 3 @ 101\.00×$/)]);
    act(() => el.querySelector<HTMLButtonElement>('.bg-toast-cancel')!.click());
    expect(cancel.mock.calls.map(([symbol, group]) => [symbol, group.closestId])).toEqual([['SOLUSDT', 21]]);
    expect(report).not.toHaveBeenCalled();
    act(() => el.click());
    expect(report).toHaveBeenCalledWith('SOLUSDT');
  });

  it.each([
    { name: 'a held symbol', held: true, order: false, quick: 0 },
    { name: 'a symbol with an order', held: false, order: true, quick: 0 },
    { name: 'a symbol neither held nor ordered', held: false, order: false, quick: 1 },
  ])('double-clicking the toast of $name starts $quick quick orders', ({ held, order, quick }) => {
    const onQuickOrder = vi.fn();
    show(
      [signal('XRPUSDT', 'short')],
      held ? [{ symbol: 'XRPUSDT', market: 'spot', type: 'spot_holding', amount: 5 }] : [],
      order ? [{ symbol: 'XRPUSDT', side: 'SELL', price: '3', origQty: '1', orderId: 1 }] : [],
      { onQuickOrder },
    );
    act(() => toast('XRPUSDT').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(onQuickOrder).toHaveBeenCalledTimes(quick);
  });

  it('with nothing held or pending, names what is missing: the login with the exchange, or nothing', () => {
    show([signal('ADAUSDT')], [], []);
    const empty = lines(toast('ADAUSDT'));
    act(() => useAppStore.setState({ binanceEnabled: false }));
    const offline = lines(toast('ADAUSDT'));
    expect([empty, offline]).toEqual([[t('toast_no_positions_or_orders')], [t('toast_api_connection_required')]]);
    // The signal's own price stands in for a missing ticker.
    expect(toast('ADAUSDT').querySelector('.bg-toast-price')?.textContent).toBe('$2.00');
  });
});
