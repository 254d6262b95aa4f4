// A value that applies once its input settles, as for a dragged slider: each step restarts a
// short quiet time, and the last value applies when that runs out or when the drag ends
// (release, key up, focus leaving), whichever comes first. Timers are services, so a test
// drives the clock.
export const SETTLE_QUIET_MS = 400;

export interface SettleTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export class Settler<T> {
  private pending: { value: T } | null = null;
  private timer: unknown = null;

  constructor(
    private readonly apply: (value: T) => void,
    private readonly timers: SettleTimers,
    private readonly quietMs = SETTLE_QUIET_MS,
  ) {}

  /** A step of the drag: remembered, applied only once the input settles. */
  step(value: T): void {
    this.pending = { value };
    this.stopTimer();
    this.timer = this.timers.setTimeout(() => this.settle(), this.quietMs);
  }

  /** The drag ended: the last step applies now (nothing when none is waiting). */
  settle(): void {
    this.stopTimer();
    const pending = this.pending;
    this.pending = null;
    if (pending) this.apply(pending.value);
  }

  /** Drops a waiting step unapplied (the editor goes away). */
  cancel(): void {
    this.stopTimer();
    this.pending = null;
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
