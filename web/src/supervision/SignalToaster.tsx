// The signal toasts in the lower part of the window: one per shown signal, with its
// symbol, risk tier, decision score and live price, what the user holds of it (with the open
// profit) and has pending (with a button that cancels the closest order), and a close button.
import { useShallow } from 'zustand/react/shallow';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { t as translate } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { cancelSignalOrder, useHoldingsStore, type Holding } from './holdings';
import { removeSignal, useSignalsStore, type Signal } from './signals';
import { GAIN_COLOUR, holdingPnl, livePrice, LOSS_COLOUR, pendingGroups, pnlText, type PendingGroup } from './toastLines';
import { Tooltip } from './Tooltip';
import './signalToaster.css';

export interface SignalToasterProps {
  /** The ribbon shows below the toaster. */
  withTicker?: boolean;
  /** The signals to show; all standing signals when left out. */
  shown?: Signal[];
  onOpenReport?: (symbol: string) => void;
  /** The pointer entered or left a toast (the asset popup follows the hover). */
  onToastEnter?: (symbol: string) => void;
  onToastLeave?: () => void;
  /** A toast was closed; its signal is already removed. */
  onDismiss?: (signal: Signal) => void;
  /** A toast of a symbol the user neither holds nor has orders of was double-clicked. */
  onQuickOrder?: (signal: Signal) => void;
  /** The cancel button of a pending group; the order road's cancel by default. */
  onCancelOrder?: (symbol: string, group: PendingGroup) => unknown;
}

const SIDE_COLOUR: Record<string, string> = { BUY: '#10b981', SELL: '#ef4444' };

function tickDecimalsOf(precisions: Record<string, { tickDecimals?: number } | undefined>, symbol: string): number | null {
  if (!Object.hasOwn(precisions, symbol)) return null;
  const d = precisions[symbol]?.tickDecimals;
  return typeof d === 'number' && Number.isInteger(d) && d >= 0 && d <= 20 ? d : null;
}

function HoldingLine({ holding, price }: { holding: Holding; price: number | null }) {
  if (holding.market === 'spot') return <div className="bg-toast-line">{`${translate('toast_spot_balance')} ${holding.amount}`}</div>;
  const long = holding.type === 'long';
  const pnl = holdingPnl(long ? 'long' : 'short', holding.amount, holding.entryPrice, price);
  const shown = pnl === null ? null : pnlText(pnl);
  return (
    <div className="bg-toast-line">
      {`${translate('toast_futures_pos')} `}
      <span style={{ color: long ? '#10b981' : '#ef4444' }}>{long ? 'LONG' : 'SHORT'}</span>
      {` ${holding.amount}`}
      {shown && (
        <span className="bg-toast-pnl" style={{ color: shown.colour }}>
          {shown.text}
        </span>
      )}
    </div>
  );
}

const RISK_KEY = { low: 'risk_low', medium: 'risk_medium', high: 'risk_high' } as const;

