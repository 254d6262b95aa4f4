import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { INTERNET_UNCHECKABLE_AT_START, NO_INTERNET_AT_START, startStartupChecks } from './startupChecks';
import { advance, endAppTest, logIn, settle, startAppTest } from './testSupport';

let shell: FakeShell;

describe('start-up checks', () => {
  beforeEach(() => {
    shell = startAppTest();
    shell.onCommand('get_platform', () => 'linux');
    delete window.__appReady;
  });
  afterEach(endAppTest);

  it.each([
    { name: 'online: the login dialog opens 300 ms later', test: async () => true, login: true, popup: null },
    { name: 'offline: the popup without bypass', test: async () => false, login: false, popup: NO_INTERNET_AT_START },
    {
      name: 'test failing: the popup saying it cannot be checked',
      test: async () => Promise.reject(new Error('boom')),
      login: false,
      popup: INTERNET_UNCHECKABLE_AT_START,
    },
  ])('$name', async ({ test, login, popup }) => {
    const openInternetPopup = vi.fn();
    const stop = startStartupChecks({ openInternetPopup, testConnection: test });
    await settle();
    expect(useAppStore.getState().platform).toBe('linux');
    await advance(299);
    expect(useAppStore.getState().isLoginOpen).toBe(false);
    await advance(1);
    expect(useAppStore.getState().isLoginOpen).toBe(login);
    if (popup) expect(openInternetPopup).toHaveBeenCalledWith(popup, false);
    else expect(openInternetPopup).not.toHaveBeenCalled();
    stop();
  });

  it('runs no connection test and opens no login when a session is already there', async () => {
    logIn();
    const test = vi.fn(async () => true);
    const stop = startStartupChecks({ openInternetPopup: vi.fn(), testConnection: test });
    await advance(1_000);
    expect(test).not.toHaveBeenCalled();
    expect(useAppStore.getState().isLoginOpen).toBe(false);
    stop();
  });

  it('signals "app-ready" once at 3 s, and not at all when unmounted first', async () => {
    const ready = vi.fn();
    window.addEventListener('app-ready', ready);
    const stop = startStartupChecks({ openInternetPopup: vi.fn(), testConnection: async () => false });
    await advance(2_999);
    expect(ready).not.toHaveBeenCalled();
    await advance(1);
    expect(ready).toHaveBeenCalledTimes(1);
    expect(window.__appReady).toBe(true);
    await advance(10_000);
    expect(ready).toHaveBeenCalledTimes(1);
    stop();

    const early = startStartupChecks({ openInternetPopup: vi.fn(), testConnection: async () => false });
    early();
    await advance(5_000);
    expect(ready).toHaveBeenCalledTimes(1);
    window.removeEventListener('app-ready', ready);
  });

  it('leaves the platform "unknown" when the query fails', async () => {
    shell.onCommand('get_platform', () => Promise.reject('no'));
    const stop = startStartupChecks({ openInternetPopup: vi.fn(), testConnection: async () => true });
    await settle();
    expect(useAppStore.getState().platform).toBe('unknown');
    stop();
  });
});
