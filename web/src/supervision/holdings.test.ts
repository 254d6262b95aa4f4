import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { applyPositionUpdate, cancelSignalOrder, HOLDINGS_KEY, HOLDINGS_OWNER_KEY, startHoldings, useHoldingsStore } from './holdings';
import { endSupervisionTest, startSupervisionTest, wireSupervisionForTest, type SupervisionTest } from './testSupport';

let t: SupervisionTest;
let stop: (() => void) | null;
let answers: Record<string, Record<string, unknown>>;
let spot: unknown[];

beforeEach(() => {
  t = startSupervisionTest();
  localStorage.clear();
  answers = {
    u1: { symbol: 'BTCUSDT', long_qty: 1, short_qty: 0, long_entry_price: 100 },
    u2: { symbol: 'ETHUSDT', long_qty: 0, short_qty: 2, short_entry_price: 50 },
  };
  spot = [];
  t.shell.onCommand('get_futures_positions', (a) => (a.marketType === 'spot' ? spot : [answers[a.userCode as string]]));
  t.shell.onCommand('get_futures_account_balance_summary', () => 0);
  useAppStore.setState({ isAuthenticated: false, loggedInUser: null, binanceEnabled: true, isStartupProcessActive: false, spotBalance: 0 });
  useHoldingsStore.setState({ holdings: [], symbols: [], activeOrders: [], activeOrderSymbols: [] });
});
afterEach(() => {
  stop?.();
  stop = null;
  useAppStore.setState({ isAuthenticated: false, loggedInUser: null, binanceEnabled: false });
  endSupervisionTest();
});

// The guards load two small chunks on first use: load them before the fake clock starts.
beforeAll(async () => {
  await loadRequestDeduplicator();
  await loadStreamChecker();
});
async function settle(): Promise<void> {
  // The limiter spaces close calls; a few seconds let every read through.
  for (let i = 0; i < 10; i += 1) await vi.advanceTimersByTimeAsync(500);
}
const login = (userCode: string) => useAppStore.setState({ isAuthenticated: true, loggedInUser: { userCode } });
const shown = () => useHoldingsStore.getState().holdings.map((h) => `${h.symbol}:${h.type}:${h.amount}`);

describe('holdings belong to a user', () => {
  it('a change of user shows nothing until the first fetch of the new user has answered', async () => {
    stop = startHoldings(t.ctx);
    login('u1');
    await settle();
    expect(shown()).toEqual(['BTCUSDT:long:1']);
    let release: () => void = () => undefined;
    t.shell.onCommand('get_futures_positions', (a) =>
      a.marketType === 'spot' ? [] : new Promise((r) => (release = () => r([answers[a.userCode as string]]))),
    );
    login('u2');
    expect(shown()).toEqual([]);
    expect(localStorage.getItem(HOLDINGS_KEY)).toBe('[]');
    await settle();
    expect(shown()).toEqual([]);
    release();
    await settle();
    expect(shown()).toEqual(['ETHUSDT:short:2']);
    expect(localStorage.getItem(HOLDINGS_OWNER_KEY)).toBe('u2');
  });

  it('logout empties memory and storage; a reload of the same user shows the stored list at once', async () => {
    localStorage.setItem(HOLDINGS_KEY, JSON.stringify([{ symbol: 'SOLUSDT', market: 'futures', type: 'long', amount: 3 }]));
    localStorage.setItem(HOLDINGS_OWNER_KEY, 'u1');
    useAppStore.setState({ isStartupProcessActive: true });
    stop = startHoldings(t.ctx);
    expect(localStorage.getItem(HOLDINGS_OWNER_KEY)).toBe('u1');
    login('u1');
    expect(shown()).toEqual(['SOLUSDT:long:3']);
    useAppStore.setState({ isAuthenticated: false, loggedInUser: null });
    expect(shown()).toEqual([]);
    expect([localStorage.getItem(HOLDINGS_KEY), localStorage.getItem(HOLDINGS_OWNER_KEY)]).toEqual(['[]', null]);
  });
});

describe('spot balances and position updates', () => {
  it('small balances count in the total without a holding; fiat and stable coins never become holdings', async () => {
    useMarketDataStore.setState({ futuresTickers: { BTCUSDT: { price: 100_000 } } as never });
    spot = [
      { symbol: 'BTCUSDT', long_qty: 0.00005 },
      { symbol: 'TRYUSDT', long_qty: 100 },
      { symbol: 'EURUSDT', long_qty: 100 },
      { symbol: 'BTCUSDT', long_qty: 0.0002 },
    ];
    stop = startHoldings(t.ctx);
    login('u1');
    await settle();
    expect(shown()).toEqual(['BTCUSDT:long:1', 'BTCUSDT:spot_holding:0.0002']);
    expect(useAppStore.getState().spotBalance).toBeCloseTo(5 + 3 + 20);
  });

  it('a position update without an entry price keeps the one known before', () => {
    login('u1');
    localStorage.setItem(HOLDINGS_KEY, JSON.stringify([{ symbol: 'BTCUSDT', market: 'futures', type: 'long', amount: 1, entryPrice: 95 }]));
    applyPositionUpdate([{ symbol: 'BTCUSDT', long_qty: 2, short_qty: 0, long_entry_price: 0 }]);
    expect(useHoldingsStore.getState().holdings).toEqual([{ symbol: 'BTCUSDT', market: 'futures', type: 'long', amount: 2, entryPrice: 95 }]);
  });
});

describe('cancel from a signal toast', () => {
  const orders = [
    { symbol: 'BTCUSDT', side: 'BUY', orderId: 7, price: '100' },
    { symbol: 'BTCUSDT', side: 'BUY', order_id: '8', price: '101' },
  ];
  it.each([
    { name: 'a confirmed cancel drops the order from the cache and storage at once', id: '8' as string | null, success: true, asked: [['u1', 'BTCUSDT', 8, 'spot']], left: [orders[0]] },
    { name: 'a refused cancel leaves the cache as it was', id: '8', success: false, asked: [['u1', 'BTCUSDT', 8, 'spot']], left: orders },
    { name: 'an id that is no order number is never sent', id: 'abc', success: true, asked: [], left: orders },
    { name: 'no id, no cancel', id: null, success: true, asked: [], left: orders },
  ])('$name', async ({ id, success, asked, left }) => {
    const calls: unknown[][] = [];
    wireSupervisionForTest({ cancelOrder: (...args) => (calls.push(args), Promise.resolve({ success })) });
    login('u1');
    (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders = [...orders];
    useHoldingsStore.setState({ activeOrders: [...orders] });
    const updated = vi.fn();
    window.addEventListener('futuresOrdersUpdated', updated);
    const done = await cancelSignalOrder('BTCUSDT', id, 'spot');
    window.removeEventListener('futuresOrdersUpdated', updated);
    delete (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
    expect(calls).toEqual(asked);
    expect(done).toBe(asked.length > 0 && success);
    // The road's cancel is the only way out: nothing goes to the exchange past it.
    expect(t.sent('cancel_futures_order')).toEqual([]);
    expect(useHoldingsStore.getState().activeOrders).toEqual(left);
    expect(updated).toHaveBeenCalledTimes(left.length < orders.length ? 1 : 0);
  });
});
