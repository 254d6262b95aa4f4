import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { autoRefresh, useActiveAssetsStore } from '../engine';
import type { OrderRecord } from '../order-entry';
import { useAppStore } from '../shell/store';
import * as supervision from '../supervision';
import { FuturesOrdersTable, type PanelActions } from './FuturesOrdersTable';
import { wireEngineTimersForTest, wireTickerPriceForTest } from '../engine/testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('../supervision', async (original) => ({
  ...(await original<typeof import('../supervision')>()),
  playProximityBeep: vi.fn(),
}));

let container: HTMLDivElement;
let root: Root;
const q = <E extends Element = HTMLElement>(s: string) => container.querySelector<E>(s);
const all = (s: string) => [...container.querySelectorAll<HTMLElement>(s)];

function online(extra: Parameters<typeof logIn>[1] = {}): void {
  logIn('demo', { binanceEnabled: true, isAccountWebSocketConnected: true, vdsModeEnabled: false, ...extra });
}

function orders(list: OrderRecord[], shown: OrderRecord[] = list): void {
  window.__futuresAllOrders = list;
  window.__futuresDisplayOrders = shown;
}

// Animation frames on the tests' clock, 16 ms apart.
const TEST_FRAMES = { request: (run: () => void) => window.setTimeout(run, 16), cancel: (id: number) => window.clearTimeout(id) };

async function mount(actions?: PanelActions): Promise<void> {
  await act(async () => root.render(<FuturesOrdersTable actions={actions} frames={TEST_FRAMES} />));
  await act(async () => settle());
}

async function click(el: Element | null): Promise<void> {
  expect(el).not.toBeNull();
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
  });
}

beforeEach(() => {
  startAppTest();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT', 'ETHUSDT']);
  wireTickerPriceForTest((s) => ({ BTCUSDT: 100, ETHUSDT: 2000 })[s] ?? null);
  orders([]);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  wireTickerPriceForTest(() => null);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
  useActiveAssetsStore.setState({ symbolPrecisions: {} });
  window.__futuresAllOrders = undefined;
  window.__futuresDisplayOrders = undefined;
  endAppTest();
});

describe('orders table rows', () => {
  it('lists the display orders with labels, ids, amounts, prices and proximity', async () => {
    online();
    const buy1 = { symbol: 'BTCUSDT', orderId: 1234567890123, side: 'BUY', positionSide: 'LONG', price: '99', origQty: '0.5', status: 'NEW', time: Date.now() };
    const buy2 = { ...buy1, orderId: 7, price: '98' };
    const sell = { symbol: 'BTCUSDT', orderId: 8, side: 'SELL', price: '101', origQty: '0.5', status: 'NEW', time: Date.now() - 1000 };
    orders([buy1, buy2, sell], [sell, buy1]);
    await mount();
    const rows = all('tbody tr').map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      ['8', expect.any(String), 'BTCUSDT', 'SELL(SO)', '0.50', '$101.00', '1.00'],
      ['34567890123', expect.any(String), 'BTCUSDT', '(2)-BUY(LO)', '0.50', '$99.00', '1.00'],
    ]);
    expect(all('td.asset-code')[1]?.className).toContain('faded');
    expect(q('.pending-count')?.textContent).toBe('Pending - 3');
  });

  it("pointing at a side with more orders shows the others under their weighted average; it closes 100 ms after the pointer leaves, unless it is on the tooltip", async () => {
    online();
    const buy1 = { symbol: 'BTCUSDT', orderId: 1, side: 'BUY', positionSide: 'LONG', price: '99', origQty: '0.5', status: 'NEW', time: Date.now() };
    const buy2 = { ...buy1, orderId: 2, price: '98', origQty: '0.25' };
    const buy3 = { ...buy1, orderId: 3, price: '95', origQty: '0.25' };
    orders([buy1, buy2, buy3], [buy1]);
    await mount();
    const cell = q('td.order-side') as HTMLElement;
    const hover = (el: Element, type: 'mouseover' | 'mouseout') =>
      act(async () => el.dispatchEvent(new MouseEvent(type, { bubbles: true, relatedTarget: document.body })));
    await hover(cell, 'mouseover');
    const tip = () => q('.side-orders-tooltip');
    expect([...(tip()?.querySelectorAll('tr') ?? [])].map((tr) => tr.textContent)).toEqual(['$96.500.50', 'PriceAmount', '$98.000.25', '$95.000.25']);
    await hover(cell, 'mouseout');
    await hover(tip() as Element, 'mouseover');
    await act(async () => advance(500));
    expect(tip()).not.toBeNull();
    await hover(tip() as Element, 'mouseout');
    await act(async () => advance(99));
    expect(tip()).not.toBeNull();
    await act(async () => advance(1));
    expect(tip()).toBeNull();
  });

  it("shows each amount on its symbol's step, and two decimals where the step is not known", async () => {
    online();
    useActiveAssetsStore.getState().setSymbolPrecision('ETHUSDT', 0.01, 0.001);
    useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.1, 1);
    const eth = { symbol: 'ETHUSDT', orderId: 11, side: 'BUY', price: '1990', origQty: '0.014', status: 'NEW', time: Date.now() };
    const btc = { symbol: 'BTCUSDT', orderId: 12, side: 'SELL', price: '101', origQty: '3', status: 'NEW', time: Date.now() };
    const xrp = { symbol: 'XRPUSDT', orderId: 13, side: 'BUY', price: '1', origQty: '12.5', status: 'NEW', time: Date.now() };
    orders([eth, btc, xrp]);
    await mount();
    expect(all('td.order-amount').map((td) => td.textContent)).toEqual(['0.014', '3', '12.50']);
  });

  it.each([
    [{}, 'No open orders found'],
    [{ binanceEnabled: false }, 'No open orders found'],
  ])('shows the empty text (%o)', async (extra, text) => {
    online(extra);
    await mount();
    expect(q('.orders-message')?.textContent).toBe(text);
  });

  it('N/A without a live price', async () => {
    online();
    orders([{ symbol: 'XRPUSDT', orderId: 3, side: 'BUY', price: '1', origQty: '10', status: 'NEW' }]);
    await mount();
    expect(q('.order-prox')?.textContent).toBe('N/A');
  });

  it('renders only a hidden countdown in VDS mode', async () => {
    online({ vdsModeEnabled: true });
    await mount();
    expect(q('table')).toBeNull();
    expect(q('.futures-orders-hidden')).not.toBeNull();
  });
});

