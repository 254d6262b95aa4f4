import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endAppTest, logIn, startAppTest } from '../app/testSupport';
import { useActiveAssetsStore } from '../engine';
import * as orderEntry from '../order-entry';
import type { FakeShell } from '../shell/testing/fakeShell';
import { nearestOrder, panicCreate, panicDelete, type PanicTimers } from './panic';
import { wireEngineForTest, wireTickerPriceForTest } from '../engine/testSupport';

vi.mock('../order-entry', async (original) => ({
  ...(await original<typeof import('../order-entry')>()),
  safePostOrder: vi.fn(async () => true),
}));

let shell: FakeShell;
const pauses: number[] = [];
const timers: PanicTimers = { pause: async (ms) => void pauses.push(ms) };

async function run<T>(promise: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(30_000);
  return promise;
}

const book = [
  { symbol: 'BTCUSDT', orderId: 11, side: 'BUY', price: '99', origQty: '0.2', status: 'NEW' },
  { symbol: 'BTCUSDT', orderId: 12, side: 'BUY', price: '95', origQty: '0.2', status: 'NEW' },
  { symbol: 'BTCUSDT', orderId: 13, side: 'SELL', price: '104', origQty: '0.3', status: 'NEW' },
  { symbol: 'ETHUSDT', orderId: 21, side: 'BUY', price: '1900', origQty: '0.01', status: 'NEW' },
  { symbol: 'SOLUSDT', orderId: 31, side: 'SELL', price: '60', origQty: '1', status: 'NEW' },
];

beforeEach(() => {
  shell = startAppTest();
  logIn('demo', { binanceEnabled: true, isAccountWebSocketConnected: true });
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT', 'ETHUSDT', 'SOLUSDT']);
  wireTickerPriceForTest((s) => ({ BTCUSDT: 100, ETHUSDT: 2000, SOLUSDT: 50 })[s] ?? null);
  window.__futuresAllOrders = book;
  pauses.length = 0;
  vi.mocked(orderEntry.safePostOrder).mockClear();
});

afterEach(() => {
  wireTickerPriceForTest(() => null);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
  window.__futuresAllOrders = undefined;
  endAppTest();
});

describe('panic create', () => {
  it('posts the template quantity at live x 1.002 for a sell, a buy-only asset using its buy, 250 ms apart', async () => {
    shell.onCommand('get_futures_orders', () => book);
    const sent = await run(panicCreate('SELL', timers));
    expect(sent).toBe(3);
    const calls = vi.mocked(orderEntry.safePostOrder).mock.calls.map(([o]) => [o.symbol, o.quantity, o.price, o.source, o.marketType]);
    expect(calls).toEqual([
      ['BTCUSDT', 0.3, 100 * 1.002, 'panicCreate', 'futures'],
      ['ETHUSDT', 0.01, 2000 * 1.002, 'panicCreate', 'futures'],
      ['SOLUSDT', 1, 50 * 1.002, 'panicCreate', 'futures'],
    ]);
    expect(pauses).toEqual([250, 250, 250]);
  });

  it('a buy goes at live x 0.998; a skipped asset is left out and its flag reset, on the phone too', async () => {
    shell.onCommand('get_futures_orders', () => book);
    const syncDeviceData = vi.fn(async () => undefined);
    wireEngineForTest({ syncDeviceData });
    window.localStorage.setItem('skip_asset_ETHUSDT', 'true');
    const changed: unknown[] = [];
    window.addEventListener('assetSkipStateChanged', (e) => changed.push((e as CustomEvent).detail));
    await run(panicCreate('BUY', timers));
    const symbols = vi.mocked(orderEntry.safePostOrder).mock.calls.map(([o]) => [o.symbol, o.price]);
    expect(symbols).toEqual([
      ['BTCUSDT', 100 * 0.998],
      ['SOLUSDT', 50 * 0.998],
    ]);
    expect(window.localStorage.getItem('skip_asset_ETHUSDT')).toBe('false');
    expect(changed).toEqual([{ symbol: 'ETHUSDT', skipped: false }]);
    expect(syncDeviceData).toHaveBeenCalledWith('settings/skippedAssets/ETHUSDT', false);
  });

  it('an asset without a live price is skipped, the run goes on', async () => {
    shell.onCommand('get_futures_orders', () => book);
    wireTickerPriceForTest((s) => (s === 'SOLUSDT' ? 50 : null));
    expect(await run(panicCreate('SELL', timers))).toBe(1);
  });
});

