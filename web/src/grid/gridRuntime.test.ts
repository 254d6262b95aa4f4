import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams/marketData';
import { ManualGridClock, setGridClock } from './gridClock';
import {
  FROZEN_ORDERS_KEY,
  GridRuntime,
  LAST_TRADE_DIRECTIONS_KEY,
  LAST_TRADE_PRICES_KEY,
  gridPositionKey,
  manualCloseKey,
  type ManualCloseRequest,
} from './gridRuntime';
import { resetGridStoreForTests, useGridBotStore } from './gridStore';
import type { GridSession, GridSessionParams, GridSessionStatus, ManualCloseRecord } from './types';

function session(
  id: string,
  prices: number[],
  status: GridSessionStatus,
  params: Partial<GridSessionParams> = {},
): GridSession {
  const lower = Math.min(...prices);
  const upper = Math.max(...prices);
  return {
    id,
    status,
    params: {
      symbol: 'BTCUSDT',
      minPrice: lower,
      rangeWidth: upper - lower,
      lowerPrice: lower,
      upperPrice: upper,
      gridCount: prices.length - 1,
      balanceCoefficient: 50,
      gridTriggerPrice: 100,
      quantity: 1,
      side: 'neutral',
      gridType: 'arithmetic',
      marginMode: 'cross',
      closeAllOnStop: false,
      lastTradePrice: 0,
      lastTradeDirection: null,
      position: 0,
      customLevels: [],
      priceDecimalPlaces: 2,
      quantityDecimalPlaces: 3,
      initialPosition: 0,
      ...params,
    },
    levels: prices.flatMap((price, i) => [
      { id: `b${i}`, level: i + 1, price, side: 'buy' as const, quantity: 1, totalValue: price, triggered: false },
      { id: `s${i}`, level: i + 1, price, side: 'sell' as const, quantity: 1, totalValue: price, triggered: false },
    ]),
    createdAt: '2026-01-01T00:00:00.000Z',
    totalTriggers: 0,
    totalPnL: 0,
    lastTradeDirection: null,
    marketType: 'futures',
  };
}

const realAddEvent = useAppStore.getState().addEvent;
let clock: ManualGridClock;
let live: Record<string, number>;
let forms: ManualCloseRequest[];
let saves: number;
let realised: [string, string, number][];
let hybrid: Map<string, unknown>;

function runtime(): GridRuntime {
  return new GridRuntime({
    clock,
    livePrice: (symbol) => live[symbol] ?? 0,
    openManualClose: (r) => forms.push(r),
    saveRealizedPrice: (symbol, side, price) => realised.push([symbol, side, price]),
    hybridSet: async (key, value) => {
      hybrid.set(key, value);
    },
    fetchTicker: async () => null,
  });
}

function get(id: string): GridSession {
  const s = useGridBotStore.getState().sessions.find((x) => x.id === id);
  if (!s) throw new Error(`no session ${id}`);
  return s;
}

function lo(id: string): [number, string | null, number, number] {
  const p = get(id).params;
  return [p.lastTradePrice, p.lastTradeDirection, p.nextBuyPrice ?? 0, p.nextSellPrice ?? 0];
}

/** One ticker event, after the pacing gaps have passed. */
function tick(rt: GridRuntime, price: number, symbol = 'BTCUSDT'): void {
  clock.advance(600);
  live[symbol] = price;
  rt.onMarketTicker({ symbol, price });
}

beforeEach(() => {
  clock = new ManualGridClock();
  setGridClock(clock);
  resetGridStoreForTests();
  window.localStorage.clear();
  live = {};
  forms = [];
  saves = 0;
  realised = [];
  hybrid = new Map();
  useMarketDataStore.setState({ futuresTickers: {} });
  useAppStore.setState({ marketType: 'futures', events: [], addEvent: realAddEvent });
  useGridBotStore.setState({
    saveSessionsToRemote: async () => {
      saves += 1;
    },
  });
});

afterEach(() => {
  setGridClock(null);
  vi.restoreAllMocks();
});

