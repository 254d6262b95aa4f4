import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { wireTickerPriceForTest } from '../engine/testSupport';

/** Runs the call while the fake clock moves, so its pauses and reload waits pass. */
async function run<T>(promise: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(30_000);
  return promise;
}
import { useActiveAssetsStore } from '../engine';
import * as orderEntry from '../order-entry';
import type { FakeShell } from '../shell/testing/fakeShell';
import { OrderDialog, prepareEdit, prepareNewOrder, sendDialogOrder, type DialogState } from './OrderDialog';
import { OrdersPanel } from './OrdersPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('../order-entry', async (original) => ({
  ...(await original<typeof import('../order-entry')>()),
  safePostOrder: vi.fn(async () => true),
  modifyOrReplaceOrder: vi.fn(async () => ({ success: true, singleCallUsed: true })),
}));

let container: HTMLDivElement;
let shellRef: FakeShell;
let root: Root;
const q = (s: string) => container.querySelector<HTMLElement>(s);

beforeEach(() => {
  shellRef = startAppTest();
  logIn('demo', { binanceEnabled: true });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, 0.1);
  wireTickerPriceForTest((s) => (s === 'BTCUSDT' ? 100 : null));
  vi.mocked(orderEntry.safePostOrder).mockClear();
  vi.mocked(orderEntry.modifyOrReplaceOrder).mockClear();
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  wireTickerPriceForTest(() => null);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
  window.__futuresAllOrders = undefined;
  endAppTest();
});

describe('preparing a new order', () => {
  it('proposes live / 1.02 one tick lower with the template quantity', async () => {
    const d = await run(prepareNewOrder('BTC', 'BUY', [{ symbol: 'BTCUSDT', side: 'BUY', price: '95', origQty: '0.1' }]));
    expect(d).toMatchObject({ asset: 'BTCUSDT', price: 98.03, quantity: 0.1, positionSide: 'LONG', closing: false, currentPrice: 100 });
  });
  it('a buy against a short position closes it, capped at the position', async () => {
    window.localStorage.setItem('BTCUSDT_short_qty', '0.5');
    window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '100');
    const d = await run(prepareNewOrder('BTCUSDT', 'BUY', [{ symbol: 'BTCUSDT', side: 'SELL', price: '105', origQty: '0.8' }]));
    expect(d).toMatchObject({ positionSide: 'SHORT', closing: true, quantity: 0.5 });
  });
  it('clamps the quantity to the volume limit', async () => {
    const d = await run(prepareNewOrder('BTCUSDT', 'SELL', [{ symbol: 'BTCUSDT', side: 'SELL', price: '105', origQty: '3' }]));
    expect(d?.quantity).toBe(0.2);
  });
  it('without a live price it says so and opens nothing', async () => {
    const seen: unknown[] = [];
    window.addEventListener('ordersPanelPopup', (e) => seen.push((e as CustomEvent).detail));
    expect(await run(prepareNewOrder('XRPUSDT', 'BUY', []))).toBeNull();
    expect(seen).toEqual([{ message: 'Could not get live price for XRPUSDT' }]);
  });
  it("the caller's price stands in for a missing ticker; its free quantities for the panel's positions", async () => {
    const d = await run(prepareNewOrder('XRPUSDT', 'BUY', [], { price: 2 }));
    expect(d).toMatchObject({ currentPrice: 2, asset: 'XRPUSDT' });
    window.localStorage.setItem('BTCUSDT_short_qty', '0.5');
    const free = await run(prepareNewOrder('BTCUSDT', 'BUY', [], { freeQuantities: { freeShortQty: 0, freeLongQty: 0 } }));
    expect(free).toMatchObject({ positionSide: 'LONG', closing: false });
  });
});

