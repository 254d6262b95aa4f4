// The market views' service records filled with fakes for tests: no grid sessions, no last
// executed prices, no outside hosts, exchange reads through the guards.
import type { ChartServices } from './chartSources';
import type { CoinInfoServices } from './coinInfo';
import type { HeaderChartServices } from './headerChart';

const guards = () => import('../exchange-guards');

export const fakeChartServices = (): ChartServices => ({
  gridSessions: () => [],
  followGridSessions: () => () => undefined,
  lastExecutedPrices: () => null,
  syncSkippedAsset: async () => undefined,
});

export const fakeHeaderChartServices = (): HeaderChartServices => ({
  now: () => Date.now(),
  fetchKlines: async (symbol, interval, limit) => (await guards()).guardedInvoke('get_binance_klines', { symbol, interval, limit, marketType: 'spot' }),
});

export const fakeCoinInfoServices = (): CoinInfoServices => ({
  coinDataBase: '',
  translateBase: '',
  fetchText: async (url) => String(await (await import('../shell/bridge')).invoke('fetch_url', { url })),
});
