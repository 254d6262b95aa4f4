// Asks the user to switch the futures account to hedge mode, which the order engine needs
// to hold long and short positions of one symbol side by side. Declining takes futures
// away from the automatic engine instead. It shows while the root opens it or the engine asks
// the question (positionModeQuestion.ts); closing it ends both.
import { useState } from 'react';
import { guardedInvoke } from '../exchange-guards';
import { useActiveAssetsStore } from '../engine';
import { t } from '../shell/i18n';
import { addDebugMessage, useAppStore } from '../shell/store';
import { dismissPositionModeQuestion, usePositionModeQuestion } from './positionModeQuestion';
import './dualPositionModeModal.css';

export interface DualPositionModeModalProps {
  isOpen: boolean;
  onClose: () => void;
}

function Icon({ size, className, children }: { size: number; className?: string; children: React.ReactNode }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const layers = (
  <>
    <path d="m12 2 9 5-9 5-9-5z" />
    <path d="m3 12 9 5 9-5" />
    <path d="m3 17 9 5 9-5" />
  </>
);
const shieldAlert = (
  <>
    <path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z" />
    <path d="M12 8v4" />
    <path d="M12 16h.01" />
  </>
);
const xCircle = (
  <>
    <circle cx="12" cy="12" r="10" />
    <path d="m15 9-6 6" />
    <path d="m9 9 6 6" />
  </>
);
const checkCircle = (
  <>
    <circle cx="12" cy="12" r="10" />
    <path d="m9 12 2 2 4-4" />
  </>
);
const loader = <path d="M21 12a9 9 0 1 1-6.22-8.56" />;

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error && error.message) return error.message;
  return 'Dual Mode failed.';
}

export function DualPositionModeModal({ isOpen, onClose: closeRoot }: DualPositionModeModalProps) {
  const language = useAppStore((s) => s.settings?.language) || 'TR';
  const asked = usePositionModeQuestion((s) => s.asked);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!isOpen && !asked) return null;
  const onClose = (): void => {
    dismissPositionModeQuestion();
    closeRoot();
  };

  const approve = async () => {
    setBusy(true);
    setError(null);
    try {
      const userCode = useAppStore.getState().loggedInUser?.userCode;
      if (!userCode) throw new Error('Kullanıcı kodu bulunamadı.');
      const answer = await guardedInvoke('set_futures_position_mode', { userCode, dual: true }, { priority: true });
      if (answer) {
        window.__cachedPositionMode = true;
        addDebugMessage('info', `✅ ${t('dual_modal_success', language)}`);
        onClose();
      } else {
        setError('Dual Mode activation failed.');
      }
    } catch (failure) {
      console.error('Dual mode activation error:', failure);
      const message = messageOf(failure);
      if (message.includes('-4059') || message.includes('No need to change')) {
        window.__cachedPositionMode = true;
        addDebugMessage('info', `✅ ${t('dual_modal_already_active', language)}`);
        onClose();
      } else if (message.includes('-4058') || message.includes('open position')) {
        setError(t('dual_modal_err_open_orders', language));
      } else {
        setError(`Hata: ${message}`);
      }
    } finally {
      setBusy(false);
    }
  };

  const decline = async () => {
    try {
      const assets = useActiveAssetsStore.getState();
      assets.setCheckedSymbolsForMarket('futures', []);
      await assets.saveToRemote();
      addDebugMessage('warning', `⚠️ ${t('dual_modal_decline_warning', language)}`);
    } catch (failure) {
      console.error('Error disabling futures active assets:', failure);
    }
    onClose();
  };

  return (
    <div className="dual-modal-overlay">
      <div className="dual-modal-container" role="dialog" aria-modal="true" aria-labelledby="dual-modal-title">
        <div className="dual-modal-header">
          <div className="dual-modal-icon-wrapper">
            <Icon size={28} className="dual-modal-icon">
              {layers}
            </Icon>
          </div>
          <div>
            <h3 className="dual-modal-title" id="dual-modal-title">
              {t('dual_modal_title', language)}
            </h3>
            <div className="dual-modal-subtitle">{t('dual_modal_subtitle', language)}</div>
          </div>
        </div>
        <div className="dual-modal-body">
          <p className="dual-modal-text">{t('dual_modal_text', language)}</p>
          <div className="dual-modal-alert">
            <Icon size={20} className="dual-modal-alert-icon">
              {shieldAlert}
            </Icon>
            <span>{t('dual_modal_alert', language)}</span>
          </div>
          {error && (
            <div className="dual-modal-error" role="alert">
              <Icon size={18}>{xCircle}</Icon>
              <span>{error}</span>
            </div>
          )}
        </div>
        <div className="dual-modal-footer">
          <button type="button" className="dual-modal-btn dual-modal-btn-decline" disabled={busy} onClick={() => void decline()}>
            <Icon size={16}>{xCircle}</Icon>
            {t('dual_modal_btn_decline', language)}
          </button>
          <button type="button" className="dual-modal-btn dual-modal-btn-approve" disabled={busy} onClick={() => void approve()}>
            {busy ? (
              <>
                <Icon size={16} className="dual-modal-spin">
                  {loader}
                </Icon>
                {t('dual_modal_processing', language)}
              </>
            ) : (
              <>
                <Icon size={16}>{checkCircle}</Icon>
                {t('dual_modal_btn_approve', language)}
              </>
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
