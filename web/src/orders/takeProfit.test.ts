import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endAppTest, logIn, startAppTest } from '../app/testSupport';
import type { FakeShell } from '../shell/testing/fakeShell';
import { autoCloseAtTarget, freshPosition, reachedTarget, type WatchRow } from './takeProfit';

let shell: FakeShell;

beforeEach(() => {
  shell = startAppTest();
  logIn('demo', { binanceEnabled: true });
});
afterEach(() => endAppTest());

async function run<T>(promise: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(30_000);
  return promise;
}

describe('take-profit watch', () => {
  const row: WatchRow = { base: 'XRP', pnl: 15, livePrice: 1.15, activeSide: 'long', activeQty: 100, entry: 1 };
  it.each<[Partial<WatchRow>, number | null, boolean, boolean, boolean]>([
    [{}, null, false, false, true],
    [{ pnl: 14.99 }, null, false, false, false],
    [{}, 100_000 - 15_000, false, false, true],
    [{}, 100_000 - 14_999, false, false, false],
    [{}, null, true, false, false],
    [{}, null, false, true, false],
    [{ entry: 0 }, null, false, false, false],
    [{ livePrice: null }, null, false, false, false],
    [{ activeSide: null }, null, false, false, false],
  ])('%o last fill %s tracked %s closing %s reached: %s', (patch, lastFill, tracked, closing, reached) => {
    expect(reachedTarget({ ...row, ...patch }, 15, 100_000, lastFill, tracked, closing)).toBe(reached);
  });

  it('counts a profit exactly at the target as reached though its binary sum lands a hair under it', () => {
    const at = { base: 'ABC', pnl: (0.11 - 0.1) * 3, livePrice: 0.11, activeSide: 'long' as const, activeQty: 3, entry: 0.1 };
    expect(at.pnl).toBeLessThan((3 * 0.1 * 10) / 100);
    expect(reachedTarget(at, 10, 100_000, null, false, false)).toBe(true);
    expect(reachedTarget({ ...at, pnl: (0.1099 - 0.1) * 3 }, 10, 100_000, null, false, false)).toBe(false);
  });

  it('weights the entry by quantity and leaves out rows without a readable entry', () => {
    const answer = [
      { symbol: 'XRPUSDT', long_qty: '100', long_entry_price: '1' },
      { symbol: 'XRPUSDT', longQty: 100, longEntryPrice: 1.2 },
      { symbol: 'XRPUSDT', long_qty: '50', long_entry_price: '' },
      { symbol: 'ETHUSDT', long_qty: '1', long_entry_price: '2000' },
    ];
    expect(freshPosition(answer, 'XRP', 'long')).toEqual({ qty: 200, entry: 1.1 });
    expect(freshPosition(answer, 'XRP', 'short')).toBeNull();
    expect(freshPosition({ not: 'a list' }, 'XRP', 'long')).toBeNull();
  });
});

describe('automatic close', () => {
  const req = { userCode: 'demo', base: 'XRP', side: 'long' as const, marketType: 'futures' as const, targetPercent: 15 };
  function exchange(price: unknown, positions: unknown) {
    const closes: string[] = [];
    shell.onCommand('get_futures_ticker', () => price);
    shell.onCommand('get_futures_positions', () => positions);
    shell.onCommand('panic_close_all_orders', (a) => void closes.push(`orders ${String(a.symbol)} ${String(a.side)}`));
    shell.onCommand('panic_close_all_positions', (a) => void closes.push(`positions ${String(a.symbol)} ${String(a.side)}`));
    return closes;
  }

  it('closes the orders, then the position, when the fresh profit reaches the target', async () => {
    const closes = exchange({ price: '1.16' }, [{ symbol: 'XRPUSDT', long_qty: 100, long_entry_price: 1 }]);
    expect(await run(autoCloseAtTarget(req))).toBe(true);
    expect(closes).toEqual(['orders XRPUSDT null', 'positions XRPUSDT LONG']);
  });

  it.each<[string, unknown, unknown]>([
    ['no fresh price', { price: '0' }, [{ symbol: 'XRPUSDT', long_qty: 100, long_entry_price: 1 }]],
    ['no fresh position', { price: '1.2' }, []],
    ['position without entry', { price: '1.2' }, [{ symbol: 'XRPUSDT', long_qty: 100 }]],
    ['real profit under the target', { lastPrice: '1.10' }, [{ symbol: 'XRPUSDT', long_qty: 100, long_entry_price: 1 }]],
  ])('%s: nothing is closed', async (_name, price, positions) => {
    const closes = exchange(price, positions);
    expect(await run(autoCloseAtTarget(req))).toBe(false);
    expect(closes).toEqual([]);
  });

  it('in paper mode nothing is read or closed at the exchange', async () => {
    const closes = exchange({ price: '1.16' }, [{ symbol: 'XRPUSDT', long_qty: 100, long_entry_price: 1 }]);
    localStorage.setItem('paper_trading_mode', 'true');
    try {
      expect(await run(autoCloseAtTarget(req))).toBe(false);
    } finally {
      localStorage.removeItem('paper_trading_mode');
    }
    expect(closes).toEqual([]);
    expect(shell.commands).toEqual([]);
  });

  it('a failed read closes nothing; without a user code nothing is asked', async () => {
    const closes = exchange({ price: '1.2' }, []);
    shell.onCommand('get_futures_positions', () => {
      throw new Error('read failed');
    });
    expect(await run(autoCloseAtTarget(req))).toBe(false);
    expect(await run(autoCloseAtTarget({ ...req, userCode: null }))).toBe(false);
    expect(closes).toEqual([]);
  });
});
