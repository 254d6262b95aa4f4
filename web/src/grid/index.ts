// The grid session record and its level maths, shared by the grid store, the runtime, the
// session form, the sessions panel, the charts and the remote views.
export {
  MAX_GRID_COUNT,
  calculateSessionNextOrders,
  calculateSessionPosition,
  calculateSessionPositionVariant,
  distinctLevelPrices,
  generateGridLevels,
  gridDisplayStatus,
  gridSessionMarketType,
  type GridLevelInputs,
  type SessionNextOrderOptions,
  type SessionNextOrders,
  type SessionPositionOptions,
} from './gridMath';
export type {
  FrozenOrder,
  GridDisplayStatus,
  GridLevel,
  GridLevelSide,
  GridMarginMode,
  GridMarketType,
  GridSession,
  GridSessionParams,
  GridSessionSnapshot,
  GridSessionStatus,
  GridSide,
  GridType,
  ManualCloseEntry,
  ManualCloseRecord,
} from './types';
export { useGridBotStore, type GridBotState, type NewGridSessionParams } from './gridStore';
export { gridSessionSymbols, isLevelReached, triggerGridLevels } from './gridTriggers';
export { GridRuntime, type ManualCloseRequest, type StatusTarget } from './gridRuntime';
export { GridSessionSummary, type GridSessionSummaryProps } from './GridSessionSummary';
export { GridBotForm } from './GridBotForm';
export { ManualCloseForm } from './ManualCloseForm';
export { gridClock, setGridClock, type GridClock } from './gridClock';
export { GridPanel } from './GridPanel';
export { OnchainView } from './OnchainView';
export { alertList, signedMillions, whaleTotal } from './onchainFigures';
