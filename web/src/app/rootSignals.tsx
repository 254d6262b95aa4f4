// The root's opportunity signals on screen: the signal toasts above the ribbon (or the one
// toast of a hovered ribbon symbol) and the asset analysis popup that a toast's hover, an order
// confirmation or a chart request opens.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getSymbolRiskTier } from '../analysis';
import { guardedInvoke } from '../exchange-guards';
import { AssetAnalysisPopup } from '../market';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import {
  assetPopupLayer,
  assetPopupPosition,
  SignalToaster,
  useHoldingsStore,
  useSignalsStore,
  type Holding,
  type OpenOrder,
  type Signal,
} from '../supervision';
import { showDebugReport } from '../upkeep';

export const TOAST_HOVER_OPEN_MS = 1_000;
export const HOVER_CLOSE_MS = 100;
export const RIBBON_LEAVE_MS = 500;
/** Where the pointer may be while a ribbon symbol stays hovered. */
export const RIBBON_HOVER_AREAS = '.bottom-ticker-ribbon, .occasion-hover-popup, .asset-analysis-popup, .bg-signal-toaster';

const baseOf = (symbol: string): string => symbol.toUpperCase().replace(/USDT$/, '');
const fullOf = (symbol: string): string => `${baseOf(symbol)}USDT`;

