import Big from 'big.js';
import { describe, expect, it } from 'vitest';
import {
  ceilToStep,
  decimalText,
  decimalsOf,
  fixedText,
  floorToStep,
  limitOnTick,
  multiplyExact,
  roundToTick,
  stepOfDecimals,
  subtractExact,
  sumExact,
} from './exactDecimals';

describe('grid rounding on the decimal text', () => {
  it.each([
    // Values already on the grid stay, however many steps they hold.
    [0.35, 0.00001, 0.35],
    [187.902, 0.001, 187.902],
    [2073.97, 0.01, 2073.97],
    [1639.1, 0.1, 1639.1],
    [0.5, 0.00001, 0.5],
    [0.0003, 1e-7, 0.0003],
    [999999.99999999, 1e-8, 999999.99999999],
    [0.12345, 0.001, 0.123],
    [12.7, 1, 12],
    [0.75, 0.25, 0.75],
    [24.58, 10, 20],
  ])('floorToStep(%d, %d) = %d', (value, step, expected) => {
    expect(floorToStep(value, step)).toBe(expected);
  });

  it.each([
    [24.58, 10, 20],
    [25, 10, 30],
    [1.025, 0.01, 1.03],
    [1.005, 0.01, 1.01],
    [0.35, 0.1, 0.4],
    [2.675, 0.01, 2.68],
    [0.000145, 0.00001, 0.00015],
    [17.110685, 0.00001, 17.11069],
    [0.0005, 0.001, 0.001],
    [0.4725, 0.001, 0.473],
    [10.25, 0.5, 10.5],
    [10.24, 0.5, 10],
    [-1.025, 0.01, -1.03],
    [0.0004, 0.001, 0],
  ])('roundToTick(%d, %d) = %d', (value, tick, expected) => {
    expect(roundToTick(value, tick)).toBe(expected);
  });

  it.each([
    ['BUY', 10.3, 0.5, 10],
    ['SELL', 10.3, 0.5, 10.5],
    ['BUY', 24.58, 10, 20],
    ['SELL', 24.58, 10, 30],
    ['BUY', 10.5, 0.5, 10.5],
    ['SELL', 0.12469056, 0.0001, 0.1247],
  ] as const)('limitOnTick(%s, %d, %d) = %d: a buy never above, a sell never below the limit', (side, limit, tick, expected) => {
    expect(limitOnTick(side, limit, tick)).toBe(expected);
  });

  it('leaves a value alone when there is no grid, and never invents a number', () => {
    for (const fn of [roundToTick, floorToStep, ceilToStep]) {
      expect(fn(1.23, 0)).toBe(1.23);
      expect(fn(1.23, -0.01)).toBe(1.23);
      expect(fn(1.23, Number.NaN)).toBe(1.23);
      expect(fn(1.23, Number.POSITIVE_INFINITY)).toBe(1.23);
      expect(fn(Number.NaN, 0.01)).toBeNaN();
      expect(fn(Number.POSITIVE_INFINITY, 0.01)).toBe(Number.POSITIVE_INFINITY);
    }
    expect(floorToStep(-0.0001, 0.001)).toBe(-0.001);
    expect(ceilToStep(-0.0001, 0.001)).toBe(0);
    expect(Object.is(floorToStep(0.0004, 0.001), 0)).toBe(true);
  });
});

describe('decimal texts and sums', () => {
  it.each([
    [1e-8, '0.00000001'],
    [1.5e-7, '0.00000015'],
    [0.1, '0.1'],
    [123456789012, '123456789012'],
    [-0, '0'],
    ['0.30', '0.3'],
    [Number.NaN, 'NaN'],
  ])('decimalText(%s) = %s', (value, text) => {
    expect(decimalText(value)).toBe(text);
  });

  it.each([
    [1.005, 2, '1.01'],
    [1000, 2, '1000.00'],
    [2.675, 2, '2.68'],
    [-0.001, 2, '0.00'],
  ])('fixedText(%d, %d) = %s', (value, places, text) => {
    expect(fixedText(value, places)).toBe(text);
  });

  it('adds, subtracts and multiplies without float noise', () => {
    expect(sumExact([0.1, 0.2])).toBe(0.3);
    expect(sumExact([0.1, '0.2', 'x', Number.NaN, undefined])).toBe(0.3);
    expect(subtractExact(0.3, 0.1)).toBe(0.2);
    expect(subtractExact(1, Number.NaN)).toBeNaN();
    expect([multiplyExact(3, 0.99), multiplyExact(3, 1.01), multiplyExact(0.1, 0.2)]).toEqual([2.97, 3.03, 0.02]);
    expect(multiplyExact(Number.NaN, 2)).toBeNaN();
  });

  it('decimal places of a grid, and the grid of decimal places', () => {
    expect([decimalsOf(0.00001), decimalsOf(2.5e-7), decimalsOf(10)]).toEqual([5, 8, 0]);
    expect([stepOfDecimals(0), stepOfDecimals(2), stepOfDecimals(8)]).toEqual([1, 0.01, 1e-8]);
  });
});

// A reference that shares no code with the module: long division at 40 places on the
// value's shortest text, then rounding the quotient.
const Reference = Big();
Reference.DP = 40;

function reference(value: number, step: number, rm: Big.RoundingMode): Big {
  return new Reference(String(value)).div(String(step)).round(0, rm).times(String(step));
}

/** A small seeded generator (mulberry32), so a failure repeats. */
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const places = (text: string): number => (text.split('.')[1] ?? '').length;

const STEPS: number[] = [];
for (let k = -8; k <= 1; k++) {
  for (const m of [1, 2, 5, 25]) {
    const step = Number(`${m}e${k}`);
    if (step >= 1e-8 && step <= 10 && places(decimalText(step)) <= 8) STEPS.push(step);
  }
}

describe('grid rounding against exact decimal rounding', () => {
  it('agrees on every seeded value from 1e-6 to 1e6 on every step from 1e-8 to 10', () => {
    const random = seeded(20_260_101);
    const mismatches: string[] = [];
    const CASES = 6_000;
    let checked = 0;
    for (let i = 0; i < CASES; i++) {
      const step = STEPS[Math.floor(random() * STEPS.length)];
      const raw = 10 ** (random() * 12 - 6);
      // A third each: on the grid, exactly half a step off it, and arbitrary digits.
      const grid = reference(raw, step, Big.roundDown);
      const kind = i % 3;
      const text =
        kind === 0 ? grid.toFixed() : kind === 1 ? grid.plus(new Reference(String(step)).div(2)).toFixed() : raw.toPrecision(1 + (i % 12));
      const value = Number(text);
      if (!(value >= 1e-6 && value <= 1e6)) continue;
      checked += 1;

      const checks: [string, number, Big][] = [
        ['roundToTick', roundToTick(value, step), reference(value, step, Big.roundHalfUp)],
        ['floorToStep', floorToStep(value, step), reference(value, step, Big.roundDown)],
        ['ceilToStep', ceilToStep(value, step), reference(value, step, Big.roundUp)],
      ];
      for (const [name, got, want] of checks) {
        // The number's shortest text is the exact grid value, and its plain text fits the step.
        const exact = new Reference(String(got)).eq(want);
        if (!exact || places(decimalText(got)) > places(decimalText(step))) mismatches.push(`${name}(${value}, ${step}) = ${got}, exact ${want.toFixed()}`);
      }
    }
    expect(mismatches).toEqual([]);
    expect(checked).toBeGreaterThan(CASES * 0.9);
    // A wide limit: the run takes well under a second alone, but shares the machine.
  }, 120_000);
});
