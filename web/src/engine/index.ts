// The engine's members that other subsystems read.
export {
  useActiveAssetsStore,
  decimalsOf,
  type ActiveAssetsState,
  type AssetDocument,
  type AssetLifecycleEvent,
  type AssetMarket,
  type ErrorSymbol,
  type MarketLists,
  type SymbolPrecision,
} from './activeAssets';
export { engineServiceSlots, type EngineServices } from './services';
export {
  tickerPriceSlots,
  futuresTickerPrice,
  lastSymbolFillAt,
  livePriceSinceLastFill,
  noteSymbolFill,
  resetSymbolFills,
  type FuturesTickerPriceReader,
  type LiveTicker,
} from './tickerPrice';
export {
  applyStrictPriceRule,
  calculateDynamicRiskBuffer,
  checkStrictPriceRuleViolation,
  getFinalTargetPrice,
  getLastRealizedPrice,
  getLastRealizedTradePrice,
  getStrictRuleBoundaries,
  saveRealizedTradePrice,
  syncRealizedTradePricesFromBinance,
  type DynamicRiskBuffer,
  type FinalTargetPrice,
  type StrictPriceResult,
  type StrictRuleBoundaries,
  type StrictRuleViolation,
} from './strictPriceRule';
export {
  calculateUnifiedOrderPrice,
  calculateUnifiedOrderQty,
  getLastExecutedPrices,
  type LastExecutedPrices,
  type UnifiedOrderQty,
} from './unifiedPrice';
export {
  getSidewaysState,
  LAST_FILLED_ORDER_TIME_KEY,
  SidewaysDetector,
  sidewaysDetector,
  SIDEWAYS_LAST_FILLED_KEY,
  type SidewaysState,
  type TrendDirection,
} from './sidewaysDetector';
export {
  BTC_RSI_KEY,
  calculateRsi,
  ETH_RSI_KEY,
  RSI_INTERVAL_MS,
  RSI_UPDATED_EVENT,
  RsiUpdateTimer,
  rsiUpdateTimer,
  type RsiUpdatedDetail,
} from './rsiTimer';
export {
  calculateVolumeBasedQuantity,
  checkAndCreateSingleMissingOrder,
  createAutoOrder,
  MissingOrderCountdown,
  MissingOrderGuard,
  postAutoOrder,
  type EngineSide,
} from './autoOrders';
export { autoRefresh, prewarmTradingCache, startAutoRefresh, stopAutoRefresh, testBinanceApiHealthy } from './autoRefresh';
export { backgroundServiceManager, BackgroundServiceManager } from './backgroundService';
export { engineTimerSlots, type EngineTimers } from './services';
export { systemClock, type EngineClock } from './clock';
export { loadOrders, readOpenOrders, requestOrderReload, selectDisplayOrders, setOpenOrders } from './openOrders';
export { AutomaticEngine } from './AutomaticEngine';
export { refreshTradeHistorySnapshotFromTimer, readSnapshotRows } from './tradeHistorySnapshot';
export {
  buildFillBaseline,
  counterChunks,
  createCounterOrder,
  detectFillsByRest,
  handleOrderUpdate,
  processFilledOrderQueue,
  processedOrderKeys,
  subscribeFillHandling,
  type FilledOrder,
} from './fills';
export { isOrderCloseToLivePrice, nearestOrders, OrderUpdateTimer, orderUpdateTimer, type SymbolStep, type SymbolStepResult } from './orderUpdateTimer';
export {
  decayedFreshness,
  FreshnessUpdateTimer,
  freshnessUpdateTimer,
  getAssetFreshnessDuration,
  prepareInitialFreshness,
  reduceFreshnessOverTime,
  type FreshnessHooks,
} from './freshnessTimer';
export {
  applyStreamPosition,
  gridPositionOf,
  PositionReader,
  positionReader,
  streamPosition,
  updateNetPosition,
  type AssetPosition,
} from './positions';
export { retimeEngineTimers } from './timerRetiming';
export { readUsdtTryPrice, refreshAccountReads, updateBalance } from './accountReads';
export { skippedSideCell, skippedSidesOf, useSkippedSidesStore, type SkippedSide } from './skippedSides';