const dialog = (patch: Partial<DialogState> = {}): DialogState => ({
  asset: 'BTCUSDT',
  direction: 'BUY',
  quantity: 0.1,
  price: 98.03,
  currentPrice: 100,
  decimalPlaces: 2,
  quantityDecimals: 1,
  tick: 0.01,
  step: 0.1,
  positionSide: 'LONG',
  closing: false,
  positionQty: 0,
  netPosition: 0,
  volumeLimit: 20,
  tracked: true,
  isDual: false,
  isEditing: false,
  ...patch,
});

describe('the dialog', () => {
  async function mount(d: DialogState): Promise<void> {
    await act(async () => root.render(<OrderDialog initial={d} />));
    await act(async () => settle());
  }
  async function click(label: string): Promise<void> {
    await act(async () => {
      (q(label) as HTMLElement).click();
      await settle();
    });
  }

  it('sends the stepped price through the order road and closes', async () => {
    await mount(dialog());
    await click('[aria-label="price up"]');
    await click('[aria-label="price up"]');
    expect(q('[data-testid="dialog-price"]')?.textContent).toBe('98.05');
    await click('.dialog-send');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(orderEntry.safePostOrder).toHaveBeenCalledWith(
      expect.objectContaining({ symbol: 'BTCUSDT', direction: 'BUY', price: 98.05, quantity: 0.1, positionSide: 'LONG', source: 'confirmCreateOrder', priority: true }),
    );
    expect(q('[role="dialog"]')).toBeNull();
  });

  it('quick mode prices at live x 0.999', async () => {
    await mount(dialog());
    await click('[aria-label="quick price"]');
    expect(q('[data-testid="dialog-price"]')?.textContent).toBe('99.90');
  });

  it('a notional under 5 USDT disables Send with the minimum', async () => {
    await mount(dialog({ quantity: 0.03 }));
    expect(q('[role="alert"]')?.textContent).toBe('Order volume is below 5 USDT! Minimum quantity at this price: 0.1');
    expect((q('.dialog-send') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a refused order keeps the dialog open with the popup', async () => {
    vi.mocked(orderEntry.safePostOrder).mockResolvedValueOnce(false);
    const seen: unknown[] = [];
    window.addEventListener('ordersPanelPopup', (e) => seen.push((e as CustomEvent).detail));
    await mount(dialog());
    await click('.dialog-send');
    expect(q('[role="dialog"]')).not.toBeNull();
    expect(seen).toEqual([{ message: 'Emir gönderilemedi! Lütfen hacim sınırını ve parametreleri kontrol edin.' }]);
  });
});

describe('the position switch, the information rows and typed or held steps', () => {
  async function mount(d: DialogState): Promise<void> {
    await act(async () => root.render(<OrderDialog initial={d} />));
    await act(async () => settle());
  }
  async function on(selector: string, fire: (el: HTMLElement) => void, ms = 0): Promise<void> {
    await act(async () => {
      fire(q(selector) as HTMLElement);
      await vi.advanceTimersByTimeAsync(ms);
    });
  }
  const text = (id: string) => q(`[data-testid="${id}"]`)?.textContent;

  it('⇄ is off without a position on the other side; with one it flips between closing and opening, capping the close', async () => {
    await mount(dialog());
    expect((q('.position-switch') as HTMLButtonElement).disabled).toBe(true);
    act(() => root.unmount());
    root = createRoot(container);
    const seen: unknown[] = [];
    window.addEventListener('ordersPanelPopup', (e) => seen.push((e as CustomEvent).detail));
    // A buy against a short of 0.5 opens closing it.
    await mount(dialog({ quantity: 0.5, positionSide: 'SHORT', closing: true, positionQty: 0.5, shortQty: 0.5, longQty: 0, netPosition: -0.5, volumeLimit: 100 }));
    expect(text('dialog-mode')).toBe('CLOSE / SHORT');
    expect(text('dialog-position')).toBe('Net Pos: -0.5 Long: 0 Short: 0.5');
    await on('.position-switch', (el) => el.click());
    expect(text('dialog-mode')).toBe('OPEN / LONG');
    await on('[aria-label="quantity up"]', (el) => el.click());
    expect(text('dialog-quantity')).toBe('0.6');
    await on('.position-switch', (el) => el.click());
    expect(text('dialog-mode')).toBe('CLOSE / SHORT');
    expect(text('dialog-quantity')).toBe('0.5');
    expect(seen).toEqual([{ message: 'Cannot exceed open position quantity!' }]);
    await on('.position-switch', (el) => el.click());
    await on('.dialog-send', (el) => el.click(), 30_000);
    expect(orderEntry.safePostOrder).toHaveBeenCalledWith(expect.objectContaining({ direction: 'BUY', positionSide: 'LONG', quantity: 0.5 }));
  });

  it('the price row shows the distance from the stored entry of the position side', async () => {
    window.localStorage.setItem('pwa_positions', JSON.stringify({ positions: [{ symbol: 'BTCUSDT', type: 'long', entryPrice: 96 }] }));
    window.localStorage.setItem('BTCUSDT_short_entry_price', '100');
    await mount(dialog());
    const entry = q('[data-testid="dialog-entry"]') as HTMLElement;
    expect([entry.textContent, entry.title, entry.classList.contains('entry-profit')]).toEqual(['+2.11%', 'Giriş Fiyatı: $96.00', true]);
    act(() => root.unmount());
    root = createRoot(container);
    await mount(dialog({ direction: 'SELL', price: 102.01, positionSide: 'SHORT' }));
    const short = q('[data-testid="dialog-entry"]') as HTMLElement;
    expect([short.textContent, short.classList.contains('entry-profit')]).toEqual(['+2.01%', false]);
  });

  it('a price past the last fill by the 1 % rule warns and still lets the order go', async () => {
    window.localStorage.setItem('trade_last_realized_ETH', '90');
    await mount(dialog({ asset: 'ETHUSDT' }));
    expect(text('dialog-strict')).toBe('⚠️ UYARI: Girilen BUY fiyatı ($98.03), en son gerçekleşen BUY fiyatının ($90.00) %1 altında değil (Maks: $89.10)');
    expect((q('.dialog-send') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a double click types a price onto the tick grid and a quantity; Escape cancels; a single click resets', async () => {
    await mount(dialog());
    await on('[data-testid="dialog-price"]', (el) => el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    const input = () => q('[aria-label="price input"]') as HTMLInputElement;
    await on('[aria-label="price input"]', (el) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
      setter?.call(el, '98.114');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await on('[aria-label="price input"]', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(input()).toBeNull();
    expect(text('dialog-price')).toBe('98.11');
    await on('[data-testid="dialog-quantity"]', (el) => el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await on('[aria-label="quantity input"]', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(text('dialog-quantity')).toBe('0.1');
    await on('[data-testid="dialog-price"]', (el) => el.click(), 100);
    expect(text('dialog-price')).toBe('98.11');
    await on('[data-testid="dialog-price"]', () => undefined, 200);
    expect(text('dialog-price')).toBe('98.03');
  });

  it('a held step button repeats on the clock until released, within the step limit', async () => {
    await mount(dialog());
    const up = '[aria-label="price up"]';
    await on(up, (el) => el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 })));
    expect(text('dialog-price')).toBe('98.04');
    await on(up, () => undefined, 349);
    expect(text('dialog-price')).toBe('98.04');
    await on(up, () => undefined, 1 + 176 + 164);
    expect(text('dialog-price')).toBe('98.07');
    await on(up, (el) => {
      el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }));
      el.click();
    }, 5_000);
    expect(text('dialog-price')).toBe('98.07');
    // Held long enough it stops at the 0.4 % limit of a buy.
    await on(up, (el) => el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 })), 10_000);
    expect(text('dialog-price')).toBe('98.42');
  });
});

