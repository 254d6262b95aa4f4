import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { restoreAllUserDataOnLogin, saveAllUserDataBeforeExitOrLogout } from './userPersistence';
import { endAppTest, logIn, startAppTest } from './testSupport';

describe('user data persistence', () => {
  beforeEach(() => {
    startAppTest();
  });
  afterEach(endAppTest);

  it('saving without a logged-in user writes and sends nothing', async () => {
    const save = vi.spyOn(useAppStore.getState(), 'saveSettingsToRemote');
    await saveAllUserDataBeforeExitOrLogout();
    expect(window.localStorage.length).toBe(0);
    expect(save).not.toHaveBeenCalled();
  });

  it('a save and a restore carry the settings, the language and the trading parameters', async () => {
    logIn('demo');
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language: 'RU' } });
    useAppStore.setState({ tradingParams: { ...useAppStore.getState().tradingParams, gridValue: 2.5 } });
    await saveAllUserDataBeforeExitOrLogout();
    for (const key of ['user_settings_demo', 'user_language_demo', 'user_active_assets_demo', 'user_onchain_alarms_demo']) {
      expect(window.localStorage.getItem(key), key).not.toBeNull();
    }
    expect(JSON.parse(window.localStorage.getItem('user_onchain_alarms_demo')!)).toMatchObject({ alertMinFng: '35', alertsEnabled: true });
    window.localStorage.setItem('norvane_cached_futures_balance_demo', '100');
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language: 'EN' } });
    await restoreAllUserDataOnLogin('demo');
    const s = useAppStore.getState();
    expect([s.settings.language, s.futuresMarginBalance, s.spotBalance, s.totalBalance]).toEqual(['RU', 100, 0, 100]);
    expect(window.localStorage.getItem('gridValue')).toBe('2.5');
  });

  it('a stored occasion level of 0 leaves the browser key and the event alone; bad JSON is skipped', async () => {
    const heard = vi.fn();
    window.addEventListener('norvane:threshold-level-changed', heard);
    window.localStorage.setItem('user_settings_demo', JSON.stringify({ settings: { occasionThresholdLevel: 0 }, tradingParams: {} }));
    await restoreAllUserDataOnLogin('demo');
    window.localStorage.setItem('user_settings_demo', '{not json');
    await restoreAllUserDataOnLogin('demo');
    expect(window.localStorage.getItem('norvane_occasion_threshold_level')).toBeNull();
    expect(heard).not.toHaveBeenCalled();
    window.removeEventListener('norvane:threshold-level-changed', heard);
  });
});