describe('trigger watch', () => {
  const levels = [96, 98, 102, 104];

  it.each([
    ['down-cross', 100.5, 99.5, 'Down', 96, 102],
    ['up-cross', 99.5, 100.5, 'Up', 98, 104],
    ['touch within 1e-7', 100, 100 + 5e-8, 'Up', 98, 102],
  ])('%s starts the session at its trigger', (_name, first, second, direction, buy, sell) => {
    const messages: string[] = [];
    useAppStore.setState({ addEvent: (e) => messages.push(e.message) });
    useGridBotStore.setState({ sessions: [session('p', levels, 'pending')] });
    const rt = runtime();
    rt.triggerWatch('p', first);
    expect(get('p').status).toBe('pending');
    rt.triggerWatch('p', second);
    expect(get('p').status).toBe('active');
    const [l, d, b, s] = lo('p');
    expect([l, d, b, s]).toEqual([100, null, buy, sell]);
    expect(messages).toEqual([`BTCUSDT Started! Direction: ${direction}, Buy: ${buy}, Sell: ${sell}`]);
  });

  it('the first observed price never starts a session, even beyond the trigger', () => {
    useGridBotStore.setState({ sessions: [session('p', levels, 'pending')] });
    const rt = runtime();
    rt.triggerWatch('p', 90);
    expect(get('p').status).toBe('pending');
    rt.triggerWatch('p', 91);
    expect(get('p').status).toBe('pending');
  });

  it('ticker events reach the trigger watch of pending sessions of that symbol only', () => {
    useGridBotStore.setState({
      sessions: [session('p', levels, 'pending'), session('e', levels, 'pending', { symbol: 'ETHUSDT' })],
    });
    const rt = runtime();
    tick(rt, 101);
    tick(rt, 99);
    expect(get('p').status).toBe('active');
    expect(get('e').status).toBe('pending');
    expect(useMarketDataStore.getState().futuresTickers.BTCUSDT.price).toBe(99);
  });
});

describe('the ticker feed', () => {
  const levels = [96, 98, 102, 104];

  /** A ticker event now, without moving the clock. */
  function at(rt: GridRuntime, price: number): void {
    live.BTCUSDT = price;
    rt.onMarketTicker({ symbol: 'BTCUSDT', price });
  }

  it('a ticker within 100 ms of a dispatch is held, the latest one dispatched when the gap is over', () => {
    useGridBotStore.setState({ sessions: [session('p', levels, 'pending')] });
    const rt = runtime();
    const seen: number[] = [];
    const watch = rt.triggerWatch.bind(rt);
    vi.spyOn(rt, 'triggerWatch').mockImplementation((id, x) => {
      seen.push(x);
      watch(id, x);
    });
    tick(rt, 100.5);
    clock.advance(30);
    at(rt, 101);
    clock.advance(30);
    at(rt, 99.5);
    expect(seen).toEqual([100.5]);
    expect(get('p').status).toBe('pending');
    clock.advance(39);
    expect(seen).toEqual([100.5]);
    clock.advance(1);
    expect(seen).toEqual([100.5, 99.5]);
    expect(get('p').status).toBe('active');
    expect(useMarketDataStore.getState().futuresTickers.BTCUSDT.price).toBe(99.5);
    clock.advance(1000);
    expect(seen).toEqual([100.5, 99.5]);
  });

  it('a held ticker goes nowhere once the runtime stops or its session is gone', () => {
    useGridBotStore.setState({ sessions: [session('p', levels, 'pending'), session('q', levels, 'pending')] });
    const rt = runtime();
    rt.start();
    tick(rt, 100.5);
    clock.advance(10);
    at(rt, 99.5);
    useGridBotStore.setState({ sessions: [session('q', levels, 'pending')] });
    clock.advance(100);
    expect(get('q').status).toBe('active');
    useGridBotStore.setState({ sessions: [session('r', levels, 'pending')] });
    tick(rt, 100.5);
    clock.advance(10);
    at(rt, 99.5);
    rt.stop();
    clock.advance(1000);
    expect(get('r').status).toBe('pending');
  });

  it("the periodic pass's step does not hide a crossing between two tickers the watch saw", () => {
    useGridBotStore.setState({ sessions: [session('p', levels, 'pending')] });
    const rt = runtime();
    tick(rt, 100.5);
    // The store's price moved by another road (the refresh's REST ticker) and the pass stepped it.
    live.BTCUSDT = 99.8;
    clock.advance(600);
    rt.runPass();
    expect(get('p').status).toBe('pending');
    tick(rt, 99.5);
    expect(get('p').status).toBe('active');
  });

  it('a session set back to Pending compares its first price with the last one it was dispatched', () => {
    useGridBotStore.setState({ sessions: [session('p', levels, 'pending')] });
    const rt = runtime();
    tick(rt, 100.5);
    tick(rt, 99.5);
    expect(get('p').status).toBe('active');
    tick(rt, 101);
    rt.changeGridSessionStatus('p', 'Pending');
    tick(rt, 100.5);
    expect(get('p').status).toBe('pending');
    tick(rt, 99.5);
    expect(get('p').status).toBe('active');
  });

  it('a clock set back does not stop the dispatch', () => {
    useGridBotStore.setState({ sessions: [session('p', levels, 'pending')] });
    let back = 0;
    const rt = new GridRuntime({
      ...runtime().deps,
      clock: { now: () => clock.now() - back, setTimeout: (fn, ms) => clock.setTimeout(fn, ms), clearTimeout: (h) => clock.clearTimeout(h) },
    });
    tick(rt, 100.5);
    back = 60_000;
    at(rt, 99.5);
    expect(get('p').status).toBe('active');
  });
});

