// The panel's selection (asset and side), kept in browser storage so it survives restarts,
// and the skip flags that take an asset out of the panic actions.
import { addDebugMessage, useAppStore } from '../shell/store';
import { buildFillBaselineForPanel, reloadOrdersForPanel } from './engineLinks';

export const SELECTED_ASSET_KEY = 'pwa_selected_asset';
export const SELECTED_SIDE_KEY = 'futures_selected_direction';
export const SKIP_PREFIX = 'skip_asset_';
export const FILL_BASELINE_KEY = 'last_filled_order_ids';

export type PanelSide = 'BUY' | 'SELL' | '';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function emit(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function readSelectedAsset(): string {
  return storage()?.getItem(SELECTED_ASSET_KEY) ?? '';
}

export function writeSelectedAsset(symbol: string): void {
  const s = storage();
  if (!s) return;
  if (symbol) s.setItem(SELECTED_ASSET_KEY, symbol);
  else s.removeItem(SELECTED_ASSET_KEY);
}

export function parseSide(value: unknown): PanelSide | null {
  return value === 'BUY' || value === 'SELL' || value === '' ? value : null;
}

export function readSelectedSide(): PanelSide {
  return parseSide(storage()?.getItem(SELECTED_SIDE_KEY) ?? '') ?? '';
}

/** Writes the side and announces it; the neutral side also clears every skip flag. */
export function writeSelectedSide(side: PanelSide): void {
  storage()?.setItem(SELECTED_SIDE_KEY, side);
  emit('futuresDirectionChanged', { direction: side });
  if (side === '') resetAllSkipFlags();
}

export function isSkipped(symbol: string): boolean {
  return storage()?.getItem(`${SKIP_PREFIX}${symbol.toUpperCase()}`) === 'true';
}

export function resetAllSkipFlags(): void {
  const s = storage();
  if (!s) return;
  const keys: string[] = [];
  for (let i = 0; i < s.length; i += 1) {
    const key = s.key(i);
    if (key?.startsWith(SKIP_PREFIX)) keys.push(key);
  }
  for (const key of keys) s.setItem(key, 'false');
  emit('resetAllAssetSkips');
}

export function clearSelection(): void {
  writeSelectedAsset('');
  storage()?.setItem(SELECTED_SIDE_KEY, '');
  emit('futuresDirectionChanged', { direction: '' });
}

/**
 * The counter-order switch from the panel's checkbox: sets the flag; turning it off drops the
 * fill baseline, turning it on builds a fresh one and reloads the open orders.
 */
export async function setCounterMechanism(next: boolean, reason: string): Promise<void> {
  const state = useAppStore.getState();
  const old = state.autoOrderEnabled;
  state.setAutoOrderEnabled(next);
  addDebugMessage('info', `🔄 Checkbox state değişti: ${String(old)} → ${String(next)} (sebep: ${reason})`);
  if (old === next) return;
  if (!next) {
    storage()?.removeItem(FILL_BASELINE_KEY);
    console.log('🗑️ Checkbox FALSE: last_filled_order_ids temizlendi');
    return;
  }
  console.log('✅ Checkbox TRUE: Baseline oluşturuluyor...');
  void buildFillBaselineForPanel().catch((error: unknown) => console.warn('Fill baseline failed:', error));
  await reloadOrdersForPanel();
}
