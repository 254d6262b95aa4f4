// The control panel page: the traded symbols per market with their trade figures from the
// exchange, the close-tracking choice (up to 6 per market), symbol adding and removal, the
// refresh (also from the engine's timers and window.__handleRefreshTable) and the xlsx export.
// A side the order engine cannot trade with the per-order limits shows under the asset's symbol
// with the limit and the exchange's minimum.
//
// The listed symbols are the active-assets store's (`symbolsByMarket`): a symbol added here is
// handed to the store, which keeps it in the user's assets document, so it is still listed after a
// restart and the sidebar shows it too; a row removed here leaves the store's lists (and its
// checked list), so it stays away after a restart. The rows whose last refresh failed are the
// store's error list, by market.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { skippedSideCell, skippedSidesOf, useActiveAssetsStore, useSkippedSidesStore, type AssetMarket } from '../engine';
import { guardedInvoke } from '../exchange-guards';
import { offerEventUntilTaken, useAppStore } from '../shell/store';
import './controlPanel.css';
import {
  exportRows,
  loadExportChoice,
  loadSnapshots,
  refreshTable,
  SNAPSHOT_EVENT,
  SNAPSHOT_SOURCE,
  writeAllSnapshots,
} from './controlPanel';
import {
  buildRows,
  exportKey,
  formatMoney,
  formatQty,
  hasQuantity,
  periodDays,
  rowKey,
  totalPnl,
  type Market,
  type TradeHistoryRowMetrics,
} from './tradeMetrics';

export const CHECK_LIMIT = 6;

declare global {
  interface Window {
    __handleRefreshTable?: () => Promise<unknown> | unknown;
  }
}

export interface ControlPanelProps {
  connectionStatus?: string;
  isAutoRefresh?: boolean;
  historyGridSessionCount?: number;
  activeGridSessionCount?: number;
}

type Metrics = Record<string, TradeHistoryRowMetrics>;

const COLOURS = { error: 'rgb(234, 179, 8)', futures: 'rgb(16, 185, 129)', spot: 'rgb(59, 130, 246)' };

function lastTimeText(ms: number | undefined): string {
  if (typeof ms !== 'number' || !(ms > 0)) return '';
  return new Date(ms).toLocaleString('en-US', { hour12: false });
}


// The outcome of the trader's own action goes into the event log even when another line came just
// before it (the log refuses a line within 50 ms of the one before): it is offered again shortly.
const OUTCOME_RETRY = { tries: 5, gapMs: 100 };
export function ControlPanel(props: ControlPanelProps) {
  const userCode = useAppStore((s) => s.loggedInUser?.userCode as string | undefined);
  const enabled = useAppStore((s) => s.binanceEnabled);
  // A new user or a switched connection starts the panel over from the stored snapshots.
  return <PanelBody key={`${userCode ?? ''}|${String(enabled)}`} userCode={userCode} enabled={enabled} {...props} />;
}