describe('steps of a working session', () => {
  const ladder = [94, 96, 98, 100, 102];
  const working = (params: Partial<GridSessionParams> = {}): GridSession =>
    session('w', ladder, 'active', {
      lastTradePrice: 100,
      lastTradeDirection: null,
      nextBuyPrice: 98,
      nextSellPrice: 102,
      ...params,
    });

  it('a drop over two levels trades one level only', () => {
    useGridBotStore.setState({ sessions: [working()] });
    const rt = runtime();
    const moved: unknown[] = [];
    window.addEventListener('gridSessionParamsUpdated', (e) => moved.push((e as CustomEvent).detail));
    tick(rt, 95.5);
    expect(lo('w')).toEqual([98, 'buy', 94, 100]);
    expect(realised).toEqual([['BTCUSDT', 'BUY', 98]]);
    expect(JSON.parse(window.localStorage.getItem(LAST_TRADE_PRICES_KEY) ?? '{}')).toEqual({ w: 98 });
    expect(JSON.parse(window.localStorage.getItem(LAST_TRADE_DIRECTIONS_KEY) ?? '{}')).toEqual({ w: 'buy' });
    expect(hybrid.get('grid_last_trade_prices')).toEqual({ w: 98 });
    // One level below the trigger of 100: long one quantity.
    expect(window.localStorage.getItem(gridPositionKey('BTCUSDT'))).toBe('1');
    expect(moved).toEqual([{ sessionId: 'w', symbol: 'BTCUSDT', siPrice: 98, allPrices: ladder }]);
  });

  it('a sell crossing moves up one level and records no realised price', () => {
    useGridBotStore.setState({ sessions: [working()] });
    const rt = runtime();
    tick(rt, 102.5);
    expect(lo('w')).toEqual([102, 'sell', 100, 0]);
    expect(realised).toEqual([]);
    expect(window.localStorage.getItem(gridPositionKey('BTCUSDT'))).toBe('-1');
  });

  it('steps are paced: one per 500 ms and none for a move below 1e-4', () => {
    useGridBotStore.setState({ sessions: [working()] });
    const rt = runtime();
    rt.step('w', 97.9, false);
    expect(lo('w')[0]).toBe(98);
    rt.step('w', 95.9, false);
    expect(lo('w')[0]).toBe(98);
    clock.advance(500);
    rt.step('w', 97.9 + 5e-5, false);
    expect(lo('w')[0]).toBe(98);
    // 94 is not below 93.5 and no level is: no next buy is left.
    rt.step('w', 93.5, false);
    expect(lo('w')).toEqual([96, 'buy', 0, 98]);
  });

  it('the start rule anchors a session without next prices at its trigger', () => {
    useGridBotStore.setState({
      sessions: [working({ lastTradePrice: 0, nextBuyPrice: 0, nextSellPrice: 0 })],
    });
    const rt = runtime();
    rt.step('w', 99, false);
    expect(lo('w')).toEqual([100, null, 96, 102]);
  });

  it('re-anchoring midway between two levels takes the lower one with direction sell', () => {
    // Inside 98..102 but the stored last trade (94, buy) disagrees with the zone.
    useGridBotStore.setState({ sessions: [working({ lastTradePrice: 94, lastTradeDirection: 'buy' })] });
    const rt = runtime();
    rt.step('w', 99, false);
    expect(lo('w')).toEqual([98, 'sell', 96, 100]);
  });

  it('a forced step above every level anchors at the highest with no next sell', () => {
    useGridBotStore.setState({ sessions: [working({ nextBuyPrice: 0, nextSellPrice: 0, lastTradePrice: 100 })] });
    const rt = runtime();
    // First the start rule, then a forced step in the zone.
    rt.step('w', 101, true);
    useGridBotStore.getState().updateSession('w', { params: { ...get('w').params, nextSellPrice: 0 } });
    rt.step('w', 110, true);
    expect(lo('w')).toEqual([102, 'sell', 100, 0]);
  });

  it('a re-anchor schedules one remote save 2 s later; a newer one replaces it', () => {
    useGridBotStore.setState({ sessions: [working({ lastTradePrice: 94, lastTradeDirection: 'buy' })] });
    const rt = runtime();
    rt.step('w', 99, false);
    clock.advance(1000);
    useGridBotStore.getState().updateSession('w', { params: { ...get('w').params, lastTradePrice: 94, lastTradeDirection: 'buy' } });
    rt.step('w', 99.5, false);
    const before = saves;
    clock.advance(1999);
    expect(saves).toBe(before);
    clock.advance(1);
    expect(saves).toBe(before + 1);
    clock.advance(10_000);
    expect(saves).toBe(before + 1);
  });
});

