// The asset table of the VDS dashboard: one row per traded asset with its position, live price,
// nearest working orders, profit and pending counts, and a dialog per row to edit, cancel or
// create an order or close the free quantity. It keeps its own price map so that prices move
// for assets the program's market stream does not cover, and it reports its summary to the
// dashboard while hidden too.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useActiveAssetsStore } from '../engine';
import { guardedInvoke } from '../exchange-guards';
import { useGridBotStore } from '../grid';
import { cancelAndConfirmOrder, closePositionWithFreeQtyPreservation, modifyOrReplaceOrder, safePostOrder } from '../order-entry';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { readLocal, readLocalJson, writeLocal } from '../shell/storeSlices/support';
import { buildDailyPnlSummary, flattenTrades } from '../shell/tradeUtils';
import { useMarketDataStore } from '../streams';
import { isFlat, NEAR, orderDistance, orderHighlights, shareFlagged, shareThreshold } from './assetsPanelMath';
import { systemClock } from './clock';
import { startPriceFeed } from './priceFeed';
import { remoteSlots } from './services';
import { loadExecutedOrders } from './VdsExecutedOrdersModal';
import {
  computePanelRows,
  formatNetQty,
  formatPanelPrice,
  formatQty,
  nearestRow,
  otherPill,
  panelOrders,
  pnlText,
  symbolColour,
  type AssetRow,
  type PanelInputs,
  type PanelOrder,
} from './vdsAssetRows';

export const RELOAD_MS = 3_000;
export { PUBLISH_MS } from './priceFeed';
export const SORT_KEY = 'vds_listbox_sort_distance';
const COLUMN_WIDTHS = ['12%', '8%', '12%', '13%', '13%', '13%', '11%', '8%', '10%'];

export interface PanelSummaryReport {
  signedNetPositionUsd: number;
  otherAssetsTotalPnL: number;
  executedOrders: number;
  pendingOrders: number;
}

export interface VdsAssetsPanelProps {
  isVisible?: boolean;
  onSummaryUpdate?: (summary: PanelSummaryReport) => void;
}

type Loose = Record<string, unknown>;
const isObj = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);

