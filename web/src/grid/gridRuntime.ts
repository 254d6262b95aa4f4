// The grid runtime: follows every grid session through the live price. It watches a pending
// session until the price reaches its trigger, moves a working session's last traded level
// and next prices one level per step, counts a cancelled session's manual closing orders off,
// and turns the sessions into a grid position per symbol ("<SYMBOL>_grid_pos") that the
// order engine adds to the asset's net position. It sends nothing to the exchange.
//
// Everything runs on the page's script thread. Time comes from the injected clock; prices from
// the "market-ticker" events handed to `onMarketTicker` and from the market-data store.
import { addDebugMessage, useAppStore } from '../shell/store';
import { storage } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { subtractExact, sumExact } from '../shell/exactDecimals';
import { saveRealizedTradePrice } from '../engine/strictPriceRule';
import { useMarketDataStore } from '../streams/marketData';
import { tickerRecord } from '../streams/marketStream';
import { guardedInvoke } from '../exchange-guards';
import { gridClock, type GridClock, type TimerHandle } from './gridClock';
import {
  calculateSessionPosition,
  calculateSessionPositionVariant,
  distinctLevelPrices,
  gridDisplayStatus,
  gridSessionMarketType,
} from './gridMath';
import { useGridBotStore } from './gridStore';
import type {
  FrozenOrder,
  GridDisplayStatus,
  GridLevelSide,
  GridSession,
  GridSessionParams,
  ManualCloseRecord,
} from './types';

export const LAST_TRADE_PRICES_KEY = 'grid_last_trade_prices';
export const LAST_TRADE_DIRECTIONS_KEY = 'grid_last_trade_directions';
export const FROZEN_ORDERS_KEY = 'grid_frozen_orders';
export const manualCloseKey = (sessionId: string): string => `manual_close_orders_${sessionId}`;
/**
 * The grid position's browser-storage key: the symbol upper-cased with its "USDT" suffix
 * ("btc" and "BTCUSDT" both give "BTCUSDT_grid_pos"), the one key the position readers look up.
 */
export const gridPositionKey = (symbol: string): string => {
  const upper = String(symbol).toUpperCase().trim();
  return `${upper.endsWith('USDT') ? upper : `${upper}USDT`}_grid_pos`;
};

export type StatusTarget = GridDisplayStatus | 'Closed';

export interface ManualCloseRequest {
  sessionId: string;
  symbol: string;
  position: number;
  quantity: number;
}

export interface GridRuntimeDeps {
  clock: GridClock;
  /** The symbol's live price; 0 when none. */
  livePrice: (symbol: string) => number;
  /** Opens the manual close form for a cancelled session that still holds a position. */
  openManualClose: (request: ManualCloseRequest) => void;
  saveRealizedPrice: (symbol: string, side: 'BUY' | 'SELL', price: number) => void;
  /** The per-user settings store. */
  hybridSet: (key: string, value: unknown) => Promise<void>;
  /** One ticker of the refresh; null when the exchange gave none. */
  fetchTicker: (symbol: string, marketType: string) => Promise<Record<string, unknown> | null>;
  /** Asks the panel to draw again. */
  rerender: () => void;
}

type Direction = GridLevelSide | null;
type BySession<T> = Record<string, T>;

const PASS_FIRST_MS = 500;
const PASS_EVERY_MS = 1500;
const STEP_GAP_MS = 500;
const DISPATCH_GAP_MS = 100;
const RERENDER_GAP_MS = 200;
const REMOTE_SAVE_DELAY_MS = 2000;
const MIN_PRICE_MOVE = 1e-4;
const TOUCH = 1e-7;
const POSITION_EPSILON = 1e-4;

/** What is left of `gap` since `last` (0 once it is over); a clock that went back ends it. */
function gapLeft(now: number, last: number | undefined, gap: number): number {
  if (last === undefined) return 0;
  const since = now - last;
  return since >= 0 && since < gap ? gap - since : 0;
}

/** A ticker held for a session until its dispatch gap is over: the latest one wins. */
interface HeldTicker {
  symbol: string;
  price: number;
  timer: TimerHandle;
}

// Session ids come from the remote document: maps without a prototype keep "__proto__" a key.
function emptyMap<T>(): BySession<T> {
  return Object.create(null) as BySession<T>;
}

function own<T>(map: BySession<T>, id: string): T | undefined {
  return Object.hasOwn(map, id) ? map[id] : undefined;
}

function num(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function readJsonMap<T>(key: string): BySession<T> {
  const map = emptyMap<T>();
  try {
    const text = window.localStorage.getItem(key);
    const parsed: unknown = text ? JSON.parse(text) : null;
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [k, v] of Object.entries(parsed as Record<string, T>)) map[k] = v;
    }
  } catch {
    // An unreadable map counts as empty.
  }
  return map;
}

