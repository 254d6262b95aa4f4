// The orders panel of the main page: the working orders nearest to the market for the
// close-tracked assets with their proximity, the asset and side selection, the create and
// delete buttons, the on-duty indicator with the countdown, and the engine's two switches.
import { useEffect, useReducer, useRef, useState } from 'react';
import { isManualOrder, type OrderRecord } from '../order-entry';
import { animationFrames, frameCoalescer, type FrameScheduler } from '../market';
import { getPriceDecimals, getQuantityDecimals } from '../shell/formatters';
import { getLanguage, t } from '../shell/i18n';
import { addDebugMessage, useAppStore } from '../shell/store';
import { playProximityBeep } from '../supervision';
import { autoRefreshState, cachedOrders, displayOrders, healthState, livePrice, toggleAutoRefreshForPanel, trackedSymbols } from './engineLinks';
import { isPaperModeForPanel } from './paper';
import {
  parseSide,
  readSelectedAsset,
  readSelectedSide,
  SELECTED_SIDE_KEY,
  setCounterMechanism,
  writeSelectedAsset,
  writeSelectedSide,
  type PanelSide,
} from './selection';
import {
  ageColours,
  alertFrequency,
  alertSide,
  BeepThrottle,
  buildProximityMap,
  displayOrderId,
  formatOrderDate,
  formatProximity,
  lockState,
  amountText,
  orderQuantityText,
  orderTimeMs,
  priceOf,
  proximityColour,
  proximityKey,
  proximityPercent,
  otherSideOrders,
  sameSideCount,
  sideLabel,
} from './tableRules';
import './orders.css';
import { fixedText } from '../shell/exactDecimals';

export interface BackgroundToast {
  symbol: string;
  direction: 'long' | 'short' | string;
}

/** What a remote create passes on to the order dialog besides asset and side. */
export interface CreateOptions {
  /** The caller's price: the live price when no ticker is known. */
  price?: number;
  /** Opened from an opportunity: the dialog shows the news notes beside the form. */
  fromOccasion?: boolean;
  /** The position quantities the caller knows, used instead of the panel's own reads. */
  freeQuantities?: FreeQuantities;
}

export interface FreeQuantities {
  freeShortQty: number;
  freeLongQty: number;
}

/**
 * The panel's create and delete actions. A bulk run answers its count once it ended; opening a
 * dialog answers nothing.
 */
export interface PanelActions {
  create: (side: PanelSide, asset: string, options?: CreateOptions) => void | Promise<number>;
  remove: (side: PanelSide, asset: string) => void | Promise<number>;
}

export interface FuturesOrdersTableProps {
  isExpanded?: boolean;
  bgToasts?: BackgroundToast[];
  /** The create and delete actions; the panel shows the popup they answer. */
  actions?: PanelActions;
  /** Milliseconds now; tests pass their own clock. */
  now?: () => number;
  /** The frames a ticker is drawn on; tests pass their own. */
  frames?: FrameScheduler;
}

/** The panel's toast: the engine's error notes ("autoOrderToast", "autoRefreshToast"). */
export const TOAST_EVENTS = ['autoOrderToast', 'autoRefreshToast'] as const;
export const TOAST_MS = 5_000;

interface PanelToast {
  message: string;
  type: string;
  durationMs: number;
}

function toastOf(e: Event): PanelToast | null {
  const detail = (e as CustomEvent<unknown>).detail;
  if (detail === null || typeof detail !== 'object') return null;
  const d = detail as { message?: unknown; type?: unknown; durationMs?: unknown };
  if (typeof d.message !== 'string' || !d.message) return null;
  const duration = typeof d.durationMs === 'number' && Number.isFinite(d.durationMs) && d.durationMs > 0 ? d.durationMs : TOAST_MS;
  return { message: d.message, type: typeof d.type === 'string' && d.type ? d.type : 'error', durationMs: duration };
}

const MANUAL_TITLE =
  'Manuel Emir (Kullanıcı tarafından oluşturuldu veya düzenlendi - Otomatik algoritmalar tarafından değiştirilemez)';
