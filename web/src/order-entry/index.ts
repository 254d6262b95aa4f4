// The web part's one order road: guarded limit-order submission with its locks, the
// paper-trading simulator it diverts to, and the registry of manual orders.
export { safePostOrder, normalizeOrderSymbol, isSamePendingPrice, type SafePostOrderOptions } from './safePostOrder';
export { OrderLockManager, lockKey } from './orderLocks';
export { formatQuantityWithStepSize, getLivePositionQty, getUpperVolumeLimitPerOrder } from './quantity';
export {
  generateManualClientOrderId,
  isManualOrder,
  manualOrdersManager,
  ManualOrdersManager,
  MANUAL_CLIENT_ID_PREFIX,
} from './manualOrders';
export {
  configurePaperTradingServices,
  VirtualTradingManager,
  type PaperOrder,
  type PaperOrderUpdate,
  type PaperPosition,
  type PaperTradingServices,
} from './paperTrading';
export type { OrderRecord } from './orderRecord';
