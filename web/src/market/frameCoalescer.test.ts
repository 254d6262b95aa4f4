import { describe, expect, it } from 'vitest';
import { frameCoalescer, type FrameScheduler } from './frameCoalescer';

function fakeFrames() {
  const queued = new Map<number, () => void>();
  let next = 1;
  const frames: FrameScheduler = {
    request: (callback) => {
      queued.set(next, callback);
      return next++;
    },
    cancel: (id) => void queued.delete(id),
  };
  const tick = (): void => {
    const due = [...queued.values()];
    queued.clear();
    due.forEach((callback) => callback());
  };
  return { frames, tick, pending: () => queued.size };
}

describe('frameCoalescer', () => {
  it.each([
    { name: 'one value', frames: [[5]], applied: [5] },
    { name: 'the latest of a frame wins', frames: [[1, 2, 3]], applied: [3] },
    { name: 'one hand-over per frame', frames: [[1, 2], [3], [], [4, 5]], applied: [2, 3, 5] },
    { name: 'a frame without values hands nothing on', frames: [[], []], applied: [] },
  ])('$name', ({ frames: perFrame, applied }) => {
    const { frames, tick } = fakeFrames();
    const seen: number[] = [];
    const c = frameCoalescer<number>((v) => seen.push(v), frames);
    for (const values of perFrame) {
      values.forEach((v) => c.push(v));
      tick();
    }
    expect(seen).toEqual(applied);
  });

  it('asks for one frame per burst and none after cancel', () => {
    const { frames, tick, pending } = fakeFrames();
    const seen: number[] = [];
    const c = frameCoalescer<number>((v) => seen.push(v), frames);
    c.push(1);
    c.push(2);
    expect(pending()).toBe(1);
    c.cancel();
    expect(pending()).toBe(0);
    tick();
    expect(seen).toEqual([]);
    c.push(7);
    tick();
    expect(seen).toEqual([7]);
  });

  it('a value pushed while one is handed on waits for the next frame', () => {
    const { frames, tick } = fakeFrames();
    const seen: number[] = [];
    const c = frameCoalescer<number>((v) => {
      seen.push(v);
      if (v === 1) c.push(2);
    }, frames);
    c.push(1);
    tick();
    expect(seen).toEqual([1]);
    tick();
    expect(seen).toEqual([1, 2]);
  });
});
