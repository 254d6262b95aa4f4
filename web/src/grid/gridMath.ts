// The pure level maths of grid sessions. The web part places no grid orders: the bot works
// on the exchange's servers, and these estimates of what it has traded feed the asset's net
// position, so a malformed record must give no position rather than a wrong one. None of
// them touches storage or the stores, and none of them throws.
import { multiplyExact, roundToTick, subtractExact, sumExact } from '../shell/exactDecimals';
import type {
  FrozenOrder,
  GridDisplayStatus,
  GridLevel,
  GridLevelSide,
  GridMarketType,
  GridSessionParams,
  GridSessionSnapshot,
  ManualCloseRecord,
} from './types';

/** The most steps a band may be cut into; larger counts give no levels. */
export const MAX_GRID_COUNT = 169;

// Level prices are held on a grid of 8 decimals.
const PRICE_GRID = 1e-8;
const END_TOLERANCE = 1e-10;

export type GridLevelInputs = Pick<
  GridSessionParams,
  'lowerPrice' | 'upperPrice' | 'gridCount' | 'gridType' | 'quantity' | 'side'
>;

/** Session id → value; plain objects, as they come back from browser storage. */
type BySession<T> = Readonly<Record<string, T>>;

export interface SessionPositionOptions {
  lastTradePrices?: BySession<number>;
  lastTradeDirections?: BySession<GridLevelSide | null>;
  manualCloseOrders?: BySession<ManualCloseRecord | null>;
  /** Takes the place of every stored last-trade price. */
  siPriceOverride?: number;
}

export interface SessionNextOrderOptions {
  lastTradePrices?: BySession<number>;
  /** The symbol's live price; 0 = none. */
  currentPrice?: number;
  siPriceOverride?: number;
  frozenOrders?: BySession<FrozenOrder | null>;
}

export interface SessionNextOrders {
  buyPrice: number | null;
  sellPrice: number | null;
}

