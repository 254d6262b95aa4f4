// The pairing dialog: creates the device id the phone enters, restarts device sync under it and
// moves the old id's document to the new one.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { engineTimers } from '../engine/services';
import { invoke } from '../shell/bridge';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { generateDeviceId, storeDeviceId } from './pairing';
import { QrCode } from './qr/QrCode';
import { deviceSync } from './sync';
import './vds.css';

export const TIMER_RESUME_DELAY_MS = 5_000;

/** The mobile companion web app's address (a setting); empty or not http(s) shows no link. */
export function companionAppUrl(configured = (import.meta.env.VITE_NORVANE_COMPANION_URL as string | undefined) ?? ''): string {
  const text = configured.trim();
  if (text === '') return '';
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : '';
  } catch {
    return '';
  }
}

/** Stops the order-update and freshness timers; true when both were reached. */
function pauseTimers(): boolean {
  console.log('🛑 [RemoteControl] Pausing timers for priority DeviceID update...');
  try {
    engineTimers.stopOrderUpdateTimer();
    engineTimers.stopFreshnessTimer();
    return true;
  } catch (error) {
    console.warn('Failed to pause timers:', error);
    return false;
  }
}

export interface RemoteControlModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function RemoteControlModal({ isOpen, onClose }: RemoteControlModalProps) {
  const authenticated = useAppStore((s) => s.isAuthenticated);
  const language = useAppStore((s) => s.settings?.language ?? 'TR');
  const vds = useAppStore((s) => s.vdsModeEnabled);
  const companion = companionAppUrl();
  const [shown, setShown] = useState('');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState({ ok: false, text: 'Firebase: idle' });
  const shownRef = useRef('');

  useEffect(() => {
    if (isOpen && !authenticated) {
      console.log('🔒 RemoteControlModal closed: Requires active authentication');
      onClose();
    }
  }, [isOpen, authenticated, onClose]);

  useEffect(() => {
    if (!isOpen || !shown) return undefined;
    const slow = setTimeout(() => {
      setStatus((s) => (s.text === 'Firebase: initializing…' ? { ok: false, text: 'Firebase: still initializing… (check internet/firewall)' } : s));
    }, 20_000);
    const onStatus = (e: Event): void => {
      const d = ((e as CustomEvent).detail ?? {}) as { state?: string; message?: string; deviceId?: string };
      if (d.deviceId !== shown) return;
      if (d.state === 'device_online') setStatus({ ok: true, text: `Firebase: ${d.message ?? 'device record written (online)'}` });
      else if (d.state === 'device_online_error') setStatus({ ok: false, text: `Firebase: ${d.message ?? 'failed to write device record'}` });
    };
    window.addEventListener('norvane:firebase-status', onStatus);
    return () => {
      clearTimeout(slow);
      window.removeEventListener('norvane:firebase-status', onStatus);
    };
  }, [isOpen, shown]);

  if (!isOpen || !authenticated) return null;

  // Closing forgets the shown id: a reopened dialog shows none until a new one is made.
  const close = (): void => {
    setShown('');
    shownRef.current = '';
    onClose();
  };

  const generate = (): void => {
    if (busy) return;
    setBusy(true);
    const paused = pauseTimers();
    const old = shownRef.current;
    const next = generateDeviceId();
    try {
      storeDeviceId(next);
      deviceSync.initFirebase(next);
      shownRef.current = next;
      setShown(next);
      setStatus({ ok: false, text: 'Firebase: initializing…' });
      console.log(`🚀 [RemoteControl] Optimistic Device ID update: ${old || '-'} -> ${next}`);
    } catch (error) {
      console.warn('Optimistic update failed:', error);
    }
    setBusy(false);
    setTimeout(() => {
      void (async () => {
        if (old) {
          try {
            console.log('☁️ [RemoteControl] Starting background migration...');
            await deviceSync.migrateUserDevice(old, next, useAppStore.getState().loggedInUser?.userCode);
            console.log('✅ [RemoteControl] Background migration complete.');
          } catch (error) {
            console.warn('Background migration failed (non-fatal, new ID is valid locally):', error);
          }
        }
        try {
          await deviceSync.writeDeviceData('status', 'online');
          console.log('✅ [RemoteControl] VDS Sync push complete for new DeviceID');
        } catch (error) {
          console.warn('Failed to push VDS sync:', error);
        }
        if (paused) {
          console.log('⏳ [RemoteControl] Waiting 5s before resuming timers...');
          setTimeout(() => {
            console.log('▶️ [RemoteControl] Resuming timers...');
            void engineTimers.startOrderUpdateTimer(false).catch((error: unknown) => console.warn('Failed to resume timers:', error));
            void engineTimers.startFreshnessTimer().catch((error: unknown) => console.warn('Failed to resume timers:', error));
          }, TIMER_RESUME_DELAY_MS);
        }
      })();
    }, 500);
  };

  const copy = (): void => {
    if (shown) navigator.clipboard?.writeText(shown).catch(() => undefined);
    close();
  };

  const openCompanion = (): void => {
    void invoke('open_url', { url: companion }).catch((error: unknown) => console.warn('⚠️ [RemoteControl] Browser could not be opened:', error));
  };

  // Drawn at the document's top so no toolbar's stacking or hover rules reach into it.
  return createPortal(
    // Outside the page's root, so the VDS look is asked for here.
    <div className={`vds-modal-overlay remote-control-overlay${vds ? ' vds-mode' : ''}`} onClick={close} role="presentation">
      <div className="remote-control-modal RemoteControlModal" onClick={(e) => e.stopPropagation()} role="dialog" aria-label="Remote Control Connection">
        <div className="remote-control-title">
          <h2>Remote Control Connection</h2>
          {companion && (
            <button type="button" className="remote-control-app vds-hide" title={t('open_browser', language)} onClick={openCompanion}>
              <span>
                open
                <br />
                Qiromob Mobile App.
              </span>
              <QrCode text={companion} size={50} className="remote-control-app-qr" />
            </button>
          )}
        </div>
        <p className="instructions vds-hide">
          Open the <b>QIROMOB</b> app on your phone, scan the code below with &quot;Scan QR&quot;, or enter the device ID manually.
        </p>
        {shown ? (
          <div className="qr-container" data-testid="pairing-qr">
            <QrCode text={shown} size={180} title="Device ID" />
          </div>
        ) : (
          <div className="remote-control-empty">
            Device ID not generated yet.
            <br />
            Click the button below to generate.
          </div>
        )}
        <div className="remote-control-code-row">
          <button type="button" className="remote-control-code connection-code" title="Copy Code" onClick={copy} data-testid="pairing-code">
            {shown || '------'}
          </button>
          <button type="button" className="copy-btn" title={t('copy_clipboard', language)} aria-label="Copy" onClick={copy}>
            <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4">
              <rect x="4.5" y="4.5" width="8" height="8" rx="1.5" />
              <path d="M9.5 2.5v-.5a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h.5" />
            </svg>
          </button>
        </div>
        <div className={`remote-control-status status-indicator${status.ok && shown ? ' connected' : ''}`}>
          <span className={`status-dot${status.ok && shown ? ' connected' : ''}`} /> {shown ? status.text : 'Waiting for ID...'}
        </div>
        <div className="remote-control-actions remote-actions">
          <button type="button" className={`vds-btn remote-action-button${shown ? ' remote-action-secondary' : ''}`} disabled={busy} onClick={generate} data-testid="pairing-generate">
            {shown ? 'Refresh QR (Disconnect)' : 'Generate Device ID'}
          </button>
          <button type="button" className="vds-btn remote-action-button" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