describe('grid position per symbol', () => {
  it.each([
    ['BTCUSDT', 'BTCUSDT_grid_pos'],
    ['btcusdt', 'BTCUSDT_grid_pos'],
    ['BTC', 'BTCUSDT_grid_pos'],
  ])('of the session symbol %s is kept under %s, the key the position readers look up', (symbol, key) => {
    expect(gridPositionKey(symbol)).toBe(key);
  });

  it('of a session named by its base is written under the full symbol', () => {
    useGridBotStore.setState({ sessions: [session('w', [90, 95, 100, 105], 'active', { symbol: 'BTC', lastTradePrice: 90 })] });
    runtime().updateAllGridPositions();
    expect([window.localStorage.getItem('BTCUSDT_grid_pos'), window.localStorage.getItem('BTC_grid_pos')]).toEqual(['2', null]);
  });

  it('sums the sessions of a symbol and leaves other symbols alone', () => {
    const a = session('a', [90, 95, 100, 105, 110], 'active', { quantity: 2, lastTradePrice: 110 });
    const b = session('b', [90, 95, 100, 105, 110], 'active', { quantity: 1, lastTradePrice: 95 });
    const c = session('c', [90, 95, 100], 'pending', { symbol: 'ETHUSDT' });
    useGridBotStore.setState({ sessions: [a, b, c] });
    const rt = runtime();
    expect(rt.recomputeGridPosition('BTCUSDT', 'step')).toBe(-3);
    expect(window.localStorage.getItem('BTCUSDT_grid_pos')).toBe('-3');
    expect(rt.recomputeGridPosition('ETHUSDT', 'step')).toBe(0);
  });

  it('thousands of crossings of a 0.1 quantity leave no float noise', () => {
    const ladder = [96, 98, 100, 102, 104];
    useGridBotStore.setState({
      sessions: [
        session('w', ladder, 'active', { quantity: 0.1, lastTradePrice: 100, nextBuyPrice: 98, nextSellPrice: 102 }),
      ],
    });
    const rt = runtime();
    const seen = new Set<string>();
    for (let i = 0; i < 1500; i++) {
      tick(rt, i % 2 === 0 ? 95.5 : 104.5);
      seen.add(window.localStorage.getItem(gridPositionKey('BTCUSDT')) ?? '');
    }
    for (const text of seen) expect(text).toMatch(/^-?\d+(\.\d)?$/);
  });

  it('the continuous path writes only when the text changes and tells listeners', () => {
    const s = session('w', [90, 95, 100, 105], 'active', { lastTradePrice: 90 });
    useGridBotStore.setState({ sessions: [s] });
    const rt = runtime();
    const updates: unknown[] = [];
    window.addEventListener('gridPosUpdated', (e) => updates.push((e as CustomEvent).detail));
    rt.updateAllGridPositions();
    rt.updateAllGridPositions();
    expect(window.localStorage.getItem('BTCUSDT_grid_pos')).toBe('2');
    expect(updates).toEqual([{ symbol: 'BTCUSDT', value: 2 }]);
  });
});