describe('panic delete', () => {
  it('picks per symbol the order of the side nearest to the market', () => {
    expect(nearestOrder(book.slice(0, 3), 'BUY', 96)?.orderId).toBe(12);
    expect(nearestOrder(book.slice(0, 3), 'BUY', 100)?.orderId).toBe(11);
    expect(nearestOrder(book.slice(0, 3), 'BUY', null)?.orderId).toBe(11);
    expect(nearestOrder(book.slice(0, 3), 'SELL', null)?.orderId).toBe(13);
    expect(nearestOrder([{ symbol: 'X', side: 'BUY', price: '1' }], 'BUY', 1)).toBeNull();
  });

  it('cancels the nearest buy of every asset in one bulk call and drops them from the cache', async () => {
    const bulk = vi.fn((_args: Record<string, unknown>) => ({ deletedCount: 2 }));
    shell.onCommand('cancel_futures_orders_bulk', bulk);
    shell.onCommand('get_futures_orders', () => book);
    const updates: unknown[] = [];
    window.addEventListener('futuresOrdersUpdated', (e) => updates.push((e as CustomEvent).detail));
    expect(await run(panicDelete('BUY', timers))).toBe(2);
    expect(bulk).toHaveBeenCalledTimes(1);
    expect(bulk.mock.calls[0]?.[0]).toMatchObject({
      userCode: 'demo',
      marketType: 'futures',
      orders: [
        { symbol: 'BTCUSDT', orderId: 11 },
        { symbol: 'ETHUSDT', orderId: 21 },
      ],
    });
    const last = updates.at(-1) as { orders: { orderId: number }[] };
    expect(last.orders.map((o) => o.orderId)).toEqual([12, 13, 31]);
  });

  it('in paper mode the simulator cancels the nearest orders and the exchange hears nothing', async () => {
    localStorage.setItem('paper_trading_mode', 'true');
    const simulator = orderEntry.VirtualTradingManager.getInstance();
    simulator.loadState();
    const own = [
      simulator.createOrder({ symbol: 'BTCUSDT', direction: 'BUY', quantity: 0.2, price: 99 }),
      simulator.createOrder({ symbol: 'BTCUSDT', direction: 'BUY', quantity: 0.2, price: 95 }),
      simulator.createOrder({ symbol: 'ETHUSDT', direction: 'BUY', quantity: 0.01, price: 1900 }),
    ].map((r) => (r.success ? r.orderId : 0));
    // The caches still hold the live book (the switch to paper mode came a moment ago).
    window.__futuresAllOrders = book;
    localStorage.setItem('futures_orders_data', JSON.stringify(book));
    try {
      expect(await run(panicDelete('BUY', timers))).toBe(2);
      expect(shell.commands.map((c) => c.cmd).filter((c) => c.startsWith('cancel') || c.startsWith('panic'))).toEqual([]);
      expect(simulator.getOpenOrders().map((o) => o.orderId)).toEqual([own[1]]);
    } finally {
      localStorage.removeItem('paper_trading_mode');
      localStorage.removeItem('norvane_paper_orders');
      localStorage.removeItem('futures_orders_data');
      simulator.loadState();
    }
  });

  it('without any order of the side it says so and cancels nothing', async () => {
    const bulk = vi.fn(() => ({ deletedCount: 0 }));
    shell.onCommand('cancel_futures_orders_bulk', bulk);
    window.__futuresAllOrders = [book[2] as (typeof book)[number]];
    const seen: unknown[] = [];
    window.addEventListener('ordersPanelPopup', (e) => seen.push((e as CustomEvent).detail));
    expect(await run(panicDelete('BUY', timers))).toBe(0);
    expect(bulk).not.toHaveBeenCalled();
    expect(seen).toEqual([{ message: 'No pending BUY orders found across all assets' }]);
  });
});
