// The user's remote settings document: saved through the native account-service proxy, loaded
// straight from the account service at login. Saves stay closed until a load got a success
// answer from the service (a success without a document counts, for a new user); after a
// network error or an error status the load is tried again with growing pauses, so local
// defaults never overwrite the user's remote document.
import { invoke } from '../shell/bridge';
import { getLanguage } from '../shell/i18n';
import { roundToOneDecimal, useAppStore, type AppState } from '../shell/store';
import type { TradingParams } from '../shell/storageConstants';
import { sessionToken } from './accountSlot';
import { checkedUserCode } from './userCode';

export const LOAD_RETRY_DELAYS_MS = [2_000, 4_000, 8_000, 16_000, 30_000] as const;

const ALGO_PARAMS = [
  'assetPositionWeightScale',
  'safetyMarginMinProfitRate',
  'bullBearMarketScale',
  'hybridPriceMargin',
  'last1000TradesWeightInPrice',
] as const;
const PLAIN_PARAMS = [
  'freshnessDuration',
  'assetFreshnessDuration',
  'freshnessCountdownInitial',
  'upperVolumeLimitPerOrder',
  'upperVolumeLimitPerBuyOrder',
  'pnlPercentage',
] as const;

const ALARM_KEYS = {
  alertMinFng: ['norvane_alert_min_fng', '35'],
  alertMaxFng: ['norvane_alert_max_fng', '75'],
  alertWhaleValue: ['norvane_alert_whale_value', '20000000'],
  alertMaxGas: ['norvane_alert_max_gas', '40'],
  alertMinTakerBuy: ['norvane_alert_min_taker_buy', '49.0'],
} as const;

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn('⚠️ localStorage sync failed:', error);
  }
}

/** The account service's base: browser "norvane_api_url" when it is an http(s) address, else the build's. */
export function accountServiceBase(): string | null {
  const candidates = [read('norvane_api_url'), import.meta.env.VITE_NORVANE_API_URL as string | undefined];
  for (const candidate of candidates) {
    if (!candidate) continue;
    try {
      const url = new URL(candidate);
      if (url.protocol === 'http:' || url.protocol === 'https:') return candidate.replace(/\/+$/, '');
    } catch {
      // Not an address: try the next.
    }
  }
  return null;
}

export function occasionThresholdLevel(): number {
  const text = read('norvane_occasion_threshold_level');
  const value = text ? Number(text) : NaN;
  return Number.isFinite(value) ? value : 8;
}

export function sortOtherByDistance(): boolean {
  const text = read('qiromob_other_assets_sort_by_distance');
  return text === null ? true : text === 'true';
}

export function onChainAlarms(): Record<string, unknown> {
  const alarms: Record<string, unknown> = {
    alertsEnabled: read('norvane_alerts_enabled') !== 'false',
    alertsMuted: read('norvane_alerts_muted') === 'true',
  };
  for (const [field, [key, fallback]] of Object.entries(ALARM_KEYS)) alarms[field] = read(key) || fallback;
  return alarms;
}

/** The document as the account service keeps it, built from the store and browser storage. */
export function buildSettingsDocument(s: AppState): Record<string, unknown> {
  const gridValue = roundToOneDecimal(s.gridValue);
  const threshold = occasionThresholdLevel();
  const sortFlag = sortOtherByDistance();
  return {
    tradingParams: { ...s.tradingParams, gridValue },
    customPresets: s.customPresets.map((p) => ({ ...p, values: { ...p.values, gridValue: roundToOneDecimal(p.values.gridValue) } })),
    uiPreferences: {
      soundAlerts: s.settings.soundAlerts,
      marketType: s.marketType,
      presetMode: s.presetMode || 'stable',
      chartMode: s.chartMode,
      theme: s.settings.theme,
      language: s.settings.language,
      showGridLevels: s.showGridLevels,
      selectedInterval: s.selectedInterval,
      marketMode: s.marketMode,
      autoMarketMode: s.autoMarketMode,
      autoOrderEnabled: s.autoOrderEnabled,
      isAutoRefresh: s.isAutoRefresh,
      isAgingOrderPriceCheckEnabled: s.isAgingOrderPriceCheckEnabled,
      positionAutoClose: s.positionAutoClose,
      wakeLockEnabled: s.wakeLockEnabled ?? false,
      chartWindowSymbols: s.chartWindowSymbols,
      autoReconnect: { enabled: s.autoReconnectEnabled, interval: s.autoReconnectInterval, attempts: s.autoReconnectAttempts },
      availableSymbols: s.availableSymbols,
      currentSymbol: s.currentSymbol,
      lastUsedQuantity: s.lastUsedQuantity,
      vdsModeEnabled: s.vdsModeEnabled,
      showOccasionSignals: s.showOccasionSignals,
      occasionThresholdLevel: threshold,
      sortOtherByDistance: sortFlag,
      gridValue,
      onChainAlarms: onChainAlarms(),
    },
    occasionThresholdLevel: threshold,
    sortOtherByDistance: sortFlag,
    screenshotSettings: s.screenshotSettings,
    language: s.settings.language,
  };
}

