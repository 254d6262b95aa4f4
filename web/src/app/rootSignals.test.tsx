import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { useHoldingsStore, useSignalsStore, type Holding, type OpenOrder, type Signal } from '../supervision';
import { hoverPreviewSignal, RIBBON_LEAVE_MS, RootSignals, startQuickOrder } from './rootSignals';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const signal = (direction: 'long' | 'short', price: number | null): Signal => ({
  id: 'x', symbol: 'SOLUSDT', risk: 'medium', direction, score: 90, time: '12:00', price, volume24h: 1, timestamp: 1,
});

describe('quick order from a signal toast', () => {
  let orders: unknown[];
  const onOrder = (e: Event) => orders.push((e as CustomEvent).detail);
  beforeEach(() => {
    orders = [];
    window.addEventListener('remoteCreateOrder', onOrder);
  });
  afterEach(() => {
    window.removeEventListener('remoteCreateOrder', onOrder);
    useAppStore.setState({ isAuthenticated: false, loggedInUser: null, isAccountWebSocketConnected: false, isLoginOpen: false, loginWarning: null });
  });

  it.each([
    { name: 'nobody logged in, login dialog closed', user: false, ws: true, loginOpen: false, report: 'toast_login_required_quick_order', warning: null },
    { name: 'nobody logged in, login dialog open', user: false, ws: true, loginOpen: true, report: null, warning: 'toast_login_required_quick_order' },
    { name: 'account stream down', user: true, ws: false, loginOpen: false, report: 'toast_websocket_inactive', warning: null },
  ])('$name: no order, the text goes where the trader sees it', ({ user, ws, loginOpen, report, warning }) => {
    useAppStore.setState({ isAuthenticated: user, loggedInUser: user ? { userCode: 'u1' } : null, isAccountWebSocketConnected: ws, isLoginOpen: loginOpen });
    const reports: string[] = [];
    const pin = vi.fn();
    expect(startQuickOrder(signal('long', 150), { pin, report: (text) => reports.push(text) })).toBe(false);
    expect(orders).toEqual([]);
    expect(pin).not.toHaveBeenCalled();
    expect(reports).toEqual(report ? [t(report)] : []);
    expect(useAppStore.getState().loginWarning).toBe(warning ? t(warning) : null);
  });

  it.each([null, 0, Number.NaN])('with the price %s unknown no order starts, and the trader is told', (price) => {
    useAppStore.setState({ isAuthenticated: true, loggedInUser: { userCode: 'u1' }, isAccountWebSocketConnected: true });
    const reports: string[] = [];
    expect(startQuickOrder(signal('long', price), { pin: vi.fn(), report: (text) => reports.push(text) })).toBe(false);
    expect(orders).toEqual([]);
    expect(reports).toHaveLength(1);
  });

  it.each([
    { direction: 'long' as const, side: 'BUY' },
    { direction: 'short' as const, side: 'SELL' },
  ])('a $direction signal opens the order dialog for $side at its price, with the popup pinned', ({ direction, side }) => {
    useAppStore.setState({ isAuthenticated: true, loggedInUser: { userCode: 'u1' }, isAccountWebSocketConnected: true });
    const pin = vi.fn();
    expect(startQuickOrder(signal(direction, 151.25), { pin, report: vi.fn() })).toBe(true);
    // No quantity: the order handler opens the dialog; nothing is posted before the trader confirms.
    expect(orders).toEqual([{ direction: side, asset: 'SOLUSDT', price: 151.25, fromOccasion: true }]);
    expect(pin).toHaveBeenCalledWith('SOLUSDT');
  });
});

describe('hover preview of a ribbon symbol', () => {
  const fut = (type: 'long' | 'short', symbol = 'BTCUSDT'): Holding => ({ symbol, market: 'futures', type, amount: 1 });
  const order = (side: string, symbol = 'BTCUSDT'): OpenOrder => ({ symbol, side });
  it.each([
    { name: 'a futures short held', holdings: [fut('short')], orders: [order('BUY'), order('BUY')], direction: 'short' },
    { name: 'more SELL orders than BUY', holdings: [fut('long')], orders: [order('sell'), order('SELL'), order('BUY')], direction: 'short' },
    { name: 'as many SELL as BUY', holdings: [], orders: [order('SELL'), order('BUY')], direction: 'long' },
    { name: 'another symbol short', holdings: [fut('short', 'ETHUSDT')], orders: [order('SELL', 'ETHUSDT')], direction: 'long' },
  ])('$name: $direction', ({ holdings, orders, direction }) => {
    expect(hoverPreviewSignal('BTC', holdings, orders, 65000, 7)).toEqual({
      id: 'hover-mock-BTCUSDT', symbol: 'BTCUSDT', risk: 'low', direction, score: 8, time: '', price: 65000, volume24h: 0, timestamp: 7, isMock: true,
    });
  });

  it('shows one preview toast while signals are off, and lets the symbol go after half a second away', () => {
    vi.useFakeTimers();
    const host = document.createElement('div');
    const away = document.createElement('div');
    document.body.append(host, away);
    const root: Root = createRoot(host);
    useAppStore.setState({ showOccasionSignals: false, marketType: 'futures' });
    useSignalsStore.setState({ signals: [{ ...signal('long', 1), symbol: 'ETHUSDT' }] });
    useHoldingsStore.setState({ holdings: [], activeOrders: [], symbols: [], activeOrderSymbols: [] });
    useMarketDataStore.setState({ futuresTickers: { XRPUSDT: { price: 3.1 } } as never });
    const setHovered = vi.fn();
    const closed = vi.fn();
    window.addEventListener('norvane:close-occasion-popup', closed);
    act(() => root.render(<RootSignals tickerShown hoveredRibbonSymbol="XRP" setHoveredRibbonSymbol={setHovered} vds={false} />));
    const toasts = [...host.querySelectorAll('.bg-signal-toast')];
    expect(toasts.map((e) => e.className)).toEqual(['bg-signal-toast toast-long toast-mock']);
    expect(toasts[0].textContent).toContain('8%');
    expect(toasts[0].querySelector('.bg-toast-price')?.textContent).toBe('$3.10');

    const move = (target: Element) => act(() => target.dispatchEvent(new MouseEvent('mousemove', { bubbles: true })));
    move(away);
    act(() => vi.advanceTimersByTime(RIBBON_LEAVE_MS - 1));
    move(host.querySelector('.bg-signal-toast')!);
    act(() => vi.advanceTimersByTime(RIBBON_LEAVE_MS));
    expect(setHovered).not.toHaveBeenCalled();
    move(away);
    act(() => vi.advanceTimersByTime(RIBBON_LEAVE_MS));
    expect(setHovered).toHaveBeenCalledWith(null);
    expect(closed).toHaveBeenCalledTimes(1);

    window.removeEventListener('norvane:close-occasion-popup', closed);
    act(() => root.unmount());
    host.remove();
    away.remove();
    useSignalsStore.setState({ signals: [] });
    useMarketDataStore.setState({ futuresTickers: {} });
    vi.useRealTimers();
  });
});
