import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { advance, endAppTest, startAppTest } from '../app/testSupport';
import { useGridBotStore } from '../grid/gridStore';
import type { GridSession } from '../grid/types';
import { useAppStore } from '../shell/store';
import { startSymbolFollow, watchTransitions, type TransitionFlags } from './displayEffects';

describe('transition flags', () => {
  let seen: TransitionFlags[];
  let stop: () => void;
  beforeEach(() => {
    startAppTest();
    seen = [];
    stop = watchTransitions((f) => seen.push(f));
  });
  afterEach(() => {
    stop();
    endAppTest();
  });

  it.each([
    ['displayModeTransitionStart', 'display', 800],
    ['startMaximizeTransition', 'maximize', 1_000],
  ] as const)('%s raises "%s" for %i ms; a second event while it is up does not prolong it', async (event, flag, ms) => {
    window.dispatchEvent(new Event(event));
    expect(seen.at(-1)![flag]).toBe(true);
    await advance(ms / 2);
    window.dispatchEvent(new Event(event));
    expect(seen).toHaveLength(1);
    await advance(ms / 2 - 1);
    expect(seen.at(-1)![flag]).toBe(true);
    await advance(1);
    expect(seen.at(-1)).toEqual({ display: false, maximize: false });
  });

  it('the stop removes the listeners and the pending clear', async () => {
    window.dispatchEvent(new Event('displayModeTransitionStart'));
    stop();
    await advance(2_000);
    window.dispatchEvent(new Event('startMaximizeTransition'));
    expect(seen).toEqual([{ display: true, maximize: false }]);
  });
});

describe('symbol follow', () => {
  const session = (symbol: string) => ({ id: 'session_1', params: { symbol } }) as unknown as GridSession;
  let stop: () => void;
  beforeEach(() => {
    startAppTest();
    useAppStore.setState({ currentSymbol: 'BTCUSDT' });
    useGridBotStore.setState({ currentSession: null });
    stop = startSymbolFollow();
  });
  afterEach(() => {
    stop();
    useGridBotStore.setState({ currentSession: null });
    endAppTest();
  });

  it('follows the selected session and switches a different choice back at once; without a session the choice stays', () => {
    useAppStore.getState().setCurrentSymbol('ETHUSDT');
    expect(useAppStore.getState().currentSymbol).toBe('ETHUSDT');
    useGridBotStore.setState({ currentSession: session('SOLUSDT') });
    expect(useAppStore.getState().currentSymbol).toBe('SOLUSDT');
    useAppStore.getState().setCurrentSymbol('XRPUSDT');
    expect(useAppStore.getState().currentSymbol).toBe('SOLUSDT');
    useGridBotStore.getState().clearSessionsInMemory('demo');
    useAppStore.getState().setCurrentSymbol('XRPUSDT');
    expect(useAppStore.getState().currentSymbol).toBe('XRPUSDT');
  });
});
