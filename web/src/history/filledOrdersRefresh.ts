// The page-wide filled-orders refresh (`window.__refreshFilledOrders`): any routine may ask for
// fresh filled orders; the orders panel's own refresh takes the request when the panel has
// registered one, otherwise the orders are read in bulk here and written into the tooltip data
// of the market, and the order-update timer is restarted so that prices follow the new fills.
import { orderUpdateTimer, useActiveAssetsStore } from '../engine';
import { checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import { useGridBotStore } from '../grid/gridStore';
import { useAppStore } from '../shell/store';
import { dedupeTrades, type TradeRecord } from '../shell/tradeUtils';
import { snapshotKey } from './tradeMetrics';

export const REFRESH_COOLDOWN_MS = 20_000;
export const MAX_ORDERS_PER_ASSET = 300;
const BULK_LIMIT = 500;

declare global {
  interface Window {
    __refreshFilledOrdersComponent?: (symbols?: string[] | null) => unknown;
    __lastRefreshFilledOrdersTime?: number;
  }
}

interface TooltipData {
  assetGroups: Record<string, TradeRecord[]>;
  filledOrders: TradeRecord[];
  cacheVersion?: number;
  maxOrdersPerAsset?: number;
  updatedAt?: number;
  [key: string]: unknown;
}

const SYMBOL_KEY_ENDINGS = ['_net_position', '_long_qty'];

/** Symbols the user has held or traded before: the statistics snapshots and the position keys. */
export function historicalSymbols(userCode: string, storage: Storage = window.localStorage): string[] {
  const found: string[] = [];
  for (const market of ['spot', 'futures'] as const) {
    try {
      const snapshot = JSON.parse(storage.getItem(snapshotKey(userCode, market)) ?? 'null') as { rowMetricsBySymbol?: unknown } | null;
      const rows = snapshot?.rowMetricsBySymbol;
      if (rows && typeof rows === 'object') found.push(...Object.keys(rows));
    } catch {
      // An unreadable snapshot adds nothing.
    }
  }
  try {
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      const ending = key === null ? undefined : SYMBOL_KEY_ENDINGS.find((e) => key.endsWith(e));
      if (key === null || ending === undefined) continue;
      const value = Number(storage.getItem(key));
      if (!Number.isFinite(value) || Math.abs(value) <= 0.00001) continue;
      const symbol = key.slice(0, -ending.length).trim().toUpperCase();
      if (symbol.length >= 3 && symbol.length <= 14) found.push(symbol);
    }
  } catch (error) {
    console.warn('Error reading historical symbols from localStorage keys:', error);
  }
  return found;
}

function readTooltipData(market: string): TooltipData {
  for (const key of [`tooltip_cached_data_${market}`, 'tooltip_cached_data']) {
    try {
      const parsed = JSON.parse(window.localStorage.getItem(key) ?? 'null') as TooltipData | null;
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
        return {
          ...parsed,
          assetGroups: parsed.assetGroups && typeof parsed.assetGroups === 'object' ? parsed.assetGroups : {},
          filledOrders: Array.isArray(parsed.filledOrders) ? parsed.filledOrders : [],
        };
      }
    } catch {
      // The next copy, else a new object.
    }
  }
  return { filledOrders: [], assetGroups: {}, cacheVersion: 2, maxOrdersPerAsset: MAX_ORDERS_PER_ASSET };
}

const clean = (list: Iterable<string>): string[] => [...new Set([...list].map((s) => String(s).trim().toUpperCase()).filter(Boolean))];

