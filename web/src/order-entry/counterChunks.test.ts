// The road lets the declared chunks of one counter order through, and nothing else: every
// other order of that side, price or count meets the ordinary duplicate checks.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { declareCounterChunks, endCounterChunks, isCounterChunkOrder, resetCounterChunks } from './counterChunks';
import { safePostOrder, type SafePostOrderOptions } from './safePostOrder';
import { endOrderRoadTest, loggedLine, startOrderRoadTest, type LoggedLine, type OrderRoadTest } from './testSupport';

let road: OrderRoadTest;
let logged: LoggedLine[];
const onLog = (e: Event): void => {
  logged.push(loggedLine(e));
};

beforeEach(() => {
  road = startOrderRoadTest();
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  useActiveAssetsStore.getState().setSymbolPrecision('BTCUSDT', 0.01, 0.001);
  window.__cachedPositionMode = true;
  logged = [];
  window.addEventListener('addEvent', onLog);
});
afterEach(() => {
  window.removeEventListener('addEvent', onLog);
  endOrderRoadTest();
});

function chunk(token: string | undefined, options: Partial<SafePostOrderOptions> = {}): Promise<boolean> {
  return safePostOrder({
    symbol: 'BTCUSDT',
    direction: 'SATIŞ',
    quantity: 0.4,
    price: 101,
    positionSide: 'SHORT',
    source: 'counterOrder',
    force: true,
    skipQuantityRecalc: true,
    ...(token ? { counterChunkOf: token } : {}),
    ...options,
  });
}

async function later(ms = 200): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

describe('the chunks of one counter order', () => {
  it('go out as declared, all standing in the cache and marked as chunks', async () => {
    const token = declareCounterChunks('BTCUSDT', 'SATIŞ', 101, 3);
    const answers: boolean[] = [];
    for (let i = 0; i < 3; i += 1) {
      answers.push(await chunk(token));
      await later();
    }
    expect(answers).toEqual([true, true, true]);
    expect(road.orderCalls()).toHaveLength(3);
    const cached = (window.__futuresAllOrders ?? []).filter((o) => o.side === 'SELL');
    expect(cached).toHaveLength(3);
    expect(cached.every((o) => isCounterChunkOrder(o.orderId))).toBe(true);
  });

  it('stay known as chunks after a reload (fresh memory), and only the placed ones', async () => {
    const token = declareCounterChunks('BTCUSDT', 'SATIŞ', 101, 2);
    for (let i = 0; i < 2; i += 1) {
      await chunk(token);
      await later();
    }
    const ids = (window.__futuresAllOrders ?? []).filter((o) => o.side === 'SELL').map((o) => o.orderId);
    expect(ids).toHaveLength(2);
    resetCounterChunks();
    expect(ids.map((id) => isCounterChunkOrder(id))).toEqual([true, true]);
    expect(isCounterChunkOrder(4242)).toBe(false);
  });

  it.each([
    // [case, what happens between the first and the second chunk, second chunk options]
    ['an undeclared repeat', 'nothing', { counterChunkOf: undefined }],
    ['a chunk at another price', 'nothing', { price: 101.5 }],
    ['a chunk after another mechanism posted on that side', 'other-post', {}],
    ['a chunk after the declaration ended', 'end', {}],
  ] as const)('refuse %s', async (_case, between, options) => {
    const token = declareCounterChunks('BTCUSDT', 'SATIŞ', 101, 3);
    expect(await chunk(token)).toBe(true);
    await later();
    if (between === 'other-post') {
      // Another mechanism's sell stands now, next to the first chunk.
      window.__futuresAllOrders = [
        { orderId: 777, symbol: 'BTCUSDT', side: 'SELL', price: '102', status: 'NEW' },
        ...(window.__futuresAllOrders ?? []),
      ];
      window.localStorage.setItem('futures_orders_data', JSON.stringify(window.__futuresAllOrders));
    } else if (between === 'end') {
      endCounterChunks(token);
    }
    expect(await chunk(token, options)).toBe(false);
    expect(road.orderCalls()).toHaveLength(1);
    expect(logged.some((l) => l.type === 'warning')).toBe(true);
  });

  it('refuse one chunk more than declared', async () => {
    const token = declareCounterChunks('BTCUSDT', 'SATIŞ', 101, 2);
    expect(await chunk(token)).toBe(true);
    await later();
    expect(await chunk(token)).toBe(true);
    await later();
    expect(await chunk(token)).toBe(false);
    expect(road.orderCalls()).toHaveLength(2);
  });

  it('give no way past a sell that already worked before the first chunk', async () => {
    window.__futuresAllOrders = [{ orderId: 5, symbol: 'BTCUSDT', side: 'SELL', price: '103', status: 'NEW' }];
    window.localStorage.setItem('futures_orders_data', JSON.stringify(window.__futuresAllOrders));
    const token = declareCounterChunks('BTCUSDT', 'SATIŞ', 101, 2);
    expect(await chunk(token)).toBe(false);
    await later();
    expect(await chunk(token)).toBe(false);
    expect(road.orderCalls()).toEqual([]);
  });
});
