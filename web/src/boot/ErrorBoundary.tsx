// The top-level error boundary: storage-quota errors are purged and resumed silently; any other
// error purges the cache and reloads once per browser session, after that the error screen waits.
import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';
import { purgeStorageCache } from '../shell/safeStorage';
import { reloadPage } from './pageReload';

export const AUTO_PURGED_KEY = 'eb_auto_purged';

/** A quota error as the boundary judges it. */
export function isBoundaryQuotaError(error: unknown): boolean {
  if (error === null || error === undefined) return false;
  if (typeof DOMException !== 'undefined' && error instanceof DOMException) {
    if (error.name === 'QuotaExceededError' || error.name === 'NS_ERROR_DOM_QUOTA_REACHED') return true;
  }
  const e = error as { name?: unknown; message?: unknown };
  if (typeof e.name === 'string' && e.name.includes('Quota')) return true;
  return typeof e.message === 'string' && e.message.toLowerCase().includes('quota');
}

function purgeQuietly(): number {
  try {
    return purgeStorageCache();
  } catch {
    return 0;
  }
}

function detailText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (error !== null && error !== undefined) {
    const text = String(error);
    if (text) return text;
  }
  return 'Geçici Arayüz Hatası';
}

interface Props {
  children?: ReactNode;
}

interface State {
  hasError: boolean;
  error: unknown;
}

const screen: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  width: '100vw',
  height: '100vh',
  background: '#0F0F23',
  color: '#ffffff',
  fontFamily: 'Inter, Segoe UI, sans-serif',
  padding: 20,
  textAlign: 'center',
  boxSizing: 'border-box',
};
const button: CSSProperties = {
  color: '#ffffff',
  fontWeight: 'bold',
  fontSize: 14,
  padding: '10px 20px',
  borderRadius: 6,
  border: 'none',
  cursor: 'pointer',
};

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: undefined };

  static getDerivedStateFromError(error: unknown): Partial<State> | null {
    if (isBoundaryQuotaError(error)) {
      purgeQuietly();
      return null;
    }
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('🛡️ [ErrorBoundary] Caught UI exception:', error, info.componentStack);
    if (isBoundaryQuotaError(error)) {
      const freed = purgeQuietly();
      console.log(`🧹 [ErrorBoundary] Silent background purge freed ${(freed / 1024).toFixed(1)} KB. Resuming execution.`);
      this.setState({ hasError: false });
      return;
    }
    let alreadyPurged = false;
    try {
      alreadyPurged = sessionStorage.getItem(AUTO_PURGED_KEY) !== null;
    } catch {
      alreadyPurged = true;
    }
    if (alreadyPurged) return;
    try {
      sessionStorage.setItem(AUTO_PURGED_KEY, 'true');
    } catch {
      // without session storage the once-per-session guard cannot hold, so no automatic reload
      return;
    }
    purgeQuietly();
    setTimeout(reloadPage, 1000);
  }

  private readonly reloadNow = (): void => {
    try {
      sessionStorage.removeItem(AUTO_PURGED_KEY);
    } catch {
      // ignored: the reload below still clears the screen
    }
    purgeQuietly();
    reloadPage();
  };

  private readonly resume = (): void => {
    this.setState({ hasError: false, error: undefined });
  };

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    return (
      <div style={screen} role="alert">
        <div style={{ fontSize: 48, marginBottom: 16 }}>⚡</div>
        <h2 style={{ fontSize: 20, margin: '0 0 8px' }}>Otomatik Kurtarma Modu (VDS 7/24)</h2>
        <p style={{ color: '#94a3b8', fontSize: 14, maxWidth: 500, margin: '0 0 12px' }}>
          Uygulama geçici bir arayüz hatası algıladı. Oturum bilgileri ve trading algoritmaları korundu.
        </p>
        <div
          style={{
            background: '#1E1E38',
            color: '#f43f5e',
            padding: '10px 16px',
            borderRadius: 6,
            fontSize: 12,
            fontFamily: 'monospace',
            maxWidth: 550,
            wordBreak: 'break-word',
            marginBottom: 20,
          }}
        >
          Hata Detayı: {detailText(this.state.error)}
        </div>
        <div style={{ display: 'flex', gap: 12 }}>
          <button type="button" style={{ ...button, background: '#10b981' }} onClick={this.resume}>
            UYGULAMAYI SÜRDÜR (Yeniden Dene)
          </button>
          <button type="button" style={{ ...button, background: '#3b82f6' }} onClick={this.reloadNow}>
            YENİDEN YÜKLE &amp; ÖNBELLEK TEMİZLE
          </button>
        </div>
      </div>
    );
  }
}
