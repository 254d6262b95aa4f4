// The stream subsystem's service records filled with fakes for tests.
import type { BrokerFillServices } from './accountEventBroker';
import type { MarketDataServices } from './marketData';

export const fakeMarketDataServices = (): MarketDataServices => ({ paperPriceFeed: null });

export const fakeBrokerFillServices = (): BrokerFillServices => ({
  saveRealizedTradePrice: () => undefined,
  recordFilledOrder: () => undefined,
});
