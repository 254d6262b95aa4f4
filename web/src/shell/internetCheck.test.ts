import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endGuardTest, startGuardTest, track } from '../exchange-guards/testSupport';
import { useAppStore } from './store';
import { FakeShell } from './testing/fakeShell';
import {
  checkInternetWithPopup,
  resetInternetCheckState,
  resolveInternetPopup,
  setInternetProbeOrigin,
  testInternetConnection,
  withInternetCheck,
  type ShowInternetPopupDetail,
} from './internetCheck';

let popups: ShowInternetPopupDetail[];
const onPopup = (e: Event) => popups.push((e as CustomEvent<ShowInternetPopupDetail>).detail);

beforeEach(() => {
  startGuardTest();
  resetInternetCheckState();
  popups = [];
  window.addEventListener('showInternetPopup', onPopup);
});

afterEach(() => {
  window.removeEventListener('showInternetPopup', onPopup);
  FakeShell.uninstall();
  vi.unstubAllGlobals();
  endGuardTest();
});

/** A shell whose connection test answers `online()`, with the times it was asked. */
function shellAnswering(online: () => boolean): number[] {
  const asked: number[] = [];
  new FakeShell()
    .onCommand('test_binance_connection', () => {
      asked.push(Date.now());
      return online();
    })
    .install();
  return asked;
}

describe('testInternetConnection inside the shell', () => {
  it.each([
    [true, true],
    [false, false],
    ['yes', false],
  ])('the native test answering %j gives %j', async (answer, expected) => {
    new FakeShell().onCommand('test_binance_connection', () => answer).install();
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    await expect(testInternetConnection()).resolves.toBe(expected);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('a failing native test gives false and logs', async () => {
    new FakeShell()
      .onCommand('test_binance_connection', () => {
        throw 'probe failed';
      })
      .install();
    await expect(testInternetConnection()).resolves.toBe(false);
    expect(console.error).toHaveBeenCalledWith('❌ Internet connectivity test error:', 'probe failed');
  });

  it('during a ban nothing is sent and the answer is true, as natively', async () => {
    const shell = new FakeShell().onCommand('test_binance_connection', () => false).install();
    useAppStore.setState({ isBanned: true, accountWebSocketBanUntil: Date.now() + 60_000 });
    await expect(testInternetConnection()).resolves.toBe(true);
    expect(shell.commands).toEqual([]);
  });
});

describe('testInternetConnection outside the shell', () => {
  let online: boolean;
  beforeEach(() => {
    online = true;
    vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online);
  });

  it('offline browser: false without a probe', async () => {
    online = false;
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    await expect(testInternetConnection()).resolves.toBe(false);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('sends one opaque, uncached ping per 10 s', async () => {
    const fetchSpy = vi.fn(async () => new Response(null));
    vi.stubGlobal('fetch', fetchSpy);
    expect(setInternetProbeOrigin('http://127.0.0.1:9443')).toBe(true);
    const t0 = Date.now();
    await expect(testInternetConnection()).resolves.toBe(true);
    vi.advanceTimersByTime(9_999);
    await expect(testInternetConnection()).resolves.toBe(true);
    expect(fetchSpy).toHaveBeenCalledTimes(1);
    expect(fetchSpy).toHaveBeenCalledWith(
      `http://127.0.0.1:9443/api/v3/ping?ts=${t0}`,
      expect.objectContaining({ method: 'GET', mode: 'no-cors', cache: 'no-store' }),
    );
    vi.advanceTimersByTime(1);
    await testInternetConnection();
    expect(fetchSpy).toHaveBeenCalledTimes(2);
  });

  it('a ping with no answer is aborted after 3.5 s and gives false', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new Error('aborted')))),
      ),
    );
    const result = track(testInternetConnection());
    await vi.advanceTimersByTimeAsync(3_499);
    expect(result.settled()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result.value()).toBe(false);
    expect(console.error).toHaveBeenCalledWith('❌ Internet connectivity test error:', expect.any(Error));
  });

  it('a browser without fetch counts as online', async () => {
    vi.stubGlobal('fetch', undefined);
    await expect(testInternetConnection()).resolves.toBe(true);
  });

  it.each(['ftp://example.org', 'https://example.org/path', 'https://u:p@example.org', 'not a url'])(
    'refuses %s as probe origin',
    (origin) => {
      expect(setInternetProbeOrigin(origin)).toBe(false);
    },
  );
});