const POPUP_MS = 3_000;

declare global {
  interface Window {
    __proximityBeepEnabled?: boolean;
  }
}

// Redraws the table on each of `names`, and at most once per animation frame on each of `drawnNames`:
// a ticker burst moves only the drawn prices and proximities, so the table is drawn once per frame
// with the latest prices instead of once per batch of tickers.
function useWindowEvents(names: readonly string[], drawnNames: readonly string[], scheduler: FrameScheduler): void {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const fn = (): void => bump();
    const frames = frameCoalescer<null>(() => bump(), scheduler);
    const drawn = (): void => frames.push(null);
    for (const name of names) window.addEventListener(name, fn);
    for (const name of drawnNames) window.addEventListener(name, drawn);
    return () => {
      for (const name of names) window.removeEventListener(name, fn);
      for (const name of drawnNames) window.removeEventListener(name, drawn);
      frames.cancel();
    };
    // The names are fixed per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

const WATCHED_EVENTS = ['futuresDisplayOrdersUpdated', 'futuresOrdersUpdated', 'autoRefreshChanged'] as const;
const DRAWN_EVENTS = ['market-ticker'] as const;

export function FuturesOrdersTable({ isExpanded = false, bgToasts = [], actions, now = Date.now, frames = animationFrames }: FuturesOrdersTableProps) {
  useWindowEvents(WATCHED_EVENTS, DRAWN_EVENTS, frames);
  const s = useAppStore();
  const language = getLanguage();
  const [asset, setAsset] = useState(readSelectedAsset);
  const [side, setSide] = useState<PanelSide>(readSelectedSide);
  const [popup, setPopup] = useState<string | null>(null);
  const [toast, setToast] = useState<PanelToast | null>(null);
  const throttle = useRef(new BeepThrottle());

  useEffect(() => {
    const onStorage = (e: StorageEvent): void => {
      if (e.key !== SELECTED_SIDE_KEY) return;
      const next = parseSide(e.newValue ?? '');
      if (next !== null) setSide(next);
    };
    const onDirection = (e: Event): void => {
      const next = parseSide((e as CustomEvent<{ direction?: unknown }>).detail?.direction);
      if (next !== null) setSide(next);
      setAsset(readSelectedAsset());
    };
    const onPopup = (e: Event): void => {
      const message = (e as CustomEvent<{ message?: unknown }>).detail?.message;
      if (typeof message === 'string') setPopup(message);
    };
    window.addEventListener('storage', onStorage);
    window.addEventListener('futuresDirectionChanged', onDirection);
    window.addEventListener('ordersPanelPopup', onPopup);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('futuresDirectionChanged', onDirection);
      window.removeEventListener('ordersPanelPopup', onPopup);
    };
  }, []);

  useEffect(() => {
    if (popup === null) return;
    const handle = window.setTimeout(() => setPopup(null), POPUP_MS);
    return () => window.clearTimeout(handle);
  }, [popup]);

  useEffect(() => {
    const onToast = (e: Event): void => {
      const next = toastOf(e);
      if (next) setToast(next);
    };
    for (const name of TOAST_EVENTS) window.addEventListener(name, onToast);
    return () => {
      for (const name of TOAST_EVENTS) window.removeEventListener(name, onToast);
    };
  }, []);

  useEffect(() => {
    if (toast === null) return;
    const handle = window.setTimeout(() => setToast(null), toast.durationMs);
    return () => window.clearTimeout(handle);
  }, [toast]);

  const readyRef = useRef(s.connectionReady);
  useEffect(() => {
    if (s.connectionReady && !readyRef.current) addDebugMessage('success', '🎉 Tüm bağlantılar hazır - sistem tam operasyonel');
    readyRef.current = s.connectionReady;
  }, [s.connectionReady]);

  const rows = displayOrders();
  const all = cachedOrders();
  const tracked = trackedSymbols();
  const health = healthState();
  const refresh = autoRefreshState();
  // Rebuilt on every render: live prices move without the display list changing.
  const proximity = buildProximityMap(rows, livePrice, s.gridValue);

  useEffect(() => {
    try {
      const alert = alertSide(proximity);
      if (alert === null) return;
      if (!throttle.current.allow(now())) return;
      if (document.visibilityState !== 'visible' || !s.settings.soundAlerts || window.__proximityBeepEnabled !== true) return;
      playProximityBeep(alertFrequency(alert), 0.15);
    } catch (error) {
      addDebugMessage('error', `❌ Alert kontrolü hatası: ${error instanceof Error ? error.message : String(error)}`);
    }
  });

  if (s.vdsModeEnabled) {
    return <div className="futures-orders-hidden" style={{ display: 'none' }} data-countdown={s.countdown} />;
  }

  const lock = lockState({
    ipRestrictionActive: s.ipRestrictionActive,
    paperMode: isPaperModeForPanel(),
    isAuthenticated: s.isAuthenticated,
    binanceEnabled: s.binanceEnabled,
    isAccountWebSocketConnected: s.isAccountWebSocketConnected,
    accountWebSocketReconnecting: s.accountWebSocketReconnecting,
    isListenKeyCreating: s.isListenKeyCreating,
    isWebSocketConnecting: s.isWebSocketConnecting,
  });
  const lockTitle = lock.locked ? lock.reason : undefined;
  const online = s.isAuthenticated && s.binanceEnabled;

  const chooseAsset = (value: string): void => {
    setAsset(value);
    writeSelectedAsset(value);
  };
  const chooseSide = (value: PanelSide): void => {
    setSide(value);
    writeSelectedSide(value);
  };
  const run = (kind: 'create' | 'remove'): void => {
    if (!actions) return;
    if (side === '') {
      setPopup('Please select asset and side');
      return;
    }
    void actions[kind](side, asset);
  };

  const prox = rows.map((o) => proximityPercent(priceOf(o), livePrice(String(o.symbol ?? ''))));
  const known = prox.filter((v): v is number => v !== null);
  const min = known.length ? Math.min(...known) : 0;
  const max = known.length ? Math.max(...known) : 0;
  const dates = ageColours(rows.map(orderTimeMs));

  return (
    <div className="futures-orders-table futures-orders-container" data-testid="futures-orders-table">
      <div className="futures-orders-header">
        <button
          type="button"
          className="pending-count order-count clickable-pending"
          title={t('dialog_pending_click_title', language)}
          onClick={() => window.dispatchEvent(new CustomEvent('openDetailedReport', { detail: { forceAll: true } }))}
        >
          Pending - {all.length}
        </button>
        <div className="coordinated-group">
          <select
            className="asset-select asset-combobox"
            aria-label="Asset"
            value={asset}
            disabled={lock.locked}
            title={lockTitle}
            onChange={(e) => chooseAsset(e.target.value)}
          >
            <option value="">Select Symbol</option>
            {tracked.map((symbol) => (
              <option key={symbol} value={symbol}>
                {symbol}
              </option>
            ))}
          </select>
          <div className="side-switch side-switch-container" data-state={side} role="radiogroup" title={lockTitle ?? 'Select Side'}>
            <span className="switch-selection-indicator" aria-hidden="true" />
            {(['BUY', '', 'SELL'] as const).map((value) => (
              <button
                key={value || 'neutral'}
                type="button"
                role="radio"
                aria-checked={side === value}
                aria-label={value || 'Neutral'}
                className={`switch-option side-option side-${value ? value.toLowerCase() : 'neutral'}${side === value ? ' selected' : ''}`}
                disabled={lock.locked}
                onClick={() => chooseSide(value)}
              >
                {value || <span className="neutral-dot" />}
              </button>
            ))}
          </div>
          <button type="button" className="create-button send-order-btn" title={lockTitle ?? 'Create Limit Order'} disabled={lock.locked} onClick={() => run('create')}>
            📤
          </button>
          <button
            type="button"
            className="delete-button delete-order-btn"
            title={lockTitle ?? 'Delete order options (PENDING/FARTHEST)'}
            disabled={lock.locked}
            onClick={() => run('remove')}
          >
            🗑️
          </button>
        </div>
        {online && (
          <div className="status-group">
            {!isExpanded && (
              <>
                <span className="on-duty" title={t('tt_norvane_on_duty', language)} aria-label="on duty">
                  ●
                </span>
                <span className={`countdown${s.isTimerWaiting ? ' waiting' : ''}`} data-testid="orders-countdown">
                  {s.isTimerWaiting ? '⏳' : s.countdown}
                </span>
                <label className="engine-switch aging-switch" title={t('tt_start_aging_price_check', language)}>
                  <input
                    type="checkbox"
                    aria-label="aging price check"
                    checked={s.isAgingOrderPriceCheckEnabled}
                    onChange={(e) => s.setIsAgingOrderPriceCheckEnabled(e.target.checked)}
                  />
                </label>
              </>
            )}
            <label
              className="engine-switch counter-switch"
              title={t(health.running ? 'tt_health_check_running' : health.failed ? 'tt_api_health_failed' : 'tt_enable_counter', language)}
            >
              <input
                type="checkbox"
                aria-label="counter orders"
                checked={s.autoOrderEnabled}
                disabled={health.running}
                onChange={(e) => void setCounterMechanism(e.target.checked, 'user')}
              />
            </label>
            <span className={`refresh-button-container${refresh.active ? ' glow-pulse' : ''}`}>
              <button
                type="button"
                className={`refresh-btn${refresh.active ? ' auto-refresh-active' : ''}`}
                aria-label="automatic refresh"
                aria-pressed={refresh.active}
                title={t(refresh.active ? 'tt_stop_auto_refresh' : 'tt_start_auto_refresh', language)}
                onClick={() => void toggleAutoRefreshForPanel()}
              >
                {refresh.active ? (
                  <span className="pause-icon" aria-hidden="true">
                    <span />
                    <span />
                  </span>
                ) : (
                  '▶'
                )}
              </button>
            </span>
          </div>
        )}
      </div>
      {popup !== null && (
        <div className="orders-popup popup-message" role="status">
          <div className="popup-content">
            <span className="popup-text">{popup}</span>
          </div>
        </div>
      )}
      {toast !== null && (
        <div className={`orders-toast orders-toast-${toast.type}`} role="alert">
          {toast.message}
        </div>
      )}
      <div className="futures-orders-table-container">
      <table className="orders-table futures-orders-table">
        <thead>
          <tr>
            {['OrderId', 'Order Date', 'Asset Code', 'Side', 'Amount', 'Price', 'Prox(%)'].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {health.running ? (
            <tr>
              <td colSpan={7} className="orders-message no-orders">
                Binance API health check in progress, please wait... {health.step > 0 ? `(${health.step}/2)` : ''}
              </td>
            </tr>
          ) : health.failed ? (
            <tr>
              <td colSpan={7} className="orders-message no-orders">
                Binance API health check failed, please try again later...
              </td>
            </tr>
          ) : rows.length === 0 ? (
            <tr>
              <td colSpan={7} className="orders-message no-orders">
                {window.__initialOpenOrdersLoaded === false && online ? 'Loading...' : 'No open orders found'}
              </td>
            </tr>
          ) : (
            rows.map((order, index) => (
              <OrderRow
                key={`${proximityKey(order)}_${index}`}
                order={order}
                previous={rows[index - 1]}
                all={all}
                tracked={tracked}
                dateColour={dates[index] ?? ''}
                prox={prox[index] ?? null}
                proxColour={prox[index] === null || prox[index] === undefined ? undefined : proximityColour(prox[index], min, max)}
                proximity={proximity}
                bgToasts={bgToasts}
              />
            ))
          )}
        </tbody>
      </table>
      </div>
    </div>
  );
}

interface OrderRowProps {
  order: OrderRecord;
  previous: OrderRecord | undefined;
  all: readonly OrderRecord[];
  tracked: readonly string[];
  dateColour: string;
  prox: number | null;
  proxColour: string | undefined;
  proximity: ReturnType<typeof buildProximityMap>;
  bgToasts: readonly BackgroundToast[];
}

const SIDE_TOOLTIP_CLOSE_MS = 100;

/** The side label; with more orders on that side, pointing at it shows the others with their weighted average. */
function SideCell({ order, all, symbol }: { order: OrderRecord; all: readonly OrderRecord[]; symbol: string }) {
  const [open, setOpen] = useState(false);
  const closer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (closer.current !== null) clearTimeout(closer.current);
  }, []);
  const others = open ? otherSideOrders(order, all) : null;
  const stay = (): void => {
    if (closer.current !== null) clearTimeout(closer.current);
    closer.current = null;
  };
  const leave = (): void => {
    stay();
    closer.current = setTimeout(() => setOpen(false), SIDE_TOOLTIP_CLOSE_MS);
  };
  const priceDecimals = getPriceDecimals(symbol);
  const quantityDecimals = getQuantityDecimals(symbol);
  return (
    <td
      className="order-side side"
      onMouseEnter={() => {
        stay();
        if (sameSideCount(order, all) > 1) setOpen(true);
      }}
      onMouseLeave={leave}
    >
      {sideLabel(order, sameSideCount(order, all))}
      {others && (
        <div className="side-orders-tooltip" role="tooltip" onMouseEnter={stay} onMouseLeave={leave}>
          <table>
            <thead>
              <tr>
                <th>${fixedText(others.averagePrice, priceDecimals)}</th>
                <th>{amountText(others.totalQuantity, quantityDecimals)}</th>
              </tr>
              <tr>
                <th>Price</th>
                <th>Amount</th>
              </tr>
            </thead>
            <tbody>
              {others.orders.map((o, i) => (
                <tr key={`${String(o.orderId ?? o.order_id ?? '')}-${i}`}>
                  <td>${fixedText(priceOf(o), priceDecimals)}</td>
                  <td>{amountText(Number(orderQuantityText(o)), quantityDecimals)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </td>
  );
}

function OrderRow({ order, previous, all, tracked, dateColour, prox, proxColour, proximity, bgToasts }: OrderRowProps) {
  const symbol = String(order.symbol ?? '').toUpperCase();
  const groupStart = !previous || String(previous.symbol ?? '').toUpperCase() !== symbol;
  const isTracked = tracked.includes(symbol);
  const toast = isTracked ? bgToasts.find((b) => b.symbol.toUpperCase() === symbol) : undefined;
  const entry = proximity.get(proximityKey(order));
  const price = priceOf(order);
  const quantity = Number(orderQuantityText(order));
  const priceClass = entry?.isCritical
    ? `price-critical price-critical-${entry.side ?? ''} price-alert price-alert-${entry.side ?? ''}`
    : entry?.isNear
      ? 'price-near approaching'
      : '';
  return (
    <tr className={groupStart ? 'group-start asset-separator' : 'group-cont'}>
      <td className="order-id order-id-cell">
        {displayOrderId(order)}
        {isTracked && isManualOrder(order) && (
          <span className="manual-mark" title={MANUAL_TITLE}>
            M
          </span>
        )}
      </td>
      <td className="order-date" style={{ backgroundColor: dateColour }}>
        {formatOrderDate(orderTimeMs(order))}
      </td>
      <td
        className={`asset-code symbol${groupStart ? '' : ' faded'}${toast?.direction === 'long' ? ' toast-long' : toast?.direction === 'short' ? ' toast-short' : ''}`}
      >
        {symbol}
      </td>
      <SideCell order={order} all={all} symbol={symbol} />
      <td className="order-amount quantity">{amountText(quantity, getQuantityDecimals(symbol))}</td>
      <td className={`order-price price ${priceClass}`.trim()}>${fixedText(price, getPriceDecimals(symbol))}</td>
      <td className="order-prox" style={proxColour ? { backgroundColor: proxColour } : undefined}>
        {formatProximity(prox)}
      </td>
    </tr>
  );
}
