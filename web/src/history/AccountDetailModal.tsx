// The "Detailed Account Status Report": futures positions and orders, spot balances and orders,
// and beside them the filled orders of one asset or of all assets, with the report's actions.
// Opened by "openDetailedReport", reloaded by "refreshAccountDetailData". Every outside text
// (exchange errors, symbols) is drawn as text.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useActiveAssetsStore } from '../engine';
import { guardedInvoke } from '../exchange-guards';
import { useGridBotStore } from '../grid/gridStore';
import { getPriceDecimals } from '../shell/formatters';
import { addDebugMessage, useAppStore } from '../shell/store';
import { readLocalObject } from '../shell/storeSlices/support';
import { useMarketDataStore } from '../streams';
import { useDraggableDialog } from '../shell/useDraggableDialog';
import {
  ASSET_PAUSE_MS,
  emptyReport,
  freeQty,
  loadReport,
  mergeGroups,
  netQty,
  orderQty,
  positionPnl,
  positionRole,
  positionRows,
  priceMark,
  sortOrders,
  spotFree,
  tradeDate,
  tradeFigures,
  tradeMs,
  livePriceText,
  tradeRowsWithSpacers,
  tradeSideText,
  type Market,
  type OrderRecordLike,
  type PositionRow,
  type ReportData,
  type TradeEntry,
} from './accountReport';
import { readSnapshot } from './controlPanel';
import {
  cancelOrder,
  closePosition,
  closeQuantity,
  langOf,
  panicTexts,
  planQuickOrder,
  postQuickOrder,
  RATIOS,
  runPanic,
  sizeDecimals,
  type PanicKind,
} from './reportActions';
import './accountReport.css';

const MAX_PER_ASSET = 300;
const STABLES = ['USDT', 'FDUSD', 'USDC', 'BUSD', 'BFUSD', 'DAI'];

interface Selection {
  symbol: string;
  marketType: Market;
}

interface Confirm {
  title: string;
  message: string;
  ratioQty?: number;
  buttons: { label: string; run: (ratio: number) => void | Promise<void>; needsQty?: boolean }[];
}

const realSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const sym = (s: unknown) => String(s ?? '').trim().toUpperCase();
const assetOf = (s: unknown) => sym(s).replace(/USDT$/, '') || sym(s);
const fmtNum = (v: number, max = 8) => v.toLocaleString(undefined, { maximumFractionDigits: max });
const money = (v: number) => Math.abs(v).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

function livePrice(symbol: string): number | null {
  const s = sym(symbol);
  const ticker = useMarketDataStore.getState().futuresTickers[s]?.price;
  if (typeof ticker === 'number' && ticker > 0) return ticker;
  const stored = Number(window.localStorage.getItem(`${s}_header_price`));
  if (Number.isFinite(stored) && stored > 0) return stored;
  const base = s.replace(/USDT$/, '');
  if (STABLES.includes(base) || s === 'USDT' || s === 'USDTUSDT') return 1;
  return null;
}

function readCache(market: Market): Record<string, unknown> | null {
  return readLocalObject(`tooltip_cached_data_${market}`) ?? readLocalObject('tooltip_cached_data');
}

function writeCache(market: Market, groups: Record<string, TradeEntry[]>): void {
  try {
    const data = readCache(market) ?? { filledOrders: [], assetGroups: {}, cacheVersion: 2, maxOrdersPerAsset: MAX_PER_ASSET };
    const existing = data.assetGroups && typeof data.assetGroups === 'object' ? (data.assetGroups as Record<string, TradeEntry[]>) : {};
    const merged = { ...existing, ...groups };
    const text = JSON.stringify({ ...data, assetGroups: merged, filledOrders: mergeGroups(merged), updatedAt: Date.now() });
    window.localStorage.setItem(`tooltip_cached_data_${market}`, text);
    window.localStorage.setItem('tooltip_cached_data', text);
  } catch (error) {
    console.warn('Filled-order cache write failed:', error);
  }
}

/** After an order action: the symbol's newest filled orders into the cache and the freshness keys. */
async function syncTradesForSymbol(userCode: string, symbol: string, market: Market): Promise<void> {
  try {
    const answer = await guardedInvoke('get_merged_user_trades', { userCode, symbol, limit: 50, marketType: market }, { fresh: true });
    const list = Array.isArray(answer) ? (answer as TradeEntry[]).slice(0, MAX_PER_ASSET) : [];
    writeCache(market, { [sym(symbol)]: list });
    const first = tradeMs(list[0]?.time);
    const times = JSON.parse(window.localStorage.getItem('last_filled_order_times') ?? '{}') as Record<string, number>;
    times[sym(symbol)] = first;
    window.localStorage.setItem('last_filled_order_times', JSON.stringify(times));
    if (first > 0) window.localStorage.setItem('freshness_last_filled_at', String(first));
  } catch (error) {
    console.warn('Trade sync after an order action failed:', error);
  }
}

