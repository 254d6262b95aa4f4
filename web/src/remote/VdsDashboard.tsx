// The compact dashboard of the VDS window (400 px wide): connection lights, market and account
// summary, the last remote action, the pairing dialog, logout and the hard shutdown.
import { useCallback, useEffect, useState } from 'react';
import { desktopLogout } from '../accounts/desktopLogout';
import { LanguageSelector } from '../header/LanguageSelector';
import { invoke } from '../shell/bridge';
import { t, type Language } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { storeDeviceId, storedDeviceId } from './pairing';
import { RemoteControlModal } from './RemoteControlModal';
import { remoteSlots } from './services';
import { VdsAssetsPanel, type PanelSummaryReport } from './VdsAssetsPanel';
import { VdsExecutedOrdersModal } from './VdsExecutedOrdersModal';
import { deviceSync } from './sync';
import './vds.css';
import { readLocal, readLocalJson } from '../shell/storeSlices/support';

export const EXIT_GUARD_MS = 6_000;
export const REFRESH_SPIN_MS = 800;

function num(key: string): number | null {
  const text = readLocal(key);
  const n = text === null ? NaN : Number(text);
  return Number.isFinite(n) ? n : null;
}

const en = (digits: number) => new Intl.NumberFormat('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });

export function formatPrice(value: number, digits: number): string {
  return value > 0 ? en(digits).format(value) : '-';
}
export function rsiColour(rsi: number | null): string {
  if (rsi === null) return '#94a3b8';
  if (rsi >= 70) return '#ef4444';
  if (rsi <= 30) return '#10b981';
  return '#f59e0b';
}

interface LastAction {
  text: string;
  at: Date;
}

const ACTION_EVENTS: Record<string, (d: Record<string, unknown>) => string> = {
  remoteFuturesDirectionCommand: (d) => `Direction Set to ${String(d.direction ?? '')}`,
  remoteCreateOrder: (d) => `Order Created (${String(d.direction ?? '')} ${String(d.asset ?? 'Bulk')})`,
  remoteDeleteOrder: (d) => `Order Deleted (${String(d.direction ?? '')} ${String(d.asset ?? 'Bulk')})`,
  remoteToggleAgingCheck: (d) => `Aging Check: ${d.enabled ? 'ON' : 'OFF'}`,
  remoteToggleAutoOrder: (d) => `Counter Order: ${d.enabled ? 'ON' : 'OFF'}`,
};

function withLimit<T>(step: Promise<T>, ms: number, text: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const limit = new Promise<T>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms);
  });
  return Promise.race([step, limit]).finally(() => {
    if (timer !== null) clearTimeout(timer);
  });
}

/** The user code the shutdown signs off: the logged-in one, else the remembered, else the last. */
function shutdownUserCode(): string {
  const own = useAppStore.getState().loggedInUser?.userCode;
  if (own) return own;
  const remembered = readLocalJson('remembered_user_login');
  const code = remembered && typeof remembered === 'object' ? (remembered as { userCode?: unknown }).userCode : undefined;
  if (typeof code === 'string' && code) return code;
  return readLocal('last_user_code') ?? '';
}

/**
 * The dashboard's "Close App": withdraws this desktop from the phone (its device record deleted),
 * forgets the VDS state, then takes the program's own close road (the user's data, the grid
 * sessions and settings saved, both streams and the background services stopped, the user
 * marked inactive, the exit). The process ends within about 6 s, whatever hangs.
 */
