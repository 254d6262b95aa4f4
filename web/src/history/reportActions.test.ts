import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endAppTest, logIn, startAppTest } from '../app/testSupport';
import { useActiveAssetsStore } from '../engine/activeAssets';
import type { FakeShell } from '../shell/testing/fakeShell';
import { bulkCancelOutcome, cancelOrder, closePosition, postQuickOrder, runPanic } from './reportActions';

let shell: FakeShell;
let heard: string[];
const listener = (e: Event) => heard.push(String((e as CustomEvent<{ message: string }>).detail.message).replace(/^\[[^\]]*\] /, ''));

beforeEach(() => {
  shell = startAppTest();
  logIn('demo', { binanceEnabled: true });
  window.__cachedPositionMode = true;
  heard = [];
  window.addEventListener('addEvent', listener);
});
afterEach(() => {
  window.removeEventListener('addEvent', listener);
  window.__cachedPositionMode = undefined;
  localStorage.removeItem('paper_trading_mode');
  endAppTest();
});

async function run<T>(promise: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(30_000);
  return promise;
}

const row = { symbol: 'BTCUSDT', side: 'LONG' as const, qty: 0.2, entry: 100 };
const openers = [
  { symbol: 'BTCUSDT', orderId: 1, side: 'BUY', price: '99' },
  { symbol: 'BTCUSDT', orderId: 2, side: 'BUY', price: '98' },
];
const accountChanges = () =>
  shell.commands.map((c) => c.cmd).filter((c) => /^(create_|cancel_|modify_|panic_|set_futures_position_mode)/.test(c));

describe('the report close', () => {
  it('cancels the openers on the futures market and reports the orders the exchange cancelled, not those asked', async () => {
    const bulk = vi.fn((_args: Record<string, unknown>) => ({ deletedCount: 1, total: 2, failures: [{ symbol: 'BTCUSDT', orderId: 2, error: 'Unknown order' }] }));
    shell.onCommand('cancel_futures_orders_bulk', bulk);
    shell.onCommand('panic_close_all_positions', () => 1);
    expect(await run(closePosition('demo', row, 0.1, 0.5, [], openers, 'EN'))).toBe(true);
    expect(bulk.mock.calls[0]?.[0]).toMatchObject({ marketType: 'futures', orders: [{ symbol: 'BTCUSDT', orderId: 1 }, { symbol: 'BTCUSDT', orderId: 2 }] });
    expect(heard).toContain('🧹 1 pending orders canceled.');
    expect(heard).toContain('⚠️ 1 of 2 pending orders were not canceled.');
  });

  it.each([
    [{ deletedCount: 2, failures: [] }, { cancelled: 2, failed: 0 }],
    [{ deletedCount: 0, failures: [{}, {}] }, { cancelled: 0, failed: 2 }],
    [null, { cancelled: 0, failed: 0 }],
    [{ deletedCount: 'many' }, { cancelled: 0, failed: 0 }],
  ])('a bulk answer %o is %o', (answer, outcome) => {
    expect(bulkCancelOutcome(answer)).toEqual(outcome);
  });
});

describe('the report in paper mode', () => {
  beforeEach(() => {
    localStorage.setItem('paper_trading_mode', 'true');
    for (const cmd of ['cancel_futures_orders_bulk', 'cancel_futures_order', 'panic_close_all_positions', 'panic_close_all_orders'])
      shell.onCommand(cmd, () => ({ deletedCount: 2 }));
  });

  it('a close is refused before any cancel and says so, never success', async () => {
    expect(await run(closePosition('demo', row, 0.1, 0.5, [], openers, 'EN'))).toBe(false);
    expect(accountChanges()).toEqual([]);
    expect(heard.some((m) => m.startsWith('❌ Pozisyon kapatma hatası: 📝 PAPER GATE'))).toBe(true);
    expect(heard.some((m) => m.startsWith('✅'))).toBe(false);
  });

  it.each([
    ['orders', 'BUY'],
    ['positions', null],
    ['spot', null],
  ] as const)('the panic on %s is refused', async (kind, side) => {
    expect(await run(runPanic('demo', 'EN', kind, side, 'futures'))).toBe(false);
    expect(accountChanges()).toEqual([]);
  });

  it('a cancel of a holding order is refused', async () => {
    expect(await run(cancelOrder('demo', { symbol: 'BTCUSDT', orderId: 1, side: 'BUY' }, 'futures'))).toBe(false);
    expect(accountChanges()).toEqual([]);
  });
});

describe('the report quick order', () => {
  it('answers false with no success text when the order road did not post it', async () => {
    // The native side answers order id 0 for an order it dropped as a repeat: nothing new stands.
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
    shell.onCommand('create_futures_limit_order_smart', () => ({ orderId: 0, status: 'NEW' }));
    expect(await run(postQuickOrder('BTCUSDT', 'BUY', { quantity: 0.01, price: 90 }))).toBe(false);
    expect(heard.some((m) => m.startsWith('✅ Hızlı limit emri post edildi'))).toBe(false);
    expect(heard.join(' | ')).toContain('❌ Hızlı limit emri gönderilmedi: BTCUSDT BUY');
  });
});