function dispatch(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** The preview toast of a hovered ribbon symbol that has no signal of its own. */
export function hoverPreviewSignal(
  symbol: string,
  holdings: readonly Holding[],
  orders: readonly OpenOrder[],
  price: number | null,
  now: number = Date.now(),
): Signal {
  const full = fullOf(symbol);
  const mine = (s: unknown): boolean => typeof s === 'string' && fullOf(s) === full;
  let direction: 'long' | 'short' = 'long';
  if (holdings.some((h) => h.market === 'futures' && h.type === 'short' && mine(h.symbol))) direction = 'short';
  else {
    const sides = orders.filter((o) => mine(o.symbol)).map((o) => String(o.side ?? '').toUpperCase());
    if (sides.filter((s) => s === 'SELL').length > sides.filter((s) => s === 'BUY').length) direction = 'short';
  }
  return { id: `hover-mock-${full}`, symbol: full, risk: getSymbolRiskTier(full), direction, score: 8, time: '', price, volume24h: 0, timestamp: now, isMock: true };
}

export interface QuickOrderDeps {
  /** Pins the asset popup to the symbol. */
  pin: (symbol: string) => void;
  /** The debug report's text. */
  report?: (text: string) => void;
}

/**
 * A double-clicked toast starts a quick order: the order dialog opens for the signal's side and
 * price (the order road posts it once the trader confirms there). Without a login, a running
 * account stream or a known price nothing starts, and the trader is told why. True when started.
 */
export function startQuickOrder(signal: Signal, { pin, report = showDebugReport }: QuickOrderDeps): boolean {
  const s = useAppStore.getState();
  const code = s.loggedInUser?.userCode;
  if (!s.isAuthenticated || typeof code !== 'string' || code === '') {
    const text = t('toast_login_required_quick_order');
    if (s.isLoginOpen) s.setLoginWarning(text);
    else report(text);
    return false;
  }
  if (!s.isAccountWebSocketConnected) {
    report(t('toast_websocket_inactive'));
    return false;
  }
  const price = signal.price;
  if (typeof price !== 'number' || !Number.isFinite(price) || price <= 0) {
    report(`${signal.symbol}: no price known, no quick order.`);
    return false;
  }
  pin(signal.symbol);
  dispatch('remoteCreateOrder', { direction: signal.direction === 'short' ? 'SELL' : 'BUY', asset: signal.symbol, price, fromOccasion: true });
  return true;
}

export interface RootSignalsProps {
  /** The ribbon shows: the toasts sit above it. */
  tickerShown: boolean;
  hoveredRibbonSymbol: string | null;
  setHoveredRibbonSymbol: (symbol: string | null) => void;
  /** VDS mode draws no toasts. */
  vds: boolean;
}

export function RootSignals({ tickerShown, hoveredRibbonSymbol, setHoveredRibbonSymbol, vds }: RootSignalsProps) {
  const signals = useSignalsStore((s) => s.signals);
  const showSignals = useAppStore((s) => s.showOccasionSignals);
  const marketType = useAppStore((s) => (s.marketType === 'spot' ? 'spot' : 'futures'));
  const holdings = useHoldingsStore((s) => s.holdings);
  const orders = useHoldingsStore((s) => s.activeOrders);
  const ribbonPrice = useMarketDataStore((s) => {
    if (hoveredRibbonSymbol === null) return null;
    const book = marketType === 'spot' ? s.tickers : s.futuresTickers;
    const price = Number((book[hoveredRibbonSymbol] ?? book[fullOf(hoveredRibbonSymbol)])?.price);
    return Number.isFinite(price) && price > 0 ? price : null;
  });

  const [pinned, setPinned] = useState<string | null>(null);
  const [hoveredToast, setHoveredToast] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [activeModal, setActiveModal] = useState('detail');
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelHover = useCallback((): void => {
    if (hoverTimer.current !== null) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
  }, []);
  const hoverLater = useCallback(
    (symbol: string | null, ms: number): void => {
      cancelHover();
      hoverTimer.current = setTimeout(() => {
        hoverTimer.current = null;
        setHoveredToast(symbol);
      }, ms);
    },
    [cancelHover],
  );

  // Order confirmations and chart requests open the popup; a closed confirmation closes it.
  useEffect(() => {
    const detailOf = (e: Event): Record<string, unknown> => {
      const d = (e as CustomEvent<unknown>).detail;
      return d !== null && typeof d === 'object' ? (d as Record<string, unknown>) : {};
    };
    const onConfirmOpened = (e: Event): void => {
      const asset = detailOf(e).asset;
      setConfirmation(typeof asset === 'string' && asset ? asset.toUpperCase() : null);
      setDismissed(false);
    };
    const onConfirmClosed = (): void => {
      setPinned(null);
      setHoveredToast(null);
      setConfirmation(null);
      setDismissed(false);
      guardedInvoke('close_in_app_browser', {}).catch((error: unknown) => console.warn('Failed to close in-app browser:', error));
    };
    const onModal = (e: Event): void => {
      const modal = detailOf(e).activeModal;
      if (typeof modal === 'string' && modal) setActiveModal(modal);
    };
    const onChartPopup = (e: Event): void => {
      const symbol = detailOf(e).symbol;
      if (typeof symbol !== 'string' || !symbol) return;
      setPinned(symbol.toUpperCase());
      setDismissed(false);
      setActiveModal('chart');
      dispatch('activeModalChanged', { activeModal: 'chart' });
    };
    const onClosePopup = (): void => {
      setPinned(null);
      setHoveredToast(null);
      setDismissed(true);
    };
    const listeners: [string, (e: Event) => void][] = [
      ['orderConfirmationOpened', onConfirmOpened],
      ['orderConfirmationClosed', onConfirmClosed],
      ['activeModalChanged', onModal],
      ['norvane:open-chart-popup', onChartPopup],
      ['norvane:close-occasion-popup', onClosePopup],
    ];
    for (const [name, fn] of listeners) window.addEventListener(name, fn);
    return () => {
      for (const [name, fn] of listeners) window.removeEventListener(name, fn);
      cancelHover();
    };
  }, [cancelHover]);

  // A hovered ribbon symbol is let go once the pointer stayed outside the ribbon, its popup and
  // the toasts for half a second.
  useEffect(() => {
    if (hoveredRibbonSymbol === null) return undefined;
    let away: ReturnType<typeof setTimeout> | null = null;
    const onMove = (e: MouseEvent): void => {
      const inside = e.target instanceof Element && e.target.closest(RIBBON_HOVER_AREAS) !== null;
      if (inside) {
        if (away !== null) clearTimeout(away);
        away = null;
        return;
      }
      away ??= setTimeout(() => {
        away = null;
        setHoveredRibbonSymbol(null);
        dispatch('norvane:close-occasion-popup');
      }, RIBBON_LEAVE_MS);
    };
    window.addEventListener('mousemove', onMove);
    return () => {
      window.removeEventListener('mousemove', onMove);
      if (away !== null) clearTimeout(away);
    };
  }, [hoveredRibbonSymbol, setHoveredRibbonSymbol]);

  let shown: Signal[];
  if (hoveredRibbonSymbol !== null) {
    const own = signals.find((s) => fullOf(s.symbol) === fullOf(hoveredRibbonSymbol));
    shown = [own ?? hoverPreviewSignal(hoveredRibbonSymbol, holdings, orders, ribbonPrice)];
  } else {
    shown = showSignals ? signals : [];
  }

  const popupSymbol = dismissed ? null : (pinned ?? hoveredToast ?? confirmation);
  const position = assetPopupPosition(window.innerWidth, window.innerHeight);

  return (
    <>
      {!vds && (
        <SignalToaster
          withTicker={tickerShown}
          shown={shown}
          onOpenReport={(symbol) => dispatch('openDetailedReport', { symbol, marketType: useAppStore.getState().marketType })}
          onToastEnter={(symbol) => {
            if (pinned !== null) return;
            setDismissed(false);
            hoverLater(symbol, TOAST_HOVER_OPEN_MS);
          }}
          onToastLeave={() => {
            cancelHover();
            if (pinned === null) hoverLater(null, HOVER_CLOSE_MS);
          }}
          onQuickOrder={(signal) =>
            startQuickOrder(signal, {
              pin: (symbol) => {
                setPinned(symbol);
                setDismissed(false);
              },
            })
          }
          onDismiss={() => {
            setHoveredRibbonSymbol(null);
            cancelHover();
            setPinned(null);
            setHoveredToast(null);
            setConfirmation(null);
            setDismissed(true);
            dispatch('forceCloseOrderConfirmation');
          }}
        />
      )}
      {popupSymbol !== null && (
        <AssetAnalysisPopup
          symbol={popupSymbol}
          position={position}
          zIndex={assetPopupLayer(activeModal)}
          portfolioHoldings={holdings}
          onClose={() => {
            setPinned(null);
            setHoveredToast(null);
            setDismissed(true);
          }}
          onMouseEnter={cancelHover}
          onMouseLeave={() => {
            if (pinned === null) hoverLater(null, HOVER_CLOSE_MS);
          }}
        />
      )}
    </>
  );
}
