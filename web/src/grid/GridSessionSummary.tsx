// The grid sessions panel of the trading page: lists the current market's sessions, hosts the
// grid runtime (which keeps running while the panel is hidden, in VDS mode and while the
// on-chain view is shown) and the session and manual close dialogs.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { checkedUserCode } from '../app/userCode';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { guardedInvoke } from '../exchange-guards';
import { listen } from '../shell/bridge';
import { decimalText, fixedText } from '../shell/exactDecimals';
import { t } from '../shell/i18n';
import { storage } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams/marketData';
import { useHasFuturesTickers, useTickerPrices } from '../streams/tickerPrices';
import { playBeep } from '../supervision';
import { GridBotForm } from './GridBotForm';
import { gridClock } from './gridClock';
import { quantityDecimalsOf } from './gridForm';
import {
  calculateSessionNextOrders,
  calculateSessionPosition,
  generateGridLevels,
  gridDisplayStatus,
  gridSessionMarketType,
} from './gridMath';
import { GridRuntime, gridPositionKey, readManualCloseRecord, type ManualCloseRequest, type StatusTarget } from './gridRuntime';
import { useGridBotStore } from './gridStore';
import { ManualCloseForm } from './ManualCloseForm';
import { OnchainView } from './OnchainView';
import { ladderTooltipPosition } from './ladderTooltip';
import { LadderTooltipView } from './LadderTooltip';
import type { GridSession, GridSessionParams, ManualCloseEntry } from './types';
import './grid.css';

export interface GridSessionSummaryProps {
  showGridLevels: boolean;
  onToggleGridLevels: (visible: boolean) => void;
  onOpenLogin: () => void;
}

const BEEP_GAP_MS = 5000;
const MAX_VISIBLE_SYMBOLS = 6;

/** The class of a session's side in the Side column. */
const DIRECTION_CLASS: Record<string, string> = { long: 'long-direction', short: 'short-direction', neutral: 'neutral-direction' };

/** Of a cell's proximity classes, those its price text carries too (the nearer side, a missing counterpart). */
function textMarks(classes: string): string {
  const marks = classes.split(' ').filter((c) => c === 'closer' || c.endsWith('-highlight'));
  return marks.length > 0 ? ` ${marks.join(' ')}` : '';
}

declare global {
  interface Window {
    __proximityBeepEnabled?: boolean;
  }
}

function priceText(price: number | null | undefined, decimals: number): string {
  return price && price > 0 ? `$${fixedText(price, decimals)}` : '-';
}

/** Distance of a price from the live price as a fraction; 1 without a live price. */
function distance(live: number, price: number): number {
  return live > 0 ? Math.abs(live - price) / live : 1;
}

/**
 * Whether a cell is on screen: in the document, no ancestor hidden, with a box that meets the
 * window. The panel is hidden (display none) while another page is shown.
 */
export function cellOnScreen(el: Element): boolean {
  if (!el.isConnected) return false;
  for (let node: Element | null = el; node; node = node.parentElement) {
    const style = window.getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
  }
  const box = el.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return false;
  return box.bottom > 0 && box.right > 0 && box.top < window.innerHeight && box.left < window.innerWidth;
}

function dateLabel(now: number): string {
  const d = new Date(now);
  const weekday = d.toLocaleDateString('en-US', { weekday: 'short' });
  const pad = (n: number): string => String(n).padStart(2, '0');
  return `${weekday}, ${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${d.getFullYear()}`;
}

function sensitivityColours(v: number): { background: string; color: string } {
  if (Math.abs(v - 0.5) < 1e-9) return { background: 'rgba(255, 193, 7, 0.6)', color: '#1a1a1a' };
  if (v < 0.5) {
    const t = (v - 0.1) / 0.4;
    return {
      background: `rgba(255, ${Math.round(50 + 143 * t)}, ${Math.round(50 * (1 - t))}, 0.6)`,
      color: t < 0.3 ? '#ffffff' : t < 0.7 ? '#f0f0f0' : '#2a2a2a',
    };
  }
  const t = (v - 0.5) / 0.5;
  return {
    background: `rgba(${Math.round(255 - 221 * t)}, ${Math.round(193 + 4 * t)}, ${Math.round(7 + 87 * t)}, 0.6)`,
    color: t < 0.3 ? '#2a2a2a' : t < 0.7 ? '#1a1a1a' : '#0a0a0a',
  };
}

