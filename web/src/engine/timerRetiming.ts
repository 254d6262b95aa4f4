// Re-timing of the two engine timers after their period settings changed. Timer 1 is re-timed
// only while it runs; Timer 2 is re-timed while it runs and otherwise started forced, so a
// settings change never leaves the order check stopped.
import { freshnessUpdateTimer } from './freshnessTimer';
import { orderUpdateTimer } from './orderUpdateTimer';

export interface RetimableTimers {
  freshness: { isTimerRunning: () => boolean; updateTimerInterval: () => Promise<void> };
  orderUpdate: {
    /** Started (a cycle may be in flight with no one-shot timer armed). */
    readonly isRunning: boolean;
    updateTimerInterval: () => Promise<void>;
    startOrderUpdateTimer: (forceStart: boolean) => Promise<void>;
  };
}

const pageTimers: RetimableTimers = { freshness: freshnessUpdateTimer, orderUpdate: orderUpdateTimer };

/**
 * Re-times Timer 1 when it runs, and Timer 2 when it runs, else starts Timer 2 forced. Both are
 * tried; a failure of either rejects (with the first failure) once both were tried.
 */
export async function retimeEngineTimers(timers: RetimableTimers = pageTimers): Promise<void> {
  const failures: unknown[] = [];
  try {
    if (timers.freshness.isTimerRunning()) await timers.freshness.updateTimerInterval();
  } catch (error) {
    console.error('❌ Timer 1 re-timing failed:', error);
    failures.push(error);
  }
  try {
    if (timers.orderUpdate.isRunning) await timers.orderUpdate.updateTimerInterval();
    else await timers.orderUpdate.startOrderUpdateTimer(true);
  } catch (error) {
    console.error('❌ Timer 2 re-timing failed:', error);
    failures.push(error);
  }
  if (failures.length > 0) throw failures[0];
}