describe('frozen orders', () => {
  it('above the band a top record pins the second-highest level until the price comes back', () => {
    useGridBotStore.setState({ sessions: [session('w', [90, 95, 100, 105, 110], 'active')] });
    const rt = runtime();
    live.BTCUSDT = 120;
    rt.evaluateFrozenOrders();
    expect(rt.frozen.w).toEqual({ active: true, type: 'top', buyPrice: 105, sellPrice: null });
    expect(JSON.parse(window.localStorage.getItem(FROZEN_ORDERS_KEY) ?? '{}').w.type).toBe('top');
    live.BTCUSDT = 105.1;
    rt.evaluateFrozenOrders();
    expect(rt.frozen.w.active).toBe(false);
    live.BTCUSDT = 80;
    rt.evaluateFrozenOrders();
    expect(rt.frozen.w).toEqual({ active: true, type: 'bottom', buyPrice: null, sellPrice: 95 });
  });
});

describe('status changes', () => {
  const ladder = [94, 96, 98, 100, 102];

  it('Closed deletes the session and its map entries', () => {
    useGridBotStore.setState({ sessions: [session('w', ladder, 'active', { lastTradePrice: 98 })] });
    const rt = runtime();
    rt.loadMaps();
    rt.changeGridSessionStatus('w', 'Closed');
    expect(useGridBotStore.getState().sessions).toEqual([]);
    expect(JSON.parse(window.localStorage.getItem(LAST_TRADE_PRICES_KEY) ?? '{}')).toEqual({});
  });

  it('Cancelled with a position opens the manual close form with it', () => {
    useGridBotStore.setState({
      sessions: [session('w', ladder, 'active', { lastTradePrice: 96, lastTradeDirection: 'buy', quantity: 1.5 })],
    });
    const rt = runtime();
    rt.changeGridSessionStatus('w', 'Cancelled');
    expect(get('w').status).toBe('paused');
    expect(forms).toEqual([{ sessionId: 'w', symbol: 'BTCUSDT', position: 3, quantity: 1.5 }]);
  });

  it.each([
    ['closeAllOnStop', { closeAllOnStop: true, lastTradePrice: 96 }],
    ['a position of 0.00005', { quantity: 0.00005, lastTradePrice: 98 }],
  ])('Cancelled with %s stores a zero record and opens no form', (_name, params) => {
    useGridBotStore.setState({ sessions: [session('w', ladder, 'active', params)] });
    const rt = runtime();
    rt.changeGridSessionStatus('w', 'Cancelled');
    expect(forms).toEqual([]);
    const record = JSON.parse(window.localStorage.getItem(manualCloseKey('w')) ?? 'null') as ManualCloseRecord;
    expect(record.side).toBe('buy');
    expect(record.entries).toEqual([]);
    expect(get('w').params.manualCloseOrders?.entries).toEqual([]);
  });

  it('Pending clears the last trade and next prices; the next step restarts from the trigger', () => {
    useGridBotStore.setState({
      sessions: [session('w', ladder, 'active', { lastTradePrice: 96, nextBuyPrice: 94, nextSellPrice: 98 })],
    });
    const rt = runtime();
    rt.changeGridSessionStatus('w', 'Pending');
    expect(get('w').status).toBe('pending');
    expect(lo('w')).toEqual([0, null, 0, 0]);
    rt.step('w', 99, true);
    expect(lo('w')).toEqual([100, null, 96, 102]);
  });

  it('Working removes a stored manual close record', () => {
    useGridBotStore.setState({ sessions: [session('w', ladder, 'paused')] });
    window.localStorage.setItem(manualCloseKey('w'), JSON.stringify({ posValue: -2, side: 'buy', entries: [] }));
    const rt = runtime();
    rt.changeGridSessionStatus('w', 'Working');
    expect(get('w').status).toBe('active');
    expect(window.localStorage.getItem(manualCloseKey('w'))).toBeNull();
    expect(hybrid.get(manualCloseKey('w'))).toBeNull();
  });
});

