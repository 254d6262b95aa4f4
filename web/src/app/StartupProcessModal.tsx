// The "System Initialization" dialog after a login with exchange keys: it starts the engine's
// first cycles, turns each step green as its mark appears, and closes when all five are done,
// after at most 6 s, or on a skip; closing it opens the algorithm activation dialog.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAppStore } from '../shell/store';
import { clearOwnMarks, completedSteps, connectStartupSymbols, runStartupInitialization, STARTUP_STEPS } from './startupProcess';
import { useDraggableDialog } from '../shell/useDraggableDialog';

export const POLL_MS = 1_000;
export const SAFETY_TIMEOUT_MS = 6_000;
export const SCAN_MARK_DELAY_MS = 600;
export const FINISH_DELAY_MS = 500;

export function StartupProcessModal() {
  const active = useAppStore((s) => s.isStartupProcessActive);
  // Mounted afresh at each activation: the steps start again from the first.
  return active ? <StartupProcessDialog /> : null;
}

function close(openAlgo: boolean): void {
  const s = useAppStore.getState();
  if (!s.isStartupProcessActive) return;
  s.setStartupProcessActive(false);
  if (openAlgo) s.setAlgoActivationModalOpen(true);
}

function StartupProcessDialog() {
  const [startedAt] = useState(() => Date.now());
  const [done, setDone] = useState<Set<number>>(() => new Set());
  const [error, setError] = useState<string | null>(null);
  const scanTriggered = useRef(false);
  const finished = useRef(false);
  const symbolsConnected = useRef(false);
  const paused = useAppStore((s) => s.isBanned || (s.accountWebSocketBanUntil !== null && s.accountWebSocketBanUntil > Date.now()));
  const { dialogRef, dialogStyle, handleProps } = useDraggableDialog<HTMLDivElement>();

  // The market stream is asked for the start-up symbols (the grid sessions' among them) once,
  // however the dialog ends: a time-out or a skip must not leave the grid symbols without prices.
  const connectSymbols = useCallback(() => {
    if (symbolsConnected.current) return;
    symbolsConnected.current = true;
    connectStartupSymbols();
  }, []);

  const triggerScan = useCallback(() => {
    if (scanTriggered.current) return;
    scanTriggered.current = true;
    window.dispatchEvent(new Event('norvane:trigger-occasion-scan'));
    setTimeout(() => window.localStorage.setItem('occasion_scan_last_completed', String(Date.now())), SCAN_MARK_DELAY_MS);
  }, []);

  useEffect(() => {
    clearOwnMarks();
    runStartupInitialization().catch((e: unknown) => {
      console.error('❌ Start-up initialization failed:', e);
      setError('Failed to start initialization monitoring.');
    });
    const poll = setInterval(() => {
      const now = completedSteps(startedAt - 1_000);
      setDone((before) => (now.size === before.size ? before : now));
      if (now.has(4) && !now.has(5)) triggerScan();
    }, POLL_MS);
    const safety = setTimeout(() => {
      triggerScan();
      connectSymbols();
      close(true);
    }, SAFETY_TIMEOUT_MS);
    return () => {
      clearInterval(poll);
      clearTimeout(safety);
    };
  }, [startedAt, triggerScan, connectSymbols]);

  useEffect(() => {
    if (done.size < STARTUP_STEPS.length || finished.current) return undefined;
    finished.current = true;
    connectSymbols();
    const timer = setTimeout(() => {
      close(true);
      useAppStore.getState().addEvent({ type: 'success', message: 'System initialization completed successfully.' });
    }, FINISH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [done, connectSymbols]);

  const skip = (): void => {
    triggerScan();
    connectSymbols();
    close(true);
  };
  const current = STARTUP_STEPS.find((s) => !done.has(s.id))?.id ?? 6;

  return (
    <div className="startup-modal-overlay">
      <div className="startup-modal-content" role="dialog" aria-label="System Initialization" ref={dialogRef} style={dialogStyle}>
        <div className="startup-header drag-handle" {...handleProps}>
          <div className="startup-icon-wrapper">⚡</div>
          <h2>{paused ? 'System Paused - IP BAN' : 'System Initialization'}</h2>
          {paused ? (
            <p style={{ fontWeight: 700, color: '#ff4444' }}>Initialization paused due to Binance IP Ban. Waiting for ban to expire...</p>
          ) : (
            <p>Please wait while we prepare your workspace...</p>
          )}
        </div>
        <div className="startup-steps">
          {STARTUP_STEPS.map((step) => {
            const state = done.has(step.id) ? ' completed' : step.id === current ? ' active' : '';
            return (
              <div key={step.id} className={`startup-step${state}`}>
                <span className="step-icon">{done.has(step.id) ? '✔' : step.id === current ? '⟳' : '○'}</span>
                <span className="step-label">{step.label}</span>
              </div>
            );
          })}
        </div>
        {error && (
          <div className="startup-error">
            ⚠️ {error}
            <button type="button" className="startup-skip-btn" onClick={skip}>
              SKIP &amp; START
            </button>
          </div>
        )}
        <div className="startup-footer">
          <span>🔒 UI Locked during initialization</span>
          <button type="button" className="startup-skip-btn" onClick={skip}>
            Skip
          </button>
        </div>
      </div>
    </div>
  );
}
