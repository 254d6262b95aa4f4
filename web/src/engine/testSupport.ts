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
