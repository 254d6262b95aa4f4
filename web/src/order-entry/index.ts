// The web part's one order road: guarded limit-order submission with its locks, the
// paper-trading simulator it diverts to, the registry of manual orders and the services
// that cancel, replace or close around standing orders.
export {
  safePostOrder,
  forgetCancelledOrder,
  recentPostBesides,
  normalizeOrderSymbol,
  isSamePendingPrice,
  type CancelledOrder,
  type SafePostOrderOptions,
} from './safePostOrder';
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
  paperTradingSlots,
  VirtualTradingManager,
  type PaperOrder,
  type PaperOrderUpdate,
  type PaperPosition,
  type PaperTradingServices,
} from './paperTrading';
export type { OrderRecord } from './orderRecord';
export {
  cancelAndConfirmOrder,
  closePositionWithFreeQtyPreservation,
  modifyOrReplaceOrder,
  purgeCancelledOrderFromMemory,
  type CancelConfirmResult,
  type FreeQtyCloseOptions,
  type ModifyOrReplaceOptions,
  type ModifyOrReplaceResult,
} from './orderChanges';
export { DualPositionModeModal, type DualPositionModeModalProps } from './DualPositionModeModal';
export { declareCounterChunks, endCounterChunks, isCounterChunkOrder, resetCounterChunks } from './counterChunks';
