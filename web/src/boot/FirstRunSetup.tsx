// The one-time first-run screen: runs the native first-run setup and reports its steps.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/bridge';
import './firstRun.css';

/** One step report of the native first-run setup. */
export interface FirstRunStatus {
  step: string;
  success: boolean;
  message: string;
  can_continue: boolean;
}

type View = 'check' | 'setup' | 'complete';

export function stepLabel(step: string): string {
  return step === 'shortcut' ? 'Desktop Icon' : step;
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function FirstRunSetup({ onComplete }: { onComplete: () => void }) {
  const [view, setView] = useState<View>('check');
  const [statuses, setStatuses] = useState<FirstRunStatus[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const started = useRef(false);

  useEffect(() => {
    // A remount in strict mode must not run the setup twice.
    if (started.current) return;
    started.current = true;
    setView('setup');
    void (async () => {
      setLoading(true);
      setError(null);
      try {
        const list = (await invoke('run_first_run_setup')) as FirstRunStatus[];
        setStatuses(Array.isArray(list) ? list : []);
        setView('complete');
      } catch (e) {
        console.error('❌ First-run setup hatası:', e);
        setError(errorText(e));
      } finally {
        setLoading(false);
      }
    })();
  }, []);

  return (
    <div className="first-run-modal-overlay">
      <div className="first-run-modal" role="dialog" aria-modal="true">
        {view !== 'complete' && (
          <div className="first-run-step setup-step">
            <h2>🔧 First Run Setup</h2>
            <p>NORVANE is starting for the first time, installing necessary components...</p>
            {loading && (
              <div className="progress-indicator">
                <div className="spinner" />
                <span>Please wait...</span>
              </div>
            )}
            {statuses.length > 0 && (
              <div className="status-list">
                {statuses.map((s, i) => (
                  <div key={i} className={`status-item ${s.success ? 'success' : 'error'}`}>
                    <span className="status-icon">{s.success ? '✅' : '❌'}</span>
                    <span className="status-step">{stepLabel(s.step)}:</span>
                    <span className="status-message">{s.message}</span>
                  </div>
                ))}
              </div>
            )}
            {error !== null && <div className="error-message">❌ Error: {error}</div>}
          </div>
        )}
        {view === 'complete' && (
          <div className="first-run-step complete-step">
            <div className="complete-icon">🎉</div>
            <h2>Setup Completed!</h2>
            <p>NORVANE has been successfully configured and is ready to use.</p>
            {statuses.length > 0 && (
              <div className="summary">
                <h3>Summary:</h3>
                <ul>
                  {statuses.map((s, i) => (
                    <li key={i} className={s.success ? 'success' : 'warning'}>
                      {s.success ? '✅' : '⚠️'} {stepLabel(s.step)}: {s.message}
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <div className="final-notes">
              <p>
                🖥️ <strong>Application:</strong> NORVANE is ready to use.
              </p>
              <p>
                ✅ <strong>Email Notifications:</strong> E-mail notifications are sent by the built-in native e-mail
                service, as configured by your administrator.
              </p>
            </div>
            <div className="button-group">
              <button type="button" className="primary-button start-button" onClick={onComplete}>
                🚀 Start NORVANE
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