describe('editing', () => {
  it('prepares from the order: its price, quantity and position side; a spot order reads no position mode', async () => {
    const modes = vi.fn(() => ({ dualSidePosition: true }));
    shellRef.onCommand('get_futures_position_mode', modes);
    const d = await run(prepareEdit({ symbol: 'BTCUSDT', orderId: 77, side: 'SELL', price: '103.5', origQty: '0.4', positionSide: 'LONG' }, 'spot'));
    expect(d).toMatchObject({ isEditing: true, price: 103.5, quantity: 0.4, positionSide: 'LONG', originalOrderId: '77', originalMarketType: 'spot', isDual: false });
    expect(modes).not.toHaveBeenCalled();
    const f = await run(prepareEdit({ symbol: 'BTCUSDT', orderId: 78, side: 'BUY', price: '97', quantity: '0.1' }, 'futures'));
    expect(f).toMatchObject({ positionSide: 'LONG', isDual: true, originalMarketType: 'futures' });
  });

  it('goes through modify-or-replace with the original market type', async () => {
    const done = await run(sendDialogOrder(dialog({ isEditing: true, originalOrderId: '77', originalMarketType: 'spot' }), { price: 98, quantity: 0.1 }));
    expect(done).toBe(true);
    expect(orderEntry.safePostOrder).not.toHaveBeenCalled();
    expect(orderEntry.modifyOrReplaceOrder).toHaveBeenCalledWith(
      expect.objectContaining({ userCode: 'demo', symbol: 'BTCUSDT', orderId: '77', price: 98, quantity: 0.1, side: 'BUY', marketType: 'spot', priority: true }),
    );
  });
});

