// The per-asset position figures the engine prices against: "{symbol}_long_qty",
// "{symbol}_short_qty" and "{symbol}_net_position" (long − short + the grid position), for the
// base and the full symbol. They come from the account stream and from position reads; a read
// that fails keeps every stored figure, and stale keys are zeroed only after a successful read.
import { checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import { decimalText, subtractExact, sumExact } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock, type EngineClock } from './clock';
import { baseAsset, dispatch, readLocal, writeLocal } from './internal';

export const POSITION_READ_GAP_MS = 5_000;
const QTY_SUFFIXES = ['_short_qty', '_long_qty', '_long_position', '_short_position'];

export interface AssetPosition {
  symbol: string;
  long_qty: number;
  short_qty: number;
  long_entry_price?: number;
  short_entry_price?: number;
}

function numberOf(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** A stream update's sides: LONG or a positive amount is long, SHORT or a negative amount is short. */
export function streamPosition(update: Record<string, unknown>): AssetPosition {
  const amount = numberOf(update.positionAmount);
  const side = String(update.positionSide ?? '').toUpperCase();
  const size = Math.abs(amount);
  return {
    symbol: String(update.symbol ?? '').toUpperCase().trim(),
    long_qty: side === 'LONG' || (side !== 'SHORT' && amount > 0) ? size : 0,
    short_qty: side === 'SHORT' || (side !== 'LONG' && amount < 0) ? size : 0,
  };
}

/** "{symbol}_net_position" = long − short + grid position, for the given key form. */
export function updateNetPosition(symbol: string, silent = true): number {
  const long = numberOf(readLocal(`${symbol}_long_qty`));
  const short = numberOf(readLocal(`${symbol}_short_qty`));
  const grid = numberOf(readLocal(`${symbol}_grid_pos`));
  const net = sumExact([subtractExact(long, short), grid]);
  writeLocal(`${symbol}_net_position`, decimalText(net));
  if (!silent) addDebugMessage('info', `📊 ${symbol} Net P güncellendi: Long=${long}, Short=${short}, Grid=${grid} → Net P=${net}`);
  return net;
}

export const GRID_POS_SETTLE_MS = 250;
export const GRID_POS_EVENT = 'gridPosUpdated';

/**
 * Follows the grid runtime's "gridPosUpdated": the symbols named within 250 ms of the first
 * are collected, then each one's net position is written again, silently. Returns the stop.
 */
export function followGridPositions(clock: EngineClock = systemClock): () => void {
  const pending = new Set<string>();
  let timer: ReturnType<EngineClock['setTimeout']> | null = null;
  const flush = (): void => {
    timer = null;
    const symbols = [...pending];
    pending.clear();
    for (const symbol of symbols) updateNetPosition(symbol);
  };
  const onGridPos = (e: Event): void => {
    const symbol = (e as CustomEvent<{ symbol?: unknown } | null>).detail?.symbol;
    if (typeof symbol !== 'string' || !symbol.trim()) return;
    pending.add(symbol.trim().toUpperCase());
    if (timer === null) timer = clock.setTimeout(flush, GRID_POS_SETTLE_MS);
  };
  window.addEventListener(GRID_POS_EVENT, onGridPos);
  return () => {
    window.removeEventListener(GRID_POS_EVENT, onGridPos);
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    pending.clear();
  };
}

function writePosition(position: AssetPosition): void {
  const base = baseAsset(position.symbol);
  for (const key of new Set([base, `${base}USDT`])) {
    writeLocal(`${key}_long_qty`, decimalText(position.long_qty));
    writeLocal(`${key}_short_qty`, decimalText(position.short_qty));
    writeLocal(`${key}_long_entry_price`, decimalText(position.long_entry_price ?? 0));
    writeLocal(`${key}_short_entry_price`, decimalText(position.short_entry_price ?? 0));
    updateNetPosition(key);
  }
}

/** One position update of the account stream. */
export function applyStreamPosition(update: Record<string, unknown>, clock: EngineClock = systemClock): AssetPosition | null {
  const position = streamPosition(update);
  if (!position.symbol) return null;
  writeLocal(`${position.symbol}_long_qty`, decimalText(position.long_qty));
  writeLocal(`${position.symbol}_short_qty`, decimalText(position.short_qty));
  let map: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(readLocal('futures_positions_map') ?? '{}');
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) map = parsed as Record<string, unknown>;
  } catch {
    map = {};
  }
  map[position.symbol] = { long_qty: position.long_qty, short_qty: position.short_qty };
  writeLocal('futures_positions_map', JSON.stringify(map));
  updateNetPosition(position.symbol);
  dispatch('positions-updated', [position]);
  dispatch('futuresPositionsUpdated', { positions: [position] });
  writeLocal('positions_cache_timestamp', String(clock.now()));
  return position;
}

