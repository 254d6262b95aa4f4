// Hands values on at most once per animation frame, the latest of the frame winning: a price
// stream faster than the screen is drawn once per frame instead of once per price.

/** Schedules callbacks on the next frame; the page's animation frames unless a test hands in its own. */
export interface FrameScheduler {
  request: (callback: () => void) => number;
  cancel: (id: number) => void;
}

export const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (id) => cancelAnimationFrame(id),
};

export interface FrameCoalescer<T> {
  /** Holds `value` for the next frame, replacing a value not handed on yet. */
  push: (value: T) => void;
  /** Drops the held value and the frame asked for. */
  cancel: () => void;
}

export function frameCoalescer<T>(apply: (value: T) => void, frames: FrameScheduler = animationFrames): FrameCoalescer<T> {
  let held: { value: T } | null = null;
  let frame: number | null = null;
  const run = (): void => {
    frame = null;
    const next = held;
    held = null;
    if (next) apply(next.value);
  };
  return {
    push: (value) => {
      held = { value };
      if (frame === null) frame = frames.request(run);
    },
    cancel: () => {
      if (frame !== null) frames.cancel(frame);
      frame = null;
      held = null;
    },
  };
}