/** A finite number from a number or numeric text; null for anything else. */
function finite(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function positive(value: unknown): number | null {
  const n = finite(value);
  return n !== null && n > 0 ? n : null;
}

// Session ids are outside input: a key such as "constructor" must not reach the prototype.
function entryOf<T>(map: BySession<T> | undefined, id: string): T | undefined {
  return map && Object.hasOwn(map, id) ? map[id] : undefined;
}

function roundPrice(price: number): number {
  return roundToTick(price, PRICE_GRID);
}

function opposite(side: GridLevelSide): GridLevelSide {
  return side === 'buy' ? 'sell' : 'buy';
}

/**
 * The levels of a band: `gridCount` + 1 prices from `lowerPrice` to `upperPrice`, each with a
 * record of either side, in ascending price order; level 1 is the lowest price. Both records
 * at each end of the band carry the same side: buy at the bottom, sell at the top.
 *
 * Gives no levels for a grid count that is not a whole number from 1 to `MAX_GRID_COUNT`, a
 * band that is not above 0 or has no width, or a quantity that is not a number of at least 0.
 */
export function generateGridLevels(inputs: GridLevelInputs): GridLevel[] {
  const { lowerPrice, upperPrice, gridCount, gridType, quantity, side } = inputs;
  if (!Number.isInteger(gridCount) || gridCount < 1 || gridCount > MAX_GRID_COUNT) return [];
  if (!Number.isFinite(lowerPrice) || !Number.isFinite(upperPrice)) return [];
  if (lowerPrice <= 0 || upperPrice <= lowerPrice) return [];
  if (!Number.isFinite(quantity) || quantity < 0) return [];

  const now = Date.now();
  const oddSide: GridLevelSide = side === 'long' || side === 'neutral' ? 'buy' : 'sell';
  const step = (upperPrice - lowerPrice) / gridCount;
  const ratio = (upperPrice / lowerPrice) ** (1 / gridCount);
  const levels: GridLevel[] = [];
  for (let i = 0; i <= gridCount; i++) {
    const raw = gridType === 'arithmetic' ? lowerPrice + i * step : lowerPrice * ratio ** i;
    const price = roundPrice(raw);
    const k = i + 1;
    const first = k % 2 === 1 ? oddSide : opposite(oddSide);
    for (const levelSide of [first, opposite(first)]) {
      levels.push({
        id: [levelSide, k, now, Math.random()].join('_'),
        level: k,
        price,
        side: levelSide,
        quantity,
        totalValue: quantity * price,
        triggered: false,
      });
    }
  }

  const lowest = levels[0].price;
  const highest = levels[levels.length - 1].price;
  for (const level of levels) {
    if (Math.abs(level.price - lowest) <= END_TOLERANCE) level.side = 'buy';
    if (Math.abs(level.price - highest) <= END_TOLERANCE) level.side = 'sell';
  }
  return levels;
}

/** The session's level prices without repeats, lowest first; unreadable prices are left out. */
export function distinctLevelPrices(levels: readonly { price: unknown }[] | null | undefined): number[] {
  if (!Array.isArray(levels)) return [];
  const prices = new Set<number>();
  for (const level of levels) {
    const price = positive(level?.price);
    if (price !== null) prices.add(price);
  }
  return [...prices].sort((a, b) => a - b);
}

/** How the panel and the runtime name a stored status. */
export function gridDisplayStatus(status: unknown): GridDisplayStatus {
  if (status === 'active') return 'Working';
  if (status === 'paused' || status === 'stopped') return 'Cancelled';
  return 'Pending';
}

/** Older records carry no market type: only futures sessions have a margin mode. */
export function gridSessionMarketType(session: {
  marketType?: unknown;
  params?: { marginMode?: unknown } | null;
}): GridMarketType {
  if (session.marketType === 'futures' || session.marketType === 'spot') return session.marketType;
  return session.params?.marginMode ? 'futures' : 'spot';
}

/** L: the override when given, else the stored price; 0 when there is none. */
function lastTradePriceOf(
  session: GridSessionSnapshot,
  lastTradePrices: BySession<number> | undefined,
  override: number | undefined,
): number {
  const given = finite(override);
  if (given !== null) return given;
  return positive(session.params?.lastTradePrice) ?? positive(entryOf(lastTradePrices, session.id)) ?? 0;
}

function directionOf(value: unknown): GridLevelSide | null {
  return value === 'buy' || value === 'sell' ? value : null;
}

/**
 * Counts the levels between the trigger and the last trade: the bot has sold one quantity
 * at each level it passed upwards and bought one at each level it passed downwards. A
 * direction that disagrees with the session's own means the last level was traded back,
 * so it counts one quantity less, never past zero.
 */
function positionFromLevels(
  session: GridSessionSnapshot,
  lastTradePrice: number,
  direction: GridLevelSide | null,
  withoutLastTrade: (initialPosition: number) => number,
): number {
  const params = session.params ?? {};
  const prices = distinctLevelPrices(session.levels);
  if (prices.length === 0) return 0;
  const trigger = finite(params.gridTriggerPrice) ?? 0;
  const quantity = finite(params.quantity) ?? 0;
  const initialPosition = finite(params.initialPosition) ?? 0;
  if (trigger <= 0 || quantity <= 0) return 0;
  if (lastTradePrice <= 0) return withoutLastTrade(initialPosition);

  const tradedBack = direction !== null && direction !== directionOf(params.lastTradeDirection);
  // On the decimal road: thousands of crossings must not leave float noise in a position.
  const magnitude = (count: number): number =>
    Math.max(0, subtractExact(multiplyExact(count, quantity), tradedBack ? quantity : 0));
  let result = 0;
  if (lastTradePrice > trigger) {
    result = -magnitude(prices.filter((p) => p > trigger && p <= lastTradePrice).length);
  } else if (lastTradePrice < trigger) {
    result = magnitude(prices.filter((p) => p >= lastTradePrice && p < trigger).length);
  }
  return sumExact([result, initialPosition]);
}

/**
 * The signed quantity (positive = long) the session's bot holds. Pending, stopped, closed
 * and unknown sessions hold nothing; a cancelled one holds what its manual close record
 * still has to close.
 */
export function calculateSessionPosition(session: GridSessionSnapshot, options: SessionPositionOptions = {}): number {
  try {
    const status = session.status;
    if (status === 'paused' || status === 'Cancelled') {
      return (
        finite(entryOf(options.manualCloseOrders, session.id)?.posValue) ??
        finite(session.params?.manualCloseOrders?.posValue) ??
        0
      );
    }
    // Anything else shows as Pending, and a pending bot has traded nothing.
    if (status !== 'active' && status !== 'Working') return 0;
    const lastTradePrice = lastTradePriceOf(session, options.lastTradePrices, options.siPriceOverride);
    const direction = directionOf(entryOf(options.lastTradeDirections, session.id));
    return positionFromLevels(session, lastTradePrice, direction, (initialPosition) => initialPosition);
  } catch (error) {
    console.error('Error calculating session position:', error);
    return 0;
  }
}

/**
 * The position of a working session at a last-trade price the caller chose, whatever the
 * session's status. Without a last trade it counts nothing, not even the starting position.
 */
export function calculateSessionPositionVariant(
  session: GridSessionSnapshot,
  lastTradePrice: number,
  direction: GridLevelSide | null,
): number {
  try {
    return positionFromLevels(session, finite(lastTradePrice) ?? 0, directionOf(direction), () => 0);
  } catch (error) {
    console.error('Error calculating session position:', error);
    return 0;
  }
}

/**
 * The level prices of the session's next buy and next sell; null where there is none.
 * Prices the runtime stored win, then a frozen record, then an estimate from the last trade
 * and the live price. Without a live price nothing is estimated.
 */
export function calculateSessionNextOrders(
  session: GridSessionSnapshot,
  options: SessionNextOrderOptions = {},
): SessionNextOrders {
  const none: SessionNextOrders = { buyPrice: null, sellPrice: null };
  try {
    const params = session.params ?? {};
    const storedBuy = finite(params.nextBuyPrice);
    const storedSell = finite(params.nextSellPrice);
    if (storedBuy !== null && storedSell !== null) return { buyPrice: storedBuy, sellPrice: storedSell };

    const frozen = entryOf(options.frozenOrders, session.id);
    if (frozen?.active === true) {
      return { buyPrice: finite(frozen.buyPrice), sellPrice: finite(frozen.sellPrice) };
    }

    const prices = distinctLevelPrices(session.levels);
    if (prices.length === 0) return none;
    const lower = finite(params.lowerPrice);
    const upper = finite(params.upperPrice);
    let reference = lastTradePriceOf(session, options.lastTradePrices, options.siPriceOverride);
    if (reference <= 0) {
      reference = positive(params.gridTriggerPrice) ?? (lower !== null && upper !== null ? (lower + upper) / 2 : 0);
    }

    const current = finite(options.currentPrice) ?? 0;
    if (current <= 0 || lower === null || upper === null) return none;
    if (current > upper) return { buyPrice: prices.length >= 2 ? prices[prices.length - 2] : null, sellPrice: null };
    if (current < lower) return { buyPrice: null, sellPrice: prices.length >= 2 ? prices[1] : null };
    const below = prices.filter((p) => p < reference);
    const above = prices.filter((p) => p > reference);
    return { buyPrice: below.length > 0 ? below[below.length - 1] : null, sellPrice: above[0] ?? null };
  } catch (error) {
    console.error('Error calculating session next orders:', error);
    return none;
  }
}