export interface AccountDetailModalProps {
  /** The pauses between reads; a test hands in its own. */
  sleep?: (ms: number) => Promise<void>;
}

export function AccountDetailModal({ sleep = realSleep }: AccountDetailModalProps = {}) {
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const [data, setData] = useState<ReportData>(emptyReport);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [trades, setTrades] = useState<TradeEntry[]>([]);
  const [tradesLoading, setTradesLoading] = useState(false);
  const [deepLoading, setDeepLoading] = useState(false);
  const [deepDone, setDeepDone] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [ratio, setRatio] = useState(1 / 3);
  const [busy, setBusy] = useState(false);
  const request = useRef(0);
  const selectionRef = useRef<Selection | null>(null);
  const wasOpen = useRef(false);
  const { dialogRef, dialogStyle, handleProps, reset: resetDrag } = useDraggableDialog<HTMLDivElement>();
  // Open, the report's live prices follow the tickers; closed, the tickers do not render it.
  useMarketDataStore((s) => (open ? s.futuresTickers : null));
  const checkedFutures = useActiveAssetsStore((s) => s.checked);
  const gridValue = useAppStore((s) => s.gridValue);
  const marketType: Market = useAppStore((s) => (s.marketType === 'spot' ? 'spot' : 'futures'));
  // The trade list shows the selected asset's market, or the global one for all assets.
  const tradeMarket: Market = selection?.marketType === 'spot' ? 'spot' : selection ? 'futures' : marketType;
  const userCode = useAppStore((s) => s.loggedInUser?.userCode ?? null);
  const lang = langOf(useAppStore((s) => s.settings?.language));

  const isChecked = useCallback((market: Market) => (s: string) => useActiveAssetsStore.getState().isChecked(s, market), []);
  void checkedFutures;

  const loadAsset = useCallback(
    async (sel: Selection, deep = false) => {
      const id = ++request.current;
      selectionRef.current = sel;
      setSelection(sel);
      if (deep) setDeepLoading(true);
      else {
        setTrades([]);
        setDeepDone(false);
        setTradesLoading(true);
      }
      try {
        if (!userCode) throw new Error('no user');
        const answer = await guardedInvoke('get_merged_user_trades', { userCode, symbol: sel.symbol, limit: 100, marketType: sel.marketType, deep }, { fresh: true });
        if (id !== request.current) {
          console.log(`⚠️ Stale trade history response for ${sel.symbol} discarded (request ${id}, current ${request.current})`);
          return;
        }
        setTrades(Array.isArray(answer) ? (answer as TradeEntry[]).map((t) => ({ ...t, asset: assetOf(sel.symbol) })) : []);
        if (deep) setDeepDone(true);
      } catch (error) {
        if (id === request.current && !deep) setTrades([]);
        console.warn('Trade history read failed:', error);
      } finally {
        if (id === request.current) {
          setTradesLoading(false);
          setDeepLoading(false);
        }
      }
    },
    [userCode],
  );

  const loadAllAssets = useCallback(
    async (report: ReportData) => {
      const id = ++request.current;
      selectionRef.current = null;
      setSelection(null);
      setTradesLoading(true);
      const names = new Set<string>();
      const add = (s: unknown) => {
        const a = assetOf(s);
        if (/^[A-Z0-9]{1,32}$/.test(a)) names.add(a);
      };
      positionRows(report.futuresPositions, () => false).forEach((r) => add(r.symbol));
      [...report.futuresOrders, ...report.spotBalances, ...report.spotOrders].forEach((o) => add(o.symbol));
      useGridBotStore.getState().sessions.forEach((g) => add(g.params?.symbol));
      useActiveAssetsStore.getState().getCheckedSymbols(marketType).forEach(add);
      if (userCode) for (const m of ['futures', 'spot'] as const) Object.keys(readSnapshot(userCode, m)).forEach(add);
      try {
        for (let i = 0; i < window.localStorage.length; i++) {
          const key = window.localStorage.key(i) ?? '';
          const ending = ['_net_position', '_long_qty'].find((e) => key.endsWith(e));
          const prefix = ending ? key.slice(0, -ending.length).trim().toUpperCase() : '';
          if (prefix.length >= 3 && prefix.length <= 14) add(prefix);
        }
      } catch {
        // Storage keys only widen the list.
      }
      const cache = readCache(marketType);
      const cached = (cache?.assetGroups ?? {}) as Record<string, TradeEntry[]>;
      const groups: Record<string, TradeEntry[]> = {};
      const fetched: Record<string, TradeEntry[]> = {};
      for (const asset of names) {
        const hit = [asset, `${asset}USDT`].find((k) => Object.hasOwn(cached, k) && Array.isArray(cached[k]));
        if (hit) {
          groups[asset] = cached[hit];
          continue;
        }
        if (!userCode) continue;
        try {
          const answer = await guardedInvoke('get_merged_user_trades', { userCode, symbol: `${asset}USDT`, limit: 50, marketType }, { fresh: true });
          const list = Array.isArray(answer) ? (answer as TradeEntry[]).slice(0, MAX_PER_ASSET) : [];
          groups[asset] = list;
          fetched[`${asset}USDT`] = list;
        } catch {
          // A failed asset is left out.
        }
        await sleep(ASSET_PAUSE_MS);
      }
      if (Object.keys(fetched).length > 0) writeCache(marketType, fetched);
      if (id !== request.current) return;
      setTrades(mergeGroups(groups));
      setTradesLoading(false);
    },
    [marketType, userCode, sleep],
  );

  const load = useCallback(
    async (sel: Selection | null) => {
      setLoading(true);
      const report = await loadReport(userCode, sleep);
      setData(report);
      setLoading(false);
      if (sel) void loadAsset(sel);
      else void loadAllAssets(report);
      const symbols = new Set(['BTCUSDT', 'ETHUSDT', 'USDTTRY', ...useGridBotStore.getState().getUniqueAssetSymbols('all')]);
      [...report.futuresOrders, ...report.spotOrders].forEach((o) => symbols.add(sym(o.symbol)));
      useMarketDataStore
        .getState()
        .connectWebSocket([...symbols].filter(Boolean))
        .catch((e: unknown) => console.warn('Ticker stream for the report failed:', e));
    },
    [userCode, loadAsset, loadAllAssets, sleep],
  );
  const loadRef = useRef(load);
  useEffect(() => {
    loadRef.current = load;
  }, [load]);

  useEffect(() => {
    const onOpen = (e: Event): void => {
      const d = ((e as CustomEvent<Record<string, unknown> | null>).detail ?? {}) as Record<string, unknown>;
      window.dispatchEvent(new CustomEvent('closeAllMainDialogs'));
      const market: Market = d.marketType === 'spot' ? 'spot' : 'futures';
      if (typeof d.symbol === 'string' && d.symbol.trim()) {
        const sel = { symbol: sym(d.symbol), marketType: market };
        console.log('📊 Opening Detailed Report for:', sel.symbol);
        setOpen(true);
        void loadRef.current(sel);
      } else if (selectionRef.current && d.forceAll !== true) {
        console.log('📊 Refreshing Detailed Report for current selection:', selectionRef.current.symbol);
        setOpen(true);
        void loadRef.current(selectionRef.current);
      } else {
        console.log('📊 Opening Detailed Report in default mode');
        selectionRef.current = null;
        setOpen(true);
        void loadRef.current(null);
      }
    };
    const onRefresh = (): void => {
      if (!wasOpen.current) return;
      console.log('📊 Manual refresh triggered: refreshing AccountDetailModal data');
      void loadRef.current(selectionRef.current);
    };
    window.addEventListener('openDetailedReport', onOpen);
    window.addEventListener('refreshAccountDetailData', onRefresh);
    return () => {
      window.removeEventListener('openDetailedReport', onOpen);
      window.removeEventListener('refreshAccountDetailData', onRefresh);
    };
  }, []);

  useEffect(() => {
    if (open) wasOpen.current = true;
    else if (wasOpen.current) {
      wasOpen.current = false;
      window.dispatchEvent(new CustomEvent('norvane:close-occasion-popup'));
      window.dispatchEvent(new CustomEvent('forceCloseOrderConfirmation'));
      selectionRef.current = null;
      setSelection(null);
      setTrades([]);
      resetDrag();
    }
  }, [open, resetDrag]);

  // The selected asset's first order row is brought to the middle of its table once drawn.
  useEffect(() => {
    if (!open || !selection) return undefined;
    const timer = setTimeout(() => {
      const row = document.querySelector<HTMLElement>('[data-testid="account-report"] tr.selected[data-order]');
      row?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
    }, 150);
    return () => clearTimeout(timer);
  }, [open, selection]);

  const rows = useMemo(() => positionRows(data.futuresPositions, isChecked('futures')), [data, isChecked]);
  const futuresOrders = useMemo(() => sortOrders(data.futuresOrders, isChecked('futures')), [data, isChecked]);
  const spotOrders = useMemo(() => sortOrders(data.spotOrders, isChecked('spot')), [data, isChecked]);
  const balances = useMemo(() => [...data.spotBalances].sort((a, b) => sym(a.symbol).localeCompare(sym(b.symbol))), [data]);

  // Side-panel figures: the snapshot's, else (or after a deep scan) the list's own.
  const figures = useMemo(() => {
    const snap = userCode ? readSnapshot(userCode, selection?.marketType ?? marketType) : {};
    if (!selection) {
      const withPnl = Object.values(snap).filter((r) => 'totalPnl' in r);
      return { pnl: withPnl.length > 0 ? withPnl.reduce((t, r) => t + (r.totalPnl ?? 0), 0) : null, avgBuy: null, avgSell: null, complete: false };
    }
    const key = `${assetOf(selection.symbol)}USDT`;
    const entry = snap[key] ?? snap[selection.symbol];
    const list = tradeFigures(trades);
    const fromSnap = entry && (entry.avgBuyPrice != null || entry.avgSellPrice != null || entry.totalPnl != null);
    const useList = deepDone || !fromSnap;
    const snapBuy = entry?.buyQtyTotal ?? 0;
    const snapSell = entry?.sellQtyTotal ?? 0;
    let complete = !!entry && (snapBuy > 0 || snapSell > 0) && list.buyQty >= snapBuy - 0.0001 && list.sellQty >= snapSell - 0.0001;
    const position = rows.find((r) => r.symbol === key);
    if (complete && selection.marketType === 'futures' && position) {
      const pos = position.side === 'LONG' ? position.qty : -position.qty;
      complete = Math.abs(list.buyQty - list.sellQty - pos) <= 0.0001;
    }
    console.log(
      `[DeepScanDebug] sym: ${key}, hasSnapMetric: ${!!fromSnap}, listBuy: ${list.buyQty}, listSell: ${list.sellQty}, snapBuy: ${snapBuy}, snapSell: ${snapSell}, isComplete: ${complete}`,
    );
    return useList
      ? { pnl: list.pnl, avgBuy: list.avgBuy, avgSell: list.avgSell, complete }
      : { pnl: entry?.totalPnl ?? null, avgBuy: entry?.avgBuyPrice ?? null, avgSell: entry?.avgSellPrice ?? null, complete };
  }, [selection, trades, deepDone, userCode, marketType, rows]);

  if (!open) return null;

  const close = (): void => {
    setConfirm(null);
    setOpen(false);
  };
  const reload = (): void => void load(selectionRef.current);
  const after = async (symbol: string, market: Market): Promise<void> => {
    if (userCode) await syncTradesForSymbol(userCode, symbol, market);
    reload();
  };
  const selectAsset = (symbol: string, market: Market): void => void loadAsset({ symbol: sym(symbol), marketType: market });
  const isSelected = (symbol: string): boolean => !!selection && (sym(symbol) === selection.symbol || assetOf(symbol) === assetOf(selection.symbol));

  const quickOrder = async (row: PositionRow): Promise<void> => {
    if (!userCode) {
      addDebugMessage('error', 'User code not found');
      return;
    }
    const side = row.side === 'LONG' ? 'BUY' : 'SELL';
    const md = useMarketDataStore.getState();
    const live = md.getFuturesTicker(row.symbol)?.price || md.getFuturesPrice(row.symbol);
    if (!(live > 0)) {
      addDebugMessage('error', `❌ ${row.symbol} için canlı fiyat alınamadı.`);
      return;
    }
    const p = useActiveAssetsStore.getState().symbolPrecisions[row.symbol];
    let priceDecimals = p?.tickDecimals ?? getPriceDecimals(row.symbol);
    let qtyDecimals = p?.stepDecimals ?? 3;
    let stepSize: number | null = p?.stepSize ?? null;
    if (!p?.tickSize || !p?.stepSize) {
      try {
        const answer = (await guardedInvoke('get_asset_precision', { symbol: row.symbol })) as unknown;
        const pair = Array.isArray(answer) ? answer : [];
        const tick = Number(pair[0]);
        const step = Number(pair[1]);
        if (tick > 0) priceDecimals = sizeDecimals(tick);
        if (step > 0) {
          qtyDecimals = sizeDecimals(step);
          stepSize = step;
        }
      } catch {
        // The store's or the default decimals stay.
      }
    }
    const stored = Number(window.localStorage.getItem(side === 'BUY' ? 'upperVolumeLimitPerBuyOrder' : 'upperVolumeLimitPerOrder'));
    const plan = planQuickOrder({
      side,
      live,
      priceDecimals,
      qtyDecimals,
      stepSize,
      orders: data.futuresOrders.filter((o) => sym(o.symbol) === row.symbol),
      volumeLimit: Number.isFinite(stored) && stored > 0 ? stored : null,
    });
    if ('error' in plan) {
      addDebugMessage('error', plan.error);
      return;
    }
    if (await postQuickOrder(row.symbol, side, plan)) reload();
  };

  const askClose = (row: PositionRow): void => {
    setRatio(1 / 2);
    const opening = row.side === 'LONG' ? 'BUY' : 'SELL';
    const pending = data.futuresOrders.filter((o) => sym(o.symbol) === row.symbol && sym(o.side) === opening);
    const run = (cancelFirst: OrderRecordLike[]) => async (r: number) => {
      setConfirm(null);
      const qty = closeQuantity(row.qty, r);
      if (userCode && (await closePosition(userCode, row, qty, r, data.futuresOrders, cancelFirst, lang))) await after(row.symbol, 'futures');
    };
    if (pending.length > 0) {
      setConfirm({
        title: `Pending Orders Exist — ${row.symbol}`,
        message: `Should ${opening} orders also be canceled while closing ${row.side} position?`,
        ratioQty: row.qty,
        buttons: [
          { label: 'Yes', run: run(pending), needsQty: true },
          { label: 'No', run: run([]), needsQty: true },
          { label: 'Cancel', run: () => setConfirm(null) },
        ],
      });
    } else {
      setConfirm({
        title: `Close Position — ${row.symbol}`,
        message: `${row.side} Position is closing! Do you confirm?`,
        ratioQty: row.qty,
        buttons: [
          { label: 'Yes', run: run([]), needsQty: true },
          { label: 'No', run: () => setConfirm(null) },
        ],
      });
    }
  };

  const askPanic = (kind: PanicKind, side: string | null, market: Market, count: number): void => {
    const { title, question } = panicTexts(lang, kind, side, market, count);
    setConfirm({
      title,
      message: question,
      buttons: [
        {
          label: 'Confirm',
          run: async () => {
            setConfirm(null);
            if (!userCode) return;
            setBusy(true);
            await runPanic(userCode, lang, kind, side, market);
            setBusy(false);
            reload();
          },
        },
        { label: 'Cancel', run: () => setConfirm(null) },
      ],
    });
  };

  const cancelOne = async (order: OrderRecordLike, market: Market): Promise<void> => {
    if (await cancelOrder(userCode, order, market)) await after(sym(order.symbol), market);
  };

  const longCount = rows.filter((r) => r.side === 'LONG').length;
  const shortCount = rows.filter((r) => r.side === 'SHORT').length;
  const count = (orders: readonly OrderRecordLike[], side: string) => orders.filter((o) => sym(o.side) === side).length;
  // A market's "cancel every pending BUY / SELL" panic buttons.
  const cancelButtons = (orders: readonly OrderRecordLike[], market: Market) =>
    (['BUY', 'SELL'] as const).map((side) => (
      <button key={side} type="button" className={side === 'BUY' ? 'panic-header-btn green-btn' : 'panic-header-btn'}
        title={`Cancel All Pending ${side} Orders`} disabled={count(orders, side) === 0 || busy}
        onClick={() => askPanic('orders', side, market, count(orders, side))}>
        CANCEL {side}
      </button>
    ));
  const altBalances = data.spotBalances.filter((b) => sym(b.symbol) !== 'USDTUSDT' && Number(b.long_qty) > 0).length;
  const empty = rows.length === 0 && futuresOrders.length === 0 && spotOrders.length === 0 && balances.length === 0;

  // A profit badge takes its sign's colour; an unknown profit stays plain.
  const pnlBadge = (pnl: number | null): string =>
    pnl === null ? 'side-panel-badge pnl' : `side-panel-badge pnl ${pnl >= 0 ? 'positive' : 'negative'}`;
  // A row of the selected asset is highlighted; the first row of each further asset opens a group.
  const rowClass = (selected: boolean, groupStart: boolean): string | undefined =>
    [selected && 'selected highlighted-row', groupStart && 'group-start-row'].filter(Boolean).join(' ') || undefined;

  const assetCell = (symbol: string, first: boolean, market: Market, tracked: boolean) =>
    first ? (
      <button type="button" className={tracked ? 'report-asset tracked' : 'report-asset watchlist-missing'} onClick={() => selectAsset(symbol, market)}>
        {assetOf(symbol)}
      </button>
    ) : null;

  const orderTable = (orders: OrderRecordLike[], market: Market) => (
    <div className="table-container">
      <div className="detail-table-wrapper">
        <table className="report-table detail-table pending-orders-table" data-table={`${market}-orders`}>
          <caption>
            All Pending Orders ({orders.length})
          </caption>
          <thead>
            <tr>
              <th>Asset</th>
              <th>Side</th>
              <th>Live Price</th>
              <th>Price</th>
              <th>Qty.</th>
              <th>Type</th>
              <th>Action</th>
            </tr>
          </thead>
          <tbody>
            {orders.map((o, i) => {
              const first = i === 0 || sym(orders[i - 1].symbol) !== sym(o.symbol);
              const live = livePrice(sym(o.symbol));
              const mark = priceMark(live, Number(o.price), gridValue);
              const side = sym(o.side);
              return (
                <tr key={`${String(o.orderId ?? o.order_id ?? i)}`} data-order className={rowClass(isSelected(String(o.symbol)), first && i > 0)}>
                  <td>{assetCell(sym(o.symbol), first, market, useActiveAssetsStore.getState().isChecked(sym(o.symbol), market))}</td>
                  <td>
                    <span className={`badge ${side === 'BUY' ? 'buy' : 'sell'}`}>{market === 'futures' ? `${side} (${positionRole(o)})` : side}</span>
                  </td>
                  <td data-cell="live">{first ? livePriceText(live, getPriceDecimals(sym(o.symbol)), o.price) : ''}</td>
                  <td className={mark ? `${mark} ${side === 'BUY' ? 'buy' : 'sell'}` : undefined}>{String(o.price ?? '')}</td>
                  <td>{fmtNum(orderQty(o))}</td>
                  <td>{String(o.order_type ?? o.type ?? '')}</td>
                  <td>
                    <button
                      type="button"
                      title="Edit Order"
                      onClick={() => {
                        setSelection({ symbol: sym(o.symbol), marketType: market });
                        resetDrag();
                        window.dispatchEvent(new CustomEvent('remoteEditOrder', { detail: { order: o, marketType: market } }));
                      }}
                    >
                      ✏️
                    </button>
                    <button type="button" title="Cancel Order" onClick={() => void cancelOne(o, market)}>
                      ✕
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );

  const closeQty = confirm?.ratioQty !== undefined ? closeQuantity(confirm.ratioQty, ratio) : null;

  return (
    <div className="report-backdrop account-detail-popup-overlay" onClick={(e) => e.target === e.currentTarget && close()} data-testid="account-report">
      <div className="account-detail-popup-wrapper" role="dialog" aria-label="Detailed Account Status Report" ref={dialogRef} style={dialogStyle}>
        <div className="report-modal account-detail-popup">
          <div className="report-header popup-header" {...handleProps}>
            <span className="report-title">NORVANE - Detailed Account Status Report</span>
            <button
              type="button"
              className="header-icon-btn"
              disabled={!selection}
              onClick={() => {
                void loadAllAssets(data);
                for (const name of ['closeAllMainDialogs', 'norvane:close-occasion-popup', 'forceCloseOrderConfirmation']) window.dispatchEvent(new CustomEvent(name));
                resetDrag();
              }}
            >
              All Assets Report
            </button>
            <button type="button" className="header-icon-btn" disabled={loading} onClick={reload}>
              Refresh
            </button>
            <button type="button" className="header-icon-btn close-btn" onClick={close}>
              Close
            </button>
          </div>
          <div className="report-body popup-body">
            <div className="report-main">
              {loading && (
                <div className="report-loading detail-modal-loading">
                  <div className="detail-modal-spinner" aria-hidden="true" />
                  Loading account details...
                </div>
              )}
              {data.errors.length > 0 && (
                <div className="report-errors" role="alert">
                  <strong>Bazı veriler yüklenemedi:</strong>
                  <ul>
                    {data.errors.map((e) => (
                      <li key={e}>{e}</li>
                    ))}
                  </ul>
                </div>
              )}
              {empty && !loading ? (
                <div className="report-empty empty-state">No active positions, balances or pending orders.</div>
              ) : (
                <>
                  <section className="report-section account-section-group" data-section="futures">
                    <h3 className="section-title">FUTURES ACCOUNT</h3>
                    <div className="report-panic">
                      <span className="report-panic-label">Panic Buttons:</span>
                      <button type="button" className="panic-header-btn green-btn" title="Close All Open LONG Positions" disabled={longCount === 0 || busy} onClick={() => askPanic('positions', 'LONG', 'futures', longCount)}>
                        CLOSE LONG
                      </button>
                      <button type="button" className="panic-header-btn" title="Close All Open SHORT Positions" disabled={shortCount === 0 || busy} onClick={() => askPanic('positions', 'SHORT', 'futures', shortCount)}>
                        CLOSE SHORT
                      </button>
                      {cancelButtons(futuresOrders, 'futures')}
                    </div>
                    <div className="account-section-tables">
                      <div className="table-container">
                        <div className="detail-table-wrapper">
                          <table className="report-table detail-table" data-table="positions">
                            <caption>Active Positions ({rows.length})</caption>
                            <thead>
                              <tr>
                                <th>Asset</th>
                                <th>Side</th>
                                <th>Qty.</th>
                                <th>Free</th>
                                <th>PnL</th>
                                <th>Action</th>
                              </tr>
                            </thead>
                            <tbody>
                              {rows.map((r, i) => {
                                const first = i === 0 || rows[i - 1].symbol !== r.symbol;
                                const pnl = positionPnl(r, livePrice(r.symbol));
                                const net = netQty(rows, r.symbol);
                                return (
                                  <tr key={`${r.symbol}-${r.side}`} className={rowClass(isSelected(r.symbol), first && i > 0)}>
                                    <td>
                                      {first ? (
                                        assetCell(r.symbol, true, 'futures', useActiveAssetsStore.getState().isChecked(r.symbol, 'futures'))
                                      ) : (
                                        <span className={net >= 0 ? 'buy' : 'sell'}>{`NET ${net >= 0 ? '+' : ''}${fmtNum(net)}`}</span>
                                      )}
                                    </td>
                                    <td>
                                      <span className={`badge ${r.side === 'LONG' ? 'long' : 'short'}`}>{r.side}</span>
                                    </td>
                                    <td>{fmtNum(r.qty)}</td>
                                    <td>{fmtNum(freeQty(r, data.futuresOrders))}</td>
                                    <td className={pnl === null ? undefined : pnl >= 0 ? 'buy' : 'sell'}>{pnl === null ? '—' : money(pnl)}</td>
                                    <td>
                                      <button type="button" title={`Add quick limit order for ${r.symbol} ${r.side}`} onClick={() => void quickOrder(r)}>
                                        +
                                      </button>
                                      <button type="button" title={`Close ${r.symbol} ${r.side} position`} onClick={() => askClose(r)}>
                                        ✕
                                      </button>
                                    </td>
                                  </tr>
                                );
                              })}
                            </tbody>
                          </table>
                        </div>
                      </div>
                      {orderTable(futuresOrders, 'futures')}
                    </div>
                  </section>
                  <section
                    className="report-section account-section-group"
                    data-section="spot"
                    style={{ height: 120 + (balances.length === 0 && spotOrders.length === 0 ? 50 : 28 * Math.max(balances.length, spotOrders.length)) + 10, overflow: 'auto' }}
                  >
                    <h3 className="section-title">SPOT ACCOUNT</h3>
                    <div className="report-panic">
                      <span className="report-panic-label">Panic Buttons:</span>
                      <button type="button" className="panic-header-btn" title="Convert All Spot Balances to USDT" disabled={altBalances === 0 || busy} onClick={() => askPanic('spot', null, 'spot', altBalances)}>
                        SELL ALL
                      </button>
                      {cancelButtons(spotOrders, 'spot')}
                    </div>
                    <div className="account-section-tables">
                      <div className="table-container">
                        <div className="detail-table-wrapper">
                          <table className="report-table detail-table" data-table="balances">
                            <caption>Asset Balances ({balances.length})</caption>
                            <thead>
                              <tr>
                                <th>Asset</th>
                                <th>Qty.</th>
                                <th>Free</th>
                              </tr>
                            </thead>
                            <tbody>
                              {balances.length === 0 ? (
                                <tr>
                                  <td colSpan={3} className="empty-state">
                                    Sıfırdan büyük bakiye bulunmamaktadır.
                                  </td>
                                </tr>
                              ) : (
                                balances.map((b) => {
                                  const s = sym(b.symbol);
                                  const usdt = s === 'USDTUSDT';
                                  return (
                                    <tr key={s} className={rowClass(isSelected(s), false)}>
                                      <td>{assetCell(s, true, 'spot', usdt || useActiveAssetsStore.getState().isChecked(s, 'spot'))}</td>
                                      <td>{fmtNum(Number(b.long_qty))}</td>
                                      <td>{fmtNum(spotFree(b, data.spotOrders))}</td>
                                    </tr>
                                  );
                                })
                              )}
                            </tbody>
                          </table>
                        </div>
                      </div>
                      {orderTable(spotOrders, 'spot')}
                    </div>
                  </section>
                </>
              )}
            </div>
          </div>
          {confirm && (
            <div className="report-confirm" role="alertdialog" aria-label={confirm.title}>
              <h4>{confirm.title}</h4>
              <p>{confirm.message}</p>
              {confirm.ratioQty !== undefined && (
                <div className="report-ratios">
                  {RATIOS.map((r) => (
                    <label key={r}>
                      <input type="radio" name="close-ratio" checked={Math.abs(ratio - r) < 1e-9} onChange={() => setRatio(r)} />
                      {r === 1 ? '1' : `1/${Math.round(1 / r)}`}
                    </label>
                  ))}
                  <div>{`Kapatılacak Miktar: ${closeQty ?? 0} / ${confirm.ratioQty}`}</div>
                </div>
              )}
              <div className="report-confirm-buttons">
                {confirm.buttons.map((b) => (
                  <button key={b.label} type="button" disabled={b.needsQty === true && !((closeQty ?? 0) > 0)} onClick={() => void b.run(ratio)}>
                    {b.label.toUpperCase()}
                  </button>
                ))}
              </div>
            </div>
          )}
        </div>
            <aside className="report-side account-detail-side-panel" style={{ width: selection ? 380 : 460 }} data-testid="report-trades">
              <div className="side-panel-header">
                <div className="report-badges side-panel-title-row">
                  <h3 className="side-panel-asset-name">{selection ? assetOf(selection.symbol) : 'FILLED ORDERS'}</h3>
                  {selection ? (
                    <>
                      <span className={pnlBadge(figures.pnl)} data-figure="pnl">
                        {figures.pnl === null ? '-' : `$${money(figures.pnl)}`}
                      </span>
                      <span className="side-panel-badge buy-price" data-figure="avg-buy">{figures.avgBuy === null ? '-' : `$${figures.avgBuy.toFixed(getPriceDecimals(selection.symbol))}`}</span>
                      <span className="side-panel-badge sell-price" data-figure="avg-sell">{figures.avgSell === null ? '-' : `$${figures.avgSell.toFixed(getPriceDecimals(selection.symbol))}`}</span>
                      <button
                        type="button"
                        className="side-panel-action-btn"
                        disabled={figures.complete || deepLoading}
                        title={figures.complete ? 'All transactions are already loaded.' : 'Deep scan'}
                        onClick={() => void loadAsset(selection, true)}
                      >
                        {figures.complete || deepDone ? '✓' : deepLoading ? '…' : '⟳'}
                      </button>
                      <button
                        type="button"
                        className="side-panel-action-btn chart-btn"
                        title="İndikatör Grafikleri ve Formasyonları Aç"
                        onClick={() => window.dispatchEvent(new CustomEvent('norvane:open-chart-popup', { detail: { symbol: selection.symbol } }))}
                      >
                        📈
                      </button>
                      {(['BUY', 'SELL'] as const).map((direction) => (
                        <button
                          key={direction}
                          type="button"
                          className={`side-panel-action-btn ${direction === 'BUY' ? 'buy-btn' : 'sell-btn'}`}
                          title={direction === 'BUY' ? 'BUY (Alış) Emir Giriş Ekranını Aç' : 'SELL (Satış) Emir Giriş Ekranını Aç'}
                          onClick={() => {
                            resetDrag();
                            const mine = rows.filter((r) => r.symbol === `${assetOf(selection.symbol)}USDT`);
                            window.dispatchEvent(
                              new CustomEvent('remoteCreateOrder', {
                                detail: {
                                  direction,
                                  asset: selection.symbol,
                                  fromOccasion: true,
                                  freeShortQty: mine.find((r) => r.side === 'SHORT')?.qty ?? 0,
                                  freeLongQty: mine.find((r) => r.side === 'LONG')?.qty ?? 0,
                                  hasPassedFreeQtys: true,
                                },
                              }),
                            );
                          }}
                        >
                          {direction[0]}
                        </button>
                      ))}
                    </>
                  ) : (
                    <span className={pnlBadge(figures.pnl)} title="Toplam Gerçekleşen PnL (Total Realized PnL)" data-figure="total-pnl">
                      {`PnL: $${figures.pnl === null ? '-' : money(figures.pnl)}`}
                    </span>
                  )}
                </div>
              </div>
              <div className="side-panel-body">
                {tradesLoading ? (
                  <div className="detail-modal-loading">
                    <div className="detail-modal-spinner" aria-hidden="true" />
                    İşlemler yükleniyor...
                  </div>
                ) : trades.length === 0 ? (
                  <div className="empty-state">No trade history.</div>
                ) : (
                  <div className="detail-table-wrapper">
                    <table className="report-table detail-table trade-history-table" data-table="trades">
                      <thead>
                        <tr>
                          <th>Date</th>
                          {!selection && <th>Asset ▾</th>}
                          <th className="history-side-header">Side</th>
                          <th>Amount</th>
                          <th>Price</th>
                          <th>Maker</th>
                        </tr>
                      </thead>
                      <tbody>
                        {tradeRowsWithSpacers(trades).map((row) => {
                          if (row.kind === 'spacer')
                            return (
                              <tr key={`day-${row.index}`} className="report-day-spacer" data-spacer aria-hidden="true">
                                <td colSpan={selection ? 5 : 6} />
                              </tr>
                            );
                          const { trade: t, index: i } = row;
                          const asset = t.asset ?? '';
                          const maker = t.is_maker === true || t.isMaker === true;
                          const side = tradeSideText(t, tradeMarket);
                          const buySide = side.startsWith('BUY');
                          return (
                            <tr key={`${asset}-${String(t.id ?? t.orderId ?? i)}-${i}`} className={buySide ? 'trade-row-buy' : 'trade-row-sell'} data-trade>
                              <td>{tradeDate(tradeMs(t.time))}</td>
                              {!selection && (
                                <td>
                                  <button type="button" title={`Filter ${asset} transactions`} onClick={() => selectAsset(`${asset}USDT`, marketType)}>
                                    {asset}
                                  </button>
                                </td>
                              )}
                              <td className="history-side-cell">
                                <span className={`badge ${buySide ? 'buy' : 'sell'}`}>{side}</span>
                              </td>
                              <td>{fmtNum(Number(t.quantity ?? t.qty))}</td>
                              <td>{`$${Number(t.price).toFixed(getPriceDecimals(`${asset}USDT`))}`}</td>
                              <td className={maker ? 'maker-cell' : undefined}>{maker ? 'Maker' : 'Taker'}</td>
                            </tr>
                          );
                        })}
                      </tbody>
                    </table>
                  </div>
                )}
              </div>
            </aside>
      </div>
    </div>
  );
}
