import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/bridge', () => ({
  invoke: vi.fn(async () => null),
  sendCommand: vi.fn(async () => null),
  listen: vi.fn(async () => () => undefined),
}));

import { sendCommand } from '../shell/bridge';
import { guardedInvoke } from './guardedInvoke';
import { endGuardTest, startGuardTest } from './testSupport';
import { DISCOVERY_SHARE_MS, EMPTY_TRADE_READ_SHARE_MS, forgetTradeReads, TRADE_READ_SHARE_MS, TradeReadCache, tradeReads } from './tradeReads';

const TRADE = [{ orderId: 3, time: 30 }, { orderId: 2, time: 20 }, { orderId: 1, time: 10 }];

function fixture() {
  let now = 1_000_000;
  const cache = new TradeReadCache(() => now);
  const sent: unknown[] = [];
  let answer: unknown = TRADE;
  const read = (cmd: string, args: Record<string, unknown>) =>
    cache.read(cmd, args, async () => {
      sent.push([cmd, args]);
      return answer;
    });
  return {
    cache,
    sent,
    read,
    advance: (ms: number) => (now += ms),
    answerWith: (a: unknown) => (answer = a),
  };
}

const merged = (symbol: string, limit: number, marketType?: string) => ({ userCode: 'u1', symbol, limit, ...(marketType ? { marketType } : {}) });

