import { describe, expect, it } from 'vitest';
import { workingOrders, type WorkingOrder } from './chartData';
import { applyRefusal, forceApply, mergeStoredRefused, remainingQuantity, shownRefusedPrice, type ForceApplyPorts } from './refusedPrices';

const order = (side: 'BUY' | 'SELL', price: number, quantity = 1, orderId = `${side}-${price}`, executedQty = 0): WorkingOrder => ({
  symbol: 'ETHUSDT',
  side,
  price,
  quantity,
  orderId,
  executedQty,
});

describe('refused prices', () => {
  const orders = [order('BUY', 100), order('SELL', 110)];

  it.each([
    ['buy', 99, 99],
    ['buy', 101, null], // lowered to the order's price, then within 0.05 %
    ['buy', 99.96, null],
    ['sell', 111, 111],
    ['sell', 109, null],
    ['sell', 0, null],
  ] as const)('a refused %s at %s shows %s', (direction, refused, shown) => {
    expect(shownRefusedPrice(direction, refused, orders, null, 0.03)).toBe(shown);
  });

  it('without an open order of the side the price shows as refused', () => {
    expect(shownRefusedPrice('buy', 105, [order('SELL', 110)], null, 0.03)).toBe(105);
  });

  it('a close-tracked buy above the order is shown at the cap when that lies 0.05 % below the order', () => {
    // last sell 102 × (1 − 0.03) = 98.94, below the BUY order at 100: shown there.
    expect(shownRefusedPrice('buy', 101, orders, { lastBuy: 0, lastSell: 102, lastSide: 'SELL' }, 0.03)).toBeCloseTo(98.94, 9);
    // After a buy the second cap applies too: 101 × (1 − 0.06) = 94.94.
    expect(shownRefusedPrice('buy', 101, orders, { lastBuy: 101, lastSell: 120, lastSide: 'BUY' }, 0.03)).toBeCloseTo(94.94, 9);
    // A cap above the order changes nothing: the pop-up disappears.
    expect(shownRefusedPrice('buy', 101, orders, { lastBuy: 0, lastSell: 200, lastSide: 'SELL' }, 0.03)).toBeNull();
  });

  it('a close-tracked sell is raised to the floor of its last executed prices', () => {
    expect(shownRefusedPrice('sell', 109, orders, { lastBuy: 110, lastSell: 0, lastSide: 'BUY' }, 0.03)).toBeCloseTo(113.3, 9);
    expect(shownRefusedPrice('sell', 109, orders, { lastBuy: 100, lastSell: 110, lastSide: 'SELL' }, 0.03)).toBeCloseTo(116.6, 9);
  });

  it('keeps at most one pop-up per direction', () => {
    let list = applyRefusal([], 'buy', 99, 'a');
    list = applyRefusal(list, 'sell', 111, 'b');
    list = applyRefusal(list, 'buy', 98, 'c');
    expect(list).toEqual([
      { id: 'b', direction: 'sell', price: 111 },
      { id: 'a', direction: 'buy', price: 98 },
    ]);
    expect(applyRefusal(list, 'sell', null, 'd')).toEqual([{ id: 'a', direction: 'buy', price: 98 }]);
  });
});

describe('refused prices the engine keeps', () => {
  const orders = [order('BUY', 100), order('SELL', 110)];
  const id = (d: string) => `new-${d}`;
  const shown = (list: { direction: string; price: number }[]) => list.map((p) => `${p.direction} ${p.price}`).sort();

  // [pop-ups already shown, stored {buy, sell}, orders, pop-ups after]
  it.each([
    ['a stored price 0.05 % or more from its order is added', [], { buy: 99, sell: 111 }, orders, ['buy 99', 'sell 111']],
    ['a stored price nearer than 0.05 % to its order is not', [], { buy: 99.96, sell: 110.05 }, orders, []],
    ['a stored price whose side has no open order is not kept', [], { buy: 99, sell: 111 }, [order('SELL', 110)], ['sell 111']],
    ['a shown direction keeps its own price', [{ id: 'a', direction: 'buy', price: 98 }], { buy: 99 }, orders, ['buy 98']],
    ['a buy above its order is lowered to it, then dropped as equal', [{ id: 'a', direction: 'buy', price: 101 }], {}, orders, []],
    ['a sell below its order is raised to it, then dropped as equal', [{ id: 'a', direction: 'sell', price: 109 }], {}, orders, []],
    ['a shown pop-up goes when its side has no open order', [{ id: 'a', direction: 'buy', price: 98 }], {}, [order('SELL', 110)], []],
    ['a missing or unreadable stored price adds nothing', [], { buy: Number.NaN, sell: 0 }, orders, []],
  ] as const)('%s', (_name, before, stored, list, after) => {
    expect(shown(mergeStoredRefused(before, stored, list, id))).toEqual(after);
  });

  it('keeps the id of a shown pop-up and gives an added one its own', () => {
    const list = mergeStoredRefused([{ id: 'a', direction: 'buy', price: 98 }], { sell: 111 }, orders, id);
    expect(list).toEqual([
      { id: 'a', direction: 'buy', price: 98 },
      { id: 'new-sell', direction: 'sell', price: 111 },
    ]);
  });
});

