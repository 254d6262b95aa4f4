// The engine's service records filled with fakes for tests: no token, no account-service
// address, no grid sessions, no live price, and timers that do nothing.
import type { EngineServices, EngineTimers } from './services';
import type { TickerPriceServices } from './tickerPrice';

export const fakeEngineServices = (): EngineServices => ({
  sessionToken: () => null,
  accountServiceBase: () => null,
  activeGridSymbols: () => [],
  connectMarketStream: async () => undefined,
  syncDeviceData: async () => undefined,
});

export const fakeEngineTimers = (): EngineTimers => ({
  startOrderUpdateTimer: async () => undefined,
  stopOrderUpdateTimer: () => undefined,
  startFreshnessTimer: async () => undefined,
  stopFreshnessTimer: () => undefined,
  prepareInitialFreshness: async () => undefined,
  retimeTimers: async () => undefined,
  reduceFreshnessOverTime: () => undefined,
  detectFillsByRest: async () => undefined,
  buildFillBaseline: async () => undefined,
  refreshGridTriggers: () => undefined,
  stopDataFlowMonitor: () => undefined,
  syncSettingsToLocalStorage: async () => undefined,
  refreshAccountReads: async () => undefined,
});

export const fakeTickerPrice = (): TickerPriceServices => ({ futuresTicker: () => null });
