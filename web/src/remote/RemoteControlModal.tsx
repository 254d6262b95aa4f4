// The pairing dialog: creates the device id the phone enters, restarts device sync under it and
// moves the old id's document to the new one.
import { useEffect, useRef, useState } from 'react';
import { useAppStore } from '../shell/store';
import { generateDeviceId, storeDeviceId } from './pairing';
import { deviceSync } from './sync';

export interface RemoteControlModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function RemoteControlModal({ isOpen, onClose }: RemoteControlModalProps) {
  const authenticated = useAppStore((s) => s.isAuthenticated);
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
      })();
    }, 500);
  };

  const copy = (): void => {
    if (shown) navigator.clipboard?.writeText(shown).catch(() => undefined);
    close();
  };

  return (
    <div className="vds-modal-overlay remote-control-overlay" onClick={close} role="presentation">
      <div className="remote-control-modal" onClick={(e) => e.stopPropagation()} role="dialog" aria-label="Remote Control Connection">
        <h3>Remote Control Connection</h3>
        <p className="vds-hide">
          Open the <b>QIROMOB</b> app on your phone, scan the code below with &quot;Scan QR&quot;, or enter the device ID manually.
        </p>
        {!shown && (
          <div className="remote-control-empty">
            Device ID not generated yet.
            <br />
            Click the button below to generate.
          </div>
        )}
        <button type="button" className="remote-control-code" title="Copy Code" onClick={copy} data-testid="pairing-code">
          {shown || '------'}
        </button>
        <div className={`remote-control-status${status.ok ? ' connected' : ''}`}>
          <span className="dot" /> {status.text}
        </div>
        <div className="remote-control-actions">
          <button type="button" className="vds-btn" disabled={busy} onClick={generate} data-testid="pairing-generate">
            {shown ? 'Refresh QR (Disconnect)' : 'Generate Device ID'}
          </button>
          <button type="button" className="vds-btn" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
