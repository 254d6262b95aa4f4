// The bar across the top of the desktop layout: balances and live prices on the left,
// the chart controls and the clock in the middle, and the row of controls on the right
// with the connection cluster.
import { memo, useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { emit, hasShell, listen } from '../shell/bridge';
import { getLanguage, LANGUAGES, t, type Language } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { BanIndicator, ConnectionCluster } from './ConnectionCluster';
import { banActive } from './connectionStatus';
import {
  formatPrice,
  marketModeFromRsi,
  money,
  nextDirection,
  occasionColours,
  priceClass,
  rsiClass,
  tickerChange,
  totalPnl,
  type Direction,
} from './headerMath';
import { Icon } from './icons';
import { LanguageSelector } from './LanguageSelector';
import { TimeLabel } from './TimeLabel';
import { useNow } from './useNow';
import './header.css';
import { readLocal } from '../shell/storeSlices/support';
import { RemoteControlModal } from '../remote/RemoteControlModal';
import { QrCode } from '../remote/qr/QrCode';
import { HeaderChartTooltip } from '../market';
import { headerSlots } from './services';

const services = headerSlots.use;

export const APP_LOGO_URL = 'icons/128x128.png';
const INTERVALS = ['1m', '5m', '15m', '30m', '1h', '2h'] as const;
const DIRECTION_RESET_MS = 2_500;

export interface HeaderToolbarProps {
  onRefreshChart: () => unknown;
  onReconnect: () => Promise<unknown> | unknown;
  onReconnectAccount: () => unknown;
  onOpenCredentials: () => unknown;
  onDebugConnection: () => unknown;
  onOpenLogin?: () => unknown;
  isRefreshing?: boolean;
}

type Coin = 'BTC' | 'ETH' | 'BNB';
const COINS: readonly Coin[] = ['BTC', 'ETH', 'BNB'];


function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full storage only loses the mirrored price.
  }
}

function storedRsi(key: string): number {
  const value = Number(readLocal(key));
  return Number.isFinite(value) && value > 0 ? value : 50;
}

function storedLevel(): number {
  const value = Number.parseInt(readLocal('norvane_occasion_threshold_level') ?? '', 10);
  return Number.isNaN(value) ? 3 : value;
}

function storedPrices(): Record<Coin, string> {
  const out: Record<Coin, string> = { BTC: '--', ETH: '--', BNB: '--' };
  for (const coin of COINS) {
    try {
      const stored = readLocal(`${coin.toLowerCase()}_price`);
      const value = stored === null ? NaN : Number.parseFloat(stored);
      if (Number.isFinite(value)) out[coin] = formatPrice(coin, value);
    } catch (error) {
      useAppStore.getState().addEvent({ type: 'error', message: `❌ Failed to load ${coin} price from localStorage: ${String(error)}` });
    }
  }
  return out;
}

function usePrices() {
  const [text, setText] = useState<Record<Coin, string>>(storedPrices);
  const [direction, setDirection] = useState<Record<Coin, Direction>>({ BTC: 'same', ETH: 'same', BNB: 'same' });
  const last = useRef<Record<Coin, number>>({ BTC: 0, ETH: 0, BNB: 0 });
  const resets = useRef<Partial<Record<Coin, ReturnType<typeof setTimeout>>>>({});

  useEffect(() => {
    const add = useAppStore.getState().addEvent;
    const onPrice = (coin: Coin) => (e: Event) => {
      if (coin !== 'BNB' && document.hidden) return;
      try {
        const detail = (e as CustomEvent<{ price?: unknown }>).detail;
        const price = Number.parseFloat(String(detail?.price));
        if (!Number.isFinite(price)) throw new Error('not a number');
        const next = nextDirection(last.current[coin], price);
        if (next !== null) {
          setDirection((d) => ({ ...d, [coin]: next }));
          const pending = resets.current[coin];
          if (pending !== undefined) clearTimeout(pending);
          resets.current[coin] = setTimeout(() => setDirection((d) => ({ ...d, [coin]: 'same' })), DIRECTION_RESET_MS);
        }
        last.current[coin] = price;
        setText((t) => ({ ...t, [coin]: formatPrice(coin, price) }));
      } catch (error) {
        if (coin === 'BNB') add({ type: 'error', message: `❌ Failed to parse BNB price from custom event: ${String(error)}` });
      }
    };
    const handlers = COINS.map((coin) => [`${coin.toLowerCase()}PriceUpdated`, onPrice(coin)] as const);
    for (const [name, fn] of handlers) window.addEventListener(name, fn);

    let unlisten: (() => void) | undefined;
    let live = true;
    if (hasShell()) {
      listen<Record<string, unknown>>('market-ticker', (message) => {
        const payload = message.payload ?? {};
        const symbol = String(payload.symbol ?? '').toUpperCase();
        const price = Number(payload.price);
        if (!(price > 0) || document.hidden) return;
        const change = tickerChange(payload);
        const coin = (['BTC', 'ETH', 'BNB'] as const).find((c) => symbol === `${c}USDT`);
        if (!coin) return;
        writeLocal(`${coin.toLowerCase()}_price`, String(price));
        if (coin !== 'BNB') writeLocal(`${coin.toLowerCase()}_price_change_24h`, String(change));
        const detail = coin === 'BNB' ? { price: String(price) } : { price: String(price), priceChangePercent: change };
        window.dispatchEvent(new CustomEvent(`${coin.toLowerCase()}PriceUpdated`, { detail }));
      })
        .then((fn) => {
          if (live) unlisten = fn;
          else fn();
        })
        .catch((error: unknown) => console.warn('market-ticker listen failed:', error));
    }
    const pending = resets.current;
    return () => {
      live = false;
      unlisten?.();
      for (const [name, fn] of handlers) window.removeEventListener(name, fn);
      for (const timer of Object.values(pending)) clearTimeout(timer);
    };
  }, []);
  return { text, direction };
}