/** Open orders: the window hook when it is an array, else the two cached lists. */
function loadOrders(atStart: boolean): PanelOrder[] {
  const hook = (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
  if (Array.isArray(hook) && (hook.length > 0 || !atStart)) return panelOrders(hook);
  const cached = readLocalJson('futures_orders_data');
  return panelOrders(Array.isArray(cached) ? cached : readLocalJson('open_orders'));
}

function loadHoldings(): unknown[] {
  const list = readLocalJson('norvane_portfolio_holdings');
  return Array.isArray(list) ? list : [];
}

function loadFills(marketType: string): ReturnType<typeof flattenTrades> {
  const w = (window as unknown as { __allExecutedOrders?: unknown }).__allExecutedOrders;
  const other = marketType === 'spot' ? 'futures' : 'spot';
  return flattenTrades([...loadExecutedOrders(window.localStorage, marketType, w), ...loadExecutedOrders(window.localStorage, other, null)]);
}

interface Dialog {
  kind: 'edit' | 'create' | 'closeFree';
  symbol: string;
  side: 'BUY' | 'SELL';
  order: PanelOrder | null;
  freeQty: number;
  title: string;
}

const fmt4 = (n: number): string => (n > 0 ? n.toFixed(4) : '');

export function VdsAssetsPanel({ isVisible = true, onSummaryUpdate }: VdsAssetsPanelProps) {
  const app = useAppStore();
  const language = app.settings?.language || 'TR';
  const tr = language === 'TR';
  const userCode = app.loggedInUser?.userCode ?? '';
  const marketType = app.marketType || 'futures';
  const sessions = useGridBotStore((g) => g.sessions);
  const assets = useActiveAssetsStore();

  const [livePrices, setLivePrices] = useState<Record<string, number>>({});
  // The price map outlives a restart of the feed: a failed read leaves it as it was.
  const priceMap = useRef<Record<string, number>>({});
  const [orders, setOrders] = useState<PanelOrder[]>(() => loadOrders(true));
  const [holdings, setHoldings] = useState<unknown[]>(loadHoldings);
  const [fills, setFills] = useState(() => loadFills(marketType));
  const [storageTick, setStorageTick] = useState(0);
  const [sortByDistance, setSortByDistance] = useState(readLocal(SORT_KEY) !== 'false');
  const [selected, setSelected] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [priceText, setPriceText] = useState('');
  const [qtyText, setQtyText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  // Price feed: the light price list once, then the whole-market mini-ticker stream; what
  // changed is published at most every 250 ms and only while visible.
  const loggedIn = app.isAuthenticated && !!userCode;
  useEffect(() => {
    // Logged out the table is empty: no reads for it, and none in the start-up's way.
    if (!loggedIn) return;
    return startPriceFeed({
      readPriceList: () => guardedInvoke('get_ticker_prices', { marketType: 'futures' }),
      openStream: (onTickers) => remoteSlots.use.openPriceStream('futures', onTickers),
      clock: systemClock,
      map: priceMap.current,
      publish: setLivePrices,
      visible: isVisible,
    });
  }, [isVisible, loggedIn]);

  // Orders, holdings and fills every 3 s and on their events.
  useEffect(() => {
    const reloadOrders = (): void => setOrders(loadOrders(false));
    const reloadHoldings = (): void => {
      setHoldings(loadHoldings());
      setStorageTick((n) => n + 1);
    };
    const reloadFills = (): void => setFills(loadFills(marketType));
    const onStorage = (): void => {
      reloadHoldings();
      reloadFills();
    };
    const reloadAll = (): void => {
      reloadOrders();
      reloadHoldings();
      reloadFills();
    };
    const timer = setInterval(reloadAll, RELOAD_MS);
    // The dashboard's refresh button: nothing else answers it in VDS mode.
    window.addEventListener('vds_refresh_assets', reloadAll);
    window.addEventListener('orders_updated', reloadOrders);
    window.addEventListener('storage', onStorage);
    window.addEventListener('executed_trades_updated', reloadFills);
    window.addEventListener('order-update', reloadFills);
    return () => {
      clearInterval(timer);
      window.removeEventListener('vds_refresh_assets', reloadAll);
      window.removeEventListener('orders_updated', reloadOrders);
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('executed_trades_updated', reloadFills);
      window.removeEventListener('order-update', reloadFills);
    };
  }, [marketType]);

  const result = useMemo(() => {
    void storageTick;
    const w = window as unknown as { __vdsAssetStats?: unknown; __desktopRibbonPnLs?: unknown };
    const stats = isObj(w.__vdsAssetStats) ? w.__vdsAssetStats : readLocalJson('vds_asset_stats');
    const filledDoc = (readLocalJson(`filled_order_stats_${userCode}_${marketType}`) ?? readLocalJson(`filled_order_stats_${userCode}_futures`)) as Loose | null;
    const filledRows = isObj(filledDoc?.rowMetricsBySymbol) ? filledDoc.rowMetricsBySymbol : isObj(filledDoc?.statsBySymbol) ? filledDoc.statsBySymbol : {};
    const percentages = readLocalJson('asset_percentages');
    // The store's tickers are read, not followed: the price map's 250 ms publish and the 3 s
    // reloads bound how often the table is recomputed.
    const md = useMarketDataStore.getState();
    const price = (map: Record<string, { price?: number } | undefined>, s: string): number => Number(map[s]?.price) || 0;
    const input: PanelInputs = {
      loggedIn,
      marketType,
      knownSymbols: assets.getAllSymbols(marketType),
      closeTracked: assets.getCheckedSymbols(marketType),
      sessions: (sessions as unknown as { params?: Loose; symbol?: unknown }[]).map((s) => ({
        symbol: String(s.params?.symbol ?? s.symbol ?? ''),
        nextBuyPrice: Number(s.params?.nextBuyPrice) || 0,
        nextSellPrice: Number(s.params?.nextSellPrice) || 0,
      })),
      orders,
      holdings,
      stats: isObj(stats) ? stats : {},
      filledStats: filledRows,
      ribbon: isObj(w.__desktopRibbonPnLs) ? w.__desktopRibbonPnLs : {},
      percentages: isObj(percentages) ? percentages : {},
      totalPositionCentral: Number(readLocal('total_position_amount_central')) || 0,
      stored: readLocal,
      livePrices,
      futuresTicker: (s) => price(md.futuresTickers, s),
      spotTicker: (s) => price(md.tickers, s),
      futuresPrice: (s) => Number(md.getFuturesPrice(s)) || 0,
      pnlPercentage: Number(app.tradingParams?.pnlPercentage) || 15,
      marginBalance: Number(app.futuresMarginBalance) || 0,
      sortByDistance,
    };
    return computePanelRows(input);
  }, [loggedIn, userCode, marketType, assets, sessions, orders, holdings, livePrices, app.tradingParams, app.futuresMarginBalance, sortByDistance, storageTick]);

  useEffect(() => {
    const { signedNetPositionUsd, otherAssetsTotalPnL, pendingOrders } = result.summary;
    const w = window as unknown as { __desktopSignedNetPositionUsd?: number; __desktopOtherPnL?: number };
    w.__desktopSignedNetPositionUsd = signedNetPositionUsd;
    w.__desktopOtherPnL = otherAssetsTotalPnL;
    writeLocal('vds_signed_net_position_usd', String(signedNetPositionUsd));
    writeLocal('vds_other_pnl', String(otherAssetsTotalPnL));
    window.dispatchEvent(new CustomEvent('vds_total_positions_updated', { detail: { allAssetsSignedPos: signedNetPositionUsd, otherAssetsTotalPnL } }));
    onSummaryUpdate?.({ signedNetPositionUsd, otherAssetsTotalPnL, executedOrders: fills.length, pendingOrders });
  }, [result, fills.length, onSummaryUpdate]);

  const openOrderCell = useCallback(
    (e: MouseEvent, row: AssetRow, side: 'BUY' | 'SELL', farther: boolean) => {
      e.stopPropagation();
      const order = side === 'BUY' ? row.closestBuyOrder : row.closestSellOrder;
      setError('');
      if (order) {
        setDialog({
          kind: 'edit',
          symbol: row.fullSym,
          side,
          order,
          freeQty: 0,
          title: farther ? (side === 'BUY' ? 'Bekleyen alış emri (Uzak emir)' : 'Bekleyen satış emri (Uzak emir)') : 'Bekleyen emri düzenle',
        });
        setPriceText(String(order.price));
        setQtyText(String(order.qty));
      } else {
        const same = side === 'BUY' ? row.closestBuyPrice : row.closestSellPrice;
        const price = same && same > 0 ? same : row.livePrice * (side === 'BUY' ? 0.99 : 1.01);
        setDialog({ kind: 'create', symbol: row.fullSym, side, order: null, freeQty: 0, title: side === 'BUY' ? 'Yeni alış emri oluştur' : 'Yeni satış emri oluştur' });
        setPriceText(fmt4(price));
        setQtyText('1');
      }
    },
    [],
  );

  const allRows = [...result.closeWatch, ...result.others];
  const run = async (step: () => Promise<string | null>, fallback: string): Promise<void> => {
    setBusy(true);
    setError('');
    try {
      const failure = await step();
      if (failure === null) setDialog(null);
      else setError(failure || fallback);
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : fallback);
    } finally {
      setBusy(false);
    }
  };
  const priceQty = (): { price: number; qty: number } | null => {
    const price = Number(priceText.replace(',', '.'));
    const qty = Number(qtyText.replace(',', '.'));
    if (!priceText.trim() || !qtyText.trim() || !Number.isFinite(price) || !Number.isFinite(qty) || !(price > 0) || !(qty > 0)) return null;
    return { price, qty };
  };
  const confirm = (): void => {
    if (!dialog || busy) return;
    if (dialog.kind === 'closeFree') {
      const row = allRows.find((r) => r.fullSym === dialog.symbol);
      if (!row || isFlat(row.totalFreeQty)) return;
      void run(async () => {
        await closePositionWithFreeQtyPreservation({
          posSymbol: row.fullSym,
          posSide: row.netPosQty >= 0 ? 'LONG' : 'SHORT',
          closeQty: Math.abs(row.totalFreeQty),
          futuresOrders: orders.map((o) => o.raw) as never,
          lang: language,
        });
        return null;
      }, 'İşlem başarısız');
      return;
    }
    const pq = priceQty();
    if (!pq) {
      setError('Geçersiz fiyat veya miktar!');
      return;
    }
    if (dialog.kind === 'edit' && dialog.order) {
      const o = dialog.order;
      void run(async () => {
        const r = await modifyOrReplaceOrder({
          userCode,
          symbol: dialog.symbol,
          orderId: o.orderId,
          price: pq.price,
          quantity: pq.qty,
          side: o.side,
          positionSide: o.positionSide,
          marketType: 'futures',
          priority: true,
        });
        return r.success ? null : r.error || 'Emir güncellenemedi';
      }, 'İşlem başarısız');
      return;
    }
    void run(async () => {
      const ok = await safePostOrder({
        symbol: dialog.symbol,
        direction: dialog.side,
        price: pq.price,
        quantity: pq.qty,
        marketType: 'futures',
        source: 'VdsCustomListbox:CreateOrder',
        priority: true,
      });
      return ok ? null : 'Emir gönderilemedi!';
    }, 'İşlem başarısız');
  };
  const cancelOrder = (): void => {
    if (!dialog?.order || busy) return;
    const o = dialog.order;
    void run(async () => {
      const r = await cancelAndConfirmOrder(userCode, dialog.symbol, Number(o.orderId), 'futures');
      return r.success ? null : r.error || 'İptal edilemedi';
    }, 'İptal edilemedi');
  };

  if (!isVisible) return null;

  const daily = buildDailyPnlSummary(fills, allRows.reduce((n, r) => n + (r.totalPnL ?? 0), 0));
  const positionSides = allRows.reduce((n, r) => n + (r.longQty > 0 ? 1 : 0) + (r.shortQty > 0 ? 1 : 0), 0);
  const pill = otherPill(result.others);
  const pendingBuys = result.others.reduce((n, r) => n + r.pendingBuyCount, 0);
  const pendingSells = result.others.reduce((n, r) => n + r.pendingSellCount, 0);
  const dayPnl = pnlText(daily.totalPnL);
  const dayClass = daily.totalPnL > 0 ? 'text-green' : daily.totalPnL < 0 ? 'text-red' : 'text-neutral';
  // Both tables of the list share their column widths, so the scrolling part lines up under the titles.
  const columns = (
    <colgroup>
      {COLUMN_WIDTHS.map((w, i) => (
        <col key={i} style={{ width: w }} />
      ))}
    </colgroup>
  );

  const groupInfo = (group: AssetRow[]) => {
    const near = group.some((r) => orderDistance(r.livePrice, r.closestBuyPrice, r.closestSellPrice) <= NEAR);
    return { near, nearest: near ? null : nearestRow(group) };
  };
  const cwInfo = groupInfo(result.closeWatch);
  const otherInfo = groupInfo(result.others);

  const renderRow = (row: AssetRow, group: AssetRow[], info: { nearest: AssetRow | null }) => {
    const h = orderHighlights(row.livePrice, row.closestBuyPrice, row.closestSellPrice);
    const sideNear = h.buy.className === 'close-btn' || h.sell.className === 'close-btn';
    const reached = !row.isCloseWatch && row.isReached;
    const symbolBlink = sideNear || reached || info.nearest === row;
    const threshold = shareThreshold(row.isCloseWatch, group.length);
    const flagged = shareFlagged(row.isCloseWatch, row.posPercentage, group.length);
    const shareTitle = tr ? `Pozisyon: %${row.posPercentage} (Dinamik Eşik: %${threshold})` : `Pos: ${row.posPercentage}% (Threshold: ${threshold}%)`;
    const netColour = isFlat(row.netPosQty) ? '#64748b' : row.netPosQty > 0 ? '#34d399' : '#ff5555';
    const pnl = pnlText(row.totalPnL);
    return (
      <tr key={row.fullSym} className={`custom-listbox-option${selected === row.fullSym ? ' active' : ''}`} onClick={() => setSelected(row.fullSym)} data-symbol={row.baseSym}>
        <td className={symbolBlink ? 'symbol-reached-flicker' : ''} style={{ color: symbolColour(row) }}>
          {row.baseSym}
        </td>
        <td title={shareTitle} className={flagged ? 'symbol-reached-flicker share-flag' : ''}>
          {row.posPercentage > 0 ? row.posPercentage.toFixed(1) : '-'}
        </td>
        <td style={{ color: netColour }}>{formatNetQty(row.netPosQty)}</td>
        <td className={sideNear || reached ? 'symbol-reached-flicker' : ''}>{formatPanelPrice(row.livePrice)}</td>
        <td>
          <button type="button" className={`ykn-order-btn ${h.buy.className}${h.buy.blink ? ' symbol-reached-flicker' : ''}`} onClick={(e) => openOrderCell(e, row, 'BUY', h.buy.className === 'further-btn')}>
            {formatPanelPrice(row.closestBuyPrice)}
          </button>
        </td>
        <td>
          <button type="button" className={`ykn-order-btn ${h.sell.className}${h.sell.blink ? ' symbol-reached-flicker' : ''}`} onClick={(e) => openOrderCell(e, row, 'SELL', h.sell.className === 'further-btn')}>
            {formatPanelPrice(row.closestSellPrice)}
          </button>
        </td>
        <td style={{ color: pnl.colour }}>{pnl.text}</td>
        <td>
          {row.pendingBuyCount || '-'} / {row.pendingSellCount || '-'}
        </td>
        <td>
          {!row.isCloseWatch && Math.abs(row.totalFreeQty) >= 0.00001 ? (
            <button
              type="button"
              className="ykn-order-btn free-btn"
              title="Serbest pozisyon kapama emri oluştur"
              onClick={(e) => {
                e.stopPropagation();
                setError('');
                setDialog({ kind: 'closeFree', symbol: row.fullSym, side: row.netPosQty >= 0 ? 'SELL' : 'BUY', order: null, freeQty: row.totalFreeQty, title: '' });
              }}
            >
              {formatQty(row.totalFreeQty)}
            </button>
          ) : (
            formatQty(row.totalFreeQty)
          )}
        </td>
      </tr>
    );
  };

  const base = dialog ? dialog.symbol.replace(/USDT$/, '') : '';
  const dialogTitle = !dialog
    ? ''
    : dialog.kind === 'edit'
      ? `Emir Düzenle: ${dialog.symbol}`
      : dialog.kind === 'create'
        ? `Yeni ${dialog.side} Emri: ${dialog.symbol}`
        : `Serbest Pozisyon Kapat: ${dialog.symbol}`;
  const closeLabel = busy ? 'İşleniyor...' : 'Onayla';

  return (
    <div className="custom-listbox-floating-window vds-listbox-embedded" data-testid="vds-assets-panel">
      <div className="custom-listbox-window-header">
        <div className="window-header-left">
          <span className="window-title">
            {t('listbox_window_title', language)} ({allRows.length}) - Pos.:({positionSides})
          </span>
        </div>
        <button type="button" className="window-position-toggle-btn">
          Sabitle
        </button>
        <span className={`listbox-header-pnl ${dayClass}`}>{`${daily.dateStr} PnL (${daily.tradeCount}): ${dayPnl.text}`}</span>
      </div>
      <div className="custom-listbox-window-content">
        <div className="custom-listbox-closewatch-fixed">
          <table className="vds-assets-table">
            {columns}
            <thead>
              <tr className="custom-listbox-option-header">
                {['listbox_symbol', 'listbox_pos_percent', 'listbox_net_pos', 'listbox_price', 'listbox_nearest_buy', 'listbox_nearest_sell', 'listbox_pnl'].map((k) => (
                  <th key={k}>{t(k, language)}</th>
                ))}
                <th>B/S</th>
                <th>{t('listbox_free', language)}</th>
              </tr>
            </thead>
            <tbody>{result.closeWatch.map((r) => renderRow(r, result.closeWatch, cwInfo))}</tbody>
          </table>
        </div>
        {result.others.length > 0 && (
          <div className="custom-listbox-divider-fixed">
            <span
              className="vds-other-pill"
              title={`Diğer varlıklar tahmini PnL: ${pill.pnl < 0 ? '-' : ''}$${Math.abs(pill.pnl).toFixed(2)} | Toplam Pozisyon Riski: $${pill.risk.toFixed(2)}`}
            >
              PnL: {pill.pnlK} / {pill.riskK}
            </span>
            <button
              type="button"
              className={`vds-sort-btn${sortByDistance ? ' active' : ''}`}
              title={t(sortByDistance ? 'listbox_sort_closest_order_tooltip' : 'listbox_sort_pnl_tooltip', language)}
              onClick={() => {
                const next = !sortByDistance;
                setSortByDistance(next);
                writeLocal(SORT_KEY, String(next));
              }}
            >
              ⇅
            </button>
            <span className="vds-other-label">
              {t('listbox_other_assets', language).replace(/▼/g, '').trim()} ({result.others.length})-(B:{pendingBuys}/S:{pendingSells})
            </span>
          </div>
        )}
        <div className="custom-listbox-other-scroll">
          <table className="vds-assets-table">
            {columns}
            <tbody>{result.others.map((r) => renderRow(r, result.others, otherInfo))}</tbody>
          </table>
        </div>
      </div>
      {dialog && (
        <div className="vds-modal-overlay" onClick={() => setDialog(null)}>
          <div className="vds-dialog vds-action-modal" role="dialog" onClick={(e) => e.stopPropagation()} data-testid="vds-asset-dialog">
            <div className="vds-dialog-head vds-action-modal-header">
              <span>{dialogTitle}</span>
              <button type="button" className="vds-dialog-x" onClick={() => setDialog(null)}>
                ✕
              </button>
            </div>
            <div className="vds-action-modal-body">
              {dialog.title && <div className="vds-dialog-sub">{dialog.title}</div>}
              {dialog.kind === 'closeFree' ? (
                <p className="vds-confirm-msg">{`${base} için ${formatQty(Math.abs(dialog.freeQty))} miktarındaki serbest pozisyon kapatılsın mı?`}</p>
              ) : (
                <>
                  <label className="vds-input-group">
                    Fiyat (USDT):
                    <input value={priceText} onChange={(e) => setPriceText(e.target.value)} inputMode="decimal" maxLength={32} />
                  </label>
                  <label className="vds-input-group">
                    Miktar:
                    <input value={qtyText} onChange={(e) => setQtyText(e.target.value)} inputMode="decimal" maxLength={32} />
                  </label>
                </>
              )}
              {error && <div className="vds-dialog-error vds-modal-error">{error}</div>}
            </div>
            <div className="vds-action-modal-footer">
              {dialog.kind === 'edit' && (
                <button type="button" className="vds-btn-cancel-order" disabled={busy} onClick={cancelOrder}>
                  {busy ? 'İşleniyor...' : 'Emri İptal Et'}
                </button>
              )}
              <button type="button" className="vds-btn-confirm" disabled={busy} onClick={confirm}>
                {closeLabel}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
