import { describe, expect, it } from 'vitest';
import { CACHE_CLEANUP_CHARS, createExecutedRepair, createFillFollow, FETCH_SPACING_MS, refreshTargets, repairSymbols } from './executedRepair';
import { ManualClock } from './clock';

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

describe('follow-up syncs of a filled order', () => {
  const run = async (fills: [number, string, unknown][], until: number) => {
    const clock = new ManualClock(0);
    const syncs: string[] = [];
    const follow = createFillFollow({ clock, sync: async (symbol, market, forced) => void syncs.push(`${clock.now()} ${market}:${symbol}${forced ? ' forced' : ''}`) });
    let at = 0;
    for (const [time, symbol, market] of fills) {
      await clock.advance(time - at);
      at = time;
      follow.filled(symbol, market);
    }
    await clock.advance(until - at);
    return { syncs, follow, clock };
  };

  it.each([
    ['one fill: forced at 100 ms, then at 2 s and 5 s', [[0, 'btcusdt', 'futures']], ['100 futures:BTCUSDT forced', '2000 futures:BTCUSDT', '5000 futures:BTCUSDT']],
    [
      'a second fill of the asset replaces the pending syncs',
      [[0, 'BTCUSDT', 'futures'], [1_000, 'BTCUSDT', 'futures']],
      ['100 futures:BTCUSDT forced', '1100 futures:BTCUSDT forced', '3000 futures:BTCUSDT', '6000 futures:BTCUSDT'],
    ],
    [
      'another market or asset keeps its own series',
      [[0, 'BTCUSDT', 'futures'], [50, 'BTCUSDT', 'spot']],
      ['100 futures:BTCUSDT forced', '150 spot:BTCUSDT forced', '2000 futures:BTCUSDT', '2050 spot:BTCUSDT', '5000 futures:BTCUSDT', '5050 spot:BTCUSDT'],
    ],
    ['a malformed symbol schedules nothing', [[0, 'BTC/USDT', 'futures'], [0, 7, 'futures']], []],
  ] as [string, [number, string, unknown][], string[]][])('%s', async (_name, fills, expected) => {
    const { syncs, clock } = await run(fills, 10_000);
    expect(syncs).toEqual(expected);
    expect(clock.pending()).toBe(0);
  });

  it('drops the pending syncs when stopped', async () => {
    const { syncs, follow, clock } = await run([[0, 'ETHUSDT', 'futures']], 150);
    follow.stop();
    await clock.advance(10_000);
    expect(syncs).toEqual(['100 futures:ETHUSDT forced']);
  });
});

describe('targets of a requested executed-orders refresh', () => {
  it('takes the requested assets first, then the cache, the sessions, the stored positions and the snapshots, each once', () => {
    expect(
      refreshTargets(['SOLUSDT'], {
        cacheSymbols: ['btcusdt', 'SOL'],
        sessionSymbols: ['XRPUSDT'],
        storageKeys: ['ADA_net_position', 'DOGEUSDT_long_qty', 'ABCDEFGHIJKLMNO_long_qty', 'AB_long_qty', 'ETH_short_qty', 'a/b_net_position'],
        historySymbols: ['LINKUSDT', 'BTCUSDT'],
      }),
    ).toEqual(['SOLUSDT', 'BTCUSDT', 'XRPUSDT', 'ADAUSDT', 'DOGEUSDT', 'LINKUSDT']);
  });
});