function ports(confirmed: (id: string) => boolean, answeredExecuted: Record<string, string> = {}) {
  const calls: string[] = [];
  const messages: string[] = [];
  const p: ForceApplyPorts = {
    cancel: async (id) => {
      calls.push(`cancel ${id}`);
      if (!confirmed(id)) return { success: false, error: '' };
      return id in answeredExecuted ? { success: true, executedQty: answeredExecuted[id] } : { success: true };
    },
    post: async (o) => {
      calls.push(`post ${o.side} ${o.quantity} @ ${o.price}`);
      return true;
    },
    debug: (m) => messages.push(m),
    event: (m) => messages.push(m),
  };
  return { p, calls, messages };
}

describe('Force Apply', () => {
  const sells = [order('SELL', 110, 1, 's1'), order('SELL', 112, 2, 's2'), order('BUY', 100, 5, 'b1')];
  const popup = { id: 'x', direction: 'sell' as const, price: 111 };

  it('posts one SELL of 3 after both cancels are confirmed', async () => {
    const { p, calls } = ports(() => true);
    expect(await forceApply('ETHUSDT', popup, sells, p)).toBe(true);
    expect(calls).toEqual(['cancel s1', 'cancel s2', 'post SELL 3 @ 111']);
  });

  // Orders as [quantity, executed in the cache, executed in the cancel's answer]; the post's quantity or none.
  it.each([
    ['an untouched order re-posts its whole quantity', [[0.3, 0, undefined]], 'post SELL 0.3 @ 111'],
    ['a partly filled order re-posts only its remainder', [[0.3, 0.1, undefined]], 'post SELL 0.2 @ 111'],
    ['the cancel answer\'s fills win over the cache\'s older figure', [[0.3, 0.1, '0.25']], 'post SELL 0.05 @ 111'],
    ['a fill the cache has not seen yet is not re-posted', [[0.3, 0, '0.3']], null],
    ['a fully filled order posts nothing', [[0.3, 0.3, undefined]], null],
    ['fills above the quantity count as nothing left', [[0.3, 0.5, undefined]], null],
    ['the remainders of two orders add up exactly', [[0.3, 0.1, undefined], [0.7, 0, '0.6']], 'post SELL 0.3 @ 111'],
    ['a fully filled order beside an open one re-posts the open one only', [[1, 1, undefined], [0.1, 0, undefined]], 'post SELL 0.1 @ 111'],
  ] as const)('%s', async (_name, rows, posted) => {
    const orders = rows.map(([q, executed], i) => order('SELL', 110 + i, q, `s${i}`, executed));
    const answered = Object.fromEntries(rows.flatMap(([, , a], i) => (a === undefined ? [] : [[`s${i}`, a]])));
    const { p, calls } = ports(() => true, answered);
    expect(await forceApply('ETHUSDT', popup, orders, p)).toBe(posted !== null);
    expect(calls.filter((c) => c.startsWith('post'))).toEqual(posted === null ? [] : [posted]);
    expect(calls.filter((c) => c.startsWith('cancel'))).toHaveLength(rows.length);
  });

  it('reads the filled quantity from the cached order', () => {
    const [o] = workingOrders([{ symbol: 'ETHUSDT', side: 'SELL', price: '110', origQty: '0.30', executedQty: '0.10', orderId: 9 }], 'ETHUSDT');
    expect(o.executedQty).toBe(0.1);
    expect(remainingQuantity(o).toFixed()).toBe('0.2');
    expect(remainingQuantity(o, 'not a number').toFixed()).toBe('0.2');
  });

  it('posts nothing when the first cancel is not confirmed', async () => {
    const { p, calls, messages } = ports((id) => id !== 's1');
    expect(await forceApply('ETHUSDT', popup, sells, p)).toBe(false);
    expect(calls).toEqual(['cancel s1']);
    expect(messages).toEqual(['❌ [Force Apply] Could not confirm cancel on Binance for order s1: unknown']);
  });

  it('without a matching order or on an exception nothing is posted', async () => {
    const none = ports(() => true);
    expect(await forceApply('ETHUSDT', popup, [order('BUY', 100)], none.p)).toBe(false);
    expect(none.messages).toEqual(['❌ Force Apply: No matching open order found for ETHUSDT SELL']);
    const failing = ports(() => true);
    failing.p.cancel = async () => {
      throw new Error('bridge down');
    };
    expect(await forceApply('ETHUSDT', popup, sells, failing.p)).toBe(false);
    expect(failing.messages).toEqual(['❌ Force Apply Error: bridge down']);
    expect(failing.calls).toEqual([]);
  });
});
