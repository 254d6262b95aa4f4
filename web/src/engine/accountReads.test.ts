// The cycle's account reads on the fake clock and a fake shell: the balances with their
// fall-backs, the USDT/TRY price reused for a minute, and the three reads 500 ms apart with
// what the position read leaves in storage.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { type CommandHandler } from '../shell/testing/fakeShell';
import { useAppStore } from '../shell/store';
import { readUsdtTryPrice, refreshAccountReads, updateBalance } from './accountReads';
import { useActiveAssetsStore } from './activeAssets';
import { endGuardedReadTest, startGuardedReadTest, type GuardedReadTest } from './guardedReadTest';

let road: GuardedReadTest;
const invoked = (): string[] => road.invoked();
const stored = (key: string): string | null => window.localStorage.getItem(key);

function answer(cmd: string, handler: CommandHandler): void {
  road.shell.onCommand(cmd, handler);
}

function balances(futures: unknown, spot: unknown): void {
  answer('get_futures_account_balance_summary', (args) => {
    const value = args.marketType === 'spot' ? spot : futures;
    return value instanceof Error ? Promise.reject(value) : value;
  });
}

// The guards load these on first use; loaded here, they are not left racing the fake clock.
beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});
beforeEach(() => {
  road = startGuardedReadTest();
});
afterEach(() => endGuardedReadTest());

describe('the balances', () => {
  const balanceState = () => {
    const s = useAppStore.getState();
    return [s.futuresMarginBalance, s.futuresUsdt, s.spotBalance, s.totalBalance];
  };

  it.each([
    // [futures answer, spot answer, [margin, wallet, spot, total]]
    [{ total_margin_balance: '1200.5', total_wallet_balance: 1000 }, { total_wallet_balance: '300' }, [1200.5, 1000, 300, 1500.5]],
    [{ marginBalance: 50 }, { marginBalance: 7 }, [50, 50, 7, 57]],
    [{ total_margin_balance: 80, walletBalance: 60 }, { total_margin_balance: 2, total_wallet_balance: 9 }, [80, 60, 2, 82]],
  ])('of %j and %j are %j', async (futures, spot, expected) => {
    balances(futures, spot);
    expect(await updateBalance()).toBe(expected[0]);
    expect(balanceState()).toEqual(expected);
    expect(useAppStore.getState().lastBalanceUpdateTime).toBe(Date.now());
    expect([stored('norvane_cached_futures_balance_U1'), stored('norvane_cached_spot_balance_U1')]).toEqual([String(expected[0]), String(expected[2])]);
    expect(invoked()).toEqual(['get_futures_account_balance_summary', 'get_futures_account_balance_summary']);
    expect(road.lines).toContainEqual({ type: 'info', message: `💰 Balance güncellendi: Futures=$${expected[0].toFixed(2)}, Spot=$${expected[2].toFixed(2)}` });
  });

  it('a balance read as 0, negative or not a number keeps the store value, else the last good one', async () => {
    useAppStore.setState({ futuresMarginBalance: 900, spotBalance: 0 });
    window.localStorage.setItem('norvane_cached_spot_balance_U1', '40');
    balances({ total_margin_balance: '0', total_wallet_balance: -5 }, { total_margin_balance: 'abc' });
    await updateBalance();
    expect(balanceState()).toEqual([900, 900, 40, 940]);
  });

  it('one failed read leaves its side to the fall-back; two leave the store as it was', async () => {
    window.localStorage.setItem('norvane_cached_spot_balance_U1', '12');
    balances({ total_margin_balance: 100 }, new Error('spot down'));
    await updateBalance();
    expect(balanceState()).toEqual([100, 100, 12, 112]);

    useAppStore.setState({ futuresMarginBalance: 1, futuresUsdt: 1, spotBalance: 1, totalBalance: 2 });
    balances(new Error('futures down'), new Error('spot down'));
    expect(await updateBalance()).toBeUndefined();
    expect(balanceState()).toEqual([1, 1, 1, 2]);
    expect(road.lines).toContainEqual({ type: 'error', message: '❌ Balance güncelleme hatası: futures down' });
  });

  it.each([
    ['a ban', () => ({ accountWebSocketBanUntil: Date.now() + 60_000 })],
    ['no login', () => ({ isAuthenticated: false })],
    ['no exchange', () => ({ binanceEnabled: false })],
  ])('are not read during %s', async (_, state) => {
    balances({ total_margin_balance: 100 }, {});
    useAppStore.setState(state());
    expect(await updateBalance()).toBeUndefined();
    expect(invoked()).toEqual([]);
  });
});

