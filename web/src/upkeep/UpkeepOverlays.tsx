// The root's debug report card and the screen that blocks the window after a failed
// mandatory update.
import { useEffect, useState } from 'react';
import { guardedInvoke } from '../exchange-guards';
import { invoke } from '../shell/bridge';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { debugReport, hideDebugReport, onDebugReport } from './manualRefresh';
import { MAKER_SITE_URL, type LockScreen } from './versionCheck';
import './upkeep.css';

export function DebugReportPanel() {
  const [text, setText] = useState<string | null>(debugReport);
  useEffect(() => onDebugReport(setText), []);
  if (text === null) return null;
  return (
    <div className="debug-notification" role="status" onMouseLeave={hideDebugReport}>
      <div className="debug-notification-content">
        <div className="debug-notification-header">
          <span className="debug-notification-title">🔍 Debug Report</span>
          <button type="button" className="debug-notification-close" aria-label="Close" title="Close" onClick={hideDebugReport}>
            ×
          </button>
        </div>
        <pre className="debug-notification-message">{text}</pre>
      </div>
    </div>
  );
}

export function UpdateFailedScreen({ screen }: { screen: LockScreen }) {
  const language = useAppStore((s) => s.settings.language) || 'EN';
  if (screen !== 'update_failed') return null;
  const open = async (): Promise<void> => {
    try {
      await guardedInvoke('open_browser_url', { url: MAKER_SITE_URL });
      await invoke('exit_app', {});
    } catch (error) {
      console.error('Failed to open URL or exit:', error);
    }
  };
  return (
    <div className="update-lock-screen" data-testid="update-lock-screen">
      <div className="update-lock-card">
        <div className="update-lock-icon">!</div>
        <h2>{t('lock_title', language)}</h2>
        <p>{t('lock_reason_update_failed', language)}</p>
        <button type="button" className="update-lock-link" onClick={() => void open()}>
          {MAKER_SITE_URL.replace(/^https:\/\//, '')}
        </button>
        <span className="update-lock-badge">UPDATE_REQUIRED</span>
      </div>
    </div>
  );
}
