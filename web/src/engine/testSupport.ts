// Test wiring of the engine's service records.
import { wireForTest } from '../shell/testing/slotTesting';
import { engineServiceSlots, engineTimerSlots, type EngineServices, type EngineTimers } from './services';
import { fakeEngineServices, fakeEngineTimers, fakeTickerPrice } from './testFakes';
import { tickerPriceSlots, type FuturesTickerPriceReader } from './tickerPrice';

export function wireEngineForTest(overrides: Partial<EngineServices> | null = {}): EngineServices {
  return wireForTest(engineServiceSlots, fakeEngineServices, overrides);
}

export function wireEngineTimersForTest(overrides: Partial<EngineTimers> | null = {}): EngineTimers {
  return wireForTest(engineTimerSlots, fakeEngineTimers, overrides);
}

/** The live futures price the engine reads, for a test. */
export function wireTickerPriceForTest(read: FuturesTickerPriceReader): void {
  wireForTest(tickerPriceSlots, fakeTickerPrice, { futuresTicker: read });
}

/** The per-order volume limits in browser storage, as the settings sync leaves them at a login. */
export function storeVolumeLimits(buy: number | null, sell: number | null): void {
  for (const [key, value] of [
    ['upperVolumeLimitPerBuyOrder', buy],
    ['upperVolumeLimitPerOrder', sell],
  ] as const) {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, String(value));
  }
}
