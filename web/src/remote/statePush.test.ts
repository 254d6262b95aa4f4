import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { endAppTest, logIn, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
import { ManualClock } from './clock';
import { createStatePush, PUSH_INTERVAL_MS } from './statePush';
import { REPAIR_INTERVAL_MS } from './executedRepair';
import { useMarketDataStore } from '../streams';

describe('state push', () => {
  let writes: [string, unknown][];
  let clock: ManualClock;
  const push = () =>
    createStatePush({
      clock,
      exchange: async () => [],
      ...watch,
      sync: { currentDeviceId: 'AB12CD', writeDeviceData: async (path, value) => void writes.push([path, value]) },
    });
  // The phone looks, the executor chose no direction and refreshes nothing.
  const watch = { futuresDirection: () => '', phoneVisible: () => true, refreshingOrders: () => false };

  beforeEach(() => {
    startAppTest();
    logIn('USR000001');
    writes = [];
    clock = new ManualClock();
    delete (window as { __lastMiniStateSync?: number }).__lastMiniStateSync;
  });
  afterEach(() => endAppTest());

  it('sends the recent fills of a symbol only when they changed, and again after a new start', async () => {
    window.localStorage.setItem('tooltip_cached_data_futures', JSON.stringify({ assetGroups: { BTCUSDT: [{ orderId: 1, time: 5, side: 'BUY', price: 1 }] } }));
    const p = push();
    p.start();
    await clock.advance(PUSH_INTERVAL_MS * 2 + 10);
    const executed = () => writes.filter(([path]) => path.startsWith('executedOrders/'));
    expect(executed()).toEqual([['executedOrders/BTCUSDT', [{ orderId: 1, time: 5, side: 'BUY', price: 1 }]]]);
    p.stop();
    p.start();
    await clock.advance(10);
    expect(executed()).toHaveLength(2);
    p.stop();
  });

  it('keeps a balance history in the mini state and in browser storage', async () => {
    useAppStore.setState({ spotBalance: 40, futuresMarginBalance: 60.004 });
    const p = push();
    p.start();
    await clock.advance(10);
    p.stop();
    const mini = writes.find(([path]) => path === 'miniState')?.[1] as { balanceHistory: unknown };
    expect(mini.balanceHistory).toMatchObject([{ balance: 100 }]);
    expect(JSON.parse(window.localStorage.getItem('norvane_balance_history_24h_USR000001') ?? '[]')).toHaveLength(1);
  });

  it('sends the half-hour candles of BTC and loads the missing ETH series through the store', async () => {
    const saved = useMarketDataStore.getState();
    const loads: string[] = [];
    const openTime = Math.floor(clock.now() / 1_800_000) * 1_800_000;
    useMarketDataStore.setState({
      klines: { BTCUSDT: { '30m': [{ openTime, closeTime: openTime + 1, open: 1, high: 3, low: 0.5, close: 2, volume: 9 }] } },
      loadKlines: async (symbol, interval) => void loads.push(`${symbol}:${String(interval)}`),
    });
    const p = push();
    p.start();
    await clock.advance(10);
    p.stop();
    useMarketDataStore.setState(saved, true);
    const mini = writes.find(([path]) => path === 'miniState')?.[1] as Record<string, unknown>;
    expect(mini.charts).toEqual({ BTCUSDT: [[openTime, 1, 3, 0.5, 2]], BTC: [[openTime, 1, 3, 0.5, 2]] });
    expect(loads).toEqual(['ETHUSDT:30m']);
    // The executor's refreshing flag, as it is now.
    expect(mini).toHaveProperty('isRefreshingOrders', false);
  });

  it('fetches and sends the fills of a filled order\'s asset at once, forced, while a device is set up', async () => {
    const calls: string[] = [];
    const fill = { orderId: 7, time: 9, side: 'SELL', price: 2, quantity: 1 };
    useAppStore.setState({ binanceEnabled: true, isStartupProcessActive: false });
    const p = createStatePush({
      ...watch,
      clock,
      exchange: async (cmd, args) => {
        calls.push(`${cmd} ${String(args.symbol ?? '')}`);
        return cmd === 'get_merged_user_trades' ? [fill] : [];
      },
      sync: { currentDeviceId: 'AB12CD', writeDeviceData: async (path, value) => void writes.push([path, value]) },
    });
    p.start();
    await clock.advance(10);
    const executed = () => writes.filter(([path]) => path === 'executedOrders/SOLUSDT');
    window.dispatchEvent(new CustomEvent('orderFilled', { detail: { symbol: 'SOLUSDT', marketType: 'futures' } }));
    await clock.advance(99);
    expect(executed()).toHaveLength(0);
    await clock.advance(1);
    expect(calls.filter((c) => c === 'get_merged_user_trades SOLUSDT')).toHaveLength(1);
    expect(executed()).toEqual([['executedOrders/SOLUSDT', [fill]]]);
    // The later, unforced syncs send nothing new; a stopped push follows no fill.
    await clock.advance(5_000);
    expect(executed()).toHaveLength(1);
    p.stop();
    window.dispatchEvent(new CustomEvent('orderFilled', { detail: { symbol: 'SOLUSDT', marketType: 'futures' } }));
    await clock.advance(10_000);
    expect(executed()).toHaveLength(1);
  });

  it('sends the snapshot keys from their sources', async () => {
    useAppStore.setState({ spotBalance: 40, futuresMarginBalance: 60, isBanned: false, ipRestrictionActive: false, accountWebSocketBanUntil: clock.now() + 60_000 });
    window.localStorage.setItem('norvane_occasion_threshold_level', '5');
    window.localStorage.setItem('btc_price', '64000');
    window.localStorage.setItem('filled_order_stats_USR000001_futures', JSON.stringify({ statsBySymbol: { BTCUSDT: { pnl: 1 } } }));
    (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders = [{ orderId: 1 }, { orderId: 2 }];
    const p = push();
    p.start();
    await clock.advance(10);
    p.stop();
    delete (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
    const mini = writes.find(([path]) => path === 'miniState')?.[1] as Record<string, unknown>;
    expect(Object.keys(mini).slice(0, 4)).toEqual(['userCode', 'userName', 'filledStatsSnapshot', 'orders']);
    expect(mini).toMatchObject({
      userCode: 'USR000001',
      filledStatsSnapshot: { statsBySymbol: { BTCUSDT: { pnl: 1 } } },
      marketMode: 'neutral',
      occasionThresholdLevel: 5,
      sortOtherByDistance: true,
      totalBalance: 100,
      spotBalance: 40,
      btcPrice: 64000,
      ethPrice: 0,
      totalPendingOrders: 2,
      banStatus: { isBanned: false, isBanActive: true },
      lastUpdated: clock.now(),
      desktopPnLs: {},
      onchainData: null,
    });
  });

  it('sends the held RSI, the chosen direction, the skipped assets and the chart-window symbols', async () => {
    window.localStorage.setItem('skip_asset_SOLUSDT', 'true');
    const p = createStatePush({
      ...watch,
      clock,
      exchange: async () => [],
      futuresDirection: () => 'SELL',
      sync: { currentDeviceId: 'AB12CD', writeDeviceData: async (path, value) => void writes.push([path, value]) },
    });
    p.start();
    await clock.advance(10);
    const minis = () => writes.filter(([path]) => path === 'miniState').map(([, v]) => v as Record<string, unknown>);
    expect(minis()[0]).toMatchObject({ btcRsi: 50, ethRsi: 50, futuresDirection: 'SELL', skippedAssets: { SOLUSDT: true }, availableAssets: [] });
    // A new RSI is an input change: it pushes once the 5 s window is over.
    await clock.advance(PUSH_INTERVAL_MS);
    window.dispatchEvent(new CustomEvent('rsiUpdated', { detail: { btcRsi: 71.5, ethRsi: 'x' } }));
    await clock.advance(10);
    p.stop();
    expect(minis().at(-1)).toMatchObject({ btcRsi: 71.5, ethRsi: 50 });
  });

  it('repairs the executed-orders cache when it starts and every 600 s until it stops', async () => {
    useAppStore.setState({ binanceEnabled: true, isStartupProcessActive: false });
    window.localStorage.setItem('tooltip_cached_data_futures', JSON.stringify({ assetGroups: { XRPUSDT: [] } }));
    const fetches: unknown[] = [];
    const p = createStatePush({
      ...watch,
      clock,
      exchange: async (cmd, args) => {
        if (cmd === 'get_merged_user_trades') fetches.push(args.symbol);
        return [];
      },
      sync: { currentDeviceId: 'AB12CD', writeDeviceData: async () => undefined },
    });
    p.start();
    await clock.advance(10);
    await clock.advance(REPAIR_INTERVAL_MS - 11);
    expect(fetches).toEqual(['XRPUSDT']);
    await clock.advance(1);
    expect(fetches).toEqual(['XRPUSDT', 'XRPUSDT']);
    p.stop();
    await clock.advance(REPAIR_INTERVAL_MS);
    expect(fetches).toHaveLength(2);
  });

  it.each([
    // [case, store changes in turn with the time before each, status writes, rounds after the start's]
    ['cycle start: a hard sync marks online', [[0, { countdown: 30 }]], 1, 1],
    ['a second cycle start within 25 s pushes without marking', [[0, { countdown: 30 }], [10_000, { countdown: 29 }], [10_000, { countdown: 30 }]], 1, 3],
    ['after 25 s it is hard again, inside the 5 s window too', [[0, { countdown: 30 }], [26_000, { countdown: 29 }], [1, { countdown: 30 }]], 2, 3],
    ['the cycle starts waiting: a strategic sync', [[PUSH_INTERVAL_MS, { isTimerWaiting: true }]], 0, 1],
    ['a store change inside the 5 s window is dropped', [[0, { countdown: 12 }]], 0, 0],
    ['three changes after the window push once', [[PUSH_INTERVAL_MS, { countdown: 12 }], [1_000, { countdown: 11 }], [1_000, { countdown: 10 }]], 0, 1],
  ] as const)('%s', async (_name, steps, statusWrites, rounds) => {
    useAppStore.setState({ countdown: 5, isTimerWaiting: false });
    const p = push();
    p.start();
    await clock.advance(1);
    const miniBefore = writes.filter(([path]) => path === 'miniState').length;
    for (const [wait, change] of steps) {
      await clock.advance(wait);
      useAppStore.setState(change);
      await clock.advance(0);
    }
    p.stop();
    expect(writes.filter(([path, v]) => path === 'status' && v === 'online')).toHaveLength(statusWrites);
    expect(writes.filter(([path]) => path === 'miniState').length - miniBefore).toBe(rounds);
  });
});

describe('state push: who looks and what it reads', () => {
  let writes: [string, unknown][];
  let calls: string[];
  let clock: ManualClock;
  const minis = () => writes.filter(([path]) => path === 'miniState').map(([, v]) => v as Record<string, unknown>);
  const push = (phoneVisible: () => boolean) =>
    createStatePush({
      clock,
      futuresDirection: () => '',
      phoneVisible,
      refreshingOrders: () => false,
      exchange: async (cmd) => {
        calls.push(cmd);
        return [];
      },
      sync: { currentDeviceId: 'AB12CD', writeDeviceData: async (path, value) => void writes.push([path, value]) },
    });

  beforeEach(() => {
    startAppTest();
    logIn('USR000001');
    useAppStore.setState({ binanceEnabled: true, isStartupProcessActive: false, countdown: 5 });
    writes = [];
    calls = [];
    clock = new ManualClock();
    delete (window as { __lastMiniStateSync?: number }).__lastMiniStateSync;
  });
  afterEach(() => endAppTest());

  it.each([
    { who: 'the phone away, VDS mode off', visible: false, vds: null, pushes: false },
    { who: 'the phone on screen', visible: true, vds: null, pushes: true },
    { who: 'the phone away in VDS mode', visible: false, vds: 'true', pushes: true },
  ])('with $who: pushes $pushes, and reads no position and no order of its own for a minute', async ({ visible, vds, pushes }) => {
    if (vds) window.localStorage.setItem('vds_mode_enabled', vds);
    const p = push(() => visible);
    p.start();
    // A minute of the page's own changes: statistics every 3 s, the order cycle's countdown.
    for (let t = 0; t < 60_000; t += 3_000) {
      p.setAssetStats({ orders: [], stats: {} });
      useAppStore.setState({ countdown: 5 + ((t / 3_000) % 20) });
      await clock.advance(3_000);
    }
    p.stop();
    expect(minis().length > 0).toBe(pushes);
    expect(calls.filter((c) => c === 'get_futures_positions' || c === 'get_futures_orders')).toEqual([]);
  });

  it('sends the positions the account stream reported and the engine\'s open-order snapshot', async () => {
    const p = push(() => true);
    p.start();
    await clock.advance(10);
    const order = { symbol: 'SOLUSDT', side: 'BUY', price: '90', orderId: 5, proximity: '1.00' };
    window.dispatchEvent(new CustomEvent('futuresPositionsUpdated', { detail: { positions: [{ symbol: 'BTCUSDT', long_qty: 0.5 }, { symbol: 'ETHUSDT', short_qty: 2 }] } }));
    window.dispatchEvent(new CustomEvent('futuresPositionsUpdated', { detail: { positions: [{ symbol: 'btcusdt', long_qty: 0 }] } }));
    await clock.advance(PUSH_INTERVAL_MS);
    p.setAssetStats({ orders: [order], stats: {} });
    await clock.advance(10);
    p.stop();
    expect(minis().at(-1)).toMatchObject({
      positions: [{ symbol: 'btcusdt', long_qty: 0 }, { symbol: 'ETHUSDT', short_qty: 2 }],
      orders: [order],
    });
    expect(calls).toEqual([]);
  });

  it.each([
    { event: 'norvane:occasion-scan-completed', pushes: 1 },
    { event: 'tradeHistorySnapshotUpdated', pushes: 1 },
    { event: 'futuresOrdersUpdated', pushes: 0 },
  ])('$event inside the 5 s window pushes $pushes time(s) at once', async ({ event, pushes }) => {
    const p = push(() => true);
    p.start();
    await clock.advance(1_000);
    const before = minis().length;
    window.dispatchEvent(new CustomEvent(event));
    await clock.advance(10);
    expect(minis().length - before).toBe(pushes);
    // After the window the same event pushes.
    await clock.advance(PUSH_INTERVAL_MS);
    window.dispatchEvent(new CustomEvent(event));
    await clock.advance(10);
    p.stop();
    expect(minis().length - before).toBe(pushes + 1);
  });
});