function useRsiAndMarketMode(): { btc: number; eth: number } {
  const [rsi, setRsi] = useState(() => ({ btc: storedRsi('btc_rsi_value'), eth: storedRsi('eth_rsi_value') }));
  const autoMarketMode = useAppStore((s) => s.autoMarketMode);
  const autoAlgoMode = useAppStore((s) => s.autoAlgoMode);
  useEffect(() => {
    const onRsi = (e: Event): void => {
      const detail = (e as CustomEvent<{ btcRsi?: unknown; ethRsi?: unknown }>).detail ?? {};
      const btc = Number(detail.btcRsi);
      const eth = Number(detail.ethRsi);
      if (!Number.isFinite(btc) || !Number.isFinite(eth)) return;
      setRsi({ btc, eth });
      if (autoMarketMode || autoAlgoMode) {
        const mode = marketModeFromRsi(btc, eth);
        useAppStore.getState().setMarketMode(mode);
        writeLocal('marketMode', mode);
      }
    };
    window.addEventListener('rsiUpdated', onRsi);
    try {
      services.startRsiTimer();
    } catch (error) {
      console.warn('RSI timer start failed:', error);
    }
    return () => window.removeEventListener('rsiUpdated', onRsi);
  }, [autoMarketMode, autoAlgoMode]);
  return rsi;
}

function useThresholdLevel(): number {
  const [level, setLevel] = useState(storedLevel);
  useEffect(() => {
    const onStorage = (e: StorageEvent): void => {
      if (e.key !== 'norvane_occasion_threshold_level' || e.newValue === null) return;
      const value = Number.parseInt(e.newValue, 10);
      if (!Number.isNaN(value)) setLevel(value);
    };
    const onLevel = (e: Event): void => {
      const value = (e as CustomEvent<{ level?: unknown }>).detail?.level;
      if (typeof value === 'number') setLevel(value);
    };
    window.addEventListener('storage', onStorage);
    window.addEventListener('norvane:threshold-level-changed', onLevel);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('norvane:threshold-level-changed', onLevel);
    };
  }, []);
  return level;
}

function usePositionTotals(shown: boolean): { totalPosition: number } {
  const [totalPosition, setTotalPosition] = useState(0);
  useEffect(() => {
    const read = (): void => {
      const value = Number(readLocal('total_position_amount_central'));
      setTotalPosition(shown && Number.isFinite(value) ? value : 0);
    };
    read();
    const onPercentages = (e: Event): void => {
      if (!shown) {
        setTotalPosition(0);
        useAppStore.setState({ netPositionValue: 0 });
        return;
      }
      const detail = (e as CustomEvent<{ total?: unknown; signedTotal?: unknown }>).detail ?? {};
      if (typeof detail.total === 'number' && Number.isFinite(detail.total)) setTotalPosition(detail.total);
      if (typeof detail.signedTotal === 'number' && Number.isFinite(detail.signedTotal)) {
        useAppStore.setState({ netPositionValue: detail.signedTotal });
      }
    };
    window.addEventListener('storage', read);
    window.addEventListener('assetPercentagesUpdated', onPercentages);
    return () => {
      window.removeEventListener('storage', read);
      window.removeEventListener('assetPercentagesUpdated', onPercentages);
    };
  }, [shown]);
  return { totalPosition };
}