function toPosition(raw: Record<string, unknown>): AssetPosition {
  return {
    symbol: String(raw.symbol ?? '').toUpperCase().trim(),
    long_qty: Math.abs(numberOf(raw.long_qty)),
    short_qty: Math.abs(numberOf(raw.short_qty)),
    long_entry_price: numberOf(raw.long_entry_price),
    short_entry_price: numberOf(raw.short_entry_price),
  };
}

export class PositionReader {
  private inFlight = false;
  private lastReadAt = -Infinity;

  constructor(private readonly clock: EngineClock = systemClock) {}

  /** All positions; nothing when skipped (ban, no login, a read in flight or within 5 s) or failed. */
  async updatePositions(): Promise<AssetPosition[] | undefined> {
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    if (!checkBanBeforeApiCall() || !state.isAuthenticated || !state.binanceEnabled || !userCode) return undefined;
    if (this.inFlight || this.clock.now() - this.lastReadAt < POSITION_READ_GAP_MS) return undefined;
    this.inFlight = true;
    try {
      const market = state.marketType === 'spot' ? 'spot' : 'futures';
      const answer = await guardedInvoke('get_futures_positions', { userCode, marketType: market });
      if (!Array.isArray(answer)) return undefined;
      const tracked = new Set(useActiveAssetsStore.getState().getCheckedSymbols(market).map((s) => baseAsset(s)));
      const kept = (answer as Record<string, unknown>[])
        .map(toPosition)
        .filter((p) => p.symbol && (tracked.has(baseAsset(p.symbol)) || p.long_qty !== 0 || p.short_qty !== 0));
      writeLocal('futures_positions_snapshot', JSON.stringify(kept));
      for (const position of kept) writePosition(position);
      const keptKeys = new Set(kept.flatMap((p) => [baseAsset(p.symbol), `${baseAsset(p.symbol)}USDT`]));
      zeroStaleKeys(keptKeys);
      dispatch('futuresPositionsUpdated', { positions: kept });
      this.lastReadAt = this.clock.now();
      return kept;
    } catch (error) {
      console.warn('⚠️ updatePositions failed, stored positions kept:', error);
      return undefined;
    } finally {
      this.inFlight = false;
    }
  }

  /** One asset's position; a failed read changes nothing, an asset the read no longer lists is zeroed. */
  async updatePositionForAsset(symbolArg: string): Promise<AssetPosition | undefined> {
    if (!checkBanBeforeApiCall()) return undefined;
    const symbol = String(symbolArg).toUpperCase().trim();
    const base = baseAsset(symbol);
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    if (!userCode) return undefined;
    try {
      const answer = await guardedInvoke('get_futures_positions', { userCode, marketType: 'futures' });
      if (!Array.isArray(answer)) throw new Error('positions answer is not a list');
      const found = (answer as Record<string, unknown>[]).map(toPosition).find((p) => baseAsset(p.symbol) === base);
      const position = found ?? { symbol: `${base}USDT`, long_qty: 0, short_qty: 0 };
      writePosition(position);
      if (found) {
        const grid = numberOf(readLocal(`${base}USDT_grid_pos`));
        addDebugMessage('info', `✅ ${symbol} pozisyonu güncellendi: Long=${found.long_qty}, Short=${found.short_qty}, Grid=${grid}`);
      } else {
        addDebugMessage('warning', `⚠️ ${symbol} için pozisyon bulunamadı (sıfırlandı)`);
      }
      dispatch('futuresPositionsUpdated', { positions: [position] });
      return position;
    } catch (error) {
      addDebugMessage('error', `❌ ${symbol} pozisyon güncelleme hatası: ${error instanceof Error ? error.message : String(error)}`);
      return undefined;
    }
  }
}

function zeroStaleKeys(kept: Set<string>): void {
  const stale: string[] = [];
  try {
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i);
      if (key === null) continue;
      const suffix = QTY_SUFFIXES.find((s) => key.endsWith(s));
      if (!suffix) continue;
      const symbol = key.slice(0, -suffix.length);
      if (!kept.has(symbol) && !kept.has(`${baseAsset(symbol)}USDT`)) stale.push(key);
    }
  } catch {
    return;
  }
  const symbols = new Set<string>();
  for (const key of stale) {
    writeLocal(key, '0');
    symbols.add(key.replace(/_(short|long)_(qty|position)$/, ''));
  }
  for (const symbol of symbols) updateNetPosition(symbol);
}

export const positionReader = new PositionReader();
