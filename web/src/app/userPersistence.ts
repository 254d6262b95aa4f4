// Per-user browser copies of the preferences that outlive a logout or an exit, written before
// either and put back at the user's next login; saving also pushes the remote settings
// document and the asset lists.
import { useActiveAssetsStore } from '../engine';
import { useAppStore } from '../shell/store';
import { onChainAlarms, occasionThresholdLevel, sortOtherByDistance } from './remoteSettings';
import { checkedUserCode } from './userCode';

function write(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}

export async function saveAllUserDataBeforeExitOrLogout(): Promise<void> {
  try {
    const s = useAppStore.getState();
    const userCode = checkedUserCode(s.loggedInUser?.userCode);
    if (!userCode) return;
    console.log(`💾 [UserPersistence] Saving all preferences for user: ${userCode}...`);
    const language = s.settings.language || window.localStorage.getItem('user_language') || 'TR';
    const settings = { ...s.settings, language, occasionThresholdLevel: occasionThresholdLevel(), sortOtherByDistance: sortOtherByDistance() };
    write(`user_settings_${userCode}`, JSON.stringify({ settings, tradingParams: s.tradingParams, timestamp: Date.now() }));
    write(`user_language_${userCode}`, language);
    write('user_language', language);
    const assets = useActiveAssetsStore.getState();
    write(`user_active_assets_${userCode}`, JSON.stringify({ checkedSymbolsByMarket: assets.checkedSymbols, timestamp: Date.now() }));
    write(`user_onchain_alarms_${userCode}`, JSON.stringify({ ...onChainAlarms(), timestamp: Date.now() }));
    await Promise.allSettled([
      Promise.resolve().then(() => useAppStore.getState().saveSettingsToRemote()),
      Promise.resolve().then(() => assets.saveToRemote()),
    ]);
    console.log(`✅ [UserPersistence] All user preferences successfully saved for ${userCode}`);
  } catch (error) {
    console.error('❌ [UserPersistence] Save failed:', error);
  }
}

function cachedNumber(key: string): number {
  const value = Number(window.localStorage.getItem(key));
  return Number.isFinite(value) ? value : 0;
}

export async function restoreAllUserDataOnLogin(userCodeArg: string): Promise<void> {
  try {
    const userCode = checkedUserCode(userCodeArg);
    if (!userCode) return;
    console.log(`📂 [UserPersistence] Restoring user preferences for user: ${userCode}...`);
    const futures = cachedNumber(`norvane_cached_futures_balance_${userCode}`);
    const spot = cachedNumber(`norvane_cached_spot_balance_${userCode}`);
    useAppStore.setState({
      futuresMarginBalance: futures,
      futuresUsdt: futures,
      spotBalance: spot,
      totalBalance: futures + spot,
      netPositionValue: 0,
      lastBalanceUpdateTime: Date.now(),
    });
    const language = window.localStorage.getItem(`user_language_${userCode}`);
    if (language) {
      write('user_language', language);
      useAppStore.getState().updateSettings({ language });
      console.log(`✅ [UserPersistence] Language restored: ${language}`);
    }
    const saved = window.localStorage.getItem(`user_settings_${userCode}`);
    if (saved) {
      try {
        const parsed = JSON.parse(saved) as { settings?: Record<string, unknown>; tradingParams?: Record<string, unknown> };
        const s = useAppStore.getState();
        const params = parsed.tradingParams ?? {};
        useAppStore.setState({
          tradingParams: { ...s.tradingParams, ...(params as object) },
          settings: { ...s.settings, ...(parsed.settings ?? {}) },
        });
        for (const [key, value] of Object.entries(params)) if (value !== null && value !== undefined) write(key, String(value));
        const level = Number(parsed.settings?.occasionThresholdLevel ?? 0);
        if (level) {
          write('norvane_occasion_threshold_level', String(level));
          window.dispatchEvent(new CustomEvent('norvane:threshold-level-changed', { detail: { level } }));
        }
        const sortFlag = parsed.settings?.sortOtherByDistance;
        if (sortFlag !== undefined) write('qiromob_other_assets_sort_by_distance', String(sortFlag));
        console.log('✅ [UserPersistence] Settings sliders restored from local storage');
      } catch (error) {
        console.warn('⚠️ Could not parse saved settings:', error);
      }
    }
  } catch (error) {
    console.error('❌ [UserPersistence] Restore failed:', error);
  }
}
