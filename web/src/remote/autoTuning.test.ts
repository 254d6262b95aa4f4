import { describe, expect, it } from 'vitest';
import { AutoTuner, baseLevel, DECAY_START_KEY, liquidityScore, tune, TUNE_INTERVAL_MS, volatility, type TunerTicker } from './autoTuning';
import { ManualClock } from './clock';

const streamTicker: TunerTicker = { price: 100_000, bidPrice: 0, askPrice: 0, bidQty: 0, askQty: 0 };

describe('tuning levels', () => {
  it.each([
    {
      name: 'right after switching on with a stream ticker and no fills',
      base: baseLevel(streamTicker, [1, 2, 3]),
      elapsedS: 0,
      fills: 0,
      params: { hybridPriceMargin: 26, last1000TradesWeightInPrice: 30, safetyMarginMinProfitRate: 34, assetPositionWeightScale: 4, bullBearMarketScale: 2.6 },
    },
    {
      name: 'a calm, deep book (base below 13): the floors',
      base: baseLevel({ price: 100, bidPrice: 99.99999, askPrice: 100.00001, bidQty: 1e6, askQty: 1e6 }, []),
      elapsedS: 0,
      fills: 0,
      params: { hybridPriceMargin: 10, last1000TradesWeightInPrice: 10, safetyMarginMinProfitRate: 10, assetPositionWeightScale: 1, bullBearMarketScale: 1 },
    },
    {
      name: 'base 50 ten minutes after the last fill',
      base: 50,
      elapsedS: 600,
      fills: 0,
      params: { hybridPriceMargin: 11, last1000TradesWeightInPrice: 13, safetyMarginMinProfitRate: 15, assetPositionWeightScale: 3, bullBearMarketScale: 1.1 },
    },
    {
      name: 'a busy market with twenty fills: levels clamp at 100',
      base: 80,
      elapsedS: 0,
      fills: 20,
      params: { hybridPriceMargin: 60, last1000TradesWeightInPrice: 70, safetyMarginMinProfitRate: 80, assetPositionWeightScale: 9, bullBearMarketScale: 6 },
    },
  ])('$name', ({ base, elapsedS, fills, params }) => {
    expect(tune({ base, elapsedS, fills }).params).toEqual(params);
  });

  it('gives a stream ticker a 0.1 % spread and no depth, so liquidity scores 100 and the base is 43', () => {
    expect(liquidityScore(streamTicker)).toBe(100);
    expect(baseLevel(streamTicker, [])).toBeCloseTo(43, 10);
  });

  it('caps the frequency factors at 2 and 3', () => {
    expect(tune({ base: 10, elapsedS: 0, fills: 20 })).toMatchObject({ fastFactor: 2, slowFactor: 3 });
    expect(tune({ base: 10, elapsedS: 0, fills: 2 })).toMatchObject({ fastFactor: 1.3, slowFactor: 1.7 });
  });

  it.each([
    { prices: [100, 101, 102, 103], v: 0.01 },
    { prices: [100, 100, 100, 100, 100], v: 0 },
    // Mean 102, population deviation √2.
    { prices: [100, 101, 102, 103, 104], v: (Math.SQRT2 / 102) * 100 },
  ])('volatility of $prices is $v %', ({ prices, v }) => {
    expect(volatility(prices)).toBeCloseTo(v, 12);
  });
});

