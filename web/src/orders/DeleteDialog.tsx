// The delete dialog of one asset and side: the order nearest to the market (high risk) or,
// when there are more, the farthest one (low risk).
import { useEffect, useState } from 'react';
import type { OrderRecord } from '../order-entry';
import { deleteChoices, deleteOrder } from './deleteOrder';
import { cachedOrders } from './engineLinks';
import { clearSelection } from './selection';
import { displayOrderId, orderQuantityText, priceOf } from './tableRules';

export const OPEN_DELETE_EVENT = 'openDeleteDialog';

interface DeleteState {
  asset: string;
  side: 'BUY' | 'SELL';
  nearest: OrderRecord;
  farthest: OrderRecord;
  count: number;
}

function OrderLines({ order }: { order: OrderRecord }) {
  return (
    <div className="delete-order-lines order-details">
      <div>Order ID: {displayOrderId(order)}</div>
      <div>Amount: {orderQuantityText(order)}</div>
      <div>Price: {priceOf(order)}</div>
    </div>
  );
}

export function DeleteDialog() {
  const [state, setState] = useState<DeleteState | null>(null);

  useEffect(() => {
    const onOpen = (e: Event): void => {
      const detail = (e as CustomEvent<{ symbol?: unknown; side?: unknown }>).detail;
      const side = detail?.side === 'BUY' || detail?.side === 'SELL' ? detail.side : null;
      if (typeof detail?.symbol !== 'string' || side === null) return;
      const choices = deleteChoices(cachedOrders(), detail.symbol, side);
      if (!choices) {
        window.dispatchEvent(new CustomEvent('ordersPanelPopup', { detail: { message: `No pending orders found for ${detail.symbol} in ${side} side` } }));
        return;
      }
      setState({ asset: detail.symbol, side, ...choices });
    };
    window.addEventListener(OPEN_DELETE_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_DELETE_EVENT, onOpen);
  }, []);

  if (!state) return null;
  const close = (): void => {
    setState(null);
    clearSelection();
  };
  const remove = (order: OrderRecord): void => {
    setState(null);
    void deleteOrder(order);
  };
  return (
    <div className="order-dialog-backdrop delete-confirmation-dialog-overlay" role="presentation" onClick={close}>
      <div className={`order-dialog delete-dialog delete-confirmation-dialog${state.count > 1 ? '' : ' single-order-dialog'}`} role="dialog" aria-label="delete dialog" onClick={(e) => e.stopPropagation()}>
        <div className="dialog-content">
          <div className="selected-info">
            <div className="asset-direction-row">
              <span>
                Asset: <strong>{state.asset}</strong>
              </span>
              <span>
                Side: <strong>{state.side}</strong>
              </span>
            </div>
          </div>
          <div className="order-options">
            <div className="delete-option order-option nearest-order">
              <div className="option-header">
                <span>🔥</span> <span className="risk-badge high-risk">HIGH RISK</span>
              </div>
              <OrderLines order={state.nearest} />
              <button type="button" className="delete-pending delete-btn nearest-btn" onClick={() => remove(state.nearest)}>
                DELETE PENDING
              </button>
            </div>
            {state.count > 1 && (
              <div className="delete-option order-option farthest-order">
                <div className="option-header">
                  <span>🛡️</span> <span className="risk-badge low-risk">LOW RISK</span>
                </div>
                <OrderLines order={state.farthest} />
                <button type="button" className="delete-farthest delete-btn farthest-btn" onClick={() => remove(state.farthest)}>
                  DELETE FARTHEST
                </button>
              </div>
            )}
          </div>
        </div>
        <div className="order-dialog-buttons dialog-footer">
          <button type="button" className="cancel-btn" onClick={close}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