function PanelBody({
  userCode,
  enabled,
  connectionStatus = 'disconnected',
  isAutoRefresh = false,
  historyGridSessionCount = 0,
  activeGridSessionCount = 0,
}: ControlPanelProps & { userCode: string | undefined; enabled: boolean }) {
  const globalMarket = useAppStore((s) => s.marketType);
  const checkedSymbols = useActiveAssetsStore((s) => s.checkedSymbols);
  const precisions = useActiveAssetsStore((s) => s.symbolPrecisions);
  const skipped = useSkippedSidesStore((s) => s.skipped);
  const storeSymbols = useActiveAssetsStore((s) => s.symbolsByMarket);
  const errorSymbols = useActiveAssetsStore((s) => s.errorSymbols);
  // The market follows the global one until the user picks another while it stays.
  const [picked, setPicked] = useState<{ forGlobal: string; market: Market } | null>(null);
  const market: Market =
    picked && picked.forGlobal === globalMarket ? picked.market : globalMarket === 'spot' ? 'spot' : 'futures';
  const setMarket = (m: Market) => setPicked({ forGlobal: globalMarket, market: m });
  const [quote, setQuote] = useState('USDT');
  const [newSymbol, setNewSymbol] = useState('');
  const symbols = useMemo<Record<Market, string[]>>(
    () => ({ spot: [...(storeSymbols?.spot ?? [])], futures: [...(storeSymbols?.futures ?? [])] }),
    [storeSymbols],
  );
  const [metrics, setMetrics] = useState<Metrics>(() => (userCode && enabled ? loadSnapshots(userCode) : {}));
  const [chosen, setChosen] = useState<Record<Market, string[]>>(() =>
    userCode ? loadExportChoice(userCode) : { spot: [], futures: [] },
  );
  const errorKeys = useMemo(() => new Set((errorSymbols ?? []).map((e) => rowKey(e.marketType, e.symbol))), [errorSymbols]);
  const [refreshing, setRefreshing] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const metricsRef = useRef(metrics);
  const symbolsRef = useRef(symbols);
  useEffect(() => {
    metricsRef.current = metrics;
    symbolsRef.current = symbols;
  });
  const active = Boolean(userCode) && enabled;

  useEffect(() => {
    if (!userCode) return undefined;
    const onSnapshot = (e: Event) => {
      const detail = (e as CustomEvent<{ marketType?: string; source?: string }>).detail;
      if (detail?.source === SNAPSHOT_SOURCE) return;
      try {
        setMetrics((m) => ({ ...m, ...loadSnapshots(userCode) }));
      } catch (err) {
        console.warn('⚠️ Control Panel error loading snapshot updates:', err);
      }
    };
    window.addEventListener(SNAPSHOT_EVENT, onSnapshot);
    return () => window.removeEventListener(SNAPSHOT_EVENT, onSnapshot);
  }, [userCode]);

  const rows = useMemo(
    () => (active ? buildRows(symbols, checkedSymbols, metrics) : []),
    [active, symbols, checkedSymbols, metrics],
  );
  const rowsRef = useRef(rows);
  useEffect(() => {
    rowsRef.current = rows;
  });

  useEffect(() => {
    window.dispatchEvent(
      new CustomEvent('controlPanelSymbolsChanged', {
        detail: {
          symbols: rows.map((r) => r.symbol),
          symbolMarket: Object.fromEntries(rows.map((r) => [r.symbol, r.market])),
          // Each row also names its market as `marketType`, the key the sidebar reads.
          rows: rows.map((r) => ({ ...r, marketType: r.market })),
        },
      }),
    );
  }, [rows]);

  const handleRefreshTable = useCallback(async () => {
    setRefreshing(true);
    try {
      const result = await refreshTable(userCode, symbolsRef.current, metricsRef.current, {
        onRow: (key, m) => setMetrics((prev) => ({ ...prev, [key]: m })),
      });
      // The stored rows, which the engine's trade-history timer may have moved on meanwhile.
      if (result && userCode) setMetrics((prev) => ({ ...prev, ...loadSnapshots(userCode) }));
    } finally {
      setRefreshing(false);
    }
  }, [userCode]);

  useEffect(() => {
    const own = handleRefreshTable;
    window.__handleRefreshTable = own;
    const onCycle = () => {
      if (!userCode || rowsRef.current.length === 0) return;
      console.log('🔄 TradeExportPage: Timer 1 cycle completed, triggering refresh...');
      void own();
    };
    window.addEventListener('timer1CycleCompleted', onCycle);
    window.addEventListener('timer2CycleCompleted', onCycle);
    return () => {
      if (window.__handleRefreshTable === own) delete window.__handleRefreshTable;
      window.removeEventListener('timer1CycleCompleted', onCycle);
      window.removeEventListener('timer2CycleCompleted', onCycle);
    };
  }, [handleRefreshTable, userCode]);
  const notify = (type: string, message: string) => offerEventUntilTaken({ type, message }, OUTCOME_RETRY);

  const addSymbol = async () => {
    if (!userCode) return notify('warning', 'Login required first');
    let symbol = newSymbol.trim().toUpperCase();
    if (!symbol) return undefined;
    const q = quote.trim().toUpperCase();
    if (q && !symbol.endsWith(q)) symbol += q;
    try {
      const listed = (await guardedInvoke('get_exchange_symbols', { marketType: market })) as unknown;
      const upper = Array.isArray(listed) ? listed.map((s) => String(s).toUpperCase()) : [];
      if (!upper.includes(symbol)) return notify('error', `Symbol not found: ${symbol}`);
      const assets = useActiveAssetsStore.getState();
      try {
        await assets.ensureSymbolPrecisions([symbol]);
      } catch {
        // The precision is asked again at the next refresh.
      }
      const held = (useActiveAssetsStore.getState().symbolsByMarket[market as AssetMarket] ?? []).map((s) => s.toUpperCase());
      if (held.includes(symbol)) return notify('warning', `Symbol ${symbol} already in list`);
      assets.setSymbolsForMarket(market as AssetMarket, [...held, symbol].sort((a, b) => a.localeCompare(b)));
      setNewSymbol('');
      return notify('success', `Added: ${symbol}`);
    } catch (e) {
      return notify('error', `Add failed: ${String(e)}`);
    }
  };

  const isChecked = (m: Market, symbol: string) =>
    checkedSymbols[m as AssetMarket].some((c) => c.toUpperCase().replace(/USDT$/, '') === symbol.replace(/USDT$/, ''));

  const toggleChecked = (m: Market, symbol: string) => {
    if (!userCode) return notify('warning', 'Login required first');
    const list = checkedSymbols[m as AssetMarket];
    const on = isChecked(m, symbol);
    if (!on && list.length >= CHECK_LIMIT) return notify('warning', `Limitied up to ${CHECK_LIMIT} symbols in the same Market`);
    const next = on ? list.filter((c) => c.toUpperCase().replace(/USDT$/, '') !== symbol.replace(/USDT$/, '')) : [...list, symbol];
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket(m as AssetMarket, next);
    return undefined;
  };

  const toggleExport = (m: Market, symbol: string) => {
    if (!userCode) return notify('warning', 'Login required first');
    const on = chosen[m].includes(symbol);
    if (!on && !hasQuantity(metrics[rowKey(m, symbol)]))
      return notify('warning', 'For XLSX export, enter at least one of Buy/Sell Amount');
    const next = { ...chosen, [m]: on ? chosen[m].filter((s) => s !== symbol) : [...chosen[m], symbol] };
    setChosen(next);
    try {
      window.localStorage.setItem(`tradeHistory:export:${userCode}:${m}`, JSON.stringify(next[m]));
    } catch {
      // The choice still holds for this session.
    }
    return undefined;
  };

  const storeChosen = (next: Record<Market, string[]>) => {
    if (!userCode) return;
    for (const m of ['spot', 'futures'] as const)
      try {
        window.localStorage.setItem(exportKey(userCode, m), JSON.stringify(next[m]));
      } catch {
        // The choice still holds for this session.
      }
  };

  const removeRow = (m: Market, symbol: string) => {
    if (!userCode) return notify('warning', 'Login required first');
    const assets = useActiveAssetsStore.getState();
    const base = symbol.replace(/USDT$/, '');
    // The store may hold the base alone (BTC) for the row's BTCUSDT.
    assets.setSymbolsForMarket(
      m as AssetMarket,
      (assets.symbolsByMarket[m as AssetMarket] ?? []).filter((x) => x.toUpperCase().replace(/USDT$/, '') !== base),
    );
    assets.setCheckedSymbolsForMarket(
      m as AssetMarket,
      (assets.checkedSymbols[m as AssetMarket] ?? []).filter((c) => c.toUpperCase().replace(/USDT$/, '') !== base),
    );
    const nextChosen = { ...chosen, [m]: chosen[m].filter((x) => x !== symbol) };
    setChosen(nextChosen);
    storeChosen(nextChosen);
    const next = { ...metrics };
    delete next[rowKey(m, symbol)];
    setMetrics(next);
    writeAllSnapshots(userCode, next);
    setTimeout(() => notify('success', `Removed: ${m === 'spot' ? 'Spot' : 'Futures'} - ${symbol}`), 0);
    return undefined;
  };

  const clearAll = () => {
    const assets = useActiveAssetsStore.getState();
    setChosen({ spot: [], futures: [] });
    setMetrics({});
    assets.setSymbolsForMarket('spot', []);
    assets.setSymbolsForMarket('futures', []);
    assets.clearMarket('spot');
    assets.clearMarket('futures');
    if (userCode)
      for (const m of ['spot', 'futures'] as const)
        for (const kind of ['symbols', 'export', 'snapshot'])
          try {
            window.localStorage.removeItem(`tradeHistory:${kind}:${userCode}:${m}`);
          } catch {
            // Nothing more to do for a key that cannot be removed.
          }
    setConfirmOpen(false);
    notify('success', 'All symbols cleared');
  };

  const runExport = async () => {
    setExporting(true);
    try {
      const picked = [
        ...chosen.spot.map((symbol) => ({ market: 'spot' as const, symbol })),
        ...chosen.futures.map((symbol) => ({ market: 'futures' as const, symbol })),
      ];
      if ((await exportRows(userCode, picked, metrics)) !== null) setChosen({ spot: [], futures: [] });
    } finally {
      setExporting(false);
    }
  };

  const chosenCount = chosen.spot.length + chosen.futures.length;
  const checkedCount = checkedSymbols.spot.length + checkedSymbols.futures.length;
  const pnlSum = totalPnl(metrics, market);
  const disabled = !active;
  const socketUp = active && connectionStatus === 'connected';
  const refreshRuns = active && isAutoRefresh;

  return (
    <div className="control-panel" data-testid="control-panel" style={{ opacity: active ? 1 : 0.4 }}>
      <div className="control-panel-controls">
        <label title="Select the market type (Spot or Futures) for the operations below.">
          Market{' '}
          <select value={market} disabled={disabled} onChange={(e) => setMarket(e.target.value as Market)}>
            <option value="futures">Futures</option>
            <option value="spot">Spot</option>
          </select>
        </label>
        <label title="Define the quote currency (e.g., USDT) to correctly format symbol pairs.">
          Quote <input value={quote} placeholder="USDT" disabled={disabled} onChange={(e) => setQuote(e.target.value)} />
        </label>
        <label title="Enter the trading pair symbol you want to add (e.g., BTC). The quote currency suffix is automatically handled if omitted.">
          New Symbol{' '}
          <input
            value={newSymbol}
            placeholder="BTCUSDT"
            disabled={disabled}
            onChange={(e) => setNewSymbol(e.target.value.toUpperCase())}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void addSymbol();
            }}
          />
        </label>
        <button type="button" className="control-panel-btn primary" title="Add the entered symbol to the list below." disabled={disabled || !newSymbol.trim()} onClick={() => void addSymbol()}>
          Add
        </button>
        <button
          type="button"
          className="control-panel-btn"
          title="Scan the exchange for trade data for all listed symbols. This may take time depending on the number of symbols."
          disabled={disabled || refreshing || rows.length === 0}
          onClick={() => void handleRefreshTable()}
        >
          {refreshing ? 'Refreshing...' : 'Refresh Table'}
        </button>
        <button
          type="button"
          className="control-panel-btn danger"
          title="Remove all symbols from the table."
          disabled={disabled || (symbols.spot.length === 0 && symbols.futures.length === 0)}
          onClick={() => setConfirmOpen(true)}
        >
          Clear All Symbols
        </button>
        <button
          type="button"
          className="control-panel-btn success"
          title="Export the trade history of selected symbols (checkboxes) to an Excel path."
          disabled={disabled || exporting || chosenCount === 0}
          onClick={() => void runExport()}
        >
          {exporting ? 'Exporting...' : `Export (${chosenCount})`}
        </button>
        <div className="control-panel-status background-status-mini">
          <div className="background-status-mini-grid">
            <div className="background-status-mini-item">
              <span className="background-status-mini-label">WebSocket</span>{' '}
              <span className={`background-status-mini-value ${socketUp ? 'connected' : 'disconnected'}`}>{socketUp ? 'Connected' : 'No Connection'}</span>
            </div>
            <div className="background-status-mini-item">
              <span className="background-status-mini-label">Auto-refresh</span>{' '}
              <span className={`background-status-mini-value ${refreshRuns ? 'running' : 'disconnected'}`}>{refreshRuns ? 'Running' : 'Stopped'}</span>
            </div>
            <div className="background-status-mini-item">
              <span className="background-status-mini-label">Tot.Grid ({historyGridSessionCount})</span>{' '}
              <span className="background-status-mini-value running">{activeGridSessionCount} Active</span>
            </div>
          </div>
        </div>
      </div>
      {confirmOpen && (
        <div role="dialog" aria-label="Clear All Symbols?" className="control-panel-confirm">
          <h3>Clear All Symbols?</h3>
          <p>This will permanently remove all listed assets from the table. This action cannot be undone. Are you sure you want to proceed?</p>
          <button type="button" className="control-panel-btn" onClick={() => setConfirmOpen(false)}>
            Cancel
          </button>
          <button type="button" className="control-panel-btn danger" onClick={clearAll}>
            Yes, Clear All
          </button>
        </div>
      )}
      {active && (
        <div className="control-panel-table">
          <h3>{rows.length === 0 ? 'No symbols loaded. Start adding a New Symbol.' : `All Symbols (${checkedCount} / ${rows.length})`}</h3>
          {rows.length > 0 && (
            <table>
              <thead>
                <tr>
                  <th title="Select up to 6 symbols for each individual market to view their PnL history in the Trade History chart.">Trade / Assets</th>
                  <th>Market</th>
                  <th>Symbol</th>
                  <th>Precision</th>
                  <th>Min.Qty</th>
                  <th>Next Transact.</th>
                  <th>Period / (Days)</th>
                  <th>Last Transact. / Date &amp; Time</th>
                  <th>Tot.Qty. / BUY</th>
                  <th>Tot.Qty. / SELL</th>
                  <th>We.Avg. / Buy Price</th>
                  <th>We.Avg. / Sell Price</th>
                  <th data-testid="pnl-total">Total PnL {pnlSum === null ? '--' : formatMoney(pnlSum)}</th>
                  <th>Export / Remove</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((row) => {
                  const m = metrics[row.key];
                  const p = precisions[row.symbol];
                  const colour = errorKeys.has(row.key) ? COLOURS.error : COLOURS[row.market];
                  const withQty = hasQuantity(m);
                  const isChosen = chosen[row.market].includes(row.symbol);
                  return (
                    <tr key={row.key} data-row={row.key}>
                      <td>
                        <input type="checkbox" checked={isChecked(row.market, row.symbol)} onChange={() => toggleChecked(row.market, row.symbol)} />
                      </td>
                      <td style={{ color: colour }}>{row.market === 'spot' ? 'Spot' : 'Futures'}</td>
                      <td style={{ color: colour }}>
                        {row.symbol}
                        {skippedSidesOf(skipped, row.symbol, row.market).map((entry) => (
                          <div key={entry.side} data-cell="skipped-side" style={{ color: COLOURS.error, fontSize: '0.8em' }}>
                            {skippedSideCell(entry)}
                          </div>
                        ))}
                      </td>
                      <td>{p ? p.tickDecimals : ''}</td>
                      <td>{p ? formatQty(p.stepSize, p.stepDecimals) : ''}</td>
                      <td>{m?.nextFromId ?? 0}</td>
                      <td>{periodDays(m)}</td>
                      <td>{lastTimeText(m?.lastTime)}</td>
                      <td data-cell="buy-qty">{formatQty(m?.buyQtyTotal, 4)}</td>
                      <td data-cell="sell-qty">{formatQty(m?.sellQtyTotal, 4)}</td>
                      <td data-cell="avg-buy">{formatMoney(m?.avgBuyPrice)}</td>
                      <td data-cell="avg-sell">{formatMoney(m?.avgSellPrice)}</td>
                      <td data-cell="pnl">{formatMoney(m?.totalPnl)}</td>
                      <td>
                        <input
                          type="checkbox"
                          aria-label={`export ${row.symbol}`}
                          checked={isChosen}
                          disabled={!isChosen && !withQty}
                          onChange={() => toggleExport(row.market, row.symbol)}
                        />
                        <button
                          type="button"
                          className="control-panel-remove"
                          disabled={withQty}
                          title={withQty ? 'Only available when Tot.Buy Qty + Tot.Sell Qty = 0' : 'Remove symbol from list'}
                          onClick={() => removeRow(row.market, row.symbol)}
                        >
                          x
                        </button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      )}
    </div>
  );
}

