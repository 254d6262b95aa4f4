import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import {
  getSidewaysState,
  LAST_FILLED_ORDER_TIME_KEY,
  SidewaysDetector,
  sidewaysDetector,
  SIDEWAYS_LAST_FILLED_KEY,
  type SidewaysState,
} from './sidewaysDetector';

const START = Date.UTC(2026, 0, 5, 12);
const CALM = Array<number>(60).fill(100);
const DEFAULTS: SidewaysState = {
  isSideways: false,
  sidewaysDurationSec: 0,
  sidewaysIntensity: 0,
  trendDirection: 'NEUTRAL',
  rollingVolatility: 0,
  lastFilledAge: 0,
  bbSqueezeRatio: 0,
  positionRatio: 0,
};

let clock = START;
const now = (): number => clock;
const advance = (seconds: number): void => {
  clock += seconds * 1000;
};

function setExposure(net: number, spot: number, futures = 0): void {
  useAppStore.setState({ netPositionValue: net, spotBalance: spot, futuresMarginBalance: futures });
}

/** A detector whose last fill was `idleSec` ago and whose buffer holds `prices`. */
function detectorWith(prices: readonly number[], idleSec = 660): SidewaysDetector {
  window.localStorage.setItem(LAST_FILLED_ORDER_TIME_KEY, String(clock - idleSec * 1000));
  const detector = new SidewaysDetector(now);
  prices.forEach((p) => detector.updatePrice(p));
  return detector;
}