function loggedInCode(): string | null {
  return checkedUserCode(useAppStore.getState().loggedInUser?.userCode);
}

export async function saveSettingsToRemote(): Promise<void> {
  try {
    const userCode = loggedInCode();
    const token = sessionToken();
    if (!userCode || !token) return;
    if (!useAppStore.getState()._settingsLoadedFromRemote) {
      console.warn("⛔ saveSettingsToRemote BLOCKED — ayarlar henüz remote'dan yüklenmedi!");
      return;
    }
    const settingsJson = JSON.stringify(buildSettingsDocument(useAppStore.getState()));
    await invoke('save_user_settings_proxy', { userCode, token, settingsJson });
    console.log('✅ Settings synced to Remote DB (including occasionThresholdLevel & sortOtherByDistance)');
  } catch (error) {
    console.error('❌ saveSettingsToRemote failed:', error);
  }
}

const isSet = (v: unknown): boolean => v !== null && v !== undefined;
const nonEmpty = (v: unknown): boolean => isSet(v) && v !== '' && !(Array.isArray(v) && v.length === 0);
const rec = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function applyTradingParams(doc: Record<string, unknown>): void {
  const incoming = rec(doc.tradingParams);
  if (!incoming) return;
  const s = useAppStore.getState();
  const next: TradingParams = { ...s.tradingParams };
  for (const key of PLAIN_PARAMS) if (isSet(incoming[key])) next[key] = Number(incoming[key]);
  for (const key of ALGO_PARAMS) {
    const backup = read(`backup_${key}`);
    if (backup !== null && Number.isFinite(Number(backup))) next[key] = Number(backup);
    else if (isSet(incoming[key])) next[key] = Number(incoming[key]);
  }
  if (typeof incoming.gridValue === 'number') next.gridValue = roundToOneDecimal(incoming.gridValue);
  const patch: Partial<AppState> = { tradingParams: next };
  if (typeof incoming.gridValue === 'number') patch.gridValue = roundToOneDecimal(incoming.gridValue);
  useAppStore.setState(patch);
  for (const key of [...PLAIN_PARAMS, ...ALGO_PARAMS]) write(key, String(next[key]));
  console.log('✅ Remote tradingParams → localStorage synced');
}

function applyUiPreferences(doc: Record<string, unknown>): void {
  const ui = rec(doc.uiPreferences);
  if (!ui) return;
  const s = useAppStore.getState();
  const pick = <T>(value: unknown, current: T): T => (nonEmpty(value) ? (value as T) : current);
  const defined = <T>(value: unknown, current: T): T => (isSet(value) ? (value as T) : current);
  const beep = read('beep_sound_enabled');
  const soundAlerts = isSet(ui.soundAlerts) ? ui.soundAlerts === true : beep !== null ? beep === 'true' : s.settings.soundAlerts;
  const reconnect = rec(ui.autoReconnect) ?? {};
  const gridValue = typeof ui.gridValue === 'number' ? roundToOneDecimal(ui.gridValue) : s.gridValue;
  useAppStore.setState({
    marketType: pick(ui.marketType, s.marketType),
    chartMode: pick(ui.chartMode, s.chartMode),
    selectedInterval: pick(ui.selectedInterval, s.selectedInterval),
    chartWindowSymbols: pick(ui.chartWindowSymbols, s.chartWindowSymbols),
    availableSymbols: pick(ui.availableSymbols, s.availableSymbols),
    currentSymbol: pick(ui.currentSymbol, s.currentSymbol),
    lastUsedQuantity: pick(ui.lastUsedQuantity, s.lastUsedQuantity),
    presetMode: pick(ui.presetMode, 'stable'),
    // The language stays this machine's dictionary language.
    settings: { ...s.settings, soundAlerts, theme: pick(ui.theme, s.settings.theme), language: getLanguage() || String(ui.language ?? s.settings.language) },
    showGridLevels: defined(ui.showGridLevels, s.showGridLevels),
    wakeLockEnabled: defined(ui.wakeLockEnabled, s.wakeLockEnabled),
    showOccasionSignals: defined(ui.showOccasionSignals, s.showOccasionSignals),
    positionAutoClose: defined(ui.positionAutoClose, s.positionAutoClose),
    gridValue,
    autoReconnectEnabled: isSet(reconnect.enabled) ? reconnect.enabled === true : true,
    autoReconnectInterval: defined(reconnect.interval, s.autoReconnectInterval),
    autoReconnectAttempts: defined(reconnect.attempts, s.autoReconnectAttempts),
    marketMode: 'neutral',
    autoMarketMode: false,
    autoAlgoMode: false,
    autoOrderEnabled: false,
    isAutoRefresh: true,
    isAgingOrderPriceCheckEnabled: false,
  });
  write('beep_sound_enabled', String(soundAlerts));
  if (isSet(ui.positionAutoClose)) write('positionAutoClose', String(ui.positionAutoClose === true));
  if (typeof ui.gridValue === 'number') {
    useAppStore.setState({ tradingParams: { ...useAppStore.getState().tradingParams, gridValue } });
  }
  const alarms = rec(ui.onChainAlarms);
  if (alarms) {
    if (isSet(alarms.alertsEnabled)) write('norvane_alerts_enabled', String(alarms.alertsEnabled));
    if (isSet(alarms.alertsMuted)) write('norvane_alerts_muted', String(alarms.alertsMuted));
    for (const [field, [key]] of Object.entries(ALARM_KEYS)) if (nonEmpty(alarms[field])) write(key, String(alarms[field]));
  }
  const threshold = ui.occasionThresholdLevel ?? doc.occasionThresholdLevel;
  if (threshold === 5 || threshold === 8 || threshold === 10) {
    console.log('🎚️ [Settings] Restoring occasionThresholdLevel from DB:', threshold);
    write('norvane_occasion_threshold_level', String(threshold));
    write('pwa_occasion_threshold_level', String(threshold));
    window.dispatchEvent(new CustomEvent('norvane:threshold-level-changed', { detail: { level: threshold } }));
    window.dispatchEvent(new Event('storage'));
  }
  const sortFlag = ui.sortOtherByDistance ?? doc.sortOtherByDistance;
  if (isSet(sortFlag)) {
    const flag = sortFlag === true || sortFlag === 'true';
    console.log('↕️ [Settings] Restoring sortOtherByDistance from DB:', flag);
    write('qiromob_other_assets_sort_by_distance', String(flag));
  }
  window.dispatchEvent(new CustomEvent('autoRefreshChanged', { detail: { isAutoRefresh: false } }));
  window.dispatchEvent(
    new CustomEvent('positionAutoCloseChanged', { detail: { enabled: defined(ui.positionAutoClose, s.positionAutoClose) } }),
  );
}