export async function hardShutdown(): Promise<void> {
  console.log('🛑 [VDS Hard Shutdown] Closing desktop app completely...');
  const userCode = shutdownUserCode();
  const deviceId = storedDeviceId() ?? '';
  const force = (): void => {
    invoke('force_exit_process').catch((e: unknown) => console.error('❌ Force exit error:', e));
  };
  const guard = setTimeout(() => {
    console.error('❌ VDS Exit timeout (6s)! Forcing exit...');
    force();
  }, EXIT_GUARD_MS);
  const sequence = async (): Promise<void> => {
    if (deviceId) {
      await withLimit(
        (async () => {
          await deviceSync.invalidateDeviceById(deviceId, 'app_close');
          await deviceSync.deleteDeviceData(deviceId, userCode);
          console.log('🗑️ [VDS Cleanup] Device record deleted from database.');
        })(),
        2_000,
        'Remote delete timeout (2s)',
      ).catch((e: unknown) => console.warn('⚠️ Failed to delete device data on hard exit:', e));
    }
    storeDeviceId(null);
    await invoke('save_vds_state', { userCode: '', userName: '', deviceId: '', vdsModeEnabled: false }).catch((e: unknown) =>
      console.warn('⚠️ Failed to reset VDS state file:', e),
    );
    // The rest is the desktop's close: it ends in exit_app, or forces the exit itself.
    await remoteSlots.use.closeApplication();
  };
  try {
    await withLimit(sequence(), EXIT_GUARD_MS, 'Exit timeout (6s)');
  } catch (error) {
    clearTimeout(guard);
    console.error('Failed to close app completely:', error);
    force();
  }
}

type Loose = Record<string, unknown>;

/** The first of the keys that holds a number, as an absolute value; 0 when none does. */
function firstAbs(h: Loose, keys: readonly string[]): number {
  for (const key of keys) {
    if (h[key] === undefined || h[key] === null || h[key] === '') continue;
    const n = Number(h[key]);
    if (Number.isFinite(n)) return Math.abs(n);
  }
  return 0;
}

/**
 * The signed USD value of the stored holdings: quantity × price per holding, negative for a
 * short; holdings without a quantity or a price count nothing.
 */
export function holdingsEstimate(holdings: readonly unknown[], price: (symbol: string) => number): number {
  let total = 0;
  for (const raw of holdings) {
    if (!raw || typeof raw !== 'object') continue;
    const h = raw as Loose;
    const upper = typeof h.symbol === 'string' ? h.symbol.trim().toUpperCase() : '';
    if (!upper) continue;
    const symbol = upper.endsWith('USDT') ? upper : `${upper}USDT`;
    const side = (v: unknown): boolean => typeof v === 'string' && v.toUpperCase() === 'SHORT';
    const short = side(h.type) || side(h.positionSide) || Number(h.shortQty) > 0;
    const quantity = firstAbs(h, ['amount', 'positionAmt', 'qty', 'longQty', 'shortQty']);
    const p = price(symbol);
    if (quantity > 0 && p > 0) total += (short ? -1 : 1) * quantity * p;
  }
  return total;
}

/** The mandatory countdown as minutes and two-digit seconds. */
function countdownText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function storedHoldings(): unknown[] | null {
  const list = readLocalJson('norvane_portfolio_holdings');
  return Array.isArray(list) ? list : null;
}

/** The fills the trade cache holds: the lengths of its asset groups added up. */
function cachedFillCount(): number {
  for (const key of ['tooltip_cached_data_futures', 'tooltip_cached_data']) {
    const text = readLocal(key);
    if (!text) continue;
    try {
      const groups = (JSON.parse(text) as { assetGroups?: unknown }).assetGroups;
      if (!groups || typeof groups !== 'object') return 0;
      return Object.values(groups as Record<string, unknown>).reduce<number>((n, g) => n + (Array.isArray(g) ? g.length : 0), 0);
    } catch {
      return 0;
    }
  }
  return 0;
}

