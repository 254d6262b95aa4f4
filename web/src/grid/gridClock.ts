// The time source of the grid store and runtime. Tests install a manual clock so that the
// trigger watch, the step pacing and the delayed remote save run without waiting.

export type TimerHandle = unknown;

export interface GridClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
}

export const systemGridClock: GridClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
};

let current: GridClock = systemGridClock;

export function gridClock(): GridClock {
  return current;
}

/** Replaces the clock (null restores the system clock); answers the previous one. */
export function setGridClock(clock: GridClock | null): GridClock {
  const previous = current;
  current = clock ?? systemGridClock;
  return previous;
}

/** A clock that moves only when told: timers run in due order inside `advance`. */
export class ManualGridClock implements GridClock {
  private time: number;
  private nextId = 1;
  private readonly timers = new Map<number, { due: number; fn: () => void }>();

  constructor(start = Date.UTC(2026, 0, 1)) {
    this.time = start;
  }

  now(): number {
    return this.time;
  }

  setTimeout(fn: () => void, ms: number): TimerHandle {
    const id = this.nextId++;
    this.timers.set(id, { due: this.time + Math.max(0, ms), fn });
    return id;
  }

  clearTimeout(handle: TimerHandle): void {
    this.timers.delete(handle as number);
  }

  pending(): number {
    return this.timers.size;
  }

  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let nextId: number | null = null;
      let nextDue = Infinity;
      for (const [id, t] of this.timers) {
        if (t.due <= end && t.due < nextDue) {
          nextDue = t.due;
          nextId = id;
        }
      }
      if (nextId === null) break;
      const timer = this.timers.get(nextId);
      this.timers.delete(nextId);
      this.time = Math.max(this.time, nextDue);
      timer?.fn();
    }
    this.time = end;
  }
}