describe('what opens the dialog', () => {
  async function mountPanel(): Promise<void> {
    logIn('demo', { binanceEnabled: true, isAccountWebSocketConnected: true, vdsModeEnabled: false });
    window.__futuresAllOrders = [{ symbol: 'BTCUSDT', side: 'BUY', price: '95', origQty: '0.1', orderId: 501 }];
    window.__futuresDisplayOrders = window.__futuresAllOrders;
    await act(async () => root.render(<OrdersPanel />));
    await act(async () => settle());
  }
  async function send(name: string, detail: unknown): Promise<void> {
    await act(async () => {
      window.dispatchEvent(new CustomEvent(name, { detail }));
      await vi.advanceTimersByTimeAsync(30_000);
    });
  }
  const news = () => q('[role="dialog"] .manual-confirmation-news-panel');

  it('the create button with an asset and a side opens the form without the news notes', async () => {
    await mountPanel();
    const select = q('.asset-select') as HTMLSelectElement;
    await act(async () => {
      select.value = 'BTCUSDT';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      (q('.side-option.side-buy') as HTMLElement).click();
      await settle();
    });
    await act(async () => {
      (q('.send-order-btn') as HTMLElement).click();
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(q('[role="dialog"]')?.classList.contains('buy-order')).toBe(true);
    expect(news()).toBeNull();
  });

  it('a remote create from an opportunity opens it with the news notes; the overlay takes no click', async () => {
    await mountPanel();
    await send('remoteCreateOrder', { direction: 'SELL', asset: 'BTC', fromOccasion: true });
    expect(q('[role="dialog"]')?.classList.contains('sell-order')).toBe(true);
    expect(news()).not.toBeNull();
    const overlay = q('.confirmation-dialog-overlay') as HTMLElement;
    await act(async () => {
      overlay.click();
      await settle();
    });
    expect(q('[role="dialog"]')).not.toBeNull();
    await act(async () => {
      (q('.dialog-cancel') as HTMLElement).click();
      await settle();
    });
    expect(q('[role="dialog"]')).toBeNull();
  });

  it('a remote edit opens it in edit mode with its delete button and no news notes', async () => {
    await mountPanel();
    await send('remoteEditOrder', { order: { symbol: 'BTCUSDT', orderId: 501, side: 'BUY', price: '95', origQty: '0.1' } });
    expect(q('.order-dialog-header')?.textContent).toContain('Order Editing');
    expect(q('.dialog-delete')).not.toBeNull();
    expect(news()).toBeNull();
  });
});
