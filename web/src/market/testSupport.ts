// Test wiring of the market views' service records.
import { wireForTest } from '../shell/testing/slotTesting';
import { chartSlots, type ChartServices } from './chartSources';
import { coinInfoSlots, type CoinInfoServices } from './coinInfo';
import { headerChartSlots, type HeaderChartServices } from './headerChart';
import { fakeChartServices, fakeCoinInfoServices, fakeHeaderChartServices } from './testFakes';

export function wireChartForTest(overrides: Partial<ChartServices> | null = {}): ChartServices {
  return wireForTest(chartSlots, fakeChartServices, overrides);
}

export function wireHeaderChartForTest(overrides: Partial<HeaderChartServices> | null = {}): HeaderChartServices {
  return wireForTest(headerChartSlots, fakeHeaderChartServices, overrides);
}

export function wireCoinInfoForTest(overrides: Partial<CoinInfoServices> | null = {}): CoinInfoServices {
  return wireForTest(coinInfoSlots, fakeCoinInfoServices, overrides);
}
