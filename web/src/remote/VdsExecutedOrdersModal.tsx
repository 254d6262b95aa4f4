// The VDS dashboard's list of executed orders: the fills other views keep in browser storage,
// joined, newest first, grouped by day, with the day's result per asset and a filter by asset.
import { Fragment, useEffect, useMemo, useState } from 'react';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { buildDailyPnlSummary, flattenTrades, type TradeRecord } from '../shell/tradeUtils';
import './vds.css';

export const EXECUTED_RELOAD_MS = 2_500;

type Texts = Record<
  | 'title'
  | 'summary'
  | 'total'
  | 'chipTitle'
  | 'clear'
  | 'clearTitle'
  | 'empty'
  | 'time'
  | 'asset'
  | 'side'
  | 'amount'
  | 'price',
  string
>;

const TR: Texts = {
  title: 'Gerçekleşen Emirler',
  summary: 'Günlük PnL',
  total: 'Toplam:',
  chipTitle: 'işlem. Filtrelemek için tıklayın.',
  clear: '✖ Filtreyi Temizle',
  clearTitle: 'Filtreyi Temizle',
  empty: 'Kayıtlı gerçekleşmiş emir bulunamadı.',
  time: 'Tarih & Saat',
  asset: 'Varlık',
  side: 'Yön',
  amount: 'Miktar',
  price: 'Fiyat',
};
const EN: Texts = {
  title: 'Executed Orders',
  summary: 'Daily PnL',
  total: 'Total:',
  chipTitle: 'trades. Click to filter.',
  clear: '✖ Clear Filter',
  clearTitle: 'Clear Filter',
  empty: 'No executed orders found.',
  time: 'Date & Time',
  asset: 'Asset',
  side: 'Side',
  amount: 'Amount',
  price: 'Price',
};

export const baseOf = (symbol: unknown): string =>
  String(symbol ?? '')
    .toUpperCase()
    .trim()
    .replace(/USDT$/, '');

function parse(text: string | null): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function groupsOf(value: unknown): unknown[] {
  if (!value || typeof value !== 'object') return [];
  const groups = (value as { assetGroups?: unknown }).assetGroups;
  if (!groups || typeof groups !== 'object') return [];
  return Object.entries(groups as Record<string, unknown>).flatMap(([symbol, list]) =>
    Array.isArray(list) ? list.map((f: unknown) => (f && typeof f === 'object' && !(f as TradeRecord).symbol ? { ...(f as object), symbol } : f)) : [],
  );
}

/** Every fill the other views keep, joined, without repeats, newest first. */
export function loadExecutedOrders(store: Storage, marketType: string | null | undefined, windowList: unknown): TradeRecord[] {
  try {
    const joined: unknown[] = [];
    for (const key of [`tooltip_cached_data_${marketType || 'futures'}`, 'tooltip_cached_data']) joined.push(...groupsOf(parse(store.getItem(key))));
    if (Array.isArray(windowList) && windowList.length > 0) joined.push(...(windowList as unknown[]));
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (!key || !(key.startsWith('executed_trades_') || key.startsWith('executed_orders_'))) continue;
      const list = parse(store.getItem(key));
      if (Array.isArray(list)) joined.push(...(list as unknown[]));
    }
    return flattenTrades(joined.filter((f) => f && typeof f === 'object'));
  } catch {
    return [];
  }
}

const truthy = (v: unknown): boolean => v === true;

export function isBuyFill(f: TradeRecord): boolean {
  return (typeof f.side === 'string' && f.side.toUpperCase() === 'BUY') || truthy(f.is_buyer);
}

/** BUY(LO), SELL(LC) and so on: the side and what the fill did to the position. */
export function sideLabel(f: TradeRecord): string {
  const buy = isBuyFill(f);
  const ps = String(f.positionSide ?? f.position_side ?? '').toUpperCase();
  const reduce = truthy(f.reduceOnly) || truthy(f.reduce_only);
  let code: string;
  if (ps === 'LONG') code = buy ? 'LO' : 'LC';
  else if (ps === 'SHORT') code = buy ? 'SC' : 'SO';
  else if (reduce) code = buy ? 'SC' : 'LC';
  else code = buy ? 'LO' : 'SO';
  return `${buy ? 'BUY' : 'SELL'}(${code})`;
}

export function formatFillPrice(value: unknown): string {
  const n = Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return '0.00';
  const decimals = n < 0.001 ? 6 : n < 10 ? 4 : 2;
  return `$${n.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals })}`;
}

export function formatFillQty(value: unknown): string {
  const n = Number(value);
  return Number.isFinite(n) ? n.toLocaleString('en-US', { maximumFractionDigits: 6 }) : '0';
}

const two = (n: number): string => String(n).padStart(2, '0');

export function formatFillTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

