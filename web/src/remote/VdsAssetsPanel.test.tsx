import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useActiveAssetsStore } from '../engine';
import { apiRateLimiter } from '../exchange-guards/rateLimiter';
import { apiRetryExecutor } from '../exchange-guards/retry';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { useMarketDataStore, type MiniTickerListener } from '../streams';
import { wireRemoteForTest } from './testSupport';

const orderOps = vi.hoisted(() => ({
  safePostOrder: vi.fn(async () => true),
  modifyOrReplaceOrder: vi.fn(async () => ({ success: true, singleCallUsed: true })),
  cancelAndConfirmOrder: vi.fn(async () => ({ success: false, status: 'FILLED', error: 'Order was filled' })),
  closePositionWithFreeQtyPreservation: vi.fn(async () => undefined),
}));
vi.mock('../order-entry', async (load) => ({ ...(await load<typeof import('../order-entry')>()), ...orderOps }));

const { PUBLISH_MS, RELOAD_MS, VdsAssetsPanel } = await import('./VdsAssetsPanel');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
const summaries: unknown[] = [];
const streams: { marketType: string; onTickers: MiniTickerListener; closed: boolean }[] = [];
const q = (s: string) => container.querySelector(s);
const rowCells = (base: string) => [...(q(`tr[data-symbol="${base}"]`)?.querySelectorAll('td') ?? [])].map((td) => td.textContent);
const setField = (index: number, value: string) => {
  const input = container.querySelectorAll('.vds-dialog input')[index] as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const click = async (el: Element | null) => act(async () => (el as HTMLElement).click());
const button = (text: string) => [...container.querySelectorAll('.vds-dialog button')].find((b) => b.textContent === text) ?? null;

async function mount(visible = true) {
  await act(async () => root.render(<VdsAssetsPanel isVisible={visible} onSummaryUpdate={(s) => summaries.push(s)} />));
  await act(async () => settle());
}

describe('VDS assets panel', () => {
  beforeEach(() => {
    shell = startAppTest();
    shell.onCommand('get_ticker_prices', () => [
      { symbol: 'SOLUSDT', price: '105' },
      { symbol: 'XRPUSDT', price: '0' },
    ]);
    streams.length = 0;
    wireRemoteForTest({
      openPriceStream: async (marketType, onTickers) => {
        const stream = { marketType, onTickers, closed: false };
        streams.push(stream);
        return () => {
          stream.closed = true;
        };
      },
    });
    logIn('USR000001', { vdsModeEnabled: true, futuresMarginBalance: 1050 });
    useMarketDataStore.setState({ futuresTickers: {} });
    useActiveAssetsStore.setState((s) => ({ symbolsByMarket: { ...s.symbolsByMarket, futures: ['SOLUSDT', 'XRPUSDT'] } }));
    window.localStorage.setItem('norvane_portfolio_holdings', JSON.stringify([{ symbol: 'SOLUSDT', type: 'long', amount: 2, entryPrice: 100 }]));
    (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders = [
      { symbol: 'SOLUSDT', side: 'SELL', price: '110', origQty: '1', orderId: 11, positionSide: 'LONG' },
      { symbol: 'SOLUSDT', side: 'SELL', price: '120', origQty: '1', orderId: 12, positionSide: 'LONG' },
    ];
    summaries.length = 0;
    Object.values(orderOps).forEach((f) => f.mockClear());
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    delete (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
    apiRateLimiter.reset();
    apiRetryExecutor.clearRateLimits();
    endAppTest();
  });

  it('draws a row per active asset from the guarded price list and reports the summary', async () => {
    await mount();
    expect(shell.commands.filter((c) => c.cmd === 'get_ticker_prices').map((c) => c.args)).toEqual([{ marketType: 'futures' }]);
    expect(shell.commands.some((c) => c.cmd === 'get_all_futures_tickers')).toBe(false);
    expect(q('tr[data-symbol="XRP"]')).toBeNull();
    expect(rowCells('SOL')).toEqual(['SOL', '20.0', '2', '105.00', '-', '110.00', '$10.00', '- / 2', '0']);
    expect(q('.vds-other-label')?.textContent).toContain('(1)-(B:0/S:2)');
    expect(summaries.at(-1)).toEqual({ signedNetPositionUsd: 210, otherAssetsTotalPnL: 10, executedOrders: 0, pendingOrders: 2 });
    expect(window.localStorage.getItem('vds_signed_net_position_usd')).toBe('210');
  });

  it('moves prices from its own mini-ticker stream, not the market stream, and closes the stream when it goes', async () => {
    await mount();
    expect(streams.map((s) => [s.marketType, s.closed])).toEqual([['futures', false]]);
    act(() => useMarketDataStore.setState({ futuresTickers: { SOLUSDT: { symbol: 'SOLUSDT', price: 99 } as never } }));
    act(() => streams[0].onTickers([{ symbol: 'SOLUSDT', price: '107' }]));
    expect(rowCells('SOL')[3]).toBe('105.00');
    await act(async () => advance(PUBLISH_MS));
    expect(rowCells('SOL')[3]).toBe('107.00');
    act(() => root.unmount());
    expect(streams[0].closed).toBe(true);
    root = createRoot(container);
  });

  it('keeps the prices it has when a later read of the list fails', async () => {
    await mount();
    expect(rowCells('SOL')[3]).toBe('105.00');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    shell.onCommand('get_ticker_prices', () => {
      throw new Error('Failed to get ticker prices: down');
    });
    await mount(false);
    await act(async () => advance(RELOAD_MS));
    await mount(true);
    await act(async () => advance(RELOAD_MS));
    // A stream price of another symbol is published with the map it joins, not in place of it.
    expect(streams.map((s) => s.closed)).toEqual([true, true, false]);
    act(() => streams[2].onTickers([{ symbol: 'XRPUSDT', price: '0.5' }]));
    await act(async () => advance(PUBLISH_MS));
    expect(warn.mock.calls.some((c) => c[0] === '[VdsAssetsPanel] fetchAllPrices error:')).toBe(true);
    warn.mockRestore();
    expect(rowCells('SOL')[3]).toBe('105.00');
  });

  it('reads no prices and shows no rows while logged out', async () => {
    useAppStore.setState({ isAuthenticated: false });
    await mount();
    await act(async () => advance(RELOAD_MS));
    expect(shell.commands.some((c) => c.cmd === 'get_ticker_prices')).toBe(false);
    expect(streams).toEqual([]);
    expect(q('tr[data-symbol]')).toBeNull();
  });

  it('renders nothing while hidden and still reports the summary', async () => {
    await mount(false);
    expect(q('[data-testid="vds-assets-panel"]')).toBeNull();
    await act(async () => advance(RELOAD_MS));
    expect(summaries.at(-1)).toMatchObject({ signedNetPositionUsd: 210, pendingOrders: 2 });
  });

  it('creates an order from an empty nearest-buy cell through safePostOrder', async () => {
    await mount();
    await click(q('tr[data-symbol="SOL"] td:nth-child(5) button'));
    expect(q('.vds-dialog-head')?.textContent).toContain('Yeni BUY Emri: SOLUSDT');
    expect((container.querySelectorAll('.vds-dialog input')[0] as HTMLInputElement).value).toBe('103.9500');
    act(() => setField(0, 'abc'));
    await click(button('Onayla'));
    expect(q('.vds-dialog-error')?.textContent).toBe('Geçersiz fiyat veya miktar!');
    expect(orderOps.safePostOrder).not.toHaveBeenCalled();
    act(() => setField(0, '100'));
    await click(button('Onayla'));
    await act(async () => settle());
    expect(orderOps.safePostOrder).toHaveBeenCalledWith(
      expect.objectContaining({ symbol: 'SOLUSDT', direction: 'BUY', price: 100, quantity: 1, marketType: 'futures', source: 'VdsCustomListbox:CreateOrder' }),
    );
    expect(q('[data-testid="vds-asset-dialog"]')).toBeNull();
  });

  it('edits the nearest sell and keeps the dialog open with the error of a failed cancel', async () => {
    await mount();
    await click(q('tr[data-symbol="SOL"] td:nth-child(6) button'));
    expect(q('.vds-dialog-head')?.textContent).toContain('Emir Düzenle: SOLUSDT');
    act(() => setField(0, '111'));
    await click(button('Onayla'));
    await act(async () => settle());
    expect(orderOps.modifyOrReplaceOrder).toHaveBeenCalledWith(
      expect.objectContaining({ userCode: 'USR000001', symbol: 'SOLUSDT', orderId: '11', price: 111, quantity: 1, side: 'SELL', positionSide: 'LONG', marketType: 'futures' }),
    );
    await click(q('tr[data-symbol="SOL"] td:nth-child(6) button'));
    await click(button('Emri İptal Et'));
    await act(async () => settle());
    expect(orderOps.cancelAndConfirmOrder).toHaveBeenCalledWith('USR000001', 'SOLUSDT', 11, 'futures');
    expect(q('.vds-dialog-error')?.textContent).toBe('Order was filled');
  });

  it('closes the free quantity of another row', async () => {
    (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders = [];
    await mount();
    await click(q('tr[data-symbol="SOL"] .free-btn'));
    expect(container.querySelector('.vds-dialog p')?.textContent).toBe('SOL için 2 miktarındaki serbest pozisyon kapatılsın mı?');
    await click(button('Onayla'));
    await act(async () => settle());
    expect(orderOps.closePositionWithFreeQtyPreservation).toHaveBeenCalledWith(expect.objectContaining({ posSymbol: 'SOLUSDT', posSide: 'LONG', closeQty: 2 }));
  });
});
