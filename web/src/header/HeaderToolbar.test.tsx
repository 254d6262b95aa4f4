import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, BASE_TIME, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { apiRateLimiter } from '../exchange-guards';
import { getLanguage, t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { HeaderToolbar, type HeaderToolbarProps } from './HeaderToolbar';
import { LanguageSelector } from './LanguageSelector';
import { TimeLabel } from './TimeLabel';
import { wireHeaderForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
const q = <E extends Element = HTMLElement>(s: string) => container.querySelector<E>(s);
const text = (s: string) => q(s)?.textContent ?? null;

function props(patch: Partial<HeaderToolbarProps> = {}): HeaderToolbarProps {
  return {
    onRefreshChart: vi.fn(),
    onReconnect: vi.fn(async () => undefined),
    onReconnectAccount: vi.fn(),
    onOpenCredentials: vi.fn(),
    onDebugConnection: vi.fn(),
    ...patch,
  };
}

async function mount(p: HeaderToolbarProps = props()): Promise<HeaderToolbarProps> {
  await act(async () => root.render(<HeaderToolbar {...p} />));
  await act(async () => settle());
  return p;
}

function stats(currentCalls: number, maxCalls: number, percentage: number): void {
  vi.spyOn(apiRateLimiter, 'getStats').mockReturnValue({ currentCalls, maxCalls, percentage } as ReturnType<typeof apiRateLimiter.getStats>);
}

describe('header toolbar', () => {
  beforeEach(() => {
    shell = startAppTest();
    shell.onCommand('enable_wake_lock', () => true);
    shell.onCommand('disable_wake_lock', () => true);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    document.body.innerHTML = '';
    endAppTest();
  });

  it.each([
    ['normal', { connectionStatus: 'connected' }, 'Connected', false],
    ['disconnected', { connectionStatus: 'disconnected' }, 'Disconnected', true],
    ['error while reconnecting', { connectionStatus: 'error', isReconnecting: true, currentReconnectAttempts: 1 }, 'Cnnctn.Error (Auto Reconnecting 1/5)', true],
    ['start-up hides the fault', { connectionStatus: 'error', isStartupProcessActive: true }, 'Connected', false],
  ] as const)('stream state %s', async (_name, state, expected, reconnect) => {
    useAppStore.setState(state);
    await mount();
    expect(text('.connection-text')).toBe(expected);
    expect(q('.reconnect-button') !== null).toBe(reconnect);
  });

  it('request weight: the badge replaces the status text, turns amber and red and warns above 19 calls as plain text', async () => {
    logIn();
    stats(10, 1200, 50);
    await mount();
    expect(text('.api-call-stats')).toBe('API: 10/1.2K');
    expect(q('.connection-text')).toBeNull();
    expect(q('.api-warning-icon-wrapper')).toBeNull();
    stats(20, 35, 83);
    await act(async () => advance(5_000));
    expect(text('.api-call-stats')).toBe('API: 20/35');
    expect(q<HTMLElement>('.api-call-stats')?.style.background).toBe('rgb(255, 170, 0)');
    expect(q('.api-warning-tooltip br')).toBeNull();
    expect(container.querySelectorAll('.api-warning-line').length).toBe(3);
    stats(35, 35, 100);
    await act(async () => advance(5_000));
    expect(q<HTMLElement>('.api-call-stats')?.style.background).toBe('rgb(255, 68, 68)');
  });

  it('banned: the header carries the bar and a box with the live countdown, which ends in "0h 0m 0s"', async () => {
    logIn();
    await mount();
    expect(q('.ban-box')).toBeNull();
    await act(async () => useAppStore.setState({ accountWebSocketBanUntil: BASE_TIME + 65_000 }));
    expect(q('header')?.classList.contains('ban-active-header')).toBe(true);
    expect(q('.ban-bar')).not.toBeNull();
    expect(text('.ban-box-remaining')).toBe('0h 1m 5s');
    await act(async () => advance(5_000));
    expect(text('.ban-box-remaining')).toBe('0h 1m 0s');
    await act(async () => advance(61_000));
    expect(q('.ban-box')).toBeNull();
    // The ban has passed but is not cleared: the status box shows without hovering.
    expect(q('.account-ws-status')).not.toBeNull();
    await act(async () => useAppStore.setState({ accountWebSocketBanUntil: null }));
    expect(q('.account-ws-status')).toBeNull();
    expect(q('header')?.classList.contains('ban-active-header')).toBe(false);
  });

  it('the account button: not usable does nothing, no keys opens the credentials, else it reconnects', async () => {
    const p = await mount();
    const button = () => q<HTMLButtonElement>('[aria-label="Account WebSocket Reconnect"]')!;
    await act(async () => button().click());
    expect(p.onReconnectAccount).not.toHaveBeenCalled();
    expect(p.onOpenCredentials).not.toHaveBeenCalled();
    await act(async () => logIn('u1', { binanceEnabled: false }));
    await act(async () => button().click());
    expect(p.onOpenCredentials).toHaveBeenCalledTimes(1);
    await act(async () => useAppStore.setState({ binanceEnabled: true }));
    await act(async () => button().click());
    expect(p.onReconnectAccount).toHaveBeenCalledTimes(1);
    expect(button().style.background).toBe('rgb(239, 68, 68)');
  });

  it('a failing manual reconnect adds two error events', async () => {
    useAppStore.setState({ connectionStatus: 'error' });
    // The event log drops errors that come too fast; what the cluster hands it is what counts here.
    const messages: string[] = [];
    const addEvent = useAppStore.getState().addEvent;
    useAppStore.setState({ addEvent: (entry) => (messages.push(entry.message), addEvent(entry)) });
    await mount(props({ onReconnect: vi.fn(async () => Promise.reject(new Error('refused'))) }));
    await act(async () => q<HTMLButtonElement>('.reconnect-button')!.click());
    await act(async () => settle());
    expect(messages).toContain('❌ Manual reconnect failed: Error: refused');
    expect(messages).toContain('Manual reconnection failed: refused');
  });

  it('the auto-reconnect dropdown writes the store at once and shows "∞" for unlimited', async () => {
    useAppStore.setState({ connectionStatus: 'connected', currentReconnectAttempts: 1 });
    await mount();
    await act(async () => q<HTMLButtonElement>('[aria-label="Auto Reconnect Settings"]')!.click());
    const selects = container.querySelectorAll<HTMLSelectElement>('.auto-reconnect-dropdown select');
    await act(async () => {
      selects[1].value = '0';
      selects[1].dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(useAppStore.getState().autoReconnectAttempts).toBe(0);
    expect(text('.setting-info span')).toBe('Current attempt: 1/∞');
    await act(async () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(q('.auto-reconnect-dropdown')).toBeNull();
  });

  it('the language switch reaches the dictionary, the store, the native event and the device document, and relabels the header', async () => {
    const heard: unknown[] = [];
    await shellListen('norvane:language-changed', (p) => heard.push(p));
    const written: unknown[][] = [];
    // A failing device write only logs: the rest of the switch still happens.
    wireHeaderForTest({ writeDeviceData: async (path, value) => { written.push([path, value]); throw new Error('offline'); } });
    await mount();
    expect(q('.debug-button')?.getAttribute('title')).toBe(t('debug_connection', 'EN'));
    await act(async () => q<HTMLButtonElement>('.language-flag-btn')!.click());
    expect(document.querySelector('.language-modal-title')?.textContent).toBe('Select Language');
    const options = [...document.querySelectorAll<HTMLButtonElement>('.language-modal-option')];
    expect(options.map((o) => o.dataset.code)).toEqual(['EN', 'RU', 'TR', 'ZN']);
    await act(async () => options[2].click());
    await act(async () => settle());
    expect(getLanguage()).toBe('TR');
    expect(useAppStore.getState().settings.language).toBe('TR');
    expect(heard).toEqual([{ language: 'TR' }]);
    expect(written).toEqual([['miniState/settings/language', 'TR']]);
    expect(document.querySelector('.language-modal-overlay')).toBeNull();
    expect(q('.debug-button')?.getAttribute('title')).toBe(t('debug_connection', 'TR'));
    expect(t('debug_connection', 'TR')).not.toBe(t('debug_connection', 'EN'));
  });

  it('the RSI timer starts at mount and again when the automatic market or algorithm mode changes', async () => {
    const starts = vi.fn();
    wireHeaderForTest({ startRsiTimer: starts });
    await mount();
    expect(starts).toHaveBeenCalledTimes(1);
    await act(async () => useAppStore.setState({ autoMarketMode: !useAppStore.getState().autoMarketMode }));
    await act(async () => useAppStore.setState({ autoAlgoMode: !useAppStore.getState().autoAlgoMode }));
    expect(starts).toHaveBeenCalledTimes(3);
  });

  it("a user's first login of the session deletes this device's stale document once; without a device id nothing is deleted or marked", async () => {
    const deleted: string[][] = [];
    wireHeaderForTest({ deleteDeviceData: async (id, code) => { deleted.push([id, code]); } });
    window.sessionStorage.clear();
    await mount();
    await act(async () => logIn('USR1'));
    expect(deleted).toEqual([]);
    expect(window.sessionStorage.getItem('cleanup_done_USR1')).toBeNull();

    window.localStorage.setItem('norvane_device_id', 'dev-7');
    await act(async () => useAppStore.setState({ isAuthenticated: false, loggedInUser: null }));
    await act(async () => logIn('USR1'));
    await act(async () => useAppStore.setState({ isAuthenticated: false, loggedInUser: null }));
    await act(async () => logIn('USR1'));
    await act(async () => logIn('USR2'));
    await act(async () => settle());
    expect(deleted).toEqual([['dev-7', 'USR1'], ['dev-7', 'USR2']]);
    expect([window.sessionStorage.getItem('cleanup_done_USR1'), window.sessionStorage.getItem('cleanup_done_USR2')]).toEqual(['1', '1']);
  });

  it('prices: stored prices show at mount; directions follow the events and reset after 2.5 s', async () => {
    window.localStorage.setItem('btc_price', '104321.6');
    await mount();
    expect(text('[data-coin="BTC"]')).toBe('104,322');
    const send = (price: string) => window.dispatchEvent(new CustomEvent('btcPriceUpdated', { detail: { price } }));
    await act(async () => send('100'));
    expect(q('[data-coin="BTC"]')?.className).toContain('text-yellow-600');
    await act(async () => send('101'));
    expect(q('[data-coin="BTC"]')?.className).toContain('price-red');
    await act(async () => advance(2_500));
    expect(q('[data-coin="BTC"]')?.className).toContain('text-yellow-600');
  });

  it('logged out the user area is a login button; logged in it shows the user card', async () => {
    const onOpenLogin = vi.fn();
    await mount(props({ onOpenLogin }));
    await act(async () => q<HTMLButtonElement>('.user-login-btn')!.click());
    expect(onOpenLogin).toHaveBeenCalledTimes(1);
    await act(async () => logIn('USR100001'));
    expect(text('[data-field="user-code"]')).toBe('USR100001');
    expect(q('[aria-label="Exit Application"]')).not.toBeNull();
  });
});

describe('language selector', () => {
  beforeEach(() => {
    startAppTest();
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
    endAppTest();
  });

  it.each([
    ['DE', '🌐', 'DE', 'Select Language'],
    ['tr', '🇹🇷', 'tr', 'Select Language'],
    ['RU', '🇷🇺', 'Русский', 'Выбор языка'],
  ])('current "%s" shows %s with hint %s and title %s; the emoji stands in without an image base', async (code, flag, hint, title) => {
    await act(async () => root.render(<LanguageSelector currentLang={code} onLangChange={() => undefined} />));
    expect(text('.flag-emoji')).toBe(flag);
    expect(q('.language-flag-btn')?.getAttribute('title')).toBe(hint);
    await act(async () => q<HTMLButtonElement>('.language-flag-btn')!.click());
    expect(document.querySelector('.language-modal-title')?.textContent).toBe(title);
    expect(document.querySelectorAll('.language-modal-option.active').length).toBe(code === 'RU' ? 1 : 0);
  });

  it('disabled: the button does not open and has no hint', async () => {
    const onLangChange = vi.fn();
    await act(async () => root.render(<LanguageSelector currentLang="EN" onLangChange={onLangChange} disabled />));
    expect(q('.language-flag-btn')?.hasAttribute('title')).toBe(false);
    await act(async () => q<HTMLButtonElement>('.language-flag-btn')!.click());
    expect(document.querySelector('.language-modal-overlay')).toBeNull();
  });
});

async function shellListen(event: string, fn: (payload: unknown) => void): Promise<void> {
  await window.__NORVANE__!.event.listen(event, (e) => fn(e.payload));
}

describe('time label', () => {
  beforeEach(() => {
    startAppTest();
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
    delete window.__lastGeneralFreshnessUpdate;
    delete window.__lastAssetFreshnessUpdate;
    endAppTest();
  });

  const hoverText = () => {
    const label = container.querySelector('.time-label')!;
    act(() => label.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    return container.querySelector('.freshness-tooltip')?.textContent ?? '';
  };

  it('the clock reads 24-hour local time; automatic refresh off shows 1.050 and a full top bar', async () => {
    await act(async () => root.render(<TimeLabel />));
    await act(async () => advance(1_000));
    const now = new Date();
    const pad = (n: number) => String(n).padStart(2, '0');
    expect(container.querySelector('.time-label-clock')?.textContent).toBe(`${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}`);
    expect(hoverText()).toContain('Timer 2: 1.050 | Remaining: --:--');
    expect(container.querySelector('.time-label-bar-top')?.getAttribute('data-percent')).toBe('100');
  });

  it('automatic refresh on: the countdown runs from the period and the score follows the freshness map', async () => {
    window.localStorage.setItem('isAutoRefresh', 'true');
    window.localStorage.setItem('tradeFreshnessMap', JSON.stringify({ BTCUSDT: 1 }));
    window.__lastGeneralFreshnessUpdate = Date.now();
    window.__lastAssetFreshnessUpdate = Date.now();
    await act(async () => root.render(<TimeLabel />));
    await act(async () => advance(1_000));
    const text = hoverText();
    expect(text).toContain('Timer 2: 1.030 | Remaining: 05:59');
    expect(text).toContain('Timer 1: 2.0 | Remaining: 02:59');
    await act(async () => advance(3 * 60_000));
    expect(hoverText()).toContain('Remaining: 02:59');
  });
});

describe('time label flicker', () => {
  beforeEach(() => {
    startAppTest();
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
    delete window.__lastGeneralFreshnessUpdate;
    endAppTest();
  });

  it('a new period makes the top bar flicker three times, checked 2 s after it began', async () => {
    window.localStorage.setItem('isAutoRefresh', 'true');
    window.__lastGeneralFreshnessUpdate = Date.now();
    await act(async () => root.render(<TimeLabel />));
    const animation = () => container.querySelector<HTMLElement>('.time-label-bar-top .time-label-bar-fill')?.style.animation;
    await act(async () => advance(1_000));
    expect(animation()).toBe('none');
    await act(async () => advance(2_000));
    expect(animation()).toBe('flicker 900ms linear 3');
    await act(async () => advance(2_700));
    expect(animation()).toBe('none');
  });
});
