import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { advance, endAppTest, logIn, settle, startAppTest, wireAccountForTest } from './testSupport';
import { wireEngineForTest } from '../engine/testSupport';
import { wireAppStoreForTest } from '../shell/testing/appStoreSupport';
import { sessionToken } from './accountSlot';
import { accountServiceBase, loadSettingsFromRemote, saveSettingsToRemote } from './remoteSettings';

let shell: FakeShell;
let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>;

const BASE = 'http://127.0.0.1:9';
const answer = (status: number, body: unknown) => Promise.resolve(new Response(JSON.stringify(body), { status }));
const saves = () => shell.commands.filter((c) => c.cmd === 'save_user_settings_proxy');

describe('remote settings document', () => {
  beforeEach(() => {
    shell = startAppTest();
    shell.onCommand('save_user_settings_proxy', () => null);
    wireAppStoreForTest({ saveSettingsToRemote, loadSettingsFromRemote });
    wireEngineForTest({ sessionToken, accountServiceBase });
    window.localStorage.setItem('norvane_api_url', BASE);
    wireAccountForTest({ sessionToken: () => 'tok-1' });
    fetchMock = vi.fn<typeof fetch>();
    vi.stubGlobal('fetch', fetchMock);
    logIn('demo@x.io');
  });
  afterEach(endAppTest);

  it('asks the service with the bearer token and the percent-encoded user code', async () => {
    fetchMock.mockReturnValue(answer(200, { success: true }));
    await loadSettingsFromRemote('demo@x.io');
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe(`${BASE}/api/user?op=norvane-settings&userCode=demo%40x.io`);
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok-1');
  });

  it.each([
    { name: 'an error status', reply: () => answer(500, { success: false }) },
    { name: 'a network error', reply: () => Promise.reject(new TypeError('Failed to fetch')) },
  ])('after $name the guard stays closed and a change sends nothing', async ({ reply }) => {
    fetchMock.mockImplementation(reply);
    void loadSettingsFromRemote();
    await settle();
    expect(useAppStore.getState()._settingsLoadedFromRemote).toBe(false);
    useAppStore.getState().setAutoReconnectEnabled(false);
    await saveSettingsToRemote();
    await settle();
    expect(saves()).toEqual([]);
  });

  it('retries after a failure with growing pauses and opens the guard on the first success', async () => {
    fetchMock
      .mockImplementationOnce(() => answer(503, {}))
      .mockImplementationOnce(() => Promise.reject(new TypeError('down')))
      .mockImplementation(() => answer(200, { Settings: '' }));
    const done = loadSettingsFromRemote();
    await settle();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await advance(2_000);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await advance(3_999);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await advance(1);
    await done;
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(useAppStore.getState()._settingsLoadedFromRemote).toBe(true);
    await saveSettingsToRemote();
    expect(saves()).toHaveLength(1);
    const doc = JSON.parse(String(saves()[0].args.settingsJson));
    expect(Object.keys(doc)).toEqual([
      'tradingParams',
      'customPresets',
      'uiPreferences',
      'occasionThresholdLevel',
      'sortOtherByDistance',
      'screenshotSettings',
      'language',
    ]);
    expect(saves()[0].args).toMatchObject({ userCode: 'demo@x.io', token: 'tok-1' });
  });

  it('stops retrying once the user has logged out', async () => {
    fetchMock.mockImplementation(() => answer(500, {}));
    const done = loadSettingsFromRemote();
    await settle();
    useAppStore.setState({ isAuthenticated: false, loggedInUser: null });
    await advance(60_000);
    await done;
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('applies text and object documents alike, keeps automatic modes off and this machine’s language', async () => {
    const doc = {
      tradingParams: { freshnessDuration: 9, gridValue: 1.25 },
      uiPreferences: { language: 'RU', marketType: 'spot', occasionThresholdLevel: 7, positionAutoClose: true },
      occasionThresholdLevel: 10,
    };
    for (const settings of [JSON.stringify(doc), doc]) {
      useAppStore.setState({ autoAlgoMode: true, isAutoRefresh: false, marketType: 'futures' });
      window.localStorage.removeItem('norvane_occasion_threshold_level');
      const events = vi.fn();
      window.addEventListener('autoRefreshChanged', events);
      fetchMock.mockImplementation(() => answer(200, { settings }));
      const language = useAppStore.getState().settings.language;
      await loadSettingsFromRemote();
      const s = useAppStore.getState();
      expect([s.tradingParams.freshnessDuration, s.gridValue, s.marketType]).toEqual([9, 1.3, 'spot']);
      expect([s.autoAlgoMode, s.isAutoRefresh, s.settings.language]).toEqual([false, true, language]);
      // 7 in the preferences wins over the top-level 10 and is not a level, so nothing is written.
      expect(window.localStorage.getItem('norvane_occasion_threshold_level')).toBeNull();
      expect((events.mock.calls[0][0] as CustomEvent).detail).toEqual({ isAutoRefresh: false });
      window.removeEventListener('autoRefreshChanged', events);
    }
  });

  it('writes an occasion level of 10 to both keys and announces it', async () => {
    const heard = vi.fn();
    window.addEventListener('norvane:threshold-level-changed', heard);
    fetchMock.mockImplementation(() => answer(200, { Settings: { uiPreferences: { occasionThresholdLevel: 10 } } }));
    await loadSettingsFromRemote();
    expect(window.localStorage.getItem('norvane_occasion_threshold_level')).toBe('10');
    expect(window.localStorage.getItem('pwa_occasion_threshold_level')).toBe('10');
    expect((heard.mock.calls[0][0] as CustomEvent).detail).toEqual({ level: 10 });
    window.removeEventListener('norvane:threshold-level-changed', heard);
  });

  it('without a token or a user the load ends before the guard opens', async () => {
    wireAccountForTest({ sessionToken: () => null });
    await loadSettingsFromRemote();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(useAppStore.getState()._settingsLoadedFromRemote).toBe(false);
  });
});