/** Applies a document in the fixed order; exported for the tests of the order. */
export function applySettingsDocument(doc: Record<string, unknown>): void {
  applyTradingParams(doc);
  if (Array.isArray(doc.customPresets)) useAppStore.setState({ customPresets: doc.customPresets as AppState['customPresets'] });
  applyUiPreferences(doc);
  const shots = rec(doc.screenshotSettings);
  if (shots) useAppStore.setState({ screenshotSettings: shots as unknown as AppState['screenshotSettings'] });
  window.dispatchEvent(new Event('settingsUpdated'));
}

function openGuard(): void {
  useAppStore.setState({ _settingsLoadedFromRemote: true });
  console.log('🔓 _settingsLoadedFromRemote = true → saveSettingsToRemote artık aktif');
}

/** One load attempt: true when the service answered with a success status. */
async function loadOnce(userCode: string, token: string, base: string): Promise<boolean> {
  console.log(`☁️ Loading settings from Remote DB for user: ${userCode}`);
  const response = await fetch(`${base}/api/user?op=norvane-settings&userCode=${encodeURIComponent(userCode)}`, {
    headers: { Authorization: `Bearer ${token}` },
    cache: 'no-store',
  });
  if (!response.ok) {
    console.warn(`⚠️ Remote settings answer ${response.status}; the save guard stays closed`);
    return false;
  }
  const body = rec(await response.json()) ?? {};
  let doc: unknown = body.Settings ?? body.settings ?? rec(body.data)?.Settings ?? rec(body.data)?.settings;
  if (typeof doc === 'string') doc = doc === '' ? null : JSON.parse(doc);
  const document = rec(doc);
  if (!document) console.warn('⚠️ Remote DB ayarlar boş — guard flag yine de açılıyor');
  else applySettingsDocument(document);
  return true;
}

let loadRun = 0;

/** Loads the user's document; retries after failures while the same user stays logged in. */
export async function loadSettingsFromRemote(userCodeArg?: string): Promise<void> {
  const run = ++loadRun;
  const userCode = checkedUserCode(userCodeArg) ?? loggedInCode();
  const token = sessionToken();
  const base = accountServiceBase();
  if (!userCode || !token || !base) {
    console.warn('⚠️ loadSettingsFromRemote: userCode veya token eksik!', { userCode, hasToken: !!token, hasBase: !!base });
    return;
  }
  for (let attempt = 0; ; attempt += 1) {
    try {
      if (await loadOnce(userCode, token, base)) {
        openGuard();
        return;
      }
    } catch (error) {
      console.error('❌ loadSettingsFromRemote failed:', error);
    }
    const pause = LOAD_RETRY_DELAYS_MS[Math.min(attempt, LOAD_RETRY_DELAYS_MS.length - 1)];
    await new Promise((resolve) => setTimeout(resolve, pause));
    // A newer load, a logout or another user ends this one.
    const current = useAppStore.getState();
    if (run !== loadRun || !current.isAuthenticated || loggedInCode() !== userCode) return;
  }
}
