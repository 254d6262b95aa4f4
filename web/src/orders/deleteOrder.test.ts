import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { endAppTest, logIn, startAppTest } from '../app/testSupport';
import * as engine from '../engine';
import * as orderEntry from '../order-entry';
import { deleteChoices, deleteOrder, splitTwin, type DeleteTimers } from './deleteOrder';

vi.mock('../order-entry', async (original) => ({
  ...(await original<typeof import('../order-entry')>()),
  cancelAndConfirmOrder: vi.fn(async () => ({ success: true, status: 'CANCELED' })),
}));
vi.mock('../engine', async (original) => ({
  ...(await original<typeof import('../engine')>()),
  createAutoOrder: vi.fn(async () => undefined),
}));

const steps: string[] = [];
let shell: ReturnType<typeof startAppTest>;
const timers: DeleteTimers = { pause: async (ms) => void steps.push(`pause ${ms}`) };

const longBuy = { symbol: 'BTCUSDT', orderId: 1, side: 'BUY', positionSide: 'LONG', price: '99', status: 'NEW' };
const shortBuy = { symbol: 'BTCUSDT', orderId: 2, side: 'BUY', positionSide: 'SHORT', price: '98', status: 'NEW' };
const sell = { symbol: 'BTCUSDT', orderId: 3, side: 'SELL', positionSide: 'SHORT', price: '104', status: 'NEW' };

beforeEach(() => {
  shell = startAppTest();
  logIn('demo', { binanceEnabled: true, isAccountWebSocketConnected: true });
  steps.length = 0;
  vi.mocked(orderEntry.cancelAndConfirmOrder).mockClear();
  vi.mocked(engine.createAutoOrder).mockClear();
  vi.mocked(engine.createAutoOrder).mockImplementation(async () => void steps.push('refill'));
  engine.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
});

afterEach(() => {
  window.__futuresAllOrders = undefined;
  engine.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
  endAppTest();
});

describe('delete choices', () => {
  it('nearest is the highest buy, farthest the lowest', () => {
    expect(deleteChoices([longBuy, shortBuy, sell], 'BTC', 'BUY')).toMatchObject({ nearest: { orderId: 1 }, farthest: { orderId: 2 }, count: 2 });
    expect(deleteChoices([longBuy, shortBuy, sell], 'BTCUSDT', 'SELL')).toMatchObject({ nearest: { orderId: 3 }, count: 1 });
    expect(deleteChoices([sell], 'ETHUSDT', 'SELL')).toBeNull();
  });
  it('a split twin is the same side with the other position side', () => {
    expect(splitTwin(longBuy, [longBuy, shortBuy, sell])?.orderId).toBe(2);
    expect(splitTwin({ ...longBuy, positionSide: 'BOTH' }, [shortBuy])).toBeNull();
  });
});

describe('deleting one order', () => {
  it('deletes the twin too and refills the emptied side 300 ms later', async () => {
    window.__futuresAllOrders = [longBuy, shortBuy, sell];
    const updates: unknown[] = [];
    window.addEventListener('futuresOrdersUpdated', (e) => updates.push((e as CustomEvent).detail));
    expect(await deleteOrder(longBuy, timers)).toBe(true);
    expect(vi.mocked(orderEntry.cancelAndConfirmOrder).mock.calls.map((c) => c.slice(0, 3))).toEqual([
      ['demo', 'BTCUSDT', 1],
      ['demo', 'BTCUSDT', 2],
    ]);
    expect(steps).toEqual(['pause 300', 'refill', 'pause 1000']);
    expect(engine.createAutoOrder).toHaveBeenCalledWith('BTCUSDT', 'ALIŞ');
    expect(updates[0]).toEqual({ symbol: 'BTCUSDT', orders: [sell] });
  });

  it("a confirmed cancel forgets the cancelled order's own post, so the refill is not refused as a repeat; other posts stay", async () => {
    const { cancelAndConfirmOrder } = await vi.importActual<typeof import('../order-entry')>('../order-entry');
    vi.mocked(orderEntry.cancelAndConfirmOrder).mockImplementation(cancelAndConfirmOrder);
    onTestFinished(() => {
      vi.mocked(orderEntry.cancelAndConfirmOrder).mockImplementation(async () => ({ success: true, status: 'CANCELED' }));
    });
    shell.onCommand('cancel_futures_order', () => ({ status: 'CANCELED' }));
    const lockManager = orderEntry.OrderLockManager.getInstance();
    const deleted = async (order: typeof sell): Promise<boolean> => {
      const done = deleteOrder(order, timers);
      await vi.advanceTimersByTimeAsync(1_000);
      return done;
    };
    window.__futuresAllOrders = [sell];
    lockManager.recordOrderPost('BTCUSDT', 'SELL', 104, '3');
    lockManager.recordOrderPost('BTCUSDT', 'BUY', 99, '1');
    window.__orderPostClaimGlobal = new Map([
      ['BTCUSDT:SELL', { ts: Date.now(), price: 104.01, orderId: '3' }],
      ['BTCUSDT:BUY', { ts: Date.now(), price: 99, orderId: '1' }],
    ]);
    expect(await deleted(sell)).toBe(true);
    expect(lockManager.wasRecentlyPosted('BTCUSDT', 'SELL')).toBe(false);
    expect([...(window.__orderPostClaimGlobal?.keys() ?? [])]).toEqual(['BTCUSDT:BUY']);
    expect(lockManager.wasRecentlyPosted('BTCUSDT', 'BUY')).toBe(true);
    // A newer post on the side, another order, is not the cancelled order's.
    lockManager.recordOrderPost('BTCUSDT', 'SELL', 104, '8');
    window.__futuresAllOrders = [sell];
    expect(await deleted(sell)).toBe(true);
    expect(lockManager.wasRecentlyPosted('BTCUSDT', 'SELL')).toBe(true);
  });

  it('does not refill a side that still has an order', async () => {
    const other = { ...sell, orderId: 4, price: '106' };
    window.__futuresAllOrders = [sell, other];
    expect(await deleteOrder(sell, timers)).toBe(true);
    expect(engine.createAutoOrder).not.toHaveBeenCalled();
  });

  it('an order without id or a failed cancel deletes nothing and refills nothing', async () => {
    window.__futuresAllOrders = [sell];
    expect(await deleteOrder({ symbol: 'BTCUSDT', side: 'SELL' }, timers)).toBe(false);
    vi.mocked(orderEntry.cancelAndConfirmOrder).mockResolvedValueOnce({ success: false, status: 'FILLED', error: 'Order was filled' });
    expect(await deleteOrder(sell, timers)).toBe(false);
    expect(engine.createAutoOrder).not.toHaveBeenCalled();
  });
});