/** Applies a language chosen in the selector to the header, the store and the native side. */
export function applyLanguageChoice(code: Language, setLocal: (code: Language) => void): void {
  // The native side and the device document take one of the four codes only.
  if (!LANGUAGES.includes(code)) return;
  setLocal(code);
  useAppStore.getState().updateSettings({ language: code });
  if (hasShell()) {
    emit('norvane:language-changed', { language: code }).catch((error: unknown) =>
      console.warn('Language event failed:', error),
    );
  }
  // The paired phone shows the desktop's language; unpaired, the write goes nowhere.
  Promise.resolve()
    .then(() => services.writeDeviceData('miniState/settings/language', code))
    .catch((error: unknown) => console.warn('VDS Lang update failed', error));
}

const CLEANUP_MARK = 'cleanup_done_';

/**
 * A user's first login in this browser session deletes the account service's document of this
 * device, left from an earlier run; the session-storage mark keeps it to once. Answers whether
 * the clean-up started.
 */
export function cleanUpDeviceAtLogin(userCode: string): boolean {
  try {
    if (window.sessionStorage.getItem(CLEANUP_MARK + userCode) !== null) return false;
  } catch {
    return false;
  }
  console.log('👤 [Auth] User Logged In -> Cleaning up server device data...');
  const deviceId = readLocal('norvane_device_id');
  if (!deviceId) return false;
  Promise.resolve()
    .then(() => services.deleteDeviceData(deviceId, userCode))
    .catch((error: unknown) => console.warn('Device data clean-up failed:', error));
  try {
    window.sessionStorage.setItem(CLEANUP_MARK + userCode, '1');
  } catch {
    // Without the mark the next login cleans up again, which is harmless.
  }
  return true;
}

/** Runs the device clean-up whenever a user other than the last one seen logs in. */
function useDeviceCleanUp(userCode: string | undefined): void {
  const last = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (userCode && userCode !== last.current) cleanUpDeviceAtLogin(userCode);
    last.current = userCode || undefined;
  }, [userCode]);
}

/** Flips the sound alerts and tells the trader through a notification and the event log. */
export async function toggleSound(): Promise<void> {
  const s = useAppStore.getState();
  const next = !s.settings.soundAlerts;
  s.updateSettings({ soundAlerts: next });
  writeLocal('beep_sound_enabled', String(next));
  const body = next ? 'Sound enabled' : 'Sound disabled';
  try {
    if (typeof Notification !== 'undefined') {
      const show = (): void => {
        new Notification('NORVANE', { body, icon: '/favicon-32x32.png', tag: 'sound-toggle' });
      };
      if (Notification.permission === 'granted') show();
      else if (Notification.permission !== 'denied') {
        const answer = await Notification.requestPermission();
        if (answer === 'granted') show();
      }
    }
  } catch {
    // A notification that cannot be shown leaves the event log entry below.
  }
  useAppStore.getState().addEvent({ type: 'info', message: body });
}

export function toggleAlgoMode(next: boolean): void {
  const s = useAppStore.getState();
  if (next && !s.isAgingOrderPriceCheckEnabled) {
    s.setAlgoActivationModalOpen(true);
    return;
  }
  s.setAutoAlgoMode(next);
  console.log('🔄 Auto Algo Mode set to: ', next);
}

// The live coin prices change several times a second: in a component of their own they render
// only themselves, not the whole bar.
interface HeaderCoinPricesProps {
  rsiBtc: number;
  rsiEth: number;
  interval: string;
  chartMode: string;
}

const HeaderCoinPrices = memo(function HeaderCoinPrices({ rsiBtc, rsiEth, interval, chartMode }: HeaderCoinPricesProps) {
  const { text, direction } = usePrices();
  const [hovered, setHovered] = useState<string | null>(null);
  const priceItem = (coin: Coin) => (
    <div
      key={coin}
      className="price-item"
      onMouseEnter={() => setHovered(`${coin}USDT`)}
      onMouseLeave={() => setHovered(null)}
      data-hovered={hovered === `${coin}USDT` ? 'true' : undefined}
    >
      <span className="price-label">{coin}:</span>
      <span className={`price-value ${priceClass(direction[coin])}`} data-coin={coin}>
        {text[coin]}
      </span>
      {coin !== 'BNB' && (
        <span className={`price-change ${rsiClass(coin === 'BTC' ? rsiBtc : rsiEth)}`}>
          {(coin === 'BTC' ? rsiBtc : rsiEth).toFixed(2)}
        </span>
      )}
      <HeaderChartTooltip
        symbol={`${coin}USDT`}
        interval={interval}
        visible={hovered === `${coin}USDT`}
        chartMode={chartMode}
      />
    </div>
  );

  return <>{COINS.map(priceItem)}</>;
});

