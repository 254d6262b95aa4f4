// Asks, after the start-up process or when the header's algorithm switch is turned on, whether
// the trading algorithm starts, together with the outdated-order price control and the counter
// orders. Shown only while its flag is set and the user has exchange keys; no close button.
import { useEffect, useState } from 'react';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { useDraggableDialog } from '../shell/useDraggableDialog';

export function AlgoActivationModal() {
  const open = useAppStore((s) => s.isAlgoActivationModalOpen);
  const keys = useAppStore((s) => s.binanceEnabled);

  useEffect(() => {
    if (open && !keys) useAppStore.getState().setAlgoActivationModalOpen(false);
  }, [open, keys]);

  // Mounted afresh at each opening, so both choices start checked and the position is forgotten.
  return open && keys ? <AlgoActivationDialog /> : null;
}

function AlgoActivationDialog() {
  const language = useAppStore((s) => s.settings.language) || 'EN';
  const [aging, setAging] = useState(true);
  const [counter, setCounter] = useState(true);
  const { dialogRef, dialogStyle, handleProps } = useDraggableDialog<HTMLDivElement>();

  const answer = (on: boolean): void => {
    const s = useAppStore.getState();
    s.setAutoAlgoMode(on);
    s.setIsAgingOrderPriceCheckEnabled(aging);
    s.setAutoOrderEnabled(counter);
    s.setAlgoActivationModalOpen(false);
  };

  const row = (id: string, checked: boolean, set: (v: boolean) => void, label: string) => (
    <div className="algo-modal-checkbox-container" onClick={() => set(!checked)}>
      <input
        id={id}
        type="checkbox"
        className="algo-modal-checkbox"
        checked={checked}
        onChange={(e) => set(e.target.checked)}
        onClick={(e) => e.stopPropagation()}
      />
      <label htmlFor={id} className="algo-modal-checkbox-label" onClick={(e) => e.stopPropagation()}>
        {label}
      </label>
    </div>
  );

  return (
    <div className="algo-modal-overlay">
      <div className="algo-modal-content" role="dialog" aria-label={t('algo_activation_title', language)} ref={dialogRef} style={dialogStyle}>
        <div className="algo-modal-header drag-handle" {...handleProps}>
          <div className="algo-icon-wrapper">⚙️</div>
          <h2>{t('algo_activation_title', language)}</h2>
        </div>
        <p className="algo-modal-question">{t('algo_activation_question', language)}</p>
        <div className="algo-modal-checkboxes-group">
          {row('algo-aging-check', aging, setAging, t('algo_activation_checkbox', language))}
          {row('algo-counter-check', counter, setCounter, t('algo_activation_counter_order', language))}
        </div>
        <div className="algo-modal-buttons">
          <button type="button" className="algo-btn algo-btn-yes" onClick={() => answer(true)}>
            {t('algo_activation_yes', language)}
          </button>
          <button type="button" className="algo-btn algo-btn-no" onClick={() => answer(false)}>
            {t('algo_activation_no', language)}
          </button>
        </div>
      </div>
    </div>
  );
}
