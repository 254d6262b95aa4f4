// The web side of the exchange streams: the market-data store (which also drives the
// account stream), the account-stream event broker and the stream diagnostics.
export {
  useMarketDataStore,
  marketDataSlots,
  startMarketDataWatchdog,
  lastTickerReceivedAt,
  type FuturesTickerRecord,
  type KlineData,
  type MarketDataServices,
  type MarketDataState,
} from './marketData';
export {
  accountWebSocketEventBroker,
  AccountWebSocketEventBroker,
  brokerFillSlots,
  type BrokerCallback,
  type BrokerEventKind,
  type BrokerFillServices,
  type OrderFilledDetail,
} from './accountEventBroker';
export {
  openMiniTickerStream,
  MINI_TICKER_EVENT,
  type CloseMiniTickerStream,
  type MiniTicker,
  type MiniTickerListener,
  type MiniTickerMarket,
} from './miniTickerStream';
export { tickerPrices, useHasFuturesTickers, useTickerPrices, type TickerPrices } from './tickerPrices';
export { dataFlowMonitor, DataFlowMonitor, type DataFlowMetrics, type ConnectionHealth } from './dataFlowMonitor';
export { webSocketDebugger, WebSocketDebugger } from './webSocketDebugger';
export { fillKey, PROCESSED_KEY_LIMIT, ProcessedKeys, processedOrderKeys, type ProcessedMark } from './processedKeys';
