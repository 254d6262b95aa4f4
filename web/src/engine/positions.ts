// The per-asset position figures the engine prices against: "{symbol}_long_qty",
// "{symbol}_short_qty", the entry prices and "{symbol}_net_position" (long − short + the grid
// position the grid runtime keeps under "{BASE}USDT_grid_pos"), for the base and the full
// symbol. They come from the account stream and from position reads; a read that fails keeps
// every stored figure, and the keys of a closed position are zeroed only after a successful read
// (or when the stream reports it closed), and the close is announced as a flat position.
import { checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import { decimalText, subtractExact, sumExact } from '../shell/exactDecimals';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock, type EngineClock } from './clock';
import { baseAsset, dispatch, fullSymbol, readLocal, writeLocal } from './internal';

export const POSITION_READ_GAP_MS = 5_000;
const QTY_SUFFIXES = ['_short_qty', '_long_qty', '_long_position', '_short_position'];
const ENTRY_SUFFIXES = ['_long_entry_price', '_short_entry_price'];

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

/**
 * The asset's grid position: the grid runtime's "{BASE}USDT_grid_pos" for either form of the
 * symbol; a key of the given form is read only when that one is absent.
 */
export function gridPositionOf(symbol: string): number {
  const own = readLocal(`${fullSymbol(symbol)}_grid_pos`);
  return numberOf(own ?? readLocal(`${String(symbol).toUpperCase().trim()}_grid_pos`));
}

/** "{symbol}_net_position" = long − short + grid position, for the given key form. */
export function updateNetPosition(symbol: string, silent = true): number {
  const long = numberOf(readLocal(`${symbol}_long_qty`));
  const short = numberOf(readLocal(`${symbol}_short_qty`));
  const grid = gridPositionOf(symbol);
  const net = sumExact([subtractExact(long, short), grid]);
  writeLocal(`${symbol}_net_position`, decimalText(net));
  if (!silent) addDebugMessage('info', `📊 ${symbol} Net P güncellendi: Long=${long}, Short=${short}, Grid=${grid} → Net P=${net}`);
  return net;
}

export const GRID_POS_SETTLE_MS = 250;
export const GRID_POS_EVENT = 'gridPosUpdated';

/**
 * Follows the grid runtime's "gridPosUpdated": the symbols named within 250 ms of the first
 * are collected, then each one's net position is written again, silently, in both key forms.
 * Returns the stop.
 */
export function followGridPositions(clock: EngineClock = systemClock): () => void {
  const pending = new Set<string>();
  let timer: ReturnType<EngineClock['setTimeout']> | null = null;
  const flush = (): void => {
    timer = null;
    const symbols = [...pending];
    pending.clear();
    for (const symbol of symbols) for (const key of keyForms(symbol)) updateNetPosition(key);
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

/** The base ("BTC") and the full ("BTCUSDT") key form of a symbol. */
function keyForms(symbol: string): string[] {
  const base = baseAsset(symbol);
  return base ? [...new Set([base, `${base}USDT`])] : [];
}

function writePosition(position: AssetPosition): void {
  for (const key of keyForms(position.symbol)) {
    writeLocal(`${key}_long_qty`, decimalText(position.long_qty));
    writeLocal(`${key}_short_qty`, decimalText(position.short_qty));
    writeLocal(`${key}_long_entry_price`, decimalText(position.long_entry_price ?? 0));
    writeLocal(`${key}_short_entry_price`, decimalText(position.short_entry_price ?? 0));
    updateNetPosition(key);
  }
}

/** The entry price of one side in the last read's snapshot (0 when none). */
function snapshotEntry(symbol: string, side: 'long' | 'short'): number {
  const text = readLocal('futures_positions_snapshot');
  let list: unknown = [];
  try {
    list = JSON.parse(text ?? '[]');
  } catch {
    return 0;
  }
  if (!Array.isArray(list)) return 0;
  const base = baseAsset(symbol);
  const record = list.find(
    (p): p is Record<string, unknown> => p !== null && typeof p === 'object' && baseAsset(String((p as Record<string, unknown>).symbol ?? '')) === base,
  );
  if (!record) return 0;
  return Math.abs(numberOf(record[`${side}_entry_price`] ?? record.entryPrice));
}

/**
 * One position update of the account stream. A hedge-mode update names one position side and
 * changes only that side; a one-way ("BOTH") update sets both. Both key forms are written, the
 * entry prices with them (a side that is closed gets 0), so a close leaves no stale figure.
 */
export function applyStreamPosition(update: Record<string, unknown>, clock: EngineClock = systemClock): AssetPosition | null {
  const reported = streamPosition(update);
  if (!reported.symbol) return null;
  const side = String(update.positionSide ?? '').toUpperCase().trim();
  const key = fullSymbol(reported.symbol);
  const storedQty = (name: 'long' | 'short'): number => Math.abs(numberOf(readLocal(`${key}_${name}_qty`)));
  const storedEntry = (name: 'long' | 'short'): number => Math.abs(numberOf(readLocal(`${key}_${name}_entry_price`)));
  const entry = Math.abs(numberOf(update.entryPrice));
  const sideEntry = (name: 'long' | 'short', qty: number): number => (qty > 0 ? entry || snapshotEntry(key, name) || storedEntry(name) : 0);
  const position: AssetPosition = {
    symbol: reported.symbol,
    long_qty: side === 'SHORT' ? storedQty('long') : reported.long_qty,
    short_qty: side === 'LONG' ? storedQty('short') : reported.short_qty,
  };
  position.long_entry_price = side === 'SHORT' ? storedEntry('long') : sideEntry('long', position.long_qty);
  position.short_entry_price = side === 'LONG' ? storedEntry('short') : sideEntry('short', position.short_qty);
  writePosition(position);
  let map: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(readLocal('futures_positions_map') ?? '{}');
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) map = parsed as Record<string, unknown>;
  } catch {
    map = {};
  }
  map[position.symbol] = { long_qty: position.long_qty, short_qty: position.short_qty };
  writeLocal('futures_positions_map', JSON.stringify(map));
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
      // A position the read no longer lists was closed: its figures are zeroed and the close is
      // announced as a flat position, so the listeners drop what they kept of it.
      const closed = zeroStaleKeys(keptKeys).map((symbol) => ({ symbol, long_qty: 0, short_qty: 0, long_entry_price: 0, short_entry_price: 0 }));
      dispatch('futuresPositionsUpdated', { positions: [...kept, ...closed] });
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

/**
 * Sets every stored quantity and entry price of a symbol outside `kept` to "0" and writes its
 * net position again. Answers the full symbols that held a quantity other than 0: the closed ones.
 */
function zeroStaleKeys(kept: Set<string>): string[] {
  const stale: string[] = [];
  try {
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i);
      if (key === null) continue;
      const suffix = [...QTY_SUFFIXES, ...ENTRY_SUFFIXES].find((s) => key.endsWith(s));
      if (!suffix) continue;
      const symbol = key.slice(0, -suffix.length);
      if (!kept.has(symbol) && !kept.has(`${baseAsset(symbol)}USDT`)) stale.push(key);
    }
  } catch {
    return [];
  }
  const symbols = new Set<string>();
  const closed = new Set<string>();
  for (const key of stale) {
    const symbol = key.replace(/_(short|long)_(qty|position|entry_price)$/, '');
    if (!key.endsWith('_entry_price') && numberOf(readLocal(key)) !== 0) closed.add(fullSymbol(symbol));
    writeLocal(key, '0');
    symbols.add(symbol);
  }
  for (const symbol of symbols) updateNetPosition(symbol);
  return [...closed];
}

export const positionReader = new PositionReader();