describe('manual close execution', () => {
  it('fills one entry per dispatch and counts the position off', () => {
    useGridBotStore.setState({ sessions: [session('c', [90, 100, 110], 'paused')] });
    const record: ManualCloseRecord = {
      posValue: 0.3,
      side: 'sell',
      entries: [
        { price: 105, quantity: 0.1 },
        { price: 110, quantity: 0.1 },
      ],
    };
    window.localStorage.setItem(manualCloseKey('c'), JSON.stringify(record));
    const rt = runtime();
    tick(rt, 106);
    const after = JSON.parse(window.localStorage.getItem(manualCloseKey('c')) ?? 'null') as ManualCloseRecord;
    expect(after.posValue).toBe(0.2);
    expect(after.entries).toEqual([{ price: 110, quantity: 0.1 }]);
    expect(lo('c').slice(0, 2)).toEqual([105, 'sell']);
    expect(window.localStorage.getItem(gridPositionKey('BTCUSDT'))).toBe('0.2');
    tick(rt, 106);
    expect((JSON.parse(window.localStorage.getItem(manualCloseKey('c')) ?? 'null') as ManualCloseRecord).entries).toHaveLength(1);
  });
});

describe('the periodic pass', () => {
  it('runs 500 ms after it starts and then every 1,500 ms, restarting from zero', () => {
    useGridBotStore.setState({ sessions: [session('w', [96, 98, 100, 102, 104], 'active', { lastTradePrice: 100 })] });
    const rt = runtime();
    const pass = vi.spyOn(rt, 'runPass');
    rt.start();
    clock.advance(499);
    expect(pass).toHaveBeenCalledTimes(0);
    clock.advance(1);
    expect(pass).toHaveBeenCalledTimes(1);
    clock.advance(1400);
    rt.restartPass();
    clock.advance(499);
    expect(pass).toHaveBeenCalledTimes(1);
    clock.advance(1);
    clock.advance(1500);
    expect(pass).toHaveBeenCalledTimes(3);
    rt.stop();
    clock.advance(10_000);
    expect(pass).toHaveBeenCalledTimes(3);
  });
});

describe('the refresh', () => {
  it('takes a session that started while its ticker was read as the working session it is', async () => {
    useGridBotStore.setState({ sessions: [session('p', [96, 98, 102, 104], 'pending')] });
    let answer: (value: Record<string, unknown>) => void = () => undefined;
    const rt = new GridRuntime({
      clock,
      livePrice: (symbol) => live[symbol] ?? 0,
      openManualClose: (r) => forms.push(r),
      saveRealizedPrice: () => undefined,
      hybridSet: async () => undefined,
      fetchTicker: () => new Promise((resolve) => (answer = resolve)),
    });
    const refreshed = rt.refresh();
    // The trigger is crossed while the ticker read waits.
    tick(rt, 100.5);
    tick(rt, 99.5);
    expect(get('p').status).toBe('active');
    expect(lo('p')).toEqual([100, null, 96, 102]);
    answer({ price: '99.5' });
    await refreshed;
    expect(get('p').status).toBe('active');
    // The forced step of a working session at the read price, not the pending session's reset
    // (trigger level, no direction, the next prices gone).
    expect(lo('p')).toEqual([98, 'sell', 96, 102]);
  });
});