beforeEach(() => {
  clock = START;
  window.localStorage.clear();
  setExposure(200, 1000);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('sideways verdict inputs', () => {
  // 100 and 100.2 alternating: σ 0.1 over a mean of 100.1, a volatility just under 0.001.
  const choppy = Array.from({ length: 60 }, (_, i) => (i % 2 ? 100.2 : 100));
  it.each([
    { name: 'calm, exposed and idle', prices: CALM, started: true, expect: { positionRatio: 0.2, trendDirection: 'DOWN', rollingVolatility: 0, bbSqueezeRatio: 0, lastFilledAge: 660 } },
    { name: 'net short gives an upward trend', prices: CALM, setup: () => setExposure(-300, 500, 500), started: true, expect: { positionRatio: 0.3, trendDirection: 'UP' } },
    { name: 'nine prices give no verdict', prices: CALM.slice(0, 9), started: false, expect: DEFAULTS },
    { name: 'fifteen prices leave the band wide open', prices: CALM.slice(0, 15), started: false, expect: { bbSqueezeRatio: 1, rollingVolatility: 0 } },
    { name: 'moving prices', prices: choppy, started: false, expect: { rollingVolatility: expect.closeTo(0.1 / 100.1, 12) } },
    { name: 'exposure of exactly 10 %', prices: CALM, setup: () => setExposure(100, 1000), started: false, expect: { positionRatio: 0.1 } },
    { name: 'no balance', prices: CALM, setup: () => setExposure(200, 0), started: false, expect: { positionRatio: 0, trendDirection: 'NEUTRAL' } },
    { name: 'idle for exactly ten minutes', prices: CALM, idle: 600, started: false, expect: { lastFilledAge: 600 } },
    { name: 'idle for ten minutes and a second', prices: CALM, idle: 601, started: true, expect: { lastFilledAge: 601 } },
  ])('$name', ({ prices, setup, idle, started, expect: expected }) => {
    setup?.();
    const detector = detectorWith(prices, idle);
    const state = detector.getSidewaysState();
    expect(state).toMatchObject({ ...expected, isSideways: false, sidewaysIntensity: 0, sidewaysDurationSec: 0 });
    expect(detector.sidewaysStartTime).toBe(started ? START : null);
  });

  it.each([
    { name: 'store figures first', store: [150, 400, 600], stored: { header_net_position_value: '900', header_total_balance: '1' }, ratio: 0.15, trend: 'DOWN' },
    { name: 'header keys when the store holds zeros', store: [0, 0, 0], stored: { header_net_position_value: '-250', header_total_balance: '1000', netPositionValue: '999', totalBalance: '1' }, ratio: 0.25, trend: 'UP' },
    { name: 'plain keys without the header keys', store: [0, 0, 0], stored: { netPositionValue: '300', totalBalance: '1000' }, ratio: 0.3, trend: 'DOWN' },
    { name: 'damaged text is passed over', store: [Number.NaN, Number.NaN, 0], stored: { header_net_position_value: 'abc', netPositionValue: '400', header_total_balance: '', totalBalance: '1000' }, ratio: 0.4, trend: 'DOWN' },
    { name: 'nothing readable', store: [0, 0, 0], stored: { header_net_position_value: 'NaN', header_total_balance: 'x' }, ratio: 0, trend: 'NEUTRAL' },
  ])('exposure: $name', ({ store: [net, spot, futures], stored, ratio, trend }) => {
    setExposure(net, spot, futures);
    Object.entries(stored).forEach(([key, value]) => window.localStorage.setItem(key, value));
    const state = detectorWith(CALM).getSidewaysState();
    expect(state.positionRatio).toBeCloseTo(ratio, 12);
    expect(state.trendDirection).toBe(trend);
  });
});

describe('sideways state over time', () => {
  it('holds 300 s at intensity 0, then ramps linearly to 1 at 2,100 s and stays there', () => {
    const detector = detectorWith(CALM);
    const timeline: Array<[seconds: number, isSideways: boolean, intensity: number]> = [
      [0, false, 0],
      [120, false, 0],
      [299, false, 0],
      [300, true, 0],
      [750, true, 0.25],
      [1200, true, 0.5],
      [2100, true, 1],
      [5000, true, 1],
    ];
    for (const [at, isSideways, intensity] of timeline) {
      clock = START + at * 1000;
      const state = detector.getSidewaysState();
      expect(state, `at ${at} s`).toMatchObject({ isSideways, sidewaysDurationSec: at });
      expect(state.sidewaysIntensity, `at ${at} s`).toBeCloseTo(intensity, 12);
      expect(detector.isSideways).toBe(isSideways);
    }
  });

  it('writes the verdict line only while sideways', () => {
    const detector = detectorWith(CALM);
    detector.getSidewaysState();
    advance(299);
    detector.getSidewaysState();
    expect(console.log).not.toHaveBeenCalled();
    advance(901);
    detector.getSidewaysState();
    expect(console.log).toHaveBeenCalledWith(
      '📊 [SIDEWAYS DETECTOR] isSideways=true, intensity=0.500, duration=1200s, vol=0.000000, bbSqueeze=0.00000, posRatio=0.200, idleAge=1860s, trend=DOWN',
    );
  });

  it.each([
    { name: 'a fill', end: (d: SidewaysDetector) => d.recordFilledOrder(), restore: () => advance(601) },
    { name: 'the exposure falling to 10 %', end: () => setExposure(100, 1000), restore: () => setExposure(200, 1000) },
    {
      name: 'a price jump',
      end: (d: SidewaysDetector) => d.updatePrice(103),
      // The jump stays in the 20-price window until 20 calm prices have pushed it out.
      restore: (d: SidewaysDetector) => CALM.slice(0, 20).forEach((p) => d.updatePrice(p)),
    },
  ])('$name ends the state at once and the hold starts over', ({ end, restore }) => {
    const detector = detectorWith(CALM);
    detector.getSidewaysState();
    advance(1000);
    expect(detector.getSidewaysState().isSideways).toBe(true);
    end(detector);
    expect(detector.getSidewaysState()).toMatchObject({ isSideways: false, sidewaysDurationSec: 0, sidewaysIntensity: 0 });
    expect(detector.sidewaysStartTime).toBeNull();
    restore(detector);
    detector.getSidewaysState();
    expect(detector.sidewaysStartTime).toBe(clock);
    advance(299);
    expect(detector.getSidewaysState()).toMatchObject({ isSideways: false, sidewaysDurationSec: 299 });
  });

  it('a fill restarts the idle clock and stamps its time', () => {
    const detector = detectorWith(CALM);
    advance(30);
    detector.recordFilledOrder('ethusdt', 'spot');
    expect(detector.lastFilledOrderTime).toBe(clock);
    expect(window.localStorage.getItem(SIDEWAYS_LAST_FILLED_KEY)).toBe(String(clock));
    expect([...detector.filledAssets.spot]).toEqual(['ETH']);
    advance(600);
    expect(detector.getSidewaysState()).toMatchObject({ lastFilledAge: 600, isSideways: false });
    expect(detector.sidewaysStartTime).toBeNull();
  });

  it('a reset empties the prices and stops the clock but keeps the idle clock', () => {
    const detector = detectorWith(CALM);
    detector.getSidewaysState();
    advance(400);
    expect(detector.getSidewaysState().isSideways).toBe(true);
    const lastFill = detector.lastFilledOrderTime;
    detector.reset();
    expect(detector.isSideways).toBe(false);
    expect(detector.getSidewaysState()).toEqual(DEFAULTS);
    expect(detector.lastFilledOrderTime).toBe(lastFill);
    CALM.slice(0, 20).forEach((p) => detector.updatePrice(p));
    expect(detector.getSidewaysState()).toMatchObject({ isSideways: false, sidewaysDurationSec: 0, lastFilledAge: 1060 });
    expect(detector.sidewaysStartTime).toBe(clock);
  });
});

describe('sideways detector storage and inputs', () => {
  it.each([
    ['1767614400000', 1767614400000],
    ['0', START],
    ['-5', START],
    ['1.5', START],
    ['1e12', START],
    ['abc', START],
    [null, START],
  ])('the idle clock starts from stored %s', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem(LAST_FILLED_ORDER_TIME_KEY, stored);
    expect(new SidewaysDetector(now).lastFilledOrderTime).toBe(expected);
  });

  it('keeps the 60 newest finite prices above 0', () => {
    const detector = new SidewaysDetector(now);
    [Number.NaN, Number.POSITIVE_INFINITY, 0, -1, '100', null, undefined].forEach((p) => detector.updatePrice(p));
    expect(detector.rollingPrices).toEqual([]);
    const prices = Array.from({ length: 70 }, (_, i) => 1 + i);
    prices.forEach((p) => detector.updatePrice(p));
    expect(detector.rollingPrices).toEqual(prices.slice(10));
  });

  it('the plain function asks the shared detector', () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(START);
      sidewaysDetector.reset();
      CALM.forEach((p) => sidewaysDetector.updatePrice(p));
      sidewaysDetector.recordFilledOrder();
      vi.setSystemTime(START + 700_000);
      expect(getSidewaysState()).toMatchObject({ lastFilledAge: 700, positionRatio: 0.2, isSideways: false });
      expect(sidewaysDetector.sidewaysStartTime).toBe(START + 700_000);
    } finally {
      sidewaysDetector.reset();
      vi.useRealTimers();
    }
  });
});