function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn(`⚠️ Grid runtime could not write ${key}:`, error);
  }
}

function removeLocal(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing stored, nothing to remove.
  }
}

function fire(name: string, detail: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // Nobody listening is no reason to stop the step.
  }
}

function isManualCloseRecord(value: unknown): value is ManualCloseRecord {
  return typeof value === 'object' && value !== null && Array.isArray((value as ManualCloseRecord).entries);
}

/** The browser-storage manual close record of a session, or null. */
export function readManualCloseRecord(sessionId: string): ManualCloseRecord | null {
  try {
    const text = window.localStorage.getItem(manualCloseKey(sessionId));
    const parsed: unknown = text ? JSON.parse(text) : null;
    return isManualCloseRecord(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** Levels below x, highest first, and above x, lowest first. */
function below(prices: readonly number[], x: number): number[] {
  return prices.filter((p) => p < x).reverse();
}
function above(prices: readonly number[], x: number): number[] {
  return prices.filter((p) => p > x);
}

/** The level nearest to the trigger; on a tie the higher one. */
export function startLevel(prices: readonly number[], trigger: number): number | null {
  let best: number | null = null;
  for (const p of prices) {
    if (best === null || Math.abs(p - trigger) < Math.abs(best - trigger)) best = p;
    else if (Math.abs(p - trigger) === Math.abs(best - trigger) && p > best) best = p;
  }
  return best;
}

export function defaultGridRuntimeDeps(): GridRuntimeDeps {
  return {
    clock: gridClock(),
    livePrice: (symbol) => useMarketDataStore.getState().getFuturesTicker(symbol)?.price ?? 0,
    openManualClose: () => {},
    saveRealizedPrice: (symbol, side, price) => saveRealizedTradePrice(symbol, side, price),
    hybridSet: (key, value) => storage.set(key, value),
    fetchTicker: async (symbol, marketType) => {
      const answer: unknown = await guardedInvoke('get_binance_ticker', { symbol, marketType });
      return answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : null;
    },
    rerender: () => {},
  };
}

export class GridRuntime {
  readonly deps: GridRuntimeDeps;
  prices: BySession<number> = emptyMap();
  directions: BySession<Direction> = emptyMap();
  frozen: BySession<FrozenOrder> = emptyMap();
  manualClose: BySession<ManualCloseRecord> = emptyMap();

  private readonly lastStepAt = new Map<string, number>();
  private readonly lastSeen = new Map<string, number>();
  /** The trigger watch's previous price: only dispatched tickers move it, whatever the status. */
  private readonly watchSeen = new Map<string, number>();
  private readonly lastDispatchAt = new Map<string, number>();
  private readonly held = new Map<string, HeldTicker>();
  private readonly startLevels = new Map<string, number[]>();
  private passTimer: TimerHandle | null = null;
  private saveTimer: TimerHandle | null = null;
  private lastRerender = -Infinity;
  private readonly gridPosTexts = new Map<string, string>();
  private running = false;
  private readonly beeps = new Map<string, number>();
  private readonly liveColours = new Map<string, { price: number; colour: string }>();

  constructor(deps: Partial<GridRuntimeDeps> = {}) {
    this.deps = { ...defaultGridRuntimeDeps(), ...deps };
  }

  private get clock(): GridClock {
    return this.deps.clock;
  }

  private sessions(): GridSession[] {
    return useGridBotStore.getState().sessions;
  }

  private session(id: string): GridSession | undefined {
    return this.sessions().find((s) => s.id === id);
  }

  /** True at most once per gap for a key: the panel's proximity beeps. */
  beepDue(key: string, gapMs: number): boolean {
    const now = this.clock.now();
    if (now - (this.beeps.get(key) ?? -Infinity) < gapMs) return false;
    this.beeps.set(key, now);
    return true;
  }

  /** The live price's colour against the price at the previous render: up green, down red, equal keeps it. */
  liveColour(id: string, price: number): { previous: number; colour: string } {
    const last = this.liveColours.get(id);
    const colour = !(price > 0)
      ? 'black'
      : !last
        ? 'white'
        : price > last.price
          ? 'green'
          : price < last.price
            ? 'red'
            : last.colour;
    this.liveColours.set(id, { price, colour });
    return { previous: last?.price ?? 0, colour };
  }

  // ---- life cycle --------------------------------------------------------------------------

  start(): void {
    this.running = true;
    this.loadMaps();
    this.restartPass();
  }

  stop(): void {
    this.running = false;
    if (this.passTimer !== null) this.clock.clearTimeout(this.passTimer);
    if (this.saveTimer !== null) this.clock.clearTimeout(this.saveTimer);
    for (const h of this.held.values()) this.clock.clearTimeout(h.timer);
    this.held.clear();
    this.passTimer = null;
    this.saveTimer = null;
  }

  /** The pass starts afresh, both delays counting from now. */
  restartPass(): void {
    if (!this.running) return;
    if (this.passTimer !== null) this.clock.clearTimeout(this.passTimer);
    const run = (delay: number): void => {
      this.passTimer = this.clock.setTimeout(() => {
        this.runPass();
        if (this.running) run(PASS_EVERY_MS);
      }, delay);
    };
    run(PASS_FIRST_MS);
  }

  /** Remote save 2 s from now; a newer schedule replaces an older one. */
  scheduleRemoteSave(): void {
    if (this.saveTimer !== null) this.clock.clearTimeout(this.saveTimer);
    this.saveTimer = this.clock.setTimeout(() => {
      this.saveTimer = null;
      void useGridBotStore.getState().saveSessionsToRemote();
    }, REMOTE_SAVE_DELAY_MS);
  }

  // ---- maps --------------------------------------------------------------------------------

  private writeMaps(toHybrid: boolean): void {
    writeLocal(LAST_TRADE_PRICES_KEY, JSON.stringify(this.prices));
    writeLocal(LAST_TRADE_DIRECTIONS_KEY, JSON.stringify(this.directions));
    if (!toHybrid) return;
    const prices = { ...this.prices };
    const directions = { ...this.directions };
    void this.deps.hybridSet(STORAGE_KEYS.GRID_LAST_TRADE_PRICES, prices).catch((e: unknown) => console.warn(e));
    void this.deps
      .hybridSet(STORAGE_KEYS.GRID_LAST_TRADE_DIRECTIONS, directions)
      .catch((e: unknown) => console.warn(e));
  }

  /** Reads the maps back and fills in what a session is missing; on every change of the session list. */
  loadMaps(): void {
    this.prices = readJsonMap<number>(LAST_TRADE_PRICES_KEY);
    this.directions = readJsonMap<Direction>(LAST_TRADE_DIRECTIONS_KEY);
    this.frozen = readJsonMap<FrozenOrder>(FROZEN_ORDERS_KEY);
    let pricesChanged = false;
    for (const s of this.sessions()) {
      const params = s.params ?? ({} as GridSessionParams);
      const record = params.manualCloseOrders ?? null;
      if (own(this.directions, s.id) === undefined) {
        this.directions[s.id] = record?.side ?? params.lastTradeDirection ?? null;
      }
      if (!(num(own(this.prices, s.id)) > 0)) {
        this.prices[s.id] = num(record?.entries?.[0]?.price) || num(params.lastTradePrice);
      }
      const stored = readManualCloseRecord(s.id) ?? record;
      if (stored) this.manualClose[s.id] = stored;
      if (!(this.prices[s.id] > 0)) {
        this.prices[s.id] = num(params.gridTriggerPrice) || (num(params.lowerPrice) + num(params.upperPrice)) / 2;
        pricesChanged = true;
      }
      if (gridDisplayStatus(s.status) === 'Pending' && !this.startLevels.has(s.id) && !(num(params.lastTradePrice) > 0)) {
        const level = startLevel(distinctLevelPrices(s.levels), num(params.gridTriggerPrice));
        if (level !== null) {
          this.prices[s.id] = level;
          this.startLevels.set(s.id, [level]);
          this.directions[s.id] = null;
          pricesChanged = true;
        }
      }
    }
    if (pricesChanged) this.writeMaps(false);
  }

  /** A storage event of another view: reload the price map when its text changed. */
  onStorage(key: string | null, newValue: string | null): void {
    if (key !== null && key !== LAST_TRADE_PRICES_KEY) return;
    if (newValue !== null && newValue === JSON.stringify(this.prices)) return;
    this.prices = readJsonMap<number>(LAST_TRADE_PRICES_KEY);
  }

  // ---- price feed ------------------------------------------------------------------------------

  /** One "market-ticker" event. */
  onMarketTicker(payload: { symbol?: unknown; price?: unknown }): void {
    try {
      const symbol = typeof payload.symbol === 'string' ? payload.symbol.toUpperCase() : '';
      const price = num(payload.price);
      if (!symbol || !(price > 0)) return;
      const market = useMarketDataStore.getState();
      const held = market.futuresTickers[symbol];
      market.updateFuturesTicker(symbol, held ? { ...held, price } : tickerRecord(symbol, price));
      const now = this.clock.now();
      if (gapLeft(now, this.lastRerender, RERENDER_GAP_MS) === 0) {
        this.lastRerender = now;
        this.deps.rerender();
      }
      for (const s of this.sessions()) {
        if (s.params?.symbol === symbol) this.offer(s.id, symbol, price, now);
      }
    } catch (error) {
      console.error('Error handling market ticker:', error);
    }
  }

  /**
   * A session is dispatched at most once per gap. A ticker that comes sooner is held and
   * dispatched when the gap is over, replaced by any later one meanwhile: the latest price always
   * reaches the session, so a crossing is never lost to a dropped ticker.
   */
  private offer(id: string, symbol: string, price: number, now: number): void {
    const waiting = this.held.get(id);
    if (waiting) {
      waiting.symbol = symbol;
      waiting.price = price;
      return;
    }
    const wait = gapLeft(now, this.lastDispatchAt.get(id), DISPATCH_GAP_MS);
    if (wait === 0) {
      this.dispatchNow(id, symbol, price, now);
      return;
    }
    const timer = this.clock.setTimeout(() => {
      const h = this.held.get(id);
      this.held.delete(id);
      if (h) this.dispatchNow(id, h.symbol, h.price, this.clock.now());
    }, wait);
    this.held.set(id, { symbol, price, timer });
  }

  private dispatchNow(id: string, symbol: string, price: number, now: number): void {
    this.lastDispatchAt.set(id, now);
    try {
      // Read afresh: a held ticker may outlive its session or a change of its symbol.
      const session = this.session(id);
      if (session && session.params?.symbol === symbol) this.dispatch(session, price);
    } catch (error) {
      console.error('Error handling market ticker:', error);
    }
  }

  private dispatch(session: GridSession, x: number): void {
    const status = gridDisplayStatus(session.status);
    // The watch's previous price follows every dispatched ticker: a session set back to Pending
    // compares its first price with the last one it was dispatched, not with one from before.
    if (status !== 'Pending') this.watchSeen.set(session.id, x);
    if (status === 'Pending') {
      this.triggerWatch(session.id, x);
    } else if (status === 'Working') {
      const fresh = this.session(session.id);
      const b = num(fresh?.params?.nextBuyPrice);
      const sl = num(fresh?.params?.nextSellPrice);
      if ((b > 0 && x <= b) || (sl > 0 && x >= sl)) this.step(session.id, x, false);
    } else {
      this.executeManualClose(session.id, x);
    }
  }

  /** One periodic pass: a step for every session whose symbol has a live price. */
  runPass(): void {
    for (const s of this.sessions()) {
      try {
        const x = this.deps.livePrice(s.params?.symbol ?? '');
        if (x > 0) this.step(s.id, x, false);
      } catch (error) {
        console.error('Grid pass failed for a session:', error);
      }
    }
    this.evaluateFrozenOrders();
  }

  // ---- trigger watch and steps -----------------------------------------------------------------

  triggerWatch(id: string, x: number): void {
    const session = this.session(id);
    const trigger = num(session?.params?.gridTriggerPrice);
    if (!session || !(trigger > 0)) return;
    // The previous price is the watch's own: a step of the periodic pass also records the price it
    // saw, and a price the watch never saw must not hide a crossing between two it did see.
    const p = this.watchSeen.get(id) ?? 0;
    this.watchSeen.set(id, x);
    this.lastSeen.set(id, x);
    if (p === 0) return;
    const down = p > trigger && x <= trigger;
    const up = p < trigger && x >= trigger;
    const touch = Math.abs(x - trigger) < TOUCH;
    if (!down && !up && !touch) return;
    const prices = distinctLevelPrices(session.levels);
    const lo = below(prices, trigger);
    const hi = above(prices, trigger);
    let buy: number;
    let sell: number;
    if (down) {
      sell = hi[0] ?? 0;
      buy = lo[1] ?? lo[0] ?? 0;
    } else if (up) {
      buy = lo[0] ?? 0;
      sell = hi[1] ?? hi[0] ?? 0;
    } else {
      buy = lo[0] ?? 0;
      sell = hi[0] ?? 0;
    }
    useGridBotStore.getState().updateSession(id, {
      params: {
        ...session.params,
        lastTradePrice: trigger,
        nextBuyPrice: buy,
        nextSellPrice: sell,
        lastTradeDirection: null,
      },
    });
    this.changeGridSessionStatus(id, 'Working');
    useAppStore.getState().addEvent({
      type: 'success',
      message: `${session.params.symbol} Started! Direction: ${down ? 'Down' : 'Up'}, Buy: ${buy}, Sell: ${sell}`,
    });
  }

  private moveSession(
    session: GridSession,
    anchor: number,
    direction: Direction,
    buy: number,
    sell: number,
  ): void {
    try {
      useGridBotStore.getState().updateSession(session.id, {
        params: {
          ...session.params,
          lastTradePrice: anchor,
          lastTradeDirection: direction,
          nextBuyPrice: buy,
          nextSellPrice: sell,
        },
      });
    } catch (error) {
      console.error('Grid session update failed:', error);
    }
  }

  private paramsUpdated(session: GridSession, siPrice: number): void {
    fire('gridSessionParamsUpdated', {
      sessionId: session.id,
      symbol: session.params.symbol,
      siPrice,
      allPrices: distinctLevelPrices(session.levels),
    });
  }

  /** Moves a session by at most one level; a forced step skips the pacing filters and re-anchors inside the zone. */
  step(id: string, x: number, forced: boolean): void {
    if (!(x > 0)) return;
    const now = this.clock.now();
    if (!forced) {
      if (gapLeft(now, this.lastStepAt.get(id), STEP_GAP_MS) > 0) return;
      const seen = this.lastSeen.get(id) ?? 0;
      if (seen > 0 && Math.abs(seen - x) < MIN_PRICE_MOVE) return;
    }
    this.lastStepAt.set(id, now);
    this.lastSeen.set(id, x);

    const s = this.session(id);
    if (!s) {
      console.warn(`⚠️ ${id} Session bulunamadı: ${id}`);
      return;
    }
    const prices = distinctLevelPrices(s.levels);
    const b = num(s.params.nextBuyPrice);
    const sl = num(s.params.nextSellPrice);
    const l = num(s.params.lastTradePrice);
    const d = s.params.lastTradeDirection ?? null;

    if (b === 0 && sl === 0) {
      const r = l > 0 ? l : num(s.params.gridTriggerPrice);
      const lo = below(prices, r);
      const hi = above(prices, r);
      let buy: number;
      let sell: number;
      if (x < r) {
        sell = hi[0] ?? 0;
        buy = lo[1] ?? lo[0] ?? 0;
      } else if (x > r) {
        buy = lo[0] ?? 0;
        sell = hi[1] ?? hi[0] ?? 0;
      } else {
        buy = lo[0] ?? 0;
        sell = hi[0] ?? 0;
      }
      this.moveSession(s, r, d, buy, sell);
      this.paramsUpdated(s, r);
      return;
    }

    if (!forced) {
      let inZone: boolean;
      if (b > 0 && sl > 0) {
        const anchored = l > 0 && d !== null;
        inZone =
          b < x && x < sl && (!anchored || (l >= b && l <= sl) || (l < b && d === 'sell') || (l > sl && d === 'buy'));
      } else if (b > 0) {
        inZone = x > b;
      } else {
        inZone = x < sl;
      }
      if (inZone) return;
    }

    const crossing: { g: number; side: GridLevelSide } | null =
      b > 0 && x <= b ? { g: b, side: 'buy' } : sl > 0 && x >= sl ? { g: sl, side: 'sell' } : null;
    if (crossing) {
      const { g, side } = crossing;
      let buy = below(prices, g)[0] ?? 0;
      let sell = above(prices, g)[0] ?? 0;
      if (buy > 0 && buy >= x) buy = below(prices, x)[0] ?? 0;
      if (sell > 0 && sell <= x) sell = above(prices, x)[0] ?? 0;
      this.directions[id] = side;
      this.prices[id] = g;
      this.writeMaps(true);
      if (side === 'buy') {
        try {
          this.deps.saveRealizedPrice(s.params.symbol, 'BUY', g);
        } catch (error) {
          console.warn('⚠️ Realised grid price not recorded:', error);
        }
      }
      this.moveSession(s, g, side, buy, sell);
      this.recomputeGridPosition(s.params.symbol, 'step');
      this.paramsUpdated(s, g);
      return;
    }

    // Re-anchoring: inside the zone by force, or the stored last trade disagrees with the zone.
    const lo = below(prices, x)[0];
    const hi = above(prices, x)[0];
    let anchor = l;
    let direction: Direction = d;
    let buy = b;
    let sell = sl;
    if (lo !== undefined && hi !== undefined) {
      if (x - lo <= hi - x) {
        anchor = lo;
        direction = 'sell';
        buy = below(prices, lo)[0] ?? 0;
        sell = hi;
      } else {
        anchor = hi;
        direction = 'buy';
        buy = lo;
        sell = above(prices, hi)[0] ?? 0;
      }
    } else if (lo !== undefined) {
      anchor = lo;
      direction = 'sell';
      buy = below(prices, lo)[0] ?? 0;
      sell = 0;
    } else if (hi !== undefined) {
      anchor = hi;
      direction = 'buy';
      buy = 0;
      sell = above(prices, hi)[0] ?? 0;
    }
    if (buy > 0 && buy >= x) buy = below(prices, x)[0] ?? 0;
    if (sell > 0 && sell <= x) sell = above(prices, x)[0] ?? 0;
    this.directions[id] = direction;
    this.prices[id] = anchor;
    this.writeMaps(false);
    this.moveSession(s, anchor, direction, buy, sell);
    this.recomputeGridPosition(s.params.symbol, 'step');
    this.paramsUpdated(s, anchor);
    this.scheduleRemoteSave();
  }

  // ---- grid position ---------------------------------------------------------------------------

  private storedPrice(id: string): number {
    return num(own(readJsonMap<number>(LAST_TRADE_PRICES_KEY), id));
  }

  private workingPosition(s: GridSession): number {
    const override = this.storedPrice(s.id) || num(s.params?.lastTradePrice);
    return calculateSessionPosition(
      { ...s, status: 'active' },
      { lastTradeDirections: this.directions, siPriceOverride: override > 0 ? override : undefined },
    );
  }

  /**
   * Recomputes and writes one symbol's grid position: "step" after a step, a return to Pending
   * or a refresh; "manualSave" after a manual close save or a return to Working; "manualExec"
   * after a manual close order filled.
   */
  recomputeGridPosition(symbol: string, moment: 'step' | 'manualSave' | 'manualExec'): number {
    const values = this.sessions()
      .filter((s) => s.params?.symbol === symbol)
      .map((s) => {
        const status = gridDisplayStatus(s.status);
        if (moment === 'manualExec') {
          if (status === 'Cancelled') return num(readManualCloseRecord(s.id)?.posValue);
          const l = num(s.params?.lastTradePrice) || this.storedPrice(s.id);
          return calculateSessionPositionVariant(s, l, null);
        }
        if (status === 'Pending') return 0;
        if (status === 'Working') return this.workingPosition(s);
        const stored = moment === 'manualSave' ? readManualCloseRecord(s.id) : null;
        if (stored) return num(stored.posValue);
        return calculateSessionPosition(s, { manualCloseOrders: this.manualClose });
      });
    const value = sumExact(values);
    const text = String(value);
    writeLocal(gridPositionKey(symbol), text);
    this.gridPosTexts.set(symbol, text);
    fire('gridPosUpdated', { symbol, value });
    if (moment === 'step') console.log(`📊 ${symbol} grid_pos yeniden hesaplandı: ${value}`);
    return value;
  }

  /** The continuous path: every symbol, written only when its text changes. */
  updateAllGridPositions(): void {
    const bySymbol = new Map<string, number[]>();
    for (const s of this.sessions()) {
      const symbol = s.params?.symbol;
      if (!symbol) continue;
      const status = gridDisplayStatus(s.status);
      let value = 0;
      if (status === 'Working') {
        const l = num(s.params.lastTradePrice) || this.deps.livePrice(symbol) || num(own(this.prices, s.id));
        value = calculateSessionPositionVariant(s, l, own(this.directions, s.id) ?? null);
      } else if (status === 'Cancelled') {
        value = num(s.params.manualCloseOrders?.posValue);
      }
      bySymbol.set(symbol, [...(bySymbol.get(symbol) ?? []), value]);
    }
    for (const [symbol, values] of bySymbol) {
      const value = sumExact(values);
      const text = String(value);
      const key = gridPositionKey(symbol);
      let current: string | null = null;
      try {
        current = window.localStorage.getItem(key);
      } catch {
        current = null;
      }
      if (current === text) continue;
      writeLocal(key, text);
      this.gridPosTexts.set(symbol, text);
      try {
        window.dispatchEvent(new StorageEvent('storage', { key, newValue: text, storageArea: window.localStorage }));
      } catch {
        // A storage event is a courtesy to other readers.
      }
      fire('gridPosUpdated', { symbol, value });
    }
  }

  // ---- frozen orders ---------------------------------------------------------------------------

  evaluateFrozenOrders(): void {
    let changed = false;
    for (const s of this.sessions()) {
      const x = this.deps.livePrice(s.params?.symbol ?? '');
      const tolerance = x * 0.001;
      const record = own(this.frozen, s.id);
      if (record?.active && record.type === 'top' && x > 0 && x <= num(record.buyPrice) + tolerance) {
        this.frozen[s.id] = { active: false, type: null, buyPrice: null, sellPrice: null };
        changed = true;
        continue;
      }
      if (record?.active && record.type === 'bottom' && x > 0 && x >= num(record.sellPrice) - tolerance) {
        this.frozen[s.id] = { active: false, type: null, buyPrice: null, sellPrice: null };
        changed = true;
        continue;
      }
      const prices = distinctLevelPrices(s.levels);
      let next: FrozenOrder | null = null;
      if (x > num(s.params?.upperPrice) && x > 0) {
        next = { active: true, type: 'top', buyPrice: prices.length >= 2 ? prices[prices.length - 2] : null, sellPrice: null };
      } else if (x > 0 && x < num(s.params?.lowerPrice)) {
        next = { active: true, type: 'bottom', buyPrice: null, sellPrice: prices.length >= 2 ? prices[1] : null };
      }
      if (next && JSON.stringify(next) !== JSON.stringify(record)) {
        this.frozen[s.id] = next;
        changed = true;
      }
    }
    if (changed) writeLocal(FROZEN_ORDERS_KEY, JSON.stringify(this.frozen));
  }

  // ---- manual close ----------------------------------------------------------------------------

  /** Stores a manual close record everywhere it lives: browser storage, settings store and memory. */
  storeManualClose(id: string, record: ManualCloseRecord): void {
    writeLocal(manualCloseKey(id), JSON.stringify(record));
    void this.deps.hybridSet(manualCloseKey(id), record).catch((e: unknown) => console.warn(e));
    this.manualClose[id] = record;
  }

  /** Fills at most one closing order of a cancelled session at live price x. */
  executeManualClose(id: string, x: number): boolean {
    const record = readManualCloseRecord(id);
    const session = this.session(id);
    if (!session || !record || record.entries.length === 0) return false;
    const entry = record.entries[0];
    const price = num(entry?.price);
    if (!(price > 0)) return false;
    const side: GridLevelSide = record.side === 'sell' ? 'sell' : 'buy';
    const symbol = session.params.symbol;
    if (side === 'buy' ? !(x <= price) : !(x >= price)) return false;
    addDebugMessage('info', `🎯 Cancelled ${side.toUpperCase()} triggered: ${symbol} @ ${price}, Live: ${x}`);

    this.directions[id] = side;
    this.prices[id] = price;
    try {
      this.writeMaps(true);
    } catch (error) {
      addDebugMessage('error', `Failed to save manual close updates: ${String(error)}`);
    }
    useGridBotStore.getState().updateSession(id, {
      params: { ...session.params, lastTradePrice: price, lastTradeDirection: side },
    });

    const quantity = num(entry.quantity);
    const old = num(record.posValue);
    const posValue = side === 'buy' ? sumExact([old, quantity]) : subtractExact(old, quantity);
    addDebugMessage(
      'info',
      side === 'buy'
        ? `📊 Pos updated: ${old} + ${quantity} = ${posValue} (BUY)`
        : `📊 Pos updated: ${old} - ${quantity} = ${posValue} (SELL)`,
    );
    const entries = record.entries.slice(1);
    addDebugMessage('info', `📋 Entries updated: ${record.entries.length} → ${entries.length} (${price} removed)`);
    this.storeManualClose(id, { posValue, side, entries });
    this.recomputeGridPosition(symbol, 'manualExec');
    this.deps.rerender();
    return true;
  }

  // ---- status changes --------------------------------------------------------------------------

  changeGridSessionStatus(id: string, target: StatusTarget): void {
    const store = useGridBotStore.getState();
    const session = this.session(id);
    const old: GridDisplayStatus = session ? gridDisplayStatus(session.status) : 'Pending';
    const symbol = session?.params?.symbol ?? '';

    if (target === 'Closed') {
      delete this.prices[id];
      delete this.directions[id];
      this.writeMaps(false);
      delete this.manualClose[id];
      void store.deleteSession(id);
      return;
    }
    if (!session) return;
    const preSwitch = old === 'Working' && target === 'Cancelled' ? this.workingPosition(session) : undefined;

    if (target === 'Pending') {
      this.directions[id] = null;
      delete this.prices[id];
      this.writeMaps(false);
      store.updateSession(id, {
        status: 'pending',
        params: { ...session.params, lastTradePrice: 0, lastTradeDirection: null, nextBuyPrice: 0, nextSellPrice: 0 },
      });
      this.scheduleRemoteSave();
      this.recomputeGridPosition(symbol, 'step');
    } else if (target === 'Working') {
      store.updateSession(id, { status: 'active' });
      const live = this.deps.livePrice(symbol);
      if (live > 0) this.step(id, live, false);
      if (readManualCloseRecord(id)) {
        removeLocal(manualCloseKey(id));
        void this.deps.hybridSet(manualCloseKey(id), null).catch((e: unknown) => console.warn(e));
        delete this.manualClose[id];
        this.recomputeGridPosition(symbol, 'manualSave');
      }
    } else {
      store.updateSession(id, { status: 'paused' });
      try {
        const fresh = this.session(id) ?? session;
        const zero = (posValue: number): void => {
          const record: ManualCloseRecord = { posValue, side: 'buy', entries: [] };
          this.storeManualClose(id, record);
          store.updateSession(id, { params: { ...fresh.params, manualCloseOrders: record } });
        };
        if (fresh.params.closeAllOnStop === true) {
          zero(0);
        } else {
          const position = preSwitch ?? this.workingPosition(fresh);
          if (Math.abs(position) > POSITION_EPSILON) {
            this.deps.openManualClose({ sessionId: id, symbol, position, quantity: num(fresh.params.quantity) });
          } else {
            zero(preSwitch ?? 0);
          }
        }
      } catch (error) {
        addDebugMessage('error', `Failed to save status to localStorage: ${String(error)}`);
      }
    }
    const status = target === 'Pending' ? 'pending' : target === 'Working' ? 'active' : 'paused';
    if (this.session(id)?.status !== status) useGridBotStore.getState().updateSession(id, { status });
  }

  // ---- refresh ---------------------------------------------------------------------------------

  async refresh(): Promise<void> {
    const market = useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
    const sessions = this.sessions().filter((s) => gridSessionMarketType(s) === market);
    if (sessions.length === 0) {
      addDebugMessage('warning', '⚠️ No sessions found!');
      return;
    }
    const symbols = [...new Set(sessions.map((s) => s.params.symbol))];
    try {
      await Promise.all(
        symbols.map(async (symbol) => {
          try {
            const answer = await this.deps.fetchTicker(symbol, market);
            const price = num(answer?.price) || num(answer?.lastPrice);
            if (!answer || !(price > 0)) return;
            const field = (...keys: string[]): number => {
              for (const k of keys) if (answer[k] !== undefined) return num(answer[k]);
              return 0;
            };
            useMarketDataStore.getState().updateFuturesTicker(
              symbol,
              tickerRecord(symbol, price, {
                priceChange: field('priceChange', 'price_change', 'change'),
                priceChangePercent: field('priceChangePercent', 'price_change_percent', 'changePercent', 'change_percent'),
                highPrice: field('highPrice', 'high'),
                lowPrice: field('lowPrice', 'low'),
                volume: field('volume'),
                quoteVolume: field('quoteVolume'),
                openPrice: field('openPrice'),
              }),
            );
          } catch {
            // A failed symbol is skipped; the others go on.
          }
        }),
      );
    } catch (error) {
      addDebugMessage('warning', `⚠️ Live prices not yet available! (${String(error)})`);
    }
    if (!sessions.some((s) => this.deps.livePrice(s.params.symbol) > 0)) {
      addDebugMessage('warning', '⚠️ Live prices not yet available!');
      return;
    }
    const counts = { pending: 0, pendingUpdated: 0, working: 0, workingUpdated: 0, cancelled: 0 };
    const touched = new Set<string>();
    for (const listed of sessions) {
      // Each session as it stands after the ticker reads: one may have started, stepped or been
      // deleted while they were awaited, and the copy listed before them would write a start that
      // is over back onto it.
      const s = this.session(listed.id);
      if (!s) continue;
      const status = gridDisplayStatus(s.status);
      const symbol = s.params.symbol;
      if (status === 'Cancelled') {
        counts.cancelled += 1;
        const record = s.params.manualCloseOrders;
        const price = num(record?.entries?.[0]?.price);
        if (!record || !(price > 0)) continue;
        const side: GridLevelSide = record.side === 'sell' ? 'sell' : 'buy';
        this.directions[s.id] = side;
        this.prices[s.id] = 0;
        useGridBotStore.getState().updateSession(s.id, {
          params: {
            ...s.params,
            lastTradePrice: 0,
            lastTradeDirection: side,
            nextBuyPrice: side === 'buy' ? price : 0,
            nextSellPrice: side === 'sell' ? price : 0,
          },
        });
        touched.add(symbol);
      } else if (status === 'Pending') {
        counts.pending += 1;
        const level = startLevel(distinctLevelPrices(s.levels), num(s.params.gridTriggerPrice));
        if (level === null) continue;
        const list = this.startLevels.get(s.id);
        if (num(own(this.prices, s.id)) === level && list?.length === 1 && list[0] === level) continue;
        this.prices[s.id] = level;
        this.startLevels.set(s.id, [level]);
        this.directions[s.id] = null;
        useGridBotStore.getState().updateSession(s.id, {
          params: { ...s.params, lastTradePrice: level, lastTradeDirection: null, comboList: [level], comboMiddleIndex: 0 },
        });
        counts.pendingUpdated += 1;
        touched.add(symbol);
      } else {
        counts.working += 1;
        const live = this.deps.livePrice(symbol);
        if (live > 0) {
          this.step(s.id, live, true);
          counts.workingUpdated += 1;
          touched.add(symbol);
        }
      }
    }
    this.writeMaps(false);
    for (const symbol of touched) this.recomputeGridPosition(symbol, 'step');
    this.scheduleRemoteSave();
    this.deps.rerender();
    const updated = counts.pendingUpdated + counts.workingUpdated;
    if (updated > 0) {
      const lines = ['🔄 Grid Refresh Completed:'];
      if (counts.pending) lines.push(`Pending: ${counts.pending} checked, ${counts.pendingUpdated} updated`);
      if (counts.working)
        lines.push(`Working: ${counts.working} checked, ${counts.workingUpdated} updated (avg. 0.0 iter.)`);
      if (counts.cancelled) lines.push(`Cancelled: ${counts.cancelled} checked, 0 valid, 0 invalid`);
      lines.push(`Total updates: ${updated}/${sessions.length}`);
      addDebugMessage('success', lines.join('\n'));
    }
  }
}