describe('checkInternetWithPopup', () => {
  it('offline with the defaults: three tests 1 s apart, then the pop-up', async () => {
    const asked = shellAnswering(() => false);
    const t0 = Date.now();
    const result = track(checkInternetWithPopup());
    await vi.advanceTimersByTimeAsync(5_000);
    expect(asked).toEqual([t0, t0 + 1_000, t0 + 2_000]);
    expect(popups).toEqual([{ message: 'This operation requires an internet connection.', allowBypass: false }]);
    expect(result.settled()).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('⚠️ No internet connection (attempt 3/3)');
    resolveInternetPopup('exit');
    await vi.advanceTimersByTimeAsync(0);
    expect(result.value()).toEqual({ success: false, userAction: 'exit' });
  });

  it('"retry" runs three new tests, then asks again', async () => {
    let online = false;
    const asked = shellAnswering(() => online);
    const result = track(checkInternetWithPopup());
    await vi.advanceTimersByTimeAsync(2_500);
    expect(asked).toHaveLength(3);
    resolveInternetPopup('retry');
    await vi.advanceTimersByTimeAsync(1_500);
    expect(asked).toHaveLength(5); // the new count started at once
    expect(popups).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked).toHaveLength(6);
    expect(popups).toHaveLength(2);
    resolveInternetPopup('retry');
    online = true;
    await vi.advanceTimersByTimeAsync(0);
    expect(result.value()).toEqual({ success: true });
    expect(asked).toHaveLength(7);
  });

  it('a second asker while the pop-up is open gets "cancel" at once; the first gets the choice', async () => {
    shellAnswering(() => false);
    const first = track(checkInternetWithPopup());
    await vi.advanceTimersByTimeAsync(3_000);
    const second = track(checkInternetWithPopup({ maxRetries: 0 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(second.value()).toEqual({ success: false, userAction: 'cancel' });
    expect(popups).toHaveLength(1);
    resolveInternetPopup('something else' as 'cancel');
    await vi.advanceTimersByTimeAsync(0);
    expect(first.value()).toEqual({ success: false, userAction: 'cancel' });
  });

  it('without the pop-up: failure with "cancel", bypass only warned', async () => {
    shellAnswering(() => false);
    const result = track(checkInternetWithPopup({ maxRetries: 1, showPopup: false, allowBypass: true }));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(result.value()).toEqual({ success: false, userAction: 'cancel' });
    expect(popups).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('⚠️ No internet connection, bypassing');
  });
});

describe('withInternetCheck', () => {
  it('online: runs the operation and answers its result', async () => {
    shellAnswering(() => true);
    await expect(withInternetCheck(async () => 42, 'Save')).resolves.toBe(42);
  });

  it("the operation's error reaches the caller unchanged after being logged", async () => {
    shellAnswering(() => true);
    const failure = new Error('write failed');
    await expect(withInternetCheck(() => Promise.reject(failure), 'Save')).rejects.toBe(failure);
    expect(console.error).toHaveBeenCalledWith('❌ Save error:', failure);
  });

  it.each([
    ['exit', 1],
    ['cancel', 0],
  ] as const)('offline, the user chooses "%s": null, %i exit events', async (action, exits) => {
    shellAnswering(() => false);
    const onExit = vi.fn();
    window.addEventListener('triggerAppExit', onExit);
    const operation = vi.fn();
    const result = track(withInternetCheck(operation, 'Sync', true));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(popups).toEqual([{ message: 'Sync requires an internet connection.', allowBypass: true }]);
    resolveInternetPopup(action);
    await vi.advanceTimersByTimeAsync(0);
    window.removeEventListener('triggerAppExit', onExit);
    expect(result.settled()).toBe(true);
    expect(result.value()).toBeNull();
    expect(operation).not.toHaveBeenCalled();
    expect(onExit).toHaveBeenCalledTimes(exits);
  });
});