describe('locked controls', () => {
  it.each([
    [{ ipRestrictionActive: true }, 'Binance IP Restriction - Locked'],
    [{ isAccountWebSocketConnected: false }, 'AWS Connection Closed - Locked'],
    [{ binanceEnabled: false }, 'Binance Connection Required - Locked'],
  ])('%o locks the selection and buttons', async (extra, reason) => {
    online(extra);
    await mount();
    for (const el of [q('.asset-select'), q('.create-button'), q('.delete-button'), ...all('.side-option')]) {
      expect((el as HTMLButtonElement).disabled).toBe(true);
    }
    expect(q('.create-button')?.title).toBe(reason);
  });
});

describe('selection and actions', () => {
  it('offers the close-tracked assets and keeps the chosen asset and side', async () => {
    online();
    await mount();
    expect(all('.asset-select option').map((o) => o.textContent)).toEqual(['Select Symbol', 'BTCUSDT', 'ETHUSDT']);
    const select = q<HTMLSelectElement>('.asset-select') as HTMLSelectElement;
    await act(async () => {
      select.value = 'ETHUSDT';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(window.localStorage.getItem('pwa_selected_asset')).toBe('ETHUSDT');
    const seen: unknown[] = [];
    window.addEventListener('futuresDirectionChanged', (e) => seen.push((e as CustomEvent).detail));
    await click(q('[aria-label="SELL"]'));
    expect(window.localStorage.getItem('futures_selected_direction')).toBe('SELL');
    expect(seen).toEqual([{ direction: 'SELL' }]);
    expect(q('[aria-label="SELL"]')?.getAttribute('aria-checked')).toBe('true');
    // The style sheet places the switch's indicator by this state.
    expect(q('.side-switch-container')?.getAttribute('data-state')).toBe('SELL');
    expect(q('.coordinated-group .side-switch-container')).not.toBeNull();
  });

  it('the neutral side resets every skip flag', async () => {
    online();
    window.localStorage.setItem('skip_asset_BTCUSDT', 'true');
    const reset = vi.fn();
    window.addEventListener('resetAllAssetSkips', reset);
    await mount();
    await click(q('[aria-label="Neutral"]'));
    expect(window.localStorage.getItem('skip_asset_BTCUSDT')).toBe('false');
    expect(reset).toHaveBeenCalledTimes(1);
  });

  it('create and delete call the actions with the selection; without a side a popup asks for it', async () => {
    online();
    const actions = { create: vi.fn(), remove: vi.fn() };
    await mount(actions);
    await click(q('.create-button'));
    expect(actions.create).not.toHaveBeenCalled();
    expect(q('.orders-popup')?.textContent).toBe('Please select asset and side');
    await advance(3_000);
    expect(q('.orders-popup')).toBeNull();
    await click(q('[aria-label="BUY"]'));
    await click(q('.create-button'));
    await click(q('.delete-button'));
    expect(actions.create).toHaveBeenCalledWith('BUY', '');
    expect(actions.remove).toHaveBeenCalledWith('BUY', '');
  });
});

describe('engine controls', () => {
  it('shows the on-duty indicator and the countdown only with login and exchange', async () => {
    online();
    useAppStore.setState({ countdown: 17 });
    await mount();
    expect(q('.on-duty')).not.toBeNull();
    expect(q('[data-testid="orders-countdown"]')?.textContent).toBe('17');
    await act(async () => useAppStore.setState({ binanceEnabled: false }));
    expect(q('.on-duty')).toBeNull();
    expect(q('.counter-switch')).toBeNull();
  });

  it('the refresh switch toggles the automatic refresh and shows when it runs', async () => {
    online();
    const toggle = vi.spyOn(autoRefresh, 'toggle').mockResolvedValue(undefined);
    try {
      await mount();
      const button = () => q('.status-group .refresh-btn');
      expect(button()?.classList.contains('auto-refresh-active')).toBe(false);
      expect(button()?.getAttribute('title')).toBe('Start automatic order refresh');
      await click(button());
      expect(toggle).toHaveBeenCalledTimes(1);
      autoRefresh.active = true;
      await act(async () => window.dispatchEvent(new CustomEvent('autoRefreshChanged', { detail: { isAutoRefresh: true } })));
      expect(button()?.classList.contains('auto-refresh-active')).toBe(true);
      expect(button()?.querySelector('.pause-icon')).not.toBeNull();
      expect(button()?.getAttribute('title')).toBe('Stop automatic order refresh');
    } finally {
      autoRefresh.active = false;
      toggle.mockRestore();
    }
  });

  it('the aging switch sets the store flag', async () => {
    online();
    await mount();
    await click(q('[aria-label="aging price check"]'));
    expect(useAppStore.getState().isAgingOrderPriceCheckEnabled).toBe(true);
    await click(q('[aria-label="aging price check"]'));
    expect(useAppStore.getState().isAgingOrderPriceCheckEnabled).toBe(false);
  });

  it('the counter switch builds the fill baseline when turned on and drops it when turned off', async () => {
    online();
    const buildFillBaseline = vi.fn(async () => undefined);
    wireEngineTimersForTest({ buildFillBaseline });
    await mount();
    await click(q('[aria-label="counter orders"]'));
    expect(useAppStore.getState().autoOrderEnabled).toBe(true);
    expect(buildFillBaseline).toHaveBeenCalledWith(['BTCUSDT', 'ETHUSDT']);
    window.localStorage.setItem('last_filled_order_ids', '{"BTCUSDT":5}');
    await click(q('[aria-label="counter orders"]'));
    expect(useAppStore.getState().autoOrderEnabled).toBe(false);
    expect(window.localStorage.getItem('last_filled_order_ids')).toBeNull();
    wireEngineTimersForTest({ buildFillBaseline: async () => undefined });
  });
});

// A ticker reaches the table, which draws it on the next animation frame.
async function tick(): Promise<void> {
  await act(async () => window.dispatchEvent(new CustomEvent('market-ticker')));
  await act(async () => advance(20));
}

describe('proximity alert', () => {
  it('a sell 0.5 % above the market with grid 0.7 beeps at 2,000 Hz, at most every 3 s', async () => {
    online({ gridValue: 0.7 });
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, soundAlerts: true } });
    window.__proximityBeepEnabled = true;
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    const beep = vi.mocked(supervision.playProximityBeep);
    beep.mockClear();
    orders([{ symbol: 'BTCUSDT', orderId: 9, side: 'SELL', price: '100.5', origQty: '1', status: 'NEW' }]);
    await mount();
    expect(q('.order-price')?.className).toContain('price-critical-sell');
    expect(beep).toHaveBeenCalledWith(2000, 0.15);
    await advance(1_000);
    await tick();
    expect(beep).toHaveBeenCalledTimes(1);
    await advance(2_500);
    await tick();
    expect(beep).toHaveBeenCalledTimes(2);
    window.__proximityBeepEnabled = undefined;
  });

  it('follows the live price: an order the market moved away from is no longer critical', async () => {
    online({ gridValue: 0.7 });
    let live = 100;
    wireTickerPriceForTest((s) => (s === 'BTCUSDT' ? live : null));
    orders([{ symbol: 'BTCUSDT', orderId: 9, side: 'SELL', price: '100.5', origQty: '1', status: 'NEW' }]);
    await mount();
    expect(q('.order-price')?.className).toContain('price-critical-sell');
    live = 90;
    await tick();
    expect(q('.order-price')?.className).not.toContain('price-critical');
    expect(q('.order-prox')?.textContent).toBe('11.67');
  });
});