describe('AutoTuner', () => {
  const setUp = (ticker: TunerTicker | null = streamTicker, storedStart: string | null = null) => {
    const clock = new ManualClock(1_000_000_000);
    const storage = new Map<string, string>();
    if (storedStart) storage.set(DECAY_START_KEY, storedStart);
    const log: string[] = [];
    const updates: unknown[] = [];
    let current = ticker;
    const tuner = new AutoTuner({
      clock,
      ticker: () => current,
      storageGet: (k) => storage.get(k) ?? null,
      storageSet: (k, v) => void storage.set(k, v),
      saveSetting: (k, v) => {
        log.push(`save ${k}=${v}`);
        return Promise.reject(new Error('no file'));
      },
      updateTradingParams: (p) => void updates.push(p),
      notifyStorage: () => void log.push('storage event'),
      sideways: { updatePrice: (p) => void log.push(`sideways ${p}`), reset: () => void log.push('sideways reset') },
    });
    return { clock, storage, log, updates, tuner, setTicker: (t: TunerTicker | null) => (current = t) };
  };

  it('runs every 5 s only while on, writing storage, the settings and the store', async () => {
    const { clock, storage, log, updates, tuner } = setUp();
    await clock.advance(3 * TUNE_INTERVAL_MS);
    expect(updates).toHaveLength(0);
    tuner.setEnabled(true);
    expect(storage.get(DECAY_START_KEY)).toBe(String(clock.now()));
    await clock.advance(TUNE_INTERVAL_MS);
    expect(updates).toEqual([{ hybridPriceMargin: 26, last1000TradesWeightInPrice: 30, safetyMarginMinProfitRate: 34, assetPositionWeightScale: 4, bullBearMarketScale: 2.6 }]);
    expect(storage.get('bullBearMarketScale')).toBe('2.6');
    expect(log).toContain('save hybridPriceMargin=26');
    expect(log).toContain('storage event');
    await clock.advance(2 * TUNE_INTERVAL_MS);
    expect(updates).toHaveLength(3);
    tuner.setEnabled(false);
    expect(log.at(-1)).toBe('sideways reset');
    await clock.advance(5 * TUNE_INTERVAL_MS);
    expect(updates).toHaveLength(3);
    // The last written values stay; by then 15 s of decay took the margin from 26 to 25.
    expect(storage.get('hybridPriceMargin')).toBe('25');
  });

  it('skips a round without a ticker', async () => {
    const { clock, updates, tuner, setTicker } = setUp(null);
    tuner.setEnabled(true);
    await clock.advance(TUNE_INTERVAL_MS);
    expect(updates).toHaveLength(0);
    setTicker(streamTicker);
    await clock.advance(TUNE_INTERVAL_MS);
    expect(updates).toHaveLength(1);
  });

  it('lets the levels decay with time and a close-tracked fill restart them', async () => {
    const { clock, storage, tuner } = setUp();
    tuner.setEnabled(true);
    await clock.advance(600_000);
    const decayed = tuner.round();
    expect(decayed?.params.hybridPriceMargin).toBe(10);
    tuner.noteFill('SOLUSDT');
    expect(storage.get(DECAY_START_KEY)).toBe(String(clock.now()));
    const fresh = tuner.round();
    expect(fresh?.fills).toBe(1);
    expect(fresh?.params.hybridPriceMargin).toBe(Math.round(60 * Math.min(1, 0.43 * 1.15)));
    // Five minutes later the fill has left the frequency window.
    await clock.advance(300_001);
    expect(tuner.round()?.fills).toBe(0);
  });

  it('keeps at most 30 distinct prices for the volatility', () => {
    const { tuner } = setUp();
    for (let i = 0; i < 40; i++) {
      tuner.notePrice(100 + i);
      tuner.notePrice(100 + i);
    }
    // Prices 110 … 139: mean 124.5, population deviation √((30² − 1) / 12).
    const v = (Math.sqrt((30 * 30 - 1) / 12) / 124.5) * 100;
    expect(volatility(Array.from({ length: 30 }, (_, i) => 110 + i))).toBeCloseTo(v, 12);
    // The round's own ticker price joins and pushes out 110.
    expect(tuner.round()?.base).toBeCloseTo(baseLevel(streamTicker, [...Array.from({ length: 29 }, (_, i) => 111 + i), 100_000]), 10);
  });

  it('starts the decay from the stored time of the last fill', () => {
    const { clock, tuner } = setUp(streamTicker, String(1_000_000_000 - 600_000));
    expect(clock.now()).toBe(1_000_000_000);
    expect(tuner.round()?.elapsedS).toBe(600);
  });
});
