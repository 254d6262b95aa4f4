// The chart header's own controls: the asset's skip switch (it takes the asset out of the panic
// actions, on the phone too) and the badge of its trade freshness.
import { useEffect, useState } from 'react';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { syncChartSkip } from './chartSources';

export const SKIP_KEY_PREFIX = 'skip_asset_';
/** Shown while logged out, where no fill has been read. */
export const LOGGED_OUT_FRESHNESS = 1.05;

interface LockInputs {
  ipRestrictionActive: boolean;
  isAuthenticated: boolean;
  binanceEnabled: boolean;
  isAccountWebSocketConnected: boolean;
  accountWebSocketReconnecting: boolean;
  isListenKeyCreating: boolean;
  isWebSocketConnecting: boolean;
}

/** Why the skip switch is locked, as its tooltip says; null when it is free. */
export function skipLock(s: LockInputs): string | null {
  if (s.ipRestrictionActive) return 'Binance IP Restriction - Locked';
  const streamBusy = s.isAccountWebSocketConnected || s.accountWebSocketReconnecting || s.isListenKeyCreating || s.isWebSocketConnecting;
  if (s.isAuthenticated && s.binanceEnabled && !streamBusy) return 'AWS Connection Closed - Locked';
  if (s.isAuthenticated && !s.binanceEnabled) return 'Binance Connection Required - Locked';
  return null;
}

/** The freshness badge of a symbol: its value with one decimal, whether it is the map's largest, and the header's class. */
export function freshnessBadge(map: unknown, symbol: string, loggedIn: boolean): { text: string; max: boolean; cls: string } {
  const values = map !== null && typeof map === 'object' ? (map as Record<string, unknown>) : {};
  const own = Number(values[symbol]);
  const value = !loggedIn ? LOGGED_OUT_FRESHNESS : Number.isFinite(own) ? own : LOGGED_OUT_FRESHNESS;
  const all = Object.values(values).map(Number).filter(Number.isFinite);
  const max = loggedIn && Number.isFinite(own) && all.length > 1 && own >= Math.max(...all) && own > Math.min(...all);
  const cls = value >= 3.2 ? 'freshness-high' : value >= 1.8 ? 'freshness-medium' : 'freshness-low';
  return { text: value.toFixed(1), max, cls };
}

function storedMap(): unknown {
  try {
    return JSON.parse(readLocal('tradeFreshnessMap') ?? '{}') as unknown;
  } catch {
    return {};
  }
}

/** One per symbol: the chart keys it by its symbol, so a new symbol reads its own flag. */
export function ChartSkipSwitch({ symbol }: { symbol: string }) {
  const upper = symbol.toUpperCase();
  const key = `${SKIP_KEY_PREFIX}${upper}`;
  const [skipped, setSkipped] = useState(() => readLocal(key) === 'true');
  const lock = useAppStore((s) => skipLock(s));
  useEffect(() => {
    const onChanged = (e: Event): void => {
      const detail = (e as CustomEvent<{ symbol?: unknown; skipped?: unknown }>).detail;
      if (String(detail?.symbol ?? '').toUpperCase() === upper && typeof detail?.skipped === 'boolean') setSkipped(detail.skipped);
    };
    const onReset = (): void => {
      setSkipped(false);
      writeLocal(key, 'false');
      syncChartSkip(upper, false);
    };
    window.addEventListener('assetSkipStateChanged', onChanged);
    window.addEventListener('resetAllAssetSkips', onReset);
    return () => {
      window.removeEventListener('assetSkipStateChanged', onChanged);
      window.removeEventListener('resetAllAssetSkips', onReset);
    };
  }, [key, upper]);
  const change = (next: boolean): void => {
    setSkipped(next);
    writeLocal(key, String(next));
    window.dispatchEvent(new CustomEvent('assetSkipStateChanged', { detail: { symbol: upper, skipped: next } }));
    syncChartSkip(upper, next);
  };
  return (
    <label className={`chart-skip-switch${lock ? ' locked' : ''}`} title={lock ?? t('skip_asset')}>
      <input type="checkbox" checked={skipped} disabled={lock !== null} onChange={(e) => change(e.target.checked)} aria-label={t('skip_asset')} />
    </label>
  );
}

/** The symbol's freshness badge, following "tradeFreshnessUpdated". */
export function useFreshnessBadge(symbol: string): { text: string; max: boolean; cls: string } {
  const upper = symbol.toUpperCase();
  const loggedIn = useAppStore((s) => s.isAuthenticated);
  // The map as last announced, for the symbol it was taken for; another symbol reads the stored one.
  const [held, setHeld] = useState<{ symbol: string; map: unknown }>(() => ({ symbol: upper, map: storedMap() }));
  const map = held.symbol === upper ? held.map : storedMap();
  useEffect(() => {
    const onUpdate = (e: Event): void => {
      const next = (e as CustomEvent<{ freshnessMap?: unknown }>).detail?.freshnessMap;
      setHeld({ symbol: upper, map: next !== null && typeof next === 'object' ? next : storedMap() });
    };
    window.addEventListener('tradeFreshnessUpdated', onUpdate);
    return () => window.removeEventListener('tradeFreshnessUpdated', onUpdate);
  }, [upper]);
  return freshnessBadge(map, upper, loggedIn);
}

export function FreshnessBadge({ badge }: { badge: { text: string; max: boolean; cls: string } }) {
  return (
    <span className={`freshness-badge ${badge.cls}${badge.max ? ' max' : ''}`} title="Trade freshness">
      {badge.text}
      {badge.max && <span className="freshness-max">max</span>}
    </span>
  );
}