export function SignalToaster({
  withTicker = false,
  shown,
  onOpenReport,
  onToastEnter,
  onToastLeave,
  onDismiss,
  onQuickOrder,
  onCancelOrder = (symbol, group) => cancelSignalOrder(symbol, group.closestId, group.market === 'Spot' ? 'spot' : 'futures'),
}: SignalToasterProps) {
  const signals = useSignalsStore((s) => s.signals);
  const showSignals = useAppStore((s) => s.showOccasionSignals);
  const standing = showSignals ? signals : [];
  const holdings = useHoldingsStore((s) => s.holdings);
  const portfolio = useHoldingsStore((s) => s.symbols);
  const orderSymbols = useHoldingsStore((s) => s.activeOrderSymbols);
  const orders = useHoldingsStore((s) => s.activeOrders);
  const list = shown ?? standing;
  // Only the tickers of the shown symbols draw the toasts again.
  const tickers = useMarketDataStore(
    useShallow((s) => Object.fromEntries(list.filter((x) => Object.hasOwn(s.futuresTickers, x.symbol)).map((x) => [x.symbol, s.futuresTickers[x.symbol]]))),
  );
  const precisions = useActiveAssetsStore((s) => s.symbolPrecisions);
  const exchangeReady = useAppStore((s) => s.isAuthenticated && s.binanceEnabled);
  if (list.length === 0) return null;
  return (
    <div className={withTicker ? 'bg-signal-toaster with-ticker' : 'bg-signal-toaster'}>
      {list.map((signal) => {
        const held = portfolio.includes(signal.symbol);
        const pending = orderSymbols.includes(signal.symbol);
        const colour = held ? '#10b981' : pending ? '#fbbf24' : undefined;
        const mine = holdings.filter((h) => h.symbol === signal.symbol);
        const ticker = Object.hasOwn(tickers, signal.symbol) ? tickers[signal.symbol] : undefined;
        const tick = tickDecimalsOf(precisions, signal.symbol);
        const live = livePrice(ticker?.price, signal.price, tick, ticker?.priceChangePercent);
        const groups = pendingGroups(orders, signal.symbol, tick, live?.price ?? null);
        return (
          <div
            key={signal.id}
            className={`bg-signal-toast toast-${signal.direction}${signal.isMock ? ' toast-mock' : ''}`}
            onClick={() => (held || pending) && onOpenReport?.(signal.symbol)}
            onDoubleClick={() => !(held || pending) && onQuickOrder?.(signal)}
            onMouseEnter={() => onToastEnter?.(signal.symbol)}
            onMouseLeave={() => onToastLeave?.()}
          >
            <div className="bg-toast-header">
              <span className="bg-toast-title bg-toast-symbol" style={colour ? { color: colour } : undefined}>
                {signal.symbol}
              </span>
              <span className={`bg-toast-risk-badge risk-${signal.risk}`}>{translate(RISK_KEY[signal.risk])}</span>
              <span className="bg-toast-score" style={{ color: signal.direction === 'long' ? GAIN_COLOUR : LOSS_COLOUR }}>{`${Math.round(signal.score)}%`}</span>
              {live && (
                <span className="bg-toast-price">
                  {live.text}
                  {live.change && (
                    <span className="bg-toast-change" style={{ color: live.change.colour }}>
                      {live.change.text}
                    </span>
                  )}
                </span>
              )}
              <Tooltip content="Dismiss" position="top">
                <button
                  type="button"
                  className="bg-toast-close"
                  onClick={(e) => {
                    e.stopPropagation();
                    removeSignal(signal.id);
                    onDismiss?.(signal);
                  }}
                >
                  ×
                </button>
              </Tooltip>
            </div>
            <div className="bg-toast-body">
              {mine.length === 0 && groups.length === 0 ? (
                <div className="bg-toast-line">{translate(exchangeReady ? 'toast_no_positions_or_orders' : 'toast_api_connection_required')}</div>
              ) : (
                <>
                  {mine.map((h) => (
                    <HoldingLine key={`${h.market}-${h.type}`} holding={h} price={live?.price ?? null} />
                  ))}
                  {groups.map((g) => (
                    <div key={`${g.market}-${g.side}`} className={g.near ? 'bg-toast-line bg-toast-order toast-order-flicker' : 'bg-toast-line bg-toast-order'}>
                      {`${g.count > 1 ? `(${g.count}) ` : ''}${translate('toast_pending_label')} ${g.market} ${g.type} `}
                      <span style={{ color: SIDE_COLOUR[g.side] ?? '#ef4444' }}>{g.side}</span>
                      {` ${g.quantity} @ `}
                      <span style={g.near ? { fontWeight: 700, color: SIDE_COLOUR[g.side] ?? '#ef4444' } : undefined}>{g.priceText}</span>
                      <Tooltip content="Cancel closest order" position="top">
                        <button
                          type="button"
                          className="bg-toast-cancel"
                          onClick={(e) => {
                            e.stopPropagation();
                            void onCancelOrder(signal.symbol, g);
                          }}
                          onDoubleClick={(e) => e.stopPropagation()}
                        >
                          ×
                        </button>
                      </Tooltip>
                    </div>
                  ))}
                </>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
