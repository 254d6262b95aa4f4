import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { apiRateLimiter } from '../exchange-guards';
import { endOrderRoadTest, startOrderRoadTest, USER, type OrderRoadTest } from '../order-entry/testSupport';
import { workingOrders } from './chartData';
import { chartForceApplyPorts } from './forceApplyPorts';
import { forceApply } from './refusedPrices';

let road: OrderRoadTest;

beforeEach(() => {
  road = startOrderRoadTest();
  window.__cachedPositionMode = false;
  useActiveAssetsStore.getState().setSymbolPrecision('ETHUSDT', 0.01, 0.001);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => endOrderRoadTest());

async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  void promise.finally(() => (done = true));
  for (let i = 0; i < 100 && !done; i++) await vi.advanceTimersByTimeAsync(500);
  return promise;
}

const popup = { id: 'p', direction: 'sell' as const, price: 111 };

function cachedSell(executedQty: string): void {
  window.__futuresAllOrders = [
    { orderId: 42, symbol: 'ETHUSDT', side: 'SELL', price: '110', origQty: '0.300', executedQty, status: 'PARTIALLY_FILLED' },
  ];
}

describe('Force Apply on the order road', () => {
  it('cancels through the guarded road, recorded with the limiter once, and re-posts what the cancel left', async () => {
    cachedSell('0.100');
    // A fill landed between the cache's read and the cancel: the answer knows it.
    road.shell.onCommand('cancel_futures_order', () => ({ orderId: 42, status: 'CANCELED', origQty: '0.300', executedQty: '0.150' }));
    const recorded = vi.spyOn(apiRateLimiter, 'recordCall');
    const orders = workingOrders(window.__futuresAllOrders, 'ETHUSDT');
    expect(await settle(forceApply('ETHUSDT', popup, orders, chartForceApplyPorts(USER, 'ETHUSDT')))).toBe(true);
    expect(recorded.mock.calls.filter(([cmd]) => cmd === 'cancel_futures_order')).toHaveLength(1);
    expect(road.shell.commands.filter((c) => c.cmd === 'cancel_futures_order')).toHaveLength(1);
    expect(road.orderCalls()).toHaveLength(1);
    expect(road.orderCalls()[0]).toMatchObject({ symbol: 'ETHUSDT', userDirection: 'SATIŞ', price: 111, quantity: 0.15, isManualSource: true });
  });

  it('posts nothing when the cancel finds the order filled', async () => {
    cachedSell('0.100');
    road.shell.onCommand('cancel_futures_order', () => ({ orderId: 42, status: 'FILLED', executedQty: '0.300' }));
    const orders = workingOrders(window.__futuresAllOrders, 'ETHUSDT');
    expect(await settle(forceApply('ETHUSDT', popup, orders, chartForceApplyPorts(USER, 'ETHUSDT')))).toBe(false);
    expect(road.orderCalls()).toEqual([]);
  });
});