describe('TradeReadCache', () => {
  it('serves callers of one symbol, market and window within a minute from one read', async () => {
    const f = fixture();
    const first = f.read('get_merged_user_trades', merged('BTCUSDT', 50, 'futures'));
    const second = f.read('get_merged_user_trades', merged('BTCUSDT', 50)); // no market: futures
    await expect(Promise.all([first, second])).resolves.toEqual([TRADE, TRADE]);
    f.advance(TRADE_READ_SHARE_MS - 1);
    await expect(f.read('get_merged_user_trades', merged('BTCUSDT', 1))).resolves.toEqual([TRADE[0]]); // the newest of the larger read
    expect(f.sent).toHaveLength(1);
    f.advance(1);
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    expect(f.sent).toHaveLength(2);
  });

  it.each([
    ['another market', merged('BTCUSDT', 50, 'spot')],
    ['another symbol', merged('ETHUSDT', 50)],
    ['another user', { ...merged('BTCUSDT', 50), userCode: 'u2' }],
    ['a larger limit', merged('BTCUSDT', 100)],
    ['a deep read', { ...merged('BTCUSDT', 50), deep: true }],
  ])('reads separately for %s', async (_name, args) => {
    const f = fixture();
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    await f.read('get_merged_user_trades', args);
    expect(f.sent).toHaveLength(2);
  });

  it('keys trade pages by their start id and bulk reads by their symbols', async () => {
    const f = fixture();
    const fromId = (startFromId: number) => ({ userCode: 'u1', marketType: 'futures', symbol: 'BTCUSDT', startFromId });
    await f.read('get_user_trades_all_from_id', fromId(7));
    await f.read('get_user_trades_all_from_id', fromId(7));
    await f.read('get_user_trades_all_from_id', fromId(9));
    const bulk = (symbols: string[]) => ({ userCode: 'u1', symbols, limit: 100, marketType: 'futures' });
    f.answerWith({ BTCUSDT: { orders: TRADE } });
    await f.read('get_filled_orders_and_stats_bulk', bulk(['ETHUSDT', 'BTCUSDT']));
    await f.read('get_filled_orders_and_stats_bulk', bulk(['btcusdt', 'ETHUSDT']));
    expect(f.sent).toHaveLength(3);
  });

  it('a fill ends the sharing for its symbol only, also for a read running at the fill', async () => {
    const f = fixture();
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    await f.read('get_merged_user_trades', merged('ETHUSDT', 50));
    await f.read('get_filled_orders_and_stats_bulk', { userCode: 'u1', symbols: ['BTCUSDT', 'ETHUSDT'], limit: 100 });
    f.cache.forgetSymbol('btcusdt');
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    await f.read('get_merged_user_trades', merged('ETHUSDT', 50));
    await f.read('get_filled_orders_and_stats_bulk', { userCode: 'u1', symbols: ['BTCUSDT', 'ETHUSDT'], limit: 100 });
    expect(f.sent.map((s) => (s as [string, { symbol?: string }])[1].symbol ?? 'bulk')).toEqual(['BTCUSDT', 'ETHUSDT', 'bulk', 'BTCUSDT', 'bulk']);

    f.advance(TRADE_READ_SHARE_MS);
    const running = f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    f.cache.forgetSymbol('BTCUSDT');
    await running;
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    expect(f.sent).toHaveLength(7);
  });

  it('keeps an empty answer for ten minutes and the traded-symbol discovery for ten minutes', async () => {
    const f = fixture();
    f.answerWith([]);
    await f.read('get_merged_user_trades', merged('BTCUSDT', 1));
    f.advance(EMPTY_TRADE_READ_SHARE_MS - 1);
    await f.read('get_merged_user_trades', merged('BTCUSDT', 1));
    expect(f.sent).toHaveLength(1);
    f.advance(1);
    await f.read('get_merged_user_trades', merged('BTCUSDT', 1));
    expect(f.sent).toHaveLength(2);

    f.answerWith(['BTCUSDT']);
    const traded = (marketType: string) => ({ userCode: 'u1', marketType, quoteSuffix: 'USDT' });
    await f.read('get_traded_symbols', traded('futures'));
    await f.read('get_traded_symbols', traded('spot'));
    f.advance(DISCOVERY_SHARE_MS - 1);
    f.cache.forgetSymbol('BTCUSDT');
    await f.read('get_traded_symbols', traded('futures'));
    expect(f.sent).toHaveLength(4);
    f.advance(1);
    await f.read('get_traded_symbols', traded('futures'));
    expect(f.sent).toHaveLength(5);
  });

  it('does not keep a failed read, and passes other commands straight through', async () => {
    const f = fixture();
    let fail = true;
    const run = vi.fn(async () => {
      if (fail) throw new Error('HTTP 500');
      return TRADE;
    });
    await expect(f.cache.read('get_merged_user_trades', merged('BTCUSDT', 50), run)).rejects.toThrow('HTTP 500');
    fail = false;
    await expect(f.cache.read('get_merged_user_trades', merged('BTCUSDT', 50), run)).resolves.toEqual(TRADE);
    await f.cache.read('get_futures_orders', { userCode: 'u1' }, run);
    await f.cache.read('get_futures_orders', { userCode: 'u1' }, run);
    expect(run).toHaveBeenCalledTimes(4);
  });

  it('shares answers only while the account stream is up: its loss and its return end every sharing', async () => {
    const f = fixture();
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    f.cache.accountStreamChanged(false);
    // Down: a finished read is not served (a fill may go by unheard), a running one is joined.
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    expect(f.sent).toHaveLength(2);
    let release: (v: unknown) => void = () => undefined;
    const slow = () => new Promise((r) => (release = r));
    const first = f.cache.read('get_merged_user_trades', merged('ETHUSDT', 50), slow);
    const joined = f.cache.read('get_merged_user_trades', merged('ETHUSDT', 50), slow);
    release(TRADE);
    await expect(Promise.all([first, joined])).resolves.toEqual([TRADE, TRADE]);
    // Back up: what was read while it was down is read again, then shared as before.
    f.cache.accountStreamChanged(true);
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    await f.read('get_merged_user_trades', merged('BTCUSDT', 50));
    expect(f.sent).toHaveLength(3);
    // A read running when the stream is lost is not kept for later callers.
    f.advance(TRADE_READ_SHARE_MS);
    const running = f.read('get_merged_user_trades', merged('BTCUSDT', 1));
    f.cache.accountStreamChanged(false);
    await running;
    f.cache.accountStreamChanged(true);
    await f.read('get_merged_user_trades', merged('BTCUSDT', 1));
    expect(f.sent).toHaveLength(5);
  });
});

describe('guardedInvoke and the shared trade reads', () => {
  const invokeMock = vi.mocked(sendCommand);
  beforeEach(() => {
    startGuardTest();
    tradeReads.clear();
    tradeReads.accountStreamChanged(true);
    invokeMock.mockReset();
    invokeMock.mockResolvedValue(TRADE);
  });
  afterEach(endGuardTest);

  it('two callers within a minute send one request; after a stream fill the next one reads again', async () => {
    const args = { userCode: 'u1', symbol: 'BTCUSDT', limit: 50, marketType: 'futures' };
    await guardedInvoke('get_merged_user_trades', args);
    await guardedInvoke('get_merged_user_trades', { ...args, limit: 1 });
    expect(invokeMock).toHaveBeenCalledTimes(1);
    await guardedInvoke('get_merged_user_trades', { ...args, marketType: 'spot' });
    expect(invokeMock).toHaveBeenCalledTimes(2);
    forgetTradeReads('BTCUSDT');
    await guardedInvoke('get_merged_user_trades', { ...args, limit: 1 });
    expect(invokeMock).toHaveBeenCalledTimes(3);
  });
});
