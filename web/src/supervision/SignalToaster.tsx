// The signal toasts in the lower part of the window: one per shown signal, with its
// symbol, risk tier, decision score and what the user holds of it, and a close button.
import { useHoldingsStore } from './holdings';
import { removeSignal, useSignalsStore, type Signal } from './signals';
import { Tooltip } from './Tooltip';
import { t as translate } from '../shell/i18n';
import { useAppStore } from '../shell/store';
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
}

const RISK_KEY = { low: 'risk_low', medium: 'risk_medium', high: 'risk_high' } as const;

export function SignalToaster({ withTicker = false, shown, onOpenReport, onToastEnter, onToastLeave, onDismiss }: SignalToasterProps) {
  const signals = useSignalsStore((s) => s.signals);
  const showSignals = useAppStore((s) => s.showOccasionSignals);
  const standing = showSignals ? signals : [];
  const holdings = useHoldingsStore((s) => s.holdings);
  const portfolio = useHoldingsStore((s) => s.symbols);
  const orderSymbols = useHoldingsStore((s) => s.activeOrderSymbols);
  const list = shown ?? standing;
  if (list.length === 0) return null;
  return (
    <div className={withTicker ? 'bg-signal-toaster with-ticker' : 'bg-signal-toaster'}>
      {list.map((signal) => {
        const held = portfolio.includes(signal.symbol);
        const pending = orderSymbols.includes(signal.symbol);
        const colour = held ? '#10b981' : pending ? '#fbbf24' : undefined;
        const mine = holdings.filter((h) => h.symbol === signal.symbol);
        return (
          <div
            key={signal.id}
            className={`bg-signal-toast toast-${signal.direction}${signal.isMock ? ' toast-mock' : ''}`}
            onClick={() => (held || pending) && onOpenReport?.(signal.symbol)}
            onMouseEnter={() => onToastEnter?.(signal.symbol)}
            onMouseLeave={() => onToastLeave?.()}
          >
            <div className="bg-toast-header">
              <span className="bg-toast-title bg-toast-symbol" style={colour ? { color: colour } : undefined}>
                {signal.symbol}
              </span>
              <span className={`bg-toast-risk-badge risk-${signal.risk}`}>{translate(RISK_KEY[signal.risk])}</span>
              <span style={{ color: signal.direction === 'long' ? 'var(--neon-emerald)' : 'var(--neon-rose)' }}>{`${Math.round(signal.score)}%`}</span>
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
              {mine.length === 0 ? (
                <div>{translate('toast_no_positions_or_orders')}</div>
              ) : (
                mine.map((h) => (
                  <div key={`${h.market}-${h.type}`}>
                    {h.market === 'spot'
                      ? `${translate('toast_spot_balance')} ${h.amount}`
                      : `${translate('toast_futures_pos')} ${h.type === 'long' ? 'LONG' : 'SHORT'} ${h.amount}`}
                  </div>
                ))
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