describe('the USDT/TRY price', () => {
  it('is reused while younger than a minute and read again after', async () => {
    let price = 34.5;
    answer('get_binance_ticker', () => ({ symbol: 'USDTTRY', price }));
    expect(await readUsdtTryPrice()).toBe('34.5');
    expect(road.shell.commands).toEqual([{ cmd: 'get_binance_ticker', args: { symbol: 'USDTTRY', marketType: 'spot' } }]);
    expect(stored('usdt_try_price_ts')).toBe(String(Date.now()));
    price = 35;
    await vi.advanceTimersByTimeAsync(59_999);
    expect(await readUsdtTryPrice()).toBe('34.5');
    expect(invoked()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await readUsdtTryPrice()).toBe('35');
    expect(stored('usdt_try_price')).toBe('35');
  });

  it('a failing read is tried twice and keeps the stored price', async () => {
    window.localStorage.setItem('usdt_try_price', '30');
    window.localStorage.setItem('usdt_try_price_ts', String(Date.now() - 120_000));
    answer('get_binance_ticker', () => Promise.reject(new Error('down')));
    const read = readUsdtTryPrice();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await read).toBeUndefined();
    expect(invoked()).toEqual(['get_binance_ticker', 'get_binance_ticker']);
    expect(stored('usdt_try_price')).toBe('30');
  });
});

describe('the cycle reads', () => {
  it('balance, positions and the USDT/TRY price, 500 ms apart; a closed position is zeroed and entry prices stored', async () => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
    window.localStorage.setItem('ETH_long_qty', '1.5');
    window.localStorage.setItem('ETHUSDT_long_qty', '1.5');
    balances({ total_margin_balance: 100 }, {});
    answer('get_futures_positions', () => [
      { symbol: 'BTCUSDT', long_qty: 0.5, short_qty: 0.2, long_entry_price: 98_000.5, short_entry_price: 99_000 },
    ]);
    answer('get_binance_ticker', () => ({ price: 34.5 }));

    const done = refreshAccountReads();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoked()).toEqual(['get_futures_account_balance_summary', 'get_futures_account_balance_summary']);
    await vi.advanceTimersByTimeAsync(499);
    expect(invoked()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(invoked().at(-1)).toBe('get_futures_positions');
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(invoked().slice(2)).toEqual(['get_futures_positions', 'get_binance_ticker']);

    for (const key of ['BTC', 'BTCUSDT']) {
      expect([stored(`${key}_long_qty`), stored(`${key}_short_qty`), stored(`${key}_net_position`)]).toEqual(['0.5', '0.2', '0.3']);
      expect([stored(`${key}_long_entry_price`), stored(`${key}_short_entry_price`)]).toEqual(['98000.5', '99000']);
    }
    expect([stored('ETH_long_qty'), stored('ETHUSDT_long_qty'), stored('ETH_net_position')]).toEqual(['0', '0', '0']);
  });

  it('a read that fails does not stop the next ones', async () => {
    const order: string[] = [];
    const done = refreshAccountReads(undefined, {
      updateBalance: async () => {
        order.push('balance');
        throw new Error('balance broke');
      },
      updatePositions: async () => order.push('positions'),
      readUsdtTryPrice: async () => order.push('usdttry'),
    });
    await vi.advanceTimersByTimeAsync(1_000);
    await done;
    expect(order).toEqual(['balance', 'positions', 'usdttry']);
  });
});
