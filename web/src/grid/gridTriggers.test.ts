// The background refresh's grid-level triggers: the 0.1 % band, the sessions and levels it
// leaves alone, and the direction it records.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../shell/store';
import { ManualGridClock, setGridClock } from './gridClock';
import { resetGridStoreForTests, useGridBotStore } from './gridStore';
import { gridSessionSymbols, isLevelReached, triggerGridLevels } from './gridTriggers';
import type { GridLevel, GridLevelSide, GridSession, GridSessionStatus } from './types';

function level(id: string, price: number, side: GridLevelSide, triggered = false): GridLevel {
  return { id, level: 1, price, side, quantity: 1, totalValue: price, triggered };
}

function session(id: string, symbol: string, status: GridSessionStatus, levels: GridLevel[]): GridSession {
  return {
    id,
    params: { symbol, lastTradeDirection: null } as GridSession['params'],
    status,
    levels,
    createdAt: '2026-01-01T00:00:00.000Z',
    totalTriggers: 0,
    totalPnL: 0,
    lastTradeDirection: null,
    marketType: 'futures',
  };
}

const stored = (id: string): GridSession => {
  const found = useGridBotStore.getState().sessions.find((s) => s.id === id);
  if (!found) throw new Error(`no session ${id}`);
  return found;
};

beforeEach(() => {
  setGridClock(new ManualGridClock(1_767_225_600_000));
  resetGridStoreForTests();
  // No user: the store's saves to the account service do nothing.
  useAppStore.setState({ loggedInUser: null, events: [] });
});
afterEach(() => resetGridStoreForTests());

describe('a level is reached', () => {
  it.each([
    // [level, live, reached]
    [100, 99.9, true],
    [100, 100.1, true],
    [100, 100, true],
    [100, 99.89, false],
    [100, 100.11, false],
    [0.3, 0.3003, true],
    [0.3, 0.2997, true],
    [0.3, 0.30031, false],
    [100, 0, false],
    [0, 0, false],
  ])('at %d by a live price of %d: %s', (price, live, reached) => {
    expect(isLevelReached(price, live)).toBe(reached);
  });
});

describe('the grid-level triggers', () => {
  it('trigger each reached untriggered level of the active sessions once and record its side', () => {
    useGridBotStore.setState({
      sessions: [
        session('a', 'BTCUSDT', 'active', [level('a1', 100, 'buy'), level('a2', 110, 'sell'), level('a3', 99.95, 'sell')]),
        session('p', 'BTCUSDT', 'paused', [level('p1', 100, 'buy')]),
        session('n', 'ETHUSDT', 'pending', [level('n1', 100, 'buy')]),
        session('u', 'XRPUSDT', 'active', [level('u1', 100, 'buy')]),
      ],
    });
    const asked: string[] = [];
    const prices: Record<string, number | null> = { BTCUSDT: 99.9, ETHUSDT: 100, XRPUSDT: null };
    const livePrice = (symbol: string): number | null => {
      asked.push(symbol);
      return prices[symbol] ?? null;
    };

    triggerGridLevels(livePrice);

    const a = stored('a');
    expect(a.levels.map((l) => l.triggered)).toEqual([true, false, true]);
    expect(a.totalTriggers).toBe(2);
    // The last level reached in the pass sets the direction.
    expect(a.params.lastTradeDirection).toBe('sell');
    expect(stored('p').levels[0].triggered).toBe(false);
    expect(stored('n').levels[0].triggered).toBe(false);
    expect(stored('u').levels[0].triggered).toBe(false);
    expect(asked.sort()).toEqual(['BTCUSDT', 'XRPUSDT']);

    // A level that triggered stays as it was on the next pass.
    triggerGridLevels(livePrice);
    expect(stored('a').totalTriggers).toBe(2);
  });

  it('set the direction of a buy level reached from above', () => {
    useGridBotStore.setState({ sessions: [session('a', 'BTCUSDT', 'active', [level('a1', 100, 'buy')])] });
    triggerGridLevels(() => 100.1);
    expect(stored('a').params.lastTradeDirection).toBe('buy');
    expect(useAppStore.getState().events.some((e) => e.message.includes('Grid level triggered: BUY'))).toBe(true);
  });

  it.each([[Number.NaN], [0], [-1]])('take a live price of %d as unknown', (price) => {
    useGridBotStore.setState({ sessions: [session('a', 'BTCUSDT', 'active', [level('a1', 100, 'buy')])] });
    triggerGridLevels(() => price);
    expect(stored('a').levels[0].triggered).toBe(false);
  });
});

describe('the session symbols', () => {
  it('are one per loaded session, in order', () => {
    useGridBotStore.setState({
      sessions: [session('a', 'BTCUSDT', 'active', []), session('b', 'ETHUSDT', 'paused', []), session('c', 'BTCUSDT', 'pending', [])],
    });
    expect(gridSessionSymbols()).toEqual(['BTCUSDT', 'ETHUSDT', 'BTCUSDT']);
  });
});