export function VdsDashboard() {
  const s = useAppStore();
  const futures = useMarketDataStore((m) => m.futuresTickers);
  const spot = useMarketDataStore((m) => m.tickers);
  const [showAssets, setShowAssets] = useState(true);
  const [pairingOpen, setPairingOpen] = useState(false);
  const [executedOpen, setExecutedOpen] = useState(false);
  const [executedCount, setExecutedCount] = useState(cachedFillCount);
  const [lastAction, setLastAction] = useState<LastAction | null>(null);
  const [rsi, setRsi] = useState<{ btc: number | null; eth: number | null }>({ btc: num('btc_rsi_value'), eth: num('eth_rsi_value') });
  const [signedPos, setSignedPos] = useState(num('vds_signed_net_position_usd') ?? 0);
  const [otherPnl, setOtherPnl] = useState(0);
  const [pendingCount, setPendingCount] = useState(0);
  const [spinning, setSpinning] = useState(false);
  const [paper, setPaper] = useState(readLocal('paper_trading_mode') === 'true');
  const [holdings, setHoldings] = useState<unknown[]>(() => storedHoldings() ?? []);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    try {
      window.localStorage.setItem('vds_show_assets_modal', 'true');
    } catch {
      // The flag only remembers the switch.
    }
    invoke('resize_vds_window', { showAssets: true }).catch(() => undefined);
  }, []);

  useEffect(() => {
    const refresh = (): void => {
      setRsi((r) => ({ btc: num('btc_rsi_value') ?? r.btc, eth: num('eth_rsi_value') ?? r.eth }));
      const pos = num('vds_signed_net_position_usd');
      if (pos !== null) setSignedPos(pos);
      const other = num('vds_other_pnl') ?? num('vds_other_signed_position_usd');
      if (other !== null) setOtherPnl(other);
      const held = storedHoldings();
      if (held !== null) setHoldings(held);
      setNow(Date.now());
    };
    const onRsi = (e: Event): void => {
      const d = ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
      const value = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
      setRsi((r) => ({ btc: value(d.btcRsi) ?? r.btc, eth: value(d.ethRsi) ?? r.eth }));
    };
    const onPaper = (): void => setPaper(readLocal('paper_trading_mode') === 'true');
    const onStorage = (): void => {
      refresh();
      onPaper();
    };
    const onTotals = (e: Event): void => {
      const d = ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
      const pos = d.allAssetsSignedPos ?? d.signedNetPositionUsd;
      const other = d.otherAssetsTotalPnL ?? d.otherAssetsSignedPos;
      if (typeof pos === 'number' && Number.isFinite(pos)) setSignedPos(pos);
      if (typeof other === 'number' && Number.isFinite(other)) setOtherPnl(other);
    };
    window.addEventListener('vds_total_positions_updated', onTotals);
    window.addEventListener('rsi_updated', onRsi);
    window.addEventListener('paperTradingModeChanged', onPaper);
    window.addEventListener('futuresOrdersUpdated', onPaper);
    const timer = setInterval(refresh, 2_000);
    const handlers = Object.entries(ACTION_EVENTS).map(([name, text]) => {
      const fn = (e: Event): void => setLastAction({ text: text(((e as CustomEvent).detail ?? {}) as Record<string, unknown>), at: new Date() });
      window.addEventListener(name, fn);
      return [name, fn] as const;
    });
    window.addEventListener('storage', onStorage);
    return () => {
      clearInterval(timer);
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('vds_total_positions_updated', onTotals);
      window.removeEventListener('rsi_updated', onRsi);
      window.removeEventListener('paperTradingModeChanged', onPaper);
      window.removeEventListener('futuresOrdersUpdated', onPaper);
      for (const [name, fn] of handlers) window.removeEventListener(name, fn);
    };
  }, []);

  const onSummary = useCallback((r: PanelSummaryReport) => {
    if (Number.isFinite(r.signedNetPositionUsd)) setSignedPos(r.signedNetPositionUsd);
    if (Number.isFinite(r.otherAssetsTotalPnL)) setOtherPnl(r.otherAssetsTotalPnL);
    if (Number.isFinite(r.executedOrders)) setExecutedCount(r.executedOrders);
    if (Number.isFinite(r.pendingOrders)) setPendingCount(r.pendingOrders);
  }, []);

  const refreshAssets = useCallback(() => {
    if (spinning) return;
    window.dispatchEvent(new CustomEvent('vds_refresh_assets'));
    window.dispatchEvent(new CustomEvent('executed_trades_updated'));
    setSpinning(true);
    setTimeout(() => setSpinning(false), REFRESH_SPIN_MS);
  }, [spinning]);

  const toggleAssets = useCallback(() => {
    const next = !showAssets;
    invoke('resize_vds_window', { showAssets: next })
      .then(() => {
        setShowAssets(next);
        try {
          window.localStorage.setItem('vds_show_assets_modal', String(next));
        } catch {
          // Only the remembered switch is lost.
        }
      })
      .catch((e: unknown) => console.warn('⚠️ VDS window resize error:', e));
  }, [showAssets]);

  const user = s.loggedInUser;
  const userName = typeof user?.userName === 'string' ? user.userName : '';
  const loggedIn = s.isAuthenticated && !!user;
  const tws = loggedIn && s.binanceEnabled && s.connectionStatus === 'connected' && !s.isBanned && !s.ipRestrictionActive;
  const wsBan = s.accountWebSocketBanUntil !== null && s.accountWebSocketBanUntil > now;
  const aws = loggedIn && s.binanceEnabled && s.isAccountWebSocketConnected && s.isListenKeyObtained && !s.isBanned && !s.ipRestrictionActive && !wsBan;
  const db = loggedIn && !!user?.userCode;
  const price = (symbol: string): number => futures[symbol]?.price ?? spot[symbol]?.price ?? num(`${symbol}_last_price`) ?? 0;
  const btc = price('BTCUSDT');
  const eth = price('ETHUSDT');
  const sum = s.spotBalance + s.futuresMarginBalance;
  const balance = Math.round(sum > 0 ? sum : s.futuresMarginBalance || 0);
  const position =
    signedPos !== 0 ? signedPos : s.netPositionValue !== 0 && Number.isFinite(s.netPositionValue) ? s.netPositionValue : holdingsEstimate(holdings, price);
  const posColour = position > 0 ? '#34d399' : position < 0 ? '#ff5555' : '#94a3b8';
  const hasKeys =
    user?.isApiKey === true || remoteSlots.use.cachedUserHasApiKey() || (!!user?.userCode && !!readLocal(`binance_api_key_${user.userCode}`));
  const mode = paper ? 'paper' : hasKeys ? 'real_active' : 'real_passive';
  const modeTitle = paper ? 'Paper Trading (Sanal Borsa Aktif)' : hasKeys ? 'Gerçek Binance API Aktif' : 'Binance API Anahtarları Girilmedi (Pasif)';
  const language = s.settings?.language || 'TR';
  const tr = language === 'TR';
  const update = s.versionUpdateInfo;
  const mandatory = update.updateType === 'mandatory';
  const ip = s.ipInfo;
  const otherSign = otherPnl >= 0 ? '+' : '-';
  const otherText = `$${Math.abs(otherPnl).toFixed(2)}`;
  const otherColour = otherPnl > 0.005 ? '#00ff88' : otherPnl < -0.005 ? '#ff4444' : '#94a3b8';
  const light = (name: string, on: boolean) => (
    <div className={`indicator ${on ? 'online' : 'offline'}`} title={`${name}: ${on ? 'Online' : 'Offline'}`}>
      <span className="dot" />
      {name}
    </div>
  );

  return (
    <div className={`vds-dashboard${showAssets ? '' : ' vds-dashboard-compact'}`} data-testid="vds-dashboard">
      <div className="vds-top-bar">
        <div className="vds-indicators">
          <div className={`vds-mode-indicator ${mode}`} title={modeTitle} data-testid="vds-mode">
            <span className="dot" />
            {paper ? 'Paper' : 'Real'}
          </div>
          {light('TWS', tws)}
          {light('AWS', aws)}
          {light('DB', db)}
          {userName && (
            <div className="vds-user-indicator" title={`Giriş Yapan Kullanıcı: ${userName} (${user?.userCode ?? ''})`}>
              <span className="vds-user-icon">👤</span>
              {userName}
            </div>
          )}
        </div>
        {update.updateType !== 'none' && (
          <div className="vds-update-banner">
            <button
              type="button"
              className={`vds-btn-update ${mandatory ? 'vds-btn-update-red mandatory' : 'vds-btn-update-yellow optional'}`}
              disabled={update.updateInProgress}
              title={t(mandatory ? 'new_version_auto_update' : 'new_version_available', language)}
              onClick={() => window.dispatchEvent(new CustomEvent('triggerQiroUpdate'))}
              data-testid="vds-update"
            >
              {t('update_btn', language)} ({mandatory ? countdownText(update.countdown) : `v${update.latestVersion}`})
            </button>
          </div>
        )}
        <div className="vds-top-summary-bar">
          <div className="vds-summary-left-col">
            <div className="vds-pwa-chips-row">
              <div className="vds-pwa-chip">
                <div className="vds-pwa-chip-top">
                  <span className="vds-pwa-chip-label">BTC</span>
                  <span className="vds-pwa-chip-rsi" style={{ color: rsiColour(rsi.btc) }}>{rsi.btc === null ? '-' : rsi.btc.toFixed(2)}</span>
                </div>
                <span className="vds-pwa-chip-price btc-price">{formatPrice(btc, 1)}</span>
              </div>
              <div className="vds-pwa-chip">
                <div className="vds-pwa-chip-top">
                  <span className="vds-pwa-chip-label">ETH</span>
                  <span className="vds-pwa-chip-rsi" style={{ color: rsiColour(rsi.eth) }}>{rsi.eth === null ? '-' : rsi.eth.toFixed(2)}</span>
                </div>
                <span className="vds-pwa-chip-price eth-price">{formatPrice(eth, 2)}</span>
              </div>
              <div className="vds-pwa-chip balance-chip">
                <span className="vds-pwa-chip-label">Balance</span>
                <span className="vds-pwa-balance-val">${en(0).format(balance)}</span>
              </div>
              <div className="vds-pwa-chip">
                <span className="vds-pwa-chip-label">Position</span>
                <span className="vds-pwa-pos-val" style={{ color: posColour }}>${en(0).format(Math.round(Math.abs(position)))}</span>
              </div>
              <div className="vds-pwa-chip mode-chip">
                <span className="vds-pwa-chip-label">MODE</span>
                <span className="vds-pwa-mode-arrow">→</span>
              </div>
            </div>
            <div className="vds-secondary-toolbar">
              <div className="vds-toolbar-left">
                <LanguageSelector
                  currentLang={language}
                  disabled={!showAssets}
                  onLangChange={(code: Language) => useAppStore.getState().updateSettings({ language: code })}
                />
                <button
                  type="button"
                  className={`vds-toolbar-btn vds-refresh-btn${spinning ? ' spinning' : ''}`}
                  title={tr ? 'Varlıkları ve Fiyatları Yenile' : 'Refresh Assets & Prices'}
                  onClick={refreshAssets}
                  data-testid="vds-refresh"
                >
                  ⟳
                </button>
                <button
                  type="button"
                  className="vds-other-pnl-pill"
                  style={{ color: otherColour }}
                  title={
                    tr
                      ? `Diğer Varlıklar Toplam PnL: ${otherSign}${otherText} (Tıklayarak Varlıklar tablosunu aç/kapat)`
                      : `Other Assets Total PnL: ${otherSign}${otherText} (Click to toggle Assets table)`
                  }
                  onClick={toggleAssets}
                  data-testid="vds-pnl-pill"
                >
                  {otherText}
                </button>
              </div>
              <div className="vds-toolbar-right">
                <button
                  type="button"
                  className={`vds-executed-orders-btn${showAssets ? '' : ' disabled'}`}
                  disabled={!showAssets}
                  title={tr ? 'Gerçekleşen Emirler Formunu Aç' : 'Open Executed Orders'}
                  onClick={() => setExecutedOpen(true)}
                  data-testid="vds-executed"
                >
                  📋 {executedCount}
                </button>
                <span
                  className="vds-pending-orders-chip"
                  title={tr ? `Toplam Bekleyen Emir Sayısı: ${pendingCount}` : `Total Pending Orders Count: ${pendingCount}`}
                  data-testid="vds-pending"
                >
                  ⏳ {pendingCount}
                </span>
              </div>
            </div>
          </div>
        </div>
        <div className="vds-actions">
          <button type="button" className="vds-btn" disabled={!loggedIn || !showAssets} onClick={() => setPairingOpen(true)} data-testid="vds-pair">
            QR Pair
          </button>
          <span
            className="vds-modal-toggle-wrapper"
            role="switch"
            aria-checked={showAssets}
            title={showAssets ? 'Varlıklar Modalını Gizle (Hide)' : 'Varlıklar Modalını Göster (Unhide)'}
            onClick={toggleAssets}
          >
            <span className={`vds-modal-toggle-track${showAssets ? ' active' : ''}`}>
              <span className="vds-modal-toggle-thumb" />
            </span>
          </span>
          <button type="button" className="vds-btn btn-logout" onClick={() => void vdsLogout()}>
            Logout
          </button>
          <button
            type="button"
            className={`vds-btn btn-credentials${showAssets ? '' : ' disabled'}`}
            disabled={!showAssets}
            title={showAssets ? 'API Credentials' : 'Varlıklar Modalı Gizli iken Credentials kullanılamaz'}
            onClick={() => useAppStore.getState().setCredentialsOpen(true)}
          >
            Credentials
          </button>
          <button type="button" className="vds-btn btn-close" onClick={() => void hardShutdown()}>
            Close App
          </button>
        </div>
      </div>
      {(s.isBanned || wsBan) && (
        <div className="vds-ban-panel">
          <h3>⚠️ BAN / RESTRICTION ALERT</h3>
          {s.isBanned && (
            <div className="ban-item">
              API BANNED!{s.banRemainingSeconds ? ` Resumes in: ${s.banRemainingSeconds}s` : ''}
            </div>
          )}
          {wsBan && <div className="ban-item">AWS BANNED! Resumes at: {new Date(s.accountWebSocketBanUntil ?? 0).toLocaleTimeString()}</div>}
        </div>
      )}
      {s.ipRestrictionActive && (
        <div className="vds-ip-restriction-card" data-testid="vds-ip-restriction">
          <div className="vds-ip-header">
            <span className="vds-ip-icon">🚫</span> <strong>BINANCE IP RESTRICTION!</strong>
          </div>
          <p className="vds-ip-desc">Your current IP address is not authorized in Binance API settings.</p>
          <div className="vds-ip-solution">
            <strong className="vds-ip-solution-title">SOLUTION:</strong>
            <ol className="vds-ip-solution-steps">
              <li>Go to the Binance API Management page</li>
              <li>Open API Key settings</li>
              <li>Add your new IP address to whitelist</li>
            </ol>
          </div>
          {(ip?.oldIp || ip?.newIp) && (
            <div className="vds-ip-info-box">
              <div className="vds-ip-row">
                <span className="vds-ip-lbl">Old IP: </span>
                <span className="vds-ip-val old">{ip?.oldIp || 'Unknown'}</span>
              </div>
              <div className="vds-ip-row">
                <span className="vds-ip-lbl">New IP: </span>
                <span className="vds-ip-val new">{ip?.newIp || 'Unknown'}</span>
              </div>
            </div>
          )}
          <div className="vds-ip-auto-check">⏰ Auto checking running (30s intervals)...</div>
        </div>
      )}
      <button
        type="button"
        className={`vds-last-action-box${showAssets ? '' : ' disabled'}`}
        disabled={!showAssets}
        title={tr ? 'Uzaktan Kontrol Geçmişini Aç' : 'Open Remote Control History'}
        onClick={() => setPairingOpen(true)}
      >
        <span className="vds-tracking-label">LAST PWA ACTION</span>
        {lastAction ? (
          <span className="vds-action-details">
            <span className="vds-action-type">{lastAction.text}</span>
            <span className="vds-action-time">{lastAction.at.toLocaleTimeString('en-GB', { hour12: false })}</span>
          </span>
        ) : (
          <span className="vds-action-waiting">Waiting for connection...</span>
        )}
      </button>
      <VdsAssetsPanel isVisible={showAssets} onSummaryUpdate={onSummary} />
      <RemoteControlModal isOpen={pairingOpen} onClose={() => setPairingOpen(false)} />
      <VdsExecutedOrdersModal isOpen={executedOpen && showAssets} onClose={() => setExecutedOpen(false)} />
    </div>
  );
}

/** The dashboard's logout: the desktop logout with the VDS mode kept on. */
async function vdsLogout(): Promise<void> {
  console.log('🚪 [VDS Logout] User clicked Logout button. Executing immediate logout...');
  await desktopLogout('user_logout');
  useAppStore.getState().setVdsModeEnabled(true);
}
