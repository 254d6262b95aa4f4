import { describe, expect, it } from 'vitest';
import { SETTLE_QUIET_MS, Settler } from './settler';

/** A hand-driven clock for the settler's timers. */
function clock() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; fn: () => void }>();
  return {
    timers: {
      setTimeout: (fn: () => void, ms: number) => {
        due.set(next, { at: now + ms, fn });
        return next++;
      },
      clearTimeout: (h: unknown) => void due.delete(h as number),
    },
    advance(ms: number) {
      now += ms;
      for (const [h, t] of [...due]) if (t.at <= now) {
        due.delete(h);
        t.fn();
      }
    },
  };
}

describe('a dragged threshold slider', () => {
  it.each([
    // [case, script of steps ('s<value>'), waits ('w<ms>') and releases ('r'), values applied]
    ['applies nothing while the steps keep coming', ['s36', 'w300', 's37', 'w300', 's38', 'w300'], []],
    ['applies the last step once the quiet time runs out', ['s36', 's37', 's38', `w${SETTLE_QUIET_MS}`], [38]],
    ['applies the last step at once on release, and only once', ['s36', 's40', 'r', `w${SETTLE_QUIET_MS}`, 'r'], [40]],
    ['applies each settled drag', ['s36', `w${SETTLE_QUIET_MS}`, 's20', 'w100', 'r'], [36, 20]],
    ['applies nothing on a release without a step', ['r', 'w1000'], []],
  ])('%s', (_case, script, applied) => {
    const c = clock();
    const got: number[] = [];
    const settler = new Settler<number>((n) => got.push(n), c.timers);
    for (const op of script) {
      if (op === 'r') settler.settle();
      else if (op.startsWith('s')) settler.step(Number(op.slice(1)));
      else c.advance(Number(op.slice(1)));
    }
    expect(got).toEqual(applied);
  });

  it('drops a waiting step when cancelled', () => {
    const c = clock();
    const got: number[] = [];
    const settler = new Settler<number>((n) => got.push(n), c.timers);
    settler.step(5);
    settler.cancel();
    c.advance(SETTLE_QUIET_MS);
    settler.settle();
    expect(got).toEqual([]);
  });
});
