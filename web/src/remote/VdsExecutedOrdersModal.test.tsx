import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { advance, BASE_TIME, endAppTest, logIn, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
import {
  EXECUTED_RELOAD_MS,
  formatFillPrice,
  formatFillQty,
  loadExecutedOrders,
  sideLabel,
  VdsExecutedOrdersModal,
} from './VdsExecutedOrdersModal';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('fill texts', () => {
  it.each([
    [{ side: 'BUY', positionSide: 'LONG' }, 'BUY(LO)'],
    [{ side: 'SELL', positionSide: 'LONG' }, 'SELL(LC)'],
    [{ side: 'buy', positionSide: 'SHORT' }, 'BUY(SC)'],
    [{ side: 'SELL', position_side: 'SHORT' }, 'SELL(SO)'],
    [{ side: 'BUY', positionSide: 'BOTH' }, 'BUY(LO)'],
    [{ side: 'SELL' }, 'SELL(SO)'],
    [{ side: 'BUY', positionSide: 'BOTH', reduceOnly: true }, 'BUY(SC)'],
    [{ side: 'SELL', positionSide: 'BOTH', reduce_only: true }, 'SELL(LC)'],
    [{ is_buyer: true }, 'BUY(LO)'],
    [{ is_buyer: false }, 'SELL(SO)'],
  ])('%j reads %s', (fill, label) => {
    expect(sideLabel(fill)).toBe(label);
  });

  it.each([
    [0.0005, '$0.000500'],
    [5, '$5.0000'],
    [12, '$12.00'],
    [64123.456, '$64,123.46'],
    ['abc', '0.00'],
    [undefined, '0.00'],
  ])('price %j shows %s', (price, text) => {
    expect(formatFillPrice(price)).toBe(text);
  });

  it.each([
    [1234.5678912, '1,234.567891'],
    [0.002, '0.002'],
    ['x', '0'],
  ])('quantity %j shows %s', (qty, text) => {
    expect(formatFillQty(qty)).toBe(text);
  });
});

describe('loadExecutedOrders', () => {
  beforeEach(() => window.localStorage.clear());

  it('joins the caches, the window list and every executed_ key, without repeats, newest first', () => {
    const s = window.localStorage;
    s.setItem('tooltip_cached_data_futures', JSON.stringify({ assetGroups: { BTCUSDT: [{ id: 1, time: 1000, side: 'BUY', price: 1, quantity: 1 }] } }));
    s.setItem('tooltip_cached_data', JSON.stringify({ assetGroups: { BTCUSDT: [{ id: 1, time: 1000, side: 'BUY', price: 1, quantity: 1 }] } }));
    s.setItem('executed_trades_demo', JSON.stringify([{ id: 2, symbol: 'ETHUSDT', time: 3000, side: 'SELL', price: 2, quantity: 1 }]));
    s.setItem('executed_orders_x', '{not json');
    s.setItem('other_key', JSON.stringify([{ id: 9, symbol: 'XRPUSDT', time: 9000 }]));
    const fills = loadExecutedOrders(s, 'futures', [{ id: 3, symbol: 'SOLUSDT', time: 2000, side: 'BUY' }]);
    expect(fills.map((f) => [f.symbol, f.id])).toEqual([
      ['ETHUSDT', 2],
      ['SOLUSDT', 3],
      ['BTCUSDT', 1],
    ]);
  });

  it('reads the spot cache for the spot market and nothing from an empty storage', () => {
    window.localStorage.setItem('tooltip_cached_data_spot', JSON.stringify({ assetGroups: { BNBUSDT: [{ id: 5, time: 10 }] } }));
    expect(loadExecutedOrders(window.localStorage, 'spot', null)).toHaveLength(1);
    expect(loadExecutedOrders(window.localStorage, 'futures', [])).toHaveLength(0);
  });
});

describe('VdsExecutedOrdersModal', () => {
  let container: HTMLDivElement;
  let root: Root;
  const q = (s: string) => container.querySelector(s);
  const all = (s: string) => [...container.querySelectorAll(s)];
  const day = 86_400_000;

  beforeEach(() => {
    startAppTest();
    logIn('USR000001');
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language: 'TR' } });
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    endAppTest();
  });

  const render = async (open = true) => {
    await act(async () => root.render(<VdsExecutedOrdersModal isOpen={open} onClose={() => undefined} />));
  };

  it('lists fills of two days with one spacer, the day summary and an asset filter', async () => {
    window.localStorage.setItem(
      'executed_trades_demo',
      JSON.stringify([
        { id: 1, symbol: 'BTCUSDT', time: BASE_TIME - 60_000, side: 'BUY', price: 100, quantity: 1, realizedPnl: 0 },
        { id: 2, symbol: 'BTCUSDT', time: BASE_TIME - 30_000, side: 'SELL', price: 110, quantity: 1, realizedPnl: 10, m: true },
        { id: 3, symbol: 'ETHUSDT', time: BASE_TIME - 20_000, side: 'SELL', price: 5, quantity: 2, realizedPnl: -1.25 },
        { id: 4, symbol: 'ETHUSDT', time: BASE_TIME - day, side: 'BUY', price: 5, quantity: 2 },
        { id: 5, symbol: 'ETHUSDT', side: 'BUY', price: 5, quantity: 2 },
      ]),
    );
    await render();
    expect(q('h3')?.textContent).toBe('Gerçekleşen Emirler (5)');
    expect(all('.vds-day-spacer-row')).toHaveLength(1);
    expect(all('.vds-trade-row-buy, .vds-trade-row-sell')).toHaveLength(4);
    expect(all('.vds-trade-row-sell .vds-side-badge').map((e) => e.textContent)).toEqual(['SELL(SO)', 'SELL(SO)']);
    expect(q('.vds-daily-pnl-total-value')?.textContent).toBe('+$8.75');
    expect(q('.vds-daily-pnl-total-value')?.className).toContain('text-green');
    expect(all('.vds-daily-pnl-asset-chip').map((e) => e.textContent)).toEqual(['(2)BTC+$10.00', '(1)ETH$-1.25']);

    await act(async () => (all('.vds-daily-pnl-asset-chip')[1] as HTMLElement).click());
    expect(all('.vds-col-sym').map((e) => e.textContent)).toEqual(['ETH', 'ETH']);
    expect(q('.pnl-chip-clear')?.textContent).toBe('✖ Filtreyi Temizle');
    await act(async () => (all('.vds-daily-pnl-asset-chip')[1] as HTMLElement).click());
    expect(all('.vds-col-sym')).toHaveLength(4);
    expect(q('.pnl-chip-clear')).toBeNull();
  });

  it('shows yesterday when nothing filled today, reloads while open and speaks English for other languages', async () => {
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language: 'EN' } });
    window.localStorage.setItem('executed_trades_a', JSON.stringify([{ id: 1, symbol: 'BTCUSDT', time: BASE_TIME - day, side: 'BUY', price: 1, quantity: 1, realizedPnl: 2 }]));
    await render();
    const d = new Date(BASE_TIME - day);
    const label = `${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}`;
    expect(q('.vds-daily-pnl-date')?.textContent).toBe(label);
    expect(q('h3')?.textContent).toBe('Executed Orders (1)');
    window.localStorage.setItem('executed_trades_b', JSON.stringify([{ id: 2, symbol: 'ETHUSDT', time: BASE_TIME, side: 'SELL', price: 1, quantity: 1 }]));
    await act(async () => advance(EXECUTED_RELOAD_MS));
    expect(q('h3')?.textContent).toBe('Executed Orders (2)');
  });

  it('renders nothing while closed and an empty row without fills', async () => {
    await render(false);
    expect(container.innerHTML).toBe('');
    await render(true);
    expect(q('.vds-executed-empty')?.textContent).toBe('Kayıtlı gerçekleşmiş emir bulunamadı.');
    expect(q('[data-testid="executed-summary"]')).toBeNull();
  });
});
