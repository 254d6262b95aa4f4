// The grid session record as the store keeps it, the account service stores it and the
// panel, the runtime, the charts and the remote views read it. Records come back from
// storage and from the remote document unchecked, so readers of older data must expect
// any runtime key to be missing.

/** "stopped" is only ever read: nothing in the web part writes it. */
export type GridSessionStatus = 'pending' | 'active' | 'paused' | 'stopped';
export type GridDisplayStatus = 'Pending' | 'Working' | 'Cancelled';
export type GridSide = 'long' | 'short' | 'neutral';
export type GridType = 'arithmetic' | 'geometric';
export type GridLevelSide = 'buy' | 'sell';
export type GridMarketType = 'futures' | 'spot';
export type GridMarginMode = 'cross' | 'isolated';

export interface GridLevel {
  id: string;
  /** From 1; the generated levels count from the lowest price, the form's from the highest. */
  level: number;
  price: number;
  side: GridLevelSide;
  quantity: number;
  /** price × quantity */
  totalValue: number;
  /** A level triggers at most once; nothing resets it. */
  triggered: boolean;
  /** ISO text once serialised. */
  triggeredAt?: Date | string;
}

export interface ManualCloseEntry {
  price: number;
  quantity: number;
}

/** What stands for a cancelled session's position while its closing orders are still open. */
export interface ManualCloseRecord {
  /** Positive = long still to be sold, negative = short still to be bought back. */
  posValue: number;
  side: GridLevelSide;
  /** In the order they are expected to fill. */
  entries: ManualCloseEntry[];
}

/** Next prices pinned while the live price is outside a session's band. */
export interface FrozenOrder {
  active: boolean;
  type: 'top' | 'bottom' | null;
  buyPrice: number | null;
  sellPrice: number | null;
}

export interface GridSessionParams {
  /** Upper-case, ending "USDT". */
  symbol: string;
  minPrice: number;
  rangeWidth: number;
  /** `minPrice` */
  lowerPrice: number;
  /** `minPrice` + `rangeWidth` */
  upperPrice: number;
  /** Number of steps, 2 to 169. */
  gridCount: number;
  /** Per cent of the band above the trigger, 0 to 100. */
  balanceCoefficient: number;
  gridTriggerPrice: number;
  quantity: number;
  side: GridSide;
  gridType: GridType;
  /** Always "cross" on spot; its presence also marks older records as futures. */
  marginMode: GridMarginMode;
  closeAllOnStop: boolean;
  /** Price of the last level traded; 0 = none. */
  lastTradePrice: number;
  lastTradeDirection: GridLevelSide | null;
  position: number;
  customLevels: GridLevel[];
  /** Tick decimals of the symbol, 2 when unknown. */
  priceDecimalPlaces: number;
  quantityDecimalPlaces: number;
  /** Position the bot holds when it starts. */
  initialPosition: number;
  // Added by the runtime once the session runs.
  /** 0 = none. */
  nextBuyPrice?: number;
  /** 0 = none. */
  nextSellPrice?: number;
  /** One level price: a pending session's start level. */
  comboList?: number[];
  comboMiddleIndex?: number;
  manualCloseOrders?: ManualCloseRecord | null;
}

export interface GridSession {
  /** "session_" followed by the creation time in ms. */
  id: string;
  params: GridSessionParams;
  status: GridSessionStatus;
  levels: GridLevel[];
  /** ISO text once serialised. */
  createdAt: Date | string;
  totalTriggers: number;
  /** Nothing in the web part changes it. */
  totalPnL: number;
  lastTradeDirection: GridLevelSide | null;
  /** Missing on older records: see `gridSessionMarketType`. */
  marketType?: GridMarketType;
}

/**
 * What the position and next-order estimates read of a session. Looser than `GridSession`
 * because callers hand in records straight from storage, and some pass a display status
 * ("Pending", "Working", "Cancelled", "Closed") in `status`.
 */
export interface GridSessionSnapshot {
  id: string;
  status?: string | null;
  params?: Partial<GridSessionParams> | null;
  levels?: readonly { price: number }[] | null;
}
