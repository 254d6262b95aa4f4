// The closing orders of a cancelled grid session: one limit price per quantity unit of the
// position its bot left behind. The runtime counts them off as the live price reaches them.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { t } from '../shell/i18n';
import { useDraggableDialog } from '../shell/useDraggableDialog';
import { fixedText, sumExact } from '../shell/exactDecimals';
import { readManualCloseRecord } from './gridRuntime';
import {
  deleteRow,
  emptyRows,
  manualCloseUnit,
  missingPriceRefusal,
  positionRefusal,
  resizeRows,
  rowCountFor,
  sortedForSave,
  typedPrice,
} from './manualClose';
import type { ManualCloseEntry } from './types';

export interface ManualCloseFormProps {
  isOpen: boolean;
  sessionId: string;
  symbol: string;
  position: number;
  quantity: number;
  /** Tick decimals of the symbol; undefined when unknown. */
  priceDecimals?: number;
  onCancel: () => void;
  onSave?: (rows: ManualCloseEntry[], position: number) => void | Promise<void>;
}

export function ManualCloseForm(props: ManualCloseFormProps) {
  const { isOpen, sessionId, symbol, quantity, priceDecimals, onCancel, onSave } = props;
  const unit = manualCloseUnit(quantity);
  // The dialog is mounted when it opens: it starts from the stored record, else the given position.
  const [start] = useState(() => {
    const stored = readManualCloseRecord(sessionId);
    const position = stored && Number.isFinite(stored.posValue) ? stored.posValue : props.position;
    const rows = stored && stored.entries.length > 0 ? stored.entries : emptyRows(rowCountFor(props.position, unit), unit);
    return { position, rows };
  });
  const [position, setPosition] = useState(start.position);
  const [typed, setTyped] = useState(String(start.position));
  const [rows, setRows] = useState<ManualCloseEntry[]>(start.rows);
  const [error, setError] = useState<string | null>(null);
  const errorTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  const dialog = useRef<HTMLDivElement | null>(null);
  const drag = useDraggableDialog<HTMLDivElement>();
  const dragRef = drag.dialogRef;
  const dialogRef = useCallback(
    (node: HTMLDivElement | null): void => {
      dialog.current = node;
      dragRef(node);
    },
    [dragRef],
  );

  useEffect(() => {
    if (!isOpen) return;
    const focus = setTimeout(() => input.current?.select(), 100);
    return () => clearTimeout(focus);
  }, [isOpen]);

  useEffect(() => () => {
    if (errorTimer.current) clearTimeout(errorTimer.current);
  }, []);

  if (!isOpen) return null;
  if (!(quantity > 0)) {
    console.error('❌ ManualCloseForm: quantity geçersiz:', quantity);
    return null;
  }

  const showError = (text: string, ms = 3000): void => {
    setError(text);
    if (errorTimer.current) clearTimeout(errorTimer.current);
    errorTimer.current = setTimeout(() => setError(null), ms);
  };

  const apply = (): void => {
    const v = Number(typed.replace(',', '.'));
    const refusal = positionRefusal(v, unit);
    if (refusal) return showError(refusal);
    setRows((r) => resizeRows(r, v, unit));
    setPosition(v);
  };

  const save = async (): Promise<void> => {
    const refusal = missingPriceRefusal(rows);
    if (refusal) return showError(refusal);
    if (!onSave) return showError('Save function not found. Please refresh the page.');
    try {
      await onSave(sortedForSave(rows, position), position);
    } catch {
      showError('An error occurred while saving. Please try again.', 5000);
    }
  };

  const trapTab = (e: KeyboardEvent<HTMLDivElement>): void => {
    if (e.key !== 'Tab' || !dialog.current) return;
    const focusable = [...dialog.current.querySelectorAll<HTMLElement>('input, button')].filter((el) => !el.hasAttribute('disabled'));
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    }
  };

  const d = priceDecimals && priceDecimals > 0 ? priceDecimals : 0;
  const typedValue = Number(typed.replace(',', '.'));
  return (
    <div className="grid-form-overlay manual-close-form-overlay" role="dialog" aria-label="Manual Position Closing">
      <div className="grid-form manual-close manual-close-form" ref={dialogRef} style={drag.dialogStyle} onKeyDown={trapTab}>
        <div className="grid-form-title form-header drag-handle" {...drag.handleProps}>
          <h3>Manual Position Closing</h3>
        </div>
        <div className="manual-close-head">
          <div className="form-info">
            <span className="info-label">Session: </span>
            <span className="info-value">{symbol}</span>
          </div>
          <label className="form-info pos-info">
            <span className="info-label">Pos: (You can change the value)</span>
            <input ref={input} className="pos-input" name="posValue" type="number" value={typed}
              onChange={(e) => setTyped(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && apply()} />
            {typedValue !== 0 && typedValue !== position && Number.isFinite(typedValue) && (
              <button type="button" className="pos-update-btn" title={t('tt_update_pos_val')} onClick={apply}>🔄</button>
            )}
          </label>
          <div className="form-info">
            <span className="info-label">Side: </span>
            <span className={`info-value ${position < 0 ? 'buy-text' : 'sell-text'}`}>{position < 0 ? 'BUY' : 'SELL'}</span>
          </div>
          <div className="form-info">
            <span className="info-label">Row Count: </span>
            <span className="info-value">{rows.length}</span>
          </div>
          <div className="form-info">
            <span className="info-label">Total Quantity: </span>
            <span className="info-value">{sumExact(rows.map((r) => r.quantity))}</span>
          </div>
        </div>
        <div className="form-content">
          {error && (
            <div className="manual-close-error form-error">
              <span className="error-icon">⚠️</span>
              <span className="error-text">{error}</span>
            </div>
          )}
          <table className="manual-close-rows manual-orders-table">
            <tbody>
              {rows.map((row, i) => (
                <tr key={`${i}-${row.price}`}>
                  <td>{i + 1}</td>
                  <td>
                    <input className="price-input" name={`price-${i}`} type="number" step={d > 0 ? `1e-${d}` : '1'}
                      placeholder={d > 0 ? `0.${'0'.repeat(d)}` : '0'}
                      defaultValue={row.price > 0 ? fixedText(row.price, d) : ''}
                      onBlur={(e) => {
                        const price = typedPrice(e.target.value, d);
                        setRows((r) => r.map((x, j) => (j === i ? { ...x, price } : x)));
                      }} />
                  </td>
                  <td>
                    <input className="quantity-input" name={`quantity-${i}`} readOnly tabIndex={-1} value={unit} aria-label="Quantity" />
                  </td>
                  <td>
                    {row.price > 0 && (
                      <button type="button" className="delete-row-btn" title={t('tt_delete_row')} onClick={() => {
                        const next = deleteRow(rows, i, position, unit);
                        setRows(next.rows);
                        setPosition(next.position);
                        setTyped(String(next.position));
                      }}>×</button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div className="grid-form-buttons form-actions">
          <button type="button" className="btn-cancel" onClick={onCancel}>Cancel</button>
          <button type="button" className="grid-form-submit btn-save" onClick={() => void save()}>Save</button>
        </div>
      </div>
    </div>
  );
}
