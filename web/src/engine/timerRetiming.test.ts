// Re-timing after a period setting changed: Timer 1's pending run on the fake clock, and which
// of the two timers is re-timed or started.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRequestDeduplicator, loadStreamChecker } from '../exchange-guards';
import { systemClock } from './clock';
import { FreshnessUpdateTimer } from './freshnessTimer';
import { endGuardedReadTest, startGuardedReadTest } from './guardedReadTest';
import { retimeEngineTimers, type RetimableTimers } from './timerRetiming';

const MIN = 60_000;

beforeAll(async () => {
  await loadStreamChecker();
  await loadRequestDeduplicator();
});

describe('re-timing Timer 1', () => {
  let runs: ReturnType<typeof vi.fn<(e: Event) => void>>;
  let timer: FreshnessUpdateTimer;

  beforeEach(() => {
    startGuardedReadTest();
    runs = vi.fn<(e: Event) => void>();
    window.addEventListener('timer1CycleCompleted', runs);
    timer = new FreshnessUpdateTimer(systemClock, { refreshTable: () => undefined, refreshSnapshot: async () => undefined });
  });
  afterEach(() => {
    timer.stopTimer();
    window.removeEventListener('timer1CycleCompleted', runs);
    delete window.__lastAssetFreshnessUpdate;
    endGuardedReadTest();
  });

  /** Started with the default 3 minutes; the leading run counts as the first. */
  async function started(): Promise<void> {
    await timer.startTimer();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveBeenCalledTimes(1);
  }

  it('a longer period moves the pending run to one new period after the last run', async () => {
    await started();
    await vi.advanceTimersByTimeAsync(MIN);
    window.localStorage.setItem('assetFreshnessDuration', '10');
    await timer.updateTimerInterval();
    await vi.advanceTimersByTimeAsync(9 * MIN - 1);
    expect(runs).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toHaveBeenCalledTimes(2);
    // Later runs keep the new period.
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(runs).toHaveBeenCalledTimes(3);
  });

  it('a period already passed since the last run makes the run due at once', async () => {
    await started();
    await vi.advanceTimersByTimeAsync(2 * MIN);
    window.localStorage.setItem('assetFreshnessDuration', '1');
    await timer.updateTimerInterval();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(MIN);
    expect(runs).toHaveBeenCalledTimes(3);
  });

  it('a stopped timer stays stopped', async () => {
    await timer.updateTimerInterval();
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(runs).not.toHaveBeenCalled();
    expect(timer.isTimerRunning()).toBe(false);
  });
});

describe('re-timing both timers', () => {
  function timers(timer1Running: boolean, timer2Running: boolean, failing: string[] = []) {
    const calls: string[] = [];
    const act = (name: string) => async () => {
      calls.push(name);
      if (failing.includes(name)) throw new Error(`${name} failed`);
    };
    const t: RetimableTimers = {
      freshness: { isTimerRunning: () => timer1Running, updateTimerInterval: act('retime 1') },
      orderUpdate: {
        isRunning: timer2Running,
        updateTimerInterval: act('retime 2'),
        startOrderUpdateTimer: async (force) => act(`start 2 forced=${force}`)(),
      },
    };
    return { t, calls };
  }

  it.each([
    // [Timer 1 runs, Timer 2 runs, what is done]
    [true, true, ['retime 1', 'retime 2']],
    [true, false, ['retime 1', 'start 2 forced=true']],
    [false, true, ['retime 2']],
    [false, false, ['start 2 forced=true']],
  ])('Timer 1 running %s, Timer 2 running %s: %j', async (one, two, done) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { t, calls } = timers(one, two);
    await retimeEngineTimers(t);
    expect(calls).toEqual(done);
    vi.restoreAllMocks();
  });

  it.each([
    ['retime 1', ['retime 1', 'retime 2']],
    ['start 2 forced=true', ['retime 1', 'start 2 forced=true']],
  ])('a failure of %s rejects after both were tried', async (failing, done) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { t, calls } = timers(true, failing === 'retime 1', [failing]);
    await expect(retimeEngineTimers(t)).rejects.toThrow(`${failing} failed`);
    expect(calls).toEqual(done);
    vi.restoreAllMocks();
  });
});
