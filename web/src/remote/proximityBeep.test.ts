import { describe, expect, it, vi } from 'vitest';
import { BEEP_GAP_MS, checkProximity } from './proximityBeep';

describe('proximity beep', () => {
  const setup = (enabled = true) => {
    let now = 1_000_000;
    const beeps: [number, number, boolean][] = [];
    const orders = [
      { symbol: 'BTCUSDT', side: 'BUY', proximity: '0.50' },
      { symbol: 'ETHUSDT', side: 'SELL', proximity: 0.2 },
      { symbol: 'XRPUSDT', side: 'BUY', proximity: '1.50' },
      { symbol: 'ADAUSDT', side: 'SELL', proximity: '0.00' },
    ];
    const deps = {
      now: () => now,
      orders: () => orders,
      gridValue: () => 1,
      enabled: () => enabled,
      beep: (f: number, s: number, forced: boolean) => void beeps.push([f, s, forced]),
    };
    const last = new Map<string, number>();
    return { beeps, check: () => checkProximity(deps, last), move: (ms: number) => (now += ms) };
  };

  it('beeps per symbol and side within the grid value, and again only after 5 s', () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const t = setup();
    t.check();
    expect(t.beeps).toEqual([
      [700, 0.8, true],
      [3000, 0.8, true],
    ]);
    t.move(BEEP_GAP_MS - 1);
    t.check();
    expect(t.beeps).toHaveLength(2);
    t.move(1);
    t.check();
    expect(t.beeps).toHaveLength(4);
  });

  it('stays silent when switched off', () => {
    const t = setup(false);
    t.check();
    expect(t.beeps).toEqual([]);
  });
});
