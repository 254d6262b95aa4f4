import { describe, expect, it } from 'vitest';
import { CACHE_CLEANUP_CHARS, createExecutedRepair, FETCH_SPACING_MS, repairSymbols } from './executedRepair';

function setup(context = { userCode: 'USR1', marketType: 'futures', allowed: true }, answer: unknown = [
  { orderId: 1, time: 2_000, side: 'BUY', price: 10, quantity: 1 },
  { orderId: 1, time: 2_000, side: 'BUY', price: 10, quantity: 1 },
  { orderId: 2, time: 3_000, side: 'BUY', price: 20, quantity: 3 },
  { orderId: 3, time: 4_000, side: 'SELL', price: 30, quantity: 2 },
]) {
  let now = 1_000_000;
  const store = new Map<string, unknown>([['tooltip_cached_data_futures', { assetGroups: { HAVEUSDT: [{ orderId: 9, time: 1 }], EMPTYUSDT: [] } }]]);
  const calls: Record<string, unknown>[] = [];
  const repair = createExecutedRepair({
    exchange: async (cmd, args) => {
      calls.push({ cmd, ...args });
      return answer;
    },
    now: () => now,
    storedJson: (key) => store.get(key) ?? null,
    storeText: (key, text) => void store.set(key, JSON.parse(text) as unknown),
    storageKeys: () => [...store.keys()],
    removeKey: (key) => void store.delete(key),
    context: () => context,
  });
  return { repair, store, calls, wait: (ms: number) => (now += ms) };
}

describe('executed-orders repair', () => {
  it('fetches only the followed assets missing from the cache and stores fills and averages in both caches', async () => {
    const { repair, store, calls } = setup();
    expect(await repair.repair(['haveusdt', 'NEWUSDT', 'bad symbol!', 7])).toBe(2);
    expect(calls).toEqual([
      { cmd: 'get_merged_user_trades', userCode: 'USR1', symbol: 'EMPTYUSDT', limit: 300, marketType: 'futures' },
      { cmd: 'get_merged_user_trades', userCode: 'USR1', symbol: 'NEWUSDT', limit: 300, marketType: 'futures' },
    ]);
    for (const key of ['tooltip_cached_data', 'tooltip_cached_data_futures']) {
      const cache = store.get(key) as { assetGroups: Record<string, unknown[]>; avgPrices: Record<string, unknown> };
      expect(cache.assetGroups.NEWUSDT).toHaveLength(3);
      // (10 × 1 + 10 × 1 + 20 × 3) / 5 before the repeat is dropped, as the exchange answered.
      expect(cache.avgPrices.NEWUSDT).toEqual({ buy: 16, sell: 30 });
    }
    expect((store.get('tooltip_cached_data_futures') as { assetGroups: Record<string, unknown[]> }).assetGroups.HAVEUSDT).toHaveLength(1);
  });

  it.each([
    ['logged out', { userCode: '', marketType: 'futures', allowed: true }, 0],
    ['start-up running or exchange off', { userCode: 'USR1', marketType: 'futures', allowed: false }, 0],
    ['allowed', { userCode: 'USR1', marketType: 'futures', allowed: true }, 1],
  ] as const)('fetches nothing unless allowed: %s', async (_name, context, expected) => {
    const { repair, calls } = setup({ ...context });
    await repair.repair([]);
    expect(calls).toHaveLength(expected);
  });

  it('asks again for an asset still without fills only after 30 s, unless forced', async () => {
    const { repair, calls, wait } = setup(undefined, []);
    await repair.repair([]);
    wait(FETCH_SPACING_MS - 1);
    await repair.repair([]);
    expect(calls).toHaveLength(1);
    await repair.fetchTrades('EMPTYUSDT', true);
    expect(calls).toHaveLength(2);
    wait(FETCH_SPACING_MS);
    await repair.repair([]);
    expect(calls).toHaveLength(3);
  });

  it('keeps at most 200 plain symbols', () => {
    const many = Array.from({ length: 300 }, (_, i) => `S${i}USDT`);
    expect(repairSymbols([['btcusdt', 'BTCUSDT'], many])).toHaveLength(200);
    expect(repairSymbols([['btcusdt', ' ETHUSDT ', '__proto__', 'A']])).toEqual(['BTCUSDT', 'ETHUSDT']);
  });

  const leftovers = ['tradingview.chart.1', 'chart_BTCUSDT', 'tv.layout', '__tradingview_x', 'asset_proximity_BTC', 'futures_orders_data'];
  const kept = ['chartless', 'my_tradingview.', 'futures_orders_data_2', 'tooltip_cached_data_futures'];
  it.each([
    ['a cache within 2 MB leaves storage alone', CACHE_CLEANUP_CHARS - 300_000, false],
    ['a cache over 2 MB first frees the chart and proximity leftovers', CACHE_CLEANUP_CHARS, true],
  ] as const)('%s', async (_name, padding, cleaned) => {
    const t = setup();
    for (const key of [...leftovers, ...kept]) if (!t.store.has(key)) t.store.set(key, 1);
    t.store.set('tooltip_cached_data_futures', { note: 'x'.repeat(padding), assetGroups: {} });
    await t.repair.fetchTrades('NEWUSDT', false);
    for (const key of leftovers) expect(t.store.has(key)).toBe(!cleaned);
    for (const key of kept) expect(t.store.has(key)).toBe(true);
    const cache = t.store.get('tooltip_cached_data_futures') as { assetGroups: Record<string, unknown[]> };
    expect(cache.assetGroups.NEWUSDT).toHaveLength(3);
  });
});
