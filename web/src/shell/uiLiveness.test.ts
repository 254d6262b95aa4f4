import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from './testing/fakeShell';
import { startUiHeartbeat, startUiWatchdog } from './uiLiveness';

let visibility: DocumentVisibilityState;
let focused: boolean;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 2, 1, 8, 0, 0));
  visibility = 'visible';
  focused = true;
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
});

afterEach(() => {
  FakeShell.uninstall();
  delete window.__uiWatchdogReloadAt;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('UI heartbeat', () => {
  function beats(shell: FakeShell) {
    return shell.commands.filter((c) => c.cmd === 'ui_heartbeat').map((c) => c.args);
  }

  it('beats at mount, every 15 s and on focus, blur and visibility changes, with the state of the moment', () => {
    const shell = new FakeShell().onCommand('ui_heartbeat', () => null).install();
    const t0 = Date.now();
    const stop = startUiHeartbeat();
    expect(beats(shell)).toEqual([{ timestampMs: t0, visibilityState: 'visible', hasFocus: true }]);

    vi.advanceTimersByTime(15_000);
    visibility = 'hidden';
    focused = false;
    window.dispatchEvent(new Event('blur'));
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(15_000); // minimized: still beating, as "hidden"
    window.dispatchEvent(new Event('focus'));
    expect(beats(shell).map((b) => [(b.timestampMs as number) - t0, b.visibilityState, b.hasFocus])).toEqual([
      [0, 'visible', true],
      [15_000, 'visible', true],
      [15_000, 'hidden', false],
      [15_000, 'hidden', false],
      [30_000, 'hidden', false],
      [30_000, 'hidden', false],
    ]);

    stop();
    vi.advanceTimersByTime(60_000);
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(beats(shell)).toHaveLength(6);
  });

  it('a failing command leaves no trace and later beats still go out', async () => {
    const shell = new FakeShell()
      .onCommand('ui_heartbeat', () => {
        throw 'native side busy';
      })
      .install();
    const spies = (['log', 'warn', 'error'] as const).map((level) => vi.spyOn(console, level));
    const stop = startUiHeartbeat();
    await vi.advanceTimersByTimeAsync(30_000);
    stop();
    expect(beats(shell)).toHaveLength(3);
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
  });

  it('outside the shell it neither throws nor logs', () => {
    const error = vi.spyOn(console, 'error');
    const stop = startUiHeartbeat();
    vi.advanceTimersByTime(15_000);
    stop();
    expect(error).not.toHaveBeenCalled();
  });
});

describe('UI watchdog', () => {
  let announced: number;
  let warn: ReturnType<typeof vi.spyOn>;
  const onRefresh = () => (announced += 1);

  beforeEach(() => {
    announced = 0;
    warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    window.addEventListener('norvane:auto-refresh-charts', onRefresh);
  });
  afterEach(() => window.removeEventListener('norvane:auto-refresh-charts', onRefresh));

  /** The machine sleeps for `ms`: the clock jumps, no timer runs meanwhile; then one tick. */
  function sleepFor(ms: number) {
    vi.setSystemTime(Date.now() + ms);
    vi.advanceTimersByTime(1_000);
  }

  it('after a 2-minute sleep, visible and focused: one warning and one event; none again within 10 min', () => {
    const stop = startUiWatchdog();
    vi.advanceTimersByTime(5_000);
    sleepFor(120_000);
    expect(announced).toBe(1);
    expect(warn).toHaveBeenCalledWith(
      '⚠️ UI Watchdog detected lag (120s) - System likely resumed from sleep. preventing reload to avoid API burst.',
    );
    expect(window.__uiWatchdogReloadAt).toBe(Date.now());
    vi.advanceTimersByTime(10_000);
    sleepFor(120_000); // within 10 minutes of the first
    expect(announced).toBe(1);
    vi.advanceTimersByTime(600_000);
    sleepFor(95_000);
    expect(announced).toBe(2);
    stop();
  });

  it.each([
    ['hidden', 'hidden', true],
    ['unfocused', 'visible', false],
  ] as const)('a long sleep while %s is dropped, and the next visible tick finds no lag', (_name, vis, focus) => {
    const stop = startUiWatchdog();
    visibility = vis;
    focused = focus;
    sleepFor(300_000);
    visibility = 'visible';
    focused = true;
    vi.advanceTimersByTime(5_000);
    expect(announced).toBe(0);
    expect(warn).not.toHaveBeenCalled();
    stop();
  });

  it('a lag of 90 s exactly is not announced', () => {
    const stop = startUiWatchdog();
    sleepFor(90_000);
    expect(announced).toBe(0);
    stop();
  });

  it('an error inside a tick is swallowed and the watchdog keeps going', () => {
    const stop = startUiWatchdog();
    vi.mocked(document.hasFocus).mockImplementationOnce(() => {
      throw new Error('no document');
    });
    expect(() => sleepFor(120_000)).not.toThrow();
    sleepFor(120_000);
    expect(announced).toBe(1);
    stop();
  });

  it('stops ticking when stopped', () => {
    const stop = startUiWatchdog();
    stop();
    sleepFor(120_000);
    expect(announced).toBe(0);
  });
});
