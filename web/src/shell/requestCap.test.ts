import { describe, expect, it } from 'vitest';
import { RequestCap } from './requestCap';

describe('a request cap', () => {
  it('counts a sliding window: each request frees its place one window after it went, a refused one takes none', () => {
    let now = 0;
    const cap = new RequestCap(2, 1000, () => now);
    const taken = [0, 400, 900, 1000, 1300, 1400].map((t) => {
      now = t;
      return cap.take();
    });
    expect(taken).toEqual([true, true, false, true, false, true]);
  });
});
