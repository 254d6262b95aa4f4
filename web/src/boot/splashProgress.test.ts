import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';

vi.mock('./pageReload', () => ({ navigateTo: vi.fn(), reloadPage: vi.fn() }));
import { navigateTo } from './pageReload';
import { SPLASH_STATUS_TEXTS, nextStatusIndex, startSplashProgress, tryTransition } from './splashProgress';

function recordingView() {
  const progress: number[] = [];
  const statuses: string[] = [];
  return {
    progress,
    statuses,
    view: { setProgress: (p: number) => progress.push(p), setStatus: (t: string) => statuses.push(t) },
  };
}

describe('splash progress', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('changes status at most once per step at the thresholds', () => {
    const table: [number, number, number | null][] = [
      [15, 0, null],
      [15.1, 0, 1],
      [30, 1, null],
      [30.1, 1, 2],
      [50.1, 2, 3],
      [70.1, 3, 4],
      [99.9, 4, null],
      [100, 4, 5],
      [100, 2, 3], // one change per step, the first that applies
      [100, 5, null],
    ];
    for (const [progress, index, want] of table) expect(nextStatusIndex(progress, index), `${progress}/${index}`).toBe(want);
  });

  it('walks with the smallest steps through every status, then hands over 500 ms after 100', () => {
    const rec = recordingView();
    const transition = vi.fn();
    // random 0: +2.5 per step, 300 ms apart: 40 steps.
    startSplashProgress({ view: rec.view, random: () => 0, transition });
    expect(rec.statuses).toEqual(['Starting application']);
    expect(rec.progress).toEqual([0, 2.5]);

    vi.advanceTimersByTime(300 * 5); // 15.0: not above 15 yet
    expect(rec.statuses).toHaveLength(1);
    vi.advanceTimersByTime(300); // 17.5
    expect(rec.statuses.at(-1)).toBe(SPLASH_STATUS_TEXTS[1]);

    vi.advanceTimersByTime(300 * 33); // 100 reached on the 40th step
    expect(rec.progress.at(-1)).toBe(100);
    expect(rec.statuses).toEqual([...SPLASH_STATUS_TEXTS]);
    expect(transition).not.toHaveBeenCalled();
    vi.advanceTimersByTime(499);
    expect(transition).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(transition).toHaveBeenCalledTimes(1);
    // The steps stopped.
    const steps = rec.progress.length;
    vi.advanceTimersByTime(10_000);
    expect(rec.progress).toHaveLength(steps);
  });

  it('caps the progress at 100 and waits 300 to 700 ms between steps', () => {
    const rec = recordingView();
    const transition = vi.fn();
    // random 0.99: +7.45 per step, 696 ms apart
    startSplashProgress({ view: rec.view, random: () => 0.99, transition });
    vi.advanceTimersByTime(695);
    expect(rec.progress).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(rec.progress).toHaveLength(3);
    vi.advanceTimersByTime(696 * 20);
    expect(Math.max(...rec.progress)).toBe(100);
    expect(rec.statuses.at(-1)).toBe('Completing...');
    vi.advanceTimersByTime(500);
    expect(transition).toHaveBeenCalledTimes(1);
  });

  it('calls no window command when the page goes away before the progress ends', async () => {
    const shell = installFakeShell();
    const rec = recordingView();
    const run = startSplashProgress({ view: rec.view, random: () => 0 });
    vi.advanceTimersByTime(3000);
    run.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.commands).toEqual([]);
    FakeShell.uninstall();
  });
});

describe('splash hand-over', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    FakeShell.uninstall();
    vi.restoreAllMocks();
    vi.mocked(navigateTo).mockClear();
  });

  it('shows, maximises and closes in that order, each awaited', async () => {
    const shell = installFakeShell();
    const order: string[] = [];
    let release!: () => void;
    shell.onCommand('show_main_window', () => new Promise<null>((r) => (release = () => r(null))));
    shell.onCommand('maximize_window', () => void order.push('maximize'));
    shell.onCommand('close_splash_window', () => void order.push('close'));
    const done = tryTransition();
    await Promise.resolve();
    expect(shell.commands.map((c) => c.cmd)).toEqual(['show_main_window']);
    release();
    await done;
    expect(shell.commands.map((c) => c.cmd)).toEqual(['show_main_window', 'maximize_window', 'close_splash_window']);
    expect(console.log).toHaveBeenCalledWith('✅ Splash kapatıldı');
    expect(navigateTo).not.toHaveBeenCalled();
  });

  it('stops at the first failing command', async () => {
    const shell = installFakeShell();
    shell.onCommand('show_main_window', () => null);
    shell.onCommand('maximize_window', () => {
      throw new Error('no main window');
    });
    await tryTransition();
    expect(shell.commands.map((c) => c.cmd)).toEqual(['show_main_window', 'maximize_window']);
    expect(console.error).toHaveBeenCalled();
  });

  it('opens the main page in place outside the shell', async () => {
    await tryTransition();
    expect(console.log).toHaveBeenCalledWith('🌐 Browser ortamı transition');
    expect(navigateTo).toHaveBeenCalledWith('index.html');
  });
});
