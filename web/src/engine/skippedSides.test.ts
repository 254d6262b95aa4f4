import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { clearSkippedSide, reportSkippedSide, resetSkippedSides, SKIPPED_SIDE_RETRY_MS, SKIPPED_SIDE_TRIES, type SkippedSide } from './skippedSides';

const side = (word: 'BUY' | 'SELL', minimumUsdt = 95.96): SkippedSide => ({ symbol: 'BTCUSDT', side: word, limit: 50, minimumUsdt, market: 'futures' });
const lines = () => useAppStore.getState().events.map((e) => e.message).filter((m) => m.includes('no automatic order')).reverse();

describe('a skipped side in the event log', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-20T04:00:00Z'));
    resetSkippedSides();
    useAppStore.setState({ events: [], lastEventTime: 0 });
  });
  afterEach(() => vi.useRealTimers());

  it('both sides of a symbol reported at once are both said, once each', () => {
    reportSkippedSide(side('BUY'));
    reportSkippedSide(side('SELL'));
    // The log refuses a warning within 50 ms of the one before: SELL's line waits its turn.
    expect(lines()).toHaveLength(1);
    vi.advanceTimersByTime(SKIPPED_SIDE_RETRY_MS);
    expect(lines()).toEqual([
      "⚠️ BTCUSDT BUY: no automatic order, the per-order limit is 50 USDT, the exchange's minimum is 95.96 USDT",
      "⚠️ BTCUSDT SELL: no automatic order, the per-order limit is 50 USDT, the exchange's minimum is 95.96 USDT",
    ]);
    // The next cycle reports both again with the same values: nothing new is said.
    vi.advanceTimersByTime(30_000);
    reportSkippedSide(side('BUY'));
    reportSkippedSide(side('SELL'));
    vi.advanceTimersByTime(SKIPPED_SIDE_RETRY_MS * SKIPPED_SIDE_TRIES);
    expect(lines()).toHaveLength(2);
  });

  it('a cycle that moves BUY first each time still gets SELL said', () => {
    for (const minimum of [95.96, 95.97, 95.98]) {
      reportSkippedSide(side('BUY', minimum));
      reportSkippedSide(side('SELL', 96.1));
      vi.advanceTimersByTime(30_000);
    }
    expect(lines().filter((m) => m.includes('SELL'))).toHaveLength(1);
    expect(lines().filter((m) => m.includes('BUY'))).toHaveLength(3);
  });

  it('a side that trades again before its turn is not said; one the log kept refusing is offered at its next report', () => {
    reportSkippedSide(side('BUY'));
    reportSkippedSide(side('SELL'));
    clearSkippedSide('BTCUSDT', 'SELL');
    vi.advanceTimersByTime(SKIPPED_SIDE_RETRY_MS * SKIPPED_SIDE_TRIES);
    expect(lines().filter((m) => m.includes('SELL'))).toEqual([]);

    // The log refuses every warning for longer than the tries last (another line every 10 ms).
    const flood = setInterval(() => useAppStore.getState().addEvent({ type: 'warning', message: `other ${Date.now()}` }), 10);
    vi.advanceTimersByTime(10);
    reportSkippedSide(side('SELL'));
    vi.advanceTimersByTime(SKIPPED_SIDE_RETRY_MS * SKIPPED_SIDE_TRIES + 1_000);
    clearInterval(flood);
    expect(lines().filter((m) => m.includes('SELL'))).toEqual([]);
    // Ten seconds on, the log takes warnings again.
    vi.advanceTimersByTime(10_000);
    reportSkippedSide(side('SELL'));
    expect(lines().filter((m) => m.includes('SELL'))).toHaveLength(1);
  });
});