const dayLabel = (ms: number): string => {
  const d = new Date(ms);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}`;
};

export function signedMoney(value: number): string {
  return `${value > 0 ? '+' : ''}$${value.toFixed(2)}`;
}

const tone = (value: number, prefix: string): string =>
  `${prefix}${value > 0 ? 'green' : value < 0 ? 'red' : 'neutral'}`;

const fillTime = (f: TradeRecord): number | null => {
  const n = Number(f.time);
  return Number.isFinite(n) && n > 0 ? n : null;
};

export interface VdsExecutedOrdersModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function VdsExecutedOrdersModal({ isOpen, onClose }: VdsExecutedOrdersModalProps) {
  const language = useAppStore((s) => s.settings?.language ?? 'TR');
  const marketType = useAppStore((s) => s.marketType);
  const [fills, setFills] = useState<TradeRecord[]>([]);
  const [filter, setFilter] = useState<string | null>(null);
  const text = language === 'TR' ? TR : EN;

  useEffect(() => {
    if (!isOpen) return undefined;
    const load = (): void =>
      setFills(loadExecutedOrders(window.localStorage, marketType, (window as unknown as { __allExecutedOrders?: unknown }).__allExecutedOrders));
    load();
    const timer = setInterval(load, EXECUTED_RELOAD_MS);
    return () => clearInterval(timer);
  }, [isOpen, marketType]);

  const summary = useMemo(() => buildDailyPnlSummary(fills), [fills]);
  if (!isOpen) return null;

  const shown = (filter ? fills.filter((f) => baseOf(f.symbol) === filter) : fills).filter((f) => fillTime(f) !== null);
  let previousDay = '';

  return (
    <div className="vds-executed-modal-overlay" onClick={onClose} role="presentation">
      <div className="vds-executed-modal-content" onClick={(e) => e.stopPropagation()} role="dialog" aria-label={text.title}>
        <div className="vds-executed-modal-header">
          <div className="vds-executed-header-left">
            <h3 className="vds-executed-title">
              {text.title} ({fills.length})
            </h3>
          </div>
          <div className="vds-executed-header-right">
            <button type="button" className="vds-executed-close-btn" title={t('close', language)} onClick={onClose}>
              ✕
            </button>
          </div>
        </div>
        {summary.tradeCount > 0 && (
          <div className="vds-daily-pnl-summary-card" data-testid="executed-summary">
            <div className="vds-daily-pnl-summary-header">
              <div className="vds-daily-pnl-title-area">
                <span className="vds-daily-pnl-date-badge vds-daily-pnl-date">{summary.dateStr}</span>
                <span className="vds-daily-pnl-label">{text.summary}</span>
                <span className="vds-daily-pnl-count-badge">({summary.tradeCount})</span>
              </div>
              <div className="vds-daily-pnl-total-area">
                <span className="vds-daily-pnl-total-label">{text.total}</span>
                <span className={`vds-daily-pnl-total-value ${tone(summary.totalPnL, 'text-')}`}>{signedMoney(summary.totalPnL)}</span>
              </div>
            </div>
            <div className="vds-daily-pnl-assets-grid">
              {summary.assetPnLs.map((a) => (
                <button
                  type="button"
                  key={a.symbol}
                  className={`vds-daily-pnl-asset-chip ${tone(a.pnl, 'pnl-chip-')}${filter === a.symbol ? ' selected' : ''}`}
                  title={`${a.symbol} - ${a.tradeCount} ${text.chipTitle}`}
                  onClick={() => setFilter(filter === a.symbol ? null : a.symbol)}
                >
                  <span className="chip-count">({a.tradeCount})</span>
                  <span className="chip-symbol">{a.symbol}</span>
                  <span className="chip-pnl">{signedMoney(a.pnl)}</span>
                </button>
              ))}
              {filter && (
                <button type="button" className="vds-daily-pnl-asset-chip pnl-chip-clear" title={text.clearTitle} onClick={() => setFilter(null)}>
                  {text.clear}
                </button>
              )}
            </div>
          </div>
        )}
        <div className="vds-executed-table-wrapper">
          <table className="vds-executed-table">
            <thead>
              <tr>
                <th>{text.time}</th>
                <th>{text.asset}</th>
                <th>{text.side}</th>
                <th>{text.amount}</th>
                <th>{text.price}</th>
                <th>Maker</th>
              </tr>
            </thead>
            <tbody>
              {shown.length === 0 ? (
                <tr>
                  <td colSpan={6} className="vds-executed-empty">
                    {text.empty}
                  </td>
                </tr>
              ) : (
                shown.map((f, i) => {
                  const time = fillTime(f)!;
                  const day = dayLabel(time);
                  const spacer = i > 0 && day !== previousDay;
                  previousDay = day;
                  const buy = isBuyFill(f);
                  const maker = truthy(f.is_maker) || truthy(f.maker) || truthy(f.m);
                  return (
                    <Fragment key={`${String(f.id ?? f.orderId ?? '')}-${time}-${i}`}>
                      {spacer && (
                        <tr className="vds-day-spacer-row">
                          <td colSpan={6} className="vds-day-spacer-cell">
                            <div className="vds-day-spacer-line" />
                          </td>
                        </tr>
                      )}
                      <tr className={buy ? 'vds-trade-row-buy' : 'vds-trade-row-sell'}>
                        <td className="vds-col-time">{formatFillTime(time)}</td>
                        <td className="vds-col-sym">{baseOf(f.symbol)}</td>
                        <td className="vds-col-side">
                          <span className={`vds-side-badge ${buy ? 'buy' : 'sell'}`}>{sideLabel(f)}</span>
                        </td>
                        <td className="vds-col-qty">{formatFillQty(f.quantity ?? f.qty ?? f.amount)}</td>
                        <td className="vds-col-price">{formatFillPrice(f.price)}</td>
                        <td className="vds-col-maker">
                          <span className={maker ? 'maker-text' : 'taker-text'}>{maker ? 'Maker' : 'Taker'}</span>
                        </td>
                      </tr>
                    </Fragment>
                  );
                })
              )}
            </tbody>
          </table>
        </div>
      </div>
    </div>
  );
}