export async function refreshFilledOrders(symbols?: string[] | null, excludeHistorical = false): Promise<void> {
  try {
    if (!checkBanBeforeApiCall()) {
      console.log('⏭️ __refreshFilledOrders atlandı - Ban aktif');
      return;
    }
    const given = Array.isArray(symbols) && symbols.length > 0 ? symbols : null;
    if (!given && Date.now() - (window.__lastRefreshFilledOrdersTime ?? 0) < REFRESH_COOLDOWN_MS) {
      console.log('⏭️ __refreshFilledOrders atlandı - Cooldown aktif (son 20sn)');
      return;
    }
    console.log('🔄 Global __refreshFilledOrders çağrıldı:', given, 'excludeHistorical:', excludeHistorical);
    if (typeof window.__refreshFilledOrdersComponent === 'function') {
      console.log('✅ Component refresh fonksiyonu kullanılıyor');
      await window.__refreshFilledOrdersComponent(given);
      return;
    }
    console.log('⚠️ Component refresh bulunamadı, manuel veri çekiliyor');
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    if (typeof userCode !== 'string' || userCode === '') {
      console.log('⚠️ User code bulunamadı, veri çekme iptal edildi');
      return;
    }
    const market = state.marketType === 'spot' ? 'spot' : 'futures';
    const list = given
      ? clean(given)
      : clean([
          ...useGridBotStore.getState().getUniqueAssetSymbols('all'),
          ...useActiveAssetsStore.getState().getCheckedSymbols(market),
          ...(excludeHistorical ? [] : historicalSymbols(userCode)),
        ]);
    if (!checkBanBeforeApiCall()) {
      console.log('⏭️ __refreshFilledOrders atlandı - Ban aktif');
      return;
    }
    const fetched: Record<string, TradeRecord[]> = {};
    try {
      const answer = (await guardedInvoke(
        'get_filled_orders_and_stats_bulk',
        { userCode, symbols: list, limit: BULK_LIMIT, marketType: market },
        { weight: Math.max(10, 5 * list.length) },
      )) as Record<string, { orders?: unknown }> | null;
      for (const [symbol, entry] of Object.entries(answer ?? {})) {
        if (Array.isArray(entry?.orders) && entry.orders.length > 0) fetched[symbol.toUpperCase()] = entry.orders as TradeRecord[];
      }
    } catch (error) {
      if (String(error instanceof Error ? error.message : error).includes('BAN ACTIVE')) {
        console.log('⏭️ __refreshFilledOrders skipped due to active ban');
        return;
      }
      console.warn('⚠️ Bulk trade fetch başarısız:', error);
    }
    try {
      const data = readTooltipData(market);
      for (const [symbol, orders] of Object.entries(fetched)) {
        data.assetGroups[symbol] = dedupeTrades(orders.slice(0, MAX_ORDERS_PER_ASSET)).slice(0, MAX_ORDERS_PER_ASSET);
      }
      for (const symbol of Object.keys(data.assetGroups)) data.assetGroups[symbol] = dedupeTrades(data.assetGroups[symbol]);
      data.filledOrders = dedupeTrades(Object.values(data.assetGroups).flat());
      data.updatedAt = Date.now();
      const text = JSON.stringify(data);
      window.localStorage.setItem(`tooltip_cached_data_${market}`, text);
      window.localStorage.setItem('tooltip_cached_data', text);
      try {
        window.dispatchEvent(new CustomEvent('tooltipCachedDataUpdated', { detail: { marketType: market } }));
      } catch (error) {
        console.warn('⚠️ Global __refreshFilledOrders event dispatch hatası:', error);
      }
      console.log(`✅ Global refresh tamamlandı: ${data.filledOrders.length} emir, ${Object.keys(fetched).length} asset`);
      window.__lastRefreshFilledOrdersTime = Date.now();
    } catch (error) {
      console.warn('⚠️ Global __refreshFilledOrders: tooltip_cached_data yazma hatası:', error);
    }
    console.log('🔄 App: Global refresh sonrası Timer 2 başlatılıyor...');
    try {
      const s = useAppStore.getState();
      await orderUpdateTimer.startOrderUpdateTimer(s.isAuthenticated && s.binanceEnabled && s.autoReconnectEnabled);
    } catch (error) {
      console.error('❌ App: Timer 2 başlatma hatası:', error);
    }
  } catch (error) {
    console.error('❌ Global __refreshFilledOrders hatası:', error);
  }
}

/** Defines `window.__refreshFilledOrders`; called once by the page's entry. */
export function installFilledOrdersRefresh(): void {
  window.__refreshFilledOrders = refreshFilledOrders;
}