export function HeaderToolbar(props: HeaderToolbarProps) {
  const { onRefreshChart, onDebugConnection, onOpenCredentials, onOpenLogin, isRefreshing = false } = props;
  const settings = useAppStore((s) => s.settings);
  const [language, setLanguageState] = useState<string>(() => settings.language || getLanguage());
  const [followed, setFollowed] = useState(settings.language);
  // The header's language follows the store's whenever that is set and changes.
  if (settings.language !== followed) {
    setFollowed(settings.language);
    if (settings.language && settings.language !== language) setLanguageState(settings.language);
  }
  const [remoteOpen, setRemoteOpen] = useState(false);
  const [snapshotTick, setSnapshotTick] = useState(0);
  const store = useAppStore(
    useShallow((s) => ({
      isAuthenticated: s.isAuthenticated,
      binanceEnabled: s.binanceEnabled,
      loggedInUser: s.loggedInUser,
      platform: s.platform,
      spotBalance: s.spotBalance,
      futuresMarginBalance: s.futuresMarginBalance,
      netPositionValue: s.netPositionValue,
      autoAlgoMode: s.autoAlgoMode,
      showCombinedIndex: s.showCombinedIndex,
      showOccasionSignals: s.showOccasionSignals,
      selectedInterval: s.selectedInterval,
      chartMode: s.chartMode,
      wakeLockEnabled: s.wakeLockEnabled,
      remoteDeviceId: s.remoteDeviceId,
      connectionStatus: s.connectionStatus,
      isBanned: s.isBanned,
      accountWebSocketBanUntil: s.accountWebSocketBanUntil,
    })),
  );
  const rsi = useRsiAndMarketMode();
  const level = useThresholdLevel();
  const shown = store.isAuthenticated && store.binanceEnabled;
  const { totalPosition } = usePositionTotals(shown);
  const userCode = typeof store.loggedInUser?.userCode === 'string' ? store.loggedInUser.userCode : undefined;
  const userName = typeof store.loggedInUser?.userName === 'string' ? store.loggedInUser.userName : '';
  useDeviceCleanUp(userCode);
  const key = store.platform === 'macos' ? 'Cmd' : 'Ctrl';
  const now = useNow(1_000);
  const ban = banActive(store, now);

  useEffect(() => {
    const onSnapshot = (e: Event): void => {
      const market = (e as CustomEvent<{ marketType?: unknown }>).detail?.marketType;
      if (market !== undefined && market !== useAppStore.getState().marketType) return;
      setSnapshotTick((n) => n + 1);
    };
    window.addEventListener('tradeHistorySnapshotUpdated', onSnapshot);
    return () => window.removeEventListener('tradeHistorySnapshotUpdated', onSnapshot);
  }, []);

  const pnl = store.isAuthenticated ? totalPnl(userCode, readLocal) : null;
  void snapshotTick;

  const spot = shown ? store.spotBalance : 0;
  const futures = shown ? store.futuresMarginBalance : 0;
  const net = shown ? store.netPositionValue : 0;
  const occasion = occasionColours(level);
  const tr = language === 'TR';

  return (
    <header className={`header${ban ? ' ban-active-header' : ''}`}>
      <BanIndicator />
      <div className="header-left">
        <label
          className="algo-switch"
          title={
            tr
              ? 'Otomatik Algoritma Modu: Piyasa oynaklığı, fiyat derinliği ve emir sıklığına göre settings sürgülerini otomatik olarak yönetir.'
              : 'Auto Algo Mode: Automatically adjusts settings sliders based on market volatility, spread depth, and order frequency.'
          }
        >
          <span className="algo-switch-caption">Algo</span>
          <input
            type="checkbox"
            className="algo-switch-input"
            checked={store.autoAlgoMode}
            onChange={(e) => toggleAlgoMode(e.target.checked)}
          />
          <span className="algo-switch-track" />
        </label>
        <div className="price-display">
          <div className="price-item" title={tr ? 'Toplam Bakiye (Spot + Futures)' : 'Total Balance (Spot + Futures)'}>
            <span className="price-label" style={{ color: '#00D4AA' }}>
              Balance:
            </span>
            <span className="price-value" data-field="balance">
              {shown ? `$${money(spot + futures, 0)}` : '--'}
            </span>
          </div>
          <div className="price-item balance-item">
            <span className="price-label">Net Pos:</span>
            <span
              className={`price-value${
                !store.isAuthenticated || net === 0
                  ? ''
                  : net > 0
                    ? ' text-green-600 dark:text-green-400'
                    : ' text-red-600 dark:text-red-400'
              }`}
              data-field="net"
            >
              {!store.isAuthenticated || net === 0 ? '$0' : `$${money(Math.abs(net), 0)}`}
            </span>
            <div className="balance-tooltip">
              <div className="tooltip-row">
                <span>Spot Balance:</span>
                <span>${money(spot, 2)}</span>
              </div>
              <div className="tooltip-row">
                <span>Futures Balance:</span>
                <span>${money(futures, 2)}</span>
              </div>
              <div className="tooltip-row">
                <span>Total Pos.Value:</span>
                <span>${money(shown ? totalPosition : 0, 2)}</span>
              </div>
              <div className="tooltip-row">
                <span>Total PnL:</span>
                <span className={pnl === null ? '' : pnl >= 0 ? 'text-green-600 dark:text-green-400' : 'text-red-600 dark:text-red-400'}>
                  {pnl === null ? '--' : `${pnl < 0 ? '-' : ''}$${money(Math.abs(pnl), 2)}`}
                </span>
              </div>
            </div>
          </div>
          <HeaderCoinPrices rsiBtc={rsi.btc} rsiEth={rsi.eth} interval={store.selectedInterval} chartMode={store.chartMode} />
        </div>
      </div>
      <div className="header-center">
        <div className="chart-controls">
          <div className="chart-controls-frame">
            <button
              type="button"
              className={`chart-button gauge-toggle-button${store.showCombinedIndex ? ' active' : ''}`}
              title={store.showCombinedIndex ? 'Hide Combined Market Trend Index' : 'Show Combined Market Trend Index'}
              style={
                store.showCombinedIndex
                  ? { marginRight: 4, borderColor: '#00D4AA', color: '#00D4AA', background: 'rgba(0, 212, 170, 0.15)' }
                  : { marginRight: 4 }
              }
              onClick={() => {
                const next = !useAppStore.getState().showCombinedIndex;
                useAppStore.getState().setShowCombinedIndex(next);
                console.log('Combined index:', next);
              }}
            >
              <Icon name="gauge" size={14} />
            </button>
            <button
              type="button"
              className={`chart-button occasion-toggle-button${store.showOccasionSignals ? ' active' : ''}`}
              title={store.showOccasionSignals ? 'Hide Occasion Signals' : 'Show Occasion Signals'}
              style={{
                marginRight: 4,
                borderColor: occasion.colour,
                ...(store.showOccasionSignals ? { background: occasion.tint, color: occasion.colour } : {}),
              }}
              onClick={() => {
                const next = !useAppStore.getState().showOccasionSignals;
                useAppStore.getState().setShowOccasionSignals(next);
                console.log('Occasion signals:', next);
              }}
            >
              <Icon name="sparkles" size={14} />
            </button>
            <div className="interval-group">
              <button
                type="button"
                className={`chart-button refresh-button${isRefreshing ? ' refreshing' : ''}`}
                title={`${t('refresh_charts', language)} (${key}+R)`}
                onClick={() => onRefreshChart()}
              >
                <Icon name="refresh" size={14} className={isRefreshing ? 'refreshing-icon' : ''} />
              </button>
              {INTERVALS.map((interval) => (
                <button
                  key={interval}
                  type="button"
                  className={`chart-button${store.selectedInterval === interval ? ' active' : ''}`}
                  onClick={() => useAppStore.getState().setSelectedInterval(interval)}
                >
                  {interval}
                </button>
              ))}
            </div>
            <div className="mode-toggle">
              <button
                type="button"
                className={`chart-button${store.chartMode === 'candlestick' ? ' active' : ''}`}
                title={t('candlestick', language)}
                onClick={() => useAppStore.getState().setChartMode('candlestick')}
              >
                Candle
              </button>
              <button
                type="button"
                className={`chart-button${store.chartMode === 'line' ? ' active' : ''}`}
                title={t('line_close', language)}
                onClick={() => useAppStore.getState().setChartMode('line')}
              >
                Line
              </button>
            </div>
          </div>
          <div className="system-time">
            <TimeLabel />
          </div>
        </div>
      </div>
      <div className="header-right">
        <button
          type="button"
          className={`header-button${store.wakeLockEnabled ? ' active' : ''}`}
          aria-label="Awake Guard"
          title={t(store.wakeLockEnabled ? 'awake_guard_active' : 'awake_guard_inactive', language)}
          onClick={() => void useAppStore.getState().setWakeLock(!useAppStore.getState().wakeLockEnabled)}
        >
          <Icon name={store.wakeLockEnabled ? 'shield' : 'shield-off'} colour={store.wakeLockEnabled ? '#22c55e' : '#9ca3af'} />
        </button>
        <div className="remote-button-wrapper">
          <button
            type="button"
            className={`header-button${remoteOpen ? ' active' : ''}`}
            aria-label="Remote Control"
            title={t('remote_control', language)}
            onClick={() => setRemoteOpen(true)}
          >
            <Icon name="qr" colour="#60a5fa" />
          </button>
          <div className="remote-tooltip">
            <div className="remote-tooltip-row">
              <span>Device ID:</span>
              <span className="remote-tooltip-value">{store.remoteDeviceId || '--'}</span>
            </div>
            {store.remoteDeviceId && (
              <div className="remote-tooltip-qr">
                <QrCode text={store.remoteDeviceId} size={110} title="Device ID" />
              </div>
            )}
          </div>
        </div>
        <RemoteControlModal isOpen={remoteOpen} onClose={() => setRemoteOpen(false)} />
        <div className="language-selector-wrapper">
          <LanguageSelector currentLang={language} onLangChange={(code) => applyLanguageChoice(code, setLanguageState)} />
        </div>
        <button
          type="button"
          className={`header-button${settings.soundAlerts ? ' active' : ''}`}
          aria-label="Sound Toggle"
          title={t(settings.soundAlerts ? 'sound_off' : 'sound_on', language)}
          onClick={() => void toggleSound()}
        >
          <Icon name={settings.soundAlerts ? 'volume' : 'mute'} colour={settings.soundAlerts ? '#22c55e' : '#9ca3af'} />
        </button>
        <ConnectionCluster
          language={language}
          onReconnect={props.onReconnect}
          onReconnectAccount={props.onReconnectAccount}
          onOpenCredentials={onOpenCredentials}
        />
        <button
          type="button"
          className="header-button debug-button"
          aria-label="Debug Connection"
          title={t('debug_connection', language)}
          onClick={() => onDebugConnection()}
        >
          <Icon name="alert" />
        </button>
        <button
          type="button"
          className="header-button credentials-button"
          aria-label="API Credentials"
          disabled={store.connectionStatus !== 'connected'}
          title={store.connectionStatus !== 'connected' ? 'Establishing market connection...' : 'User and API Settings'}
          onClick={() => onOpenCredentials()}
        >
          <Icon name="key" />
        </button>
        <div className="user-button-wrapper">
          {store.isAuthenticated && store.loggedInUser ? (
            <>
              <div className="user-logo-btn" aria-label="User Profile">
                <img src={APP_LOGO_URL} alt="NORVANE" width={22} height={22} style={{ objectFit: 'contain' }} />
              </div>
              <div className="user-tooltip">
                <div className="user-tooltip-title">NORVANE Binance Trading Bot</div>
                <div className="user-tooltip-divider" />
                <div className="user-tooltip-row">
                  <span className="user-tooltip-label">User Code:</span>
                  <span className="user-tooltip-value" data-field="user-code">
                    {userCode ?? ''}
                  </span>
                </div>
                <div className="user-tooltip-row">
                  <span className="user-tooltip-label">Username:</span>
                  <span className="user-tooltip-value">{userName}</span>
                </div>
              </div>
            </>
          ) : (
            <button
              type="button"
              className="header-button user-login-btn"
              aria-label="Login"
              title="Click to Login"
              onClick={() => (onOpenLogin ? onOpenLogin() : window.dispatchEvent(new CustomEvent('open-login-modal')))}
            >
              <Icon name="login" />
            </button>
          )}
        </div>
        <button
          type="button"
          className="header-button exit-button"
          aria-label="Exit Application"
          title={`${t('close_app', language)} (${key}+Q)`}
          onClick={() => useAppStore.getState().setExitModalOpen(true)}
        >
          <Icon name="power" colour="#ef4444" />
        </button>
      </div>
    </header>
  );
}
