// Test wiring of the orders panel's service record.
import { wireForTest } from '../shell/testing/slotTesting';
import { newsSlots, type NewsServices } from './news';
import { fakeNewsServices } from './testFakes';

export function wireNewsForTest(overrides: Partial<NewsServices> | null = {}): NewsServices {
  return wireForTest(newsSlots, fakeNewsServices, overrides);
}