export function GridSessionSummary({ showGridLevels, onToggleGridLevels, onOpenLogin }: GridSessionSummaryProps) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const sessions = useGridBotStore((s) => s.sessions);
  const owner = useGridBotStore((s) => s.sessionsOwnerUserCode);
  const isAuthenticated = useAppStore((s) => s.isAuthenticated);
  const userCode = useAppStore((s) => checkedUserCode(s.loggedInUser?.userCode));
  const market = useAppStore((s) => (s.marketType === 'spot' ? 'spot' : 'futures'));
  const vds = useAppStore((s) => s.vdsModeEnabled);
  const showCombinedIndex = useAppStore((s) => s.showCombinedIndex);
  const gridValue = useAppStore((s) => s.gridValue);
  const soundAlerts = useAppStore((s) => s.settings.soundAlerts);
  const checked = useActiveAssetsStore((s) => s.checkedSymbols[market]);
  const precisions = useActiveAssetsStore((s) => s.symbolPrecisions);
  // Only the prices of the sessions' own symbols render the panel again.
  const sessionSymbols = useMemo(() => [...new Set(sessions.map((s) => s.params.symbol))], [sessions]);
  const tickers = useTickerPrices(sessionSymbols);
  const haveTickers = useHasFuturesTickers();
  const [muted, setMuted] = useState(false);
  const [now, setNow] = useState(() => gridClock().now());
  const [form, setForm] = useState<{ mode: 'create' | 'update'; session?: GridSession } | null>(null);
  const [manual, setManual] = useState<ManualCloseRequest | null>(null);
  const [hover, setHover] = useState<{ sessionId: string; left: number; top: number } | null>(null);
  const [runtime] = useState(() => new GridRuntime({ rerender: () => rerender(), openManualClose: (r) => setManual(r) }));
  const panelRef = useRef<HTMLDivElement | null>(null);

  // Proximity beeps, after every render: only a critical cell that is on screen beeps (the
  // cells carry their session, kind and tone in data-beep).
  useEffect(() => {
    const panel = panelRef.current;
    if (!panel || !soundAlerts || muted || document.visibilityState !== 'visible') return;
    if (window.__proximityBeepEnabled !== true) return;
    for (const cell of panel.querySelectorAll<HTMLElement>('.critical[data-beep]')) {
      const [key, tone] = (cell.dataset.beep ?? '').split('|');
      const frequency = Number(tone);
      if (!key || !(frequency > 0) || !cellOnScreen(cell)) continue;
      if (runtime.beepDue(key, BEEP_GAP_MS)) playBeep(frequency, 0.08);
    }
  });

  // The runtime lives as long as the panel.
  useEffect(() => {
    runtime.start();
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen<{ symbol?: unknown; price?: unknown }>('market-ticker', (e) => runtime.onMarketTicker(e.payload ?? {}))
      .then((fn) => (gone ? fn() : (unlisten = fn)))
      .catch((error: unknown) => console.error('❌ Failed to setup market-ticker listener:', error));
    const onStorage = (e: StorageEvent): void => runtime.onStorage(e.key, e.newValue);
    window.addEventListener('storage', onStorage);
    const onHeader = (): void => rerender();
    window.addEventListener('chartHeaderPriceUpdated', onHeader);
    const unsubscribeStore = useGridBotStore.subscribe((s, prev) => {
      if (s.sessions === prev.sessions) return;
      if (s.sessions.length !== prev.sessions.length) runtime.loadMaps();
      runtime.restartPass();
      runtime.updateAllGridPositions();
    });
    const unsubscribeTickers = useMarketDataStore.subscribe((s, prev) => {
      if (s.futuresTickers === prev.futuresTickers) return;
      runtime.restartPass();
      runtime.updateAllGridPositions();
    });
    const clock = setInterval(() => setNow(gridClock().now()), 1000);
    return () => {
      gone = true;
      unlisten?.();
      runtime.stop();
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('chartHeaderPriceUpdated', onHeader);
      unsubscribeStore();
      unsubscribeTickers();
      clearInterval(clock);
    };
  }, [runtime]);

  // Sessions follow the logged-in user.
  useEffect(() => {
    const store = useGridBotStore.getState();
    if (!isAuthenticated || !userCode) {
      store.clearSessionsInMemory(null);
      return;
    }
    store.clearSessionsInMemory(userCode);
    void store.loadSessionsFromRemote();
  }, [isAuthenticated, userCode]);

  useEffect(() => {
    try {
      window.localStorage.setItem('grid_alert_sensitivity', gridValue.toFixed(1));
    } catch {
      // The panel still works without the stored copy.
    }
  }, [gridValue]);

  // Precisions of every session symbol, and an automatic refresh once sessions and tickers exist.
  const count = sessions.length;
  useEffect(() => {
    if (count === 0) return;
    const symbols = [...new Set(useGridBotStore.getState().sessions.map((s) => s.params.symbol))];
    guardedInvoke('preload_asset_precisions', { symbols })
      .then(() => console.log(`✅ ${symbols.length} asset precision preload edildi`))
      .catch((error: unknown) => console.warn('❌ Precision preload hatası:', error));
  }, [count]);
  useEffect(() => {
    if (count === 0 || !haveTickers) return;
    const timer = setTimeout(() => {
      console.log('🔄 Auto-Sync: Initial Trigger for Mobile App');
      void runtime.refresh();
    }, 3000);
    return () => clearTimeout(timer);
  }, [count, haveTickers, runtime]);

  const changeStatus = useCallback((id: string, target: StatusTarget) => runtime.changeGridSessionStatus(id, target), [runtime]);

  const toggleGridLevels = async (): Promise<void> => {
    const next = !showGridLevels;
    try {
      await storage.set(STORAGE_KEYS.SHOW_GRID_LEVELS, next);
      onToggleGridLevels(next);
      useAppStore.getState().addEvent({ type: 'info', message: `Grid levels are ${next ? 'visible' : 'hidden'}` });
    } catch (error) {
      useAppStore.getState().addEvent({ type: 'error', message: `Grid toggle error: ${String(error)}` });
    }
  };

  const openCreate = (): void => {
    if (!isAuthenticated) {
      useAppStore.getState().addEvent({ type: 'warning', message: '⚠️ Please login first' });
      onOpenLogin();
      return;
    }
    setForm({ mode: 'create' });
  };

  const updateSubmitted = async (session: GridSession, params: GridSessionParams): Promise<void> => {
    const levels = generateGridLevels(params);
    const next = { ...params };
    if (next.closeAllOnStop) {
      next.position = 0;
      window.localStorage.setItem(gridPositionKey(next.symbol), '0');
      window.dispatchEvent(new CustomEvent('gridPosUpdated', { detail: { symbol: next.symbol, value: 0 } }));
    }
    const store = useGridBotStore.getState();
    store.updateSession(session.id, { params: next, levels });
    await store.saveSessionsToRemote();
    useAppStore.getState().addEvent({ type: 'success', message: 'Session updated successfully' });
    setForm(null);
  };

  const manualSaved = async (rows: ManualCloseEntry[], posValue: number): Promise<void> => {
    const app = useAppStore.getState();
    if (!manual) {
      app.addEvent({ type: 'error', message: 'Save error: Form data not found' });
      return;
    }
    try {
      const record = { posValue, side: posValue < 0 ? ('buy' as const) : ('sell' as const), entries: rows };
      runtime.storeManualClose(manual.sessionId, record);
      runtime.recomputeGridPosition(manual.symbol, 'manualSave');
      app.addEvent({ type: 'success', message: `${rows.length} manual close orders saved` });
      const fresh = useGridBotStore.getState().sessions.find((s) => s.id === manual.sessionId);
      if (fresh) {
        const status = gridDisplayStatus(fresh.status) === 'Cancelled' ? 'paused' : fresh.status;
        useGridBotStore.getState().updateSession(fresh.id, { status, params: { ...fresh.params, manualCloseOrders: record } });
      }
      setManual(null);
    } catch (error) {
      app.addEvent({ type: 'error', message: `Save error: ${error instanceof Error && error.message ? error.message : 'Unknown error'}` });
    }
  };

  if (vds) {
    return <div id="grid-session-summary-vds-engine" style={{ display: 'none' }} />;
  }

  const firstSymbols = checked.slice(0, MAX_VISIBLE_SYMBOLS);
  const visible =
    isAuthenticated && userCode && owner === userCode
      ? sessions
          .filter((s) => gridSessionMarketType(s) === market && firstSymbols.includes(s.params.symbol))
          .sort((a, b) => a.params.symbol.localeCompare(b.params.symbol))
      : [];
  const live = (symbol: string): number => tickers[symbol] ?? 0;
  const v = gridValue;
  const beepTag = (id: string, kind: string, frequency: number): string => `${id}:${kind}|${frequency}`;
  const colours = sensitivityColours(v);
  const hovered = hover ? visible.find((s) => s.id === hover.sessionId) : undefined;

  const header = (
    <div className="grid-summary-header summary-header header-controls">
      <span className="header-actions">
        <button type="button" className="refresh-btn" title={t('tt_refresh_grid')} onClick={() => void runtime.refresh()}>↻</button>
        <span className={`grid-market-badge market-type-badge ${market}`} title={`Active Market: ${market.toUpperCase()}`}>
          {market.toUpperCase()}
        </span>
        <button
          type="button"
          className={`grid-toggle-btn${showGridLevels ? ' active' : ''}`}
          title={`${showGridLevels ? 'Hide' : 'Show'} grid levels`}
          onClick={() => void toggleGridLevels()}
        >
          Grid {showGridLevels ? '✓' : '○'}
        </button>
      </span>
      <span className="grid-summary-title">Sessions on BINANCE Servers</span>
      <span className="grid-sensitivity grid-value-controls">
        <button type="button" className="grid-value-btn" title={t('tt_decrease_grid_val')} onClick={() => useAppStore.getState().setGridValue(Math.max(0.1, v - 0.1))}>−</button>
        <button type="button" className="grid-sensitivity-value grid-value-display" style={colours} title={t('tt_reset_grid_val')}
          onClick={() => useAppStore.getState().setGridValue(0.5)}>
          {v.toFixed(1)}
        </button>
        <button type="button" className="grid-value-btn" title={t('tt_increase_grid_val')} onClick={() => useAppStore.getState().setGridValue(Math.min(1, v + 0.1))}>+</button>
      </span>
      <button
        type="button"
        className={`grid-sound-btn${muted ? ' muted' : ''}`}
        title={muted ? 'Unmute grid alerts' : 'Mute grid alerts'}
        onClick={() => setMuted((m) => !m)}
      >
        {muted ? '🔇' : '🔊'}
      </button>
      <span className="header-datetime">
        <span className="datetime-container">
          <span className="grid-date date-label">{dateLabel(now)}</span>
        </span>
      </span>
      <span className="grid-count session-count">{visible.length} Session</span>
    </div>
  );

  const addButton = (text: string) =>
    visible.length < 10 && (
      <button type="button" className="grid-add new-grid-bot-btn" title={isAuthenticated ? 'Add New Grid Bot Session' : undefined} onClick={openCreate}>
        {text}
      </button>
    );

  const rows = visible.map((s, i) => {
    const p = s.params;
    const symbol = p.symbol;
    const decimals = precisions[symbol]?.tickDecimals ?? p.priceDecimalPlaces ?? 2;
    const L = live(symbol);
    const status = gridDisplayStatus(s.status);
    const record = runtime.manualClose[s.id] ?? readManualCloseRecord(s.id);
    const first = record?.entries?.[0];
    const next = calculateSessionNextOrders(s, { lastTradePrices: runtime.prices, currentPrice: L, frozenOrders: runtime.frozen });
    const buy = status === 'Working' ? next.buyPrice : status === 'Cancelled' && record?.side === 'buy' ? first?.price : null;
    const sell = status === 'Working' ? next.sellPrice : status === 'Cancelled' && record?.side === 'sell' ? first?.price : null;
    const loSide =
      status === 'Pending'
        ? '-'
        : status === 'Working'
          ? p.lastTradeDirection
          : first && first.price > 0
            ? record?.side
            : runtime.directions[s.id];
    const position =
      status === 'Pending'
        ? 0
        : calculateSessionPosition(s, {
            lastTradePrices: runtime.prices,
            lastTradeDirections: runtime.directions,
            manualCloseOrders: runtime.manualClose,
            siPriceOverride: p.lastTradePrice || runtime.prices[s.id] || undefined,
          });
    const posDecimals = Math.min(Math.max(quantityDecimalsOf(p.quantity), quantityDecimalsOf(p.initialPosition || 0)), 4);

    const nextCell = (price: number | null | undefined, other: number | null | undefined, kind: 'buy' | 'sell'): string => {
      if (status !== 'Working' || !price) return '';
      const d = distance(L, price);
      const classes: string[] = [];
      if (d < v / 100) classes.push('critical', `price-flicking-${kind}`);
      else if (d < (2 * v) / 100) classes.push('approaching');
      if (other && d < distance(L, other)) classes.push('closer');
      if (!other) classes.push(kind === 'buy' ? 'no-sell-highlight' : 'no-buy-highlight');
      return classes.join(' ');
    };
    let initClass = '';
    if (status === 'Pending' && p.gridTriggerPrice > 0) {
      initClass = distance(L, p.gridTriggerPrice) < v / 100 ? 'critical price-flicking-init' : 'pending-highlight';
    }
    const { previous, colour } = runtime.liveColour(s.id, L);
    const sameAsPrevious = i > 0 && visible[i - 1].params.symbol === symbol;
    // A cancelled session shows its live price in the colour of the side its manual close works on.
    const cancelledClass = status === 'Cancelled' && (record?.side === 'buy' || record?.side === 'sell') ? ` cancelled-${record.side}-bg` : '';

    const openUpdate = (price: number | null | undefined): void => {
      if (price) return;
      if (!isAuthenticated) {
        useAppStore.getState().addEvent({ type: 'warning', message: '⚠️ Please login first' });
        onOpenLogin();
        return;
      }
      if (status !== 'Working') {
        useAppStore.getState().addEvent({ type: 'warning', message: 'Only Working sessions can be updated' });
        return;
      }
      setForm({ mode: 'update', session: s });
    };

    return (
      <tr
        key={s.id}
        data-session={s.id}
        className={`summary-row${i > 0 && !sameAsPrevious ? ' grid-row-separator asset-separator' : ''}${hover?.sessionId === s.id ? ' hovered' : ''}`}
      >
        <td className={`symbol-cell${sameAsPrevious ? ' grid-same-symbol' : ''}`}>
          <span className={`symbol-text${sameAsPrevious ? ' same-symbol' : ''}`}>{symbol.replace(/USDT$/, '')}</span>
        </td>
        <td className="status-cell">
          <select className="status-select" aria-label="Status" value={status} onChange={(e) => changeStatus(s.id, e.target.value as StatusTarget)}>
            {['Pending', 'Working', 'Cancelled', 'Closed'].map((o) => (
              <option key={o} value={o}>{o}</option>
            ))}
          </select>
        </td>
        <td className="direction-cell">
          <span className={`direction-text ${DIRECTION_CLASS[market === 'spot' ? 'long' : p.side] ?? 'neutral-direction'}`}>
            {market === 'spot' ? 'BUY' : p.side.toUpperCase()}
          </span>
        </td>
        <td className="grid-count-cell">
          <span className="grid-count-text">{p.gridCount}</span>
        </td>
        <td className="grid-type-cell">
          <span className="grid-type-text">{p.gridType === 'arithmetic' ? 'Arithmetic' : 'Geometric'}</span>
        </td>
        <td className="margin-cell">
          {market !== 'spot' && p.marginMode === 'isolated' ? (
            <span className="margin-text isolated">Isolated</span>
          ) : (
            <span className="margin-text">Cross</span>
          )}
        </td>
        <td className={`last-trade-direction-cell grid-side-${loSide ?? 'none'}`}>{loSide === 'buy' ? 'BUY' : loSide === 'sell' ? 'SELL' : '-'}</td>
        <td
          className={`last-trade-price-cell grid-lo-price grid-side-${p.lastTradeDirection ?? 'none'}`}
          onDoubleClick={() => {
            if (status !== 'Cancelled') return;
            setManual({
              sessionId: s.id,
              symbol,
              position: runtime.manualClose[s.id]?.posValue ?? readManualCloseRecord(s.id)?.posValue ?? 0,
              quantity: p.quantity,
            });
          }}
        >
          <span className="price-text">{status === 'Working' ? priceText(p.lastTradePrice, decimals) : '-'}</span>
        </td>
        <td className={`pending-buy-cell grid-buy ${nextCell(buy, sell, 'buy')}`} data-beep={beepTag(s.id, 'buy', 500)} onDoubleClick={() => openUpdate(buy)}>
          <span className={`pending-buy-text price-text${textMarks(nextCell(buy, sell, 'buy'))}`}>{priceText(buy, decimals)}</span>
        </td>
        <td
          className={`current-price-cell grid-live grid-live-${colour}`}
          onMouseEnter={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setHover({ sessionId: s.id, ...ladderTooltipPosition({ left: r.left, bottom: r.bottom }, window.innerWidth) });
          }}
          onMouseLeave={() => setHover(null)}
        >
          <span className="current-price-container">
            <span className={`current-price-text${colour === 'green' || colour === 'red' ? ` price-${colour}` : ''}${cancelledClass}`}>
              {status === 'Cancelled' && record?.posValue === 0 ? '-' : priceText(L, decimals)}
            </span>
            {L > 0 && previous > 0 && L !== previous && (
              <span className={`price-arrow price-arrow-${L > previous ? 'up' : 'down'}`}>{L > previous ? ' ▲' : ' ▼'}</span>
            )}
          </span>
        </td>
        <td className={`pending-sell-cell grid-sell ${nextCell(sell, buy, 'sell')}`} data-beep={beepTag(s.id, 'sell', 2000)} onDoubleClick={() => openUpdate(sell)}>
          <span className={`pending-sell-text price-text${textMarks(nextCell(sell, buy, 'sell'))}`}>{priceText(sell, decimals)}</span>
        </td>
        <td className="quantity-cell">
          <span className="quantity-text">{decimalText(p.quantity)}</span>
        </td>
        <td className={`init-price-cell ${initClass}`} data-beep={beepTag(s.id, 'init', 1200)}>
          <span className={`init-price-text${textMarks(initClass)}`}>{priceText(p.gridTriggerPrice, decimals)}</span>
        </td>
        <td className="range-cell">
          <span className="range-text">{p.upperPrice - p.lowerPrice > 0 ? fixedText(p.upperPrice - p.lowerPrice, decimals) : '-'}</span>
        </td>
        <td className={`grid-pos pnl-text ${position > 0 ? 'positive' : position < 0 ? 'negative' : ''}`}>
          {status === 'Pending' ? '0' : fixedText(position, posDecimals)}
        </td>
      </tr>
    );
  });

  return (
    <div className="grid-session-summary" data-testid="grid-session-summary" ref={panelRef}>
      {showCombinedIndex ? (
        <OnchainView />
      ) : (
        <>
          {header}
          {visible.length === 0 ? (
            <div className="grid-empty no-sessions">
              <p>No grid sessions created yet</p>
              {addButton('+ADD NEW GRID BOT SESSION')}
            </div>
          ) : (
            <>
              {addButton('+NEW GRID BOT SESSION')}
              <div className="grid-table-wrap summary-table-container">
                <table className="grid-table summary-table">
                  <thead>
                    <tr>
                      {['Symbol', 'Status', 'Side', 'Grid', 'Grid Type', 'Margin', 'LO.Side', 'LO.Price', 'Buy Order', 'Live Price', 'Sell Order', 'Amount', 'Init.Price', 'Range', market === 'spot' ? 'Qty.' : 'Pos.'].map((h) => (
                        <th key={h}>{h}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>{rows}</tbody>
                </table>
              </div>
            </>
          )}
        </>
      )}
      {hovered && !showCombinedIndex && (
        <LadderTooltipView
          session={hovered}
          symbol={hovered.params.symbol}
          decimals={precisions[hovered.params.symbol]?.tickDecimals ?? hovered.params.priceDecimalPlaces ?? 2}
          inputs={{
            live: live(hovered.params.symbol),
            mapPrice: runtime.prices[hovered.id],
            frozen: runtime.frozen[hovered.id],
            manualClose: runtime.manualClose[hovered.id] ?? readManualCloseRecord(hovered.id),
          }}
          left={hover?.left ?? 0}
          top={hover?.top ?? 0}
        />
      )}
      {form && (
        <GridBotForm
          key={form.session?.id ?? 'create'}
          isOpen
          mode={form.mode}
          initialData={form.session?.params}
          onClose={() => setForm(null)}
          onSubmit={form.session ? (params) => updateSubmitted(form.session as GridSession, params) : undefined}
        />
      )}
      {manual && (
        <ManualCloseForm
          key={manual.sessionId}
          isOpen
          sessionId={manual.sessionId}
          symbol={manual.symbol}
          position={manual.position}
          quantity={manual.quantity}
          priceDecimals={precisions[manual.symbol]?.tickDecimals}
          onCancel={() => {
            changeStatus(manual.sessionId, 'Working');
            setManual(null);
          }}
          onSave={manualSaved}
        />
      )}
    </div>
  );
}
