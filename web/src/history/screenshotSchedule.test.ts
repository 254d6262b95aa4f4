import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LAST_SUCCESS_KEY, NEXT_SEND_KEY } from './screenshotMail';
import {
  ERROR_HISTORY_KEY,
  LAST_ERROR_KEY,
  LAST_SKIP_KEY,
  ScreenshotScheduler,
  STATUS_KEY,
  sendDashboardScreenshot,
  type ScheduleClock,
} from './screenshotSchedule';

const HOUR = 3_600_000;
const at = (h: number, m = 0) => new Date(2026, 0, 5, h, m).getTime();

/** Timers that run only when the test moves the time. */
function manualClock(start: number) {
  let now = start;
  let id = 0;
  const timers = new Map<number, { due: number; every: number | null; fn: () => void }>();
  const clock: ScheduleClock & { advance: (ms: number) => void } = {
    now: () => now,
    setTimeout: (fn, ms) => (timers.set(++id, { due: now + ms, every: null, fn }), id),
    clearTimeout: (h) => timers.delete(h as number),
    setInterval: (fn, ms) => (timers.set(++id, { due: now + ms, every: ms, fn }), id),
    clearInterval: (h) => timers.delete(h as number),
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const [key, t] = [...timers.entries()].sort((a, b) => a[1].due - b[1].due)[0] ?? [];
        if (!t || key === undefined || t.due > end) break;
        now = t.due;
        if (t.every === null) timers.delete(key);
        else t.due += t.every;
        t.fn();
      }
      now = end;
    },
  };
  return clock;
}

describe('screenshot schedule', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    { name: 'nothing stored: the top of the next hour, then every interval', stored: null, first: at(11), second: at(13) },
    { name: 'a past stored time: one interval from the start', stored: at(9), first: at(12, 20), second: at(14, 20) },
    { name: 'a future stored time is kept', stored: at(10, 45), first: at(10, 45), second: at(12, 45) },
  ])('$name', ({ stored, first, second }) => {
    if (stored !== null) localStorage.setItem(NEXT_SEND_KEY, String(stored));
    const clock = manualClock(at(10, 20));
    const sent: number[] = [];
    const scheduler = new ScreenshotScheduler(() => (sent.push(clock.now()), Promise.resolve()), clock);
    scheduler.start(2, 'trader@example.com', 2);
    expect(localStorage.getItem(NEXT_SEND_KEY)).toBe(String(first));
    clock.advance(second - clock.now());
    expect(sent).toEqual([first, second]);
    expect(JSON.parse(localStorage.getItem(STATUS_KEY) ?? '{}')).toMatchObject({ enabled: true, interval: 2, email: 'trader@example.com' });
  });

  it('an interval change moves the stored time onto the top of its hour', () => {
    localStorage.setItem(NEXT_SEND_KEY, String(at(11)));
    const clock = manualClock(at(10, 20));
    new ScreenshotScheduler(() => Promise.resolve(), clock).start(3, 'trader@example.com', 1);
    expect(localStorage.getItem(NEXT_SEND_KEY)).toBe(String(at(13)));
  });

  it.each([
    { name: 'interval 0', interval: 0, email: 'trader@example.com' },
    { name: 'no address', interval: 2, email: '' },
  ])('$name leaves the schedule stopped', ({ interval, email }) => {
    const clock = manualClock(at(10, 20));
    const send = vi.fn(() => Promise.resolve());
    new ScreenshotScheduler(send, clock).start(interval, email);
    clock.advance(48 * HOUR);
    expect(send).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem(STATUS_KEY) ?? '{}')).toMatchObject({ enabled: false });
  });

  it('an update applies only while repeating, and stop ends every timer; failed sends are swallowed', () => {
    const clock = manualClock(at(10, 20));
    const send = vi.fn(() => Promise.reject(new Error('down')));
    const scheduler = new ScreenshotScheduler(send, clock);
    scheduler.start(1, 'a@example.com', 1);
    scheduler.update(5, 'b@example.com'); // still waiting for the first send: no effect
    clock.advance(at(11) - clock.now());
    expect(send).toHaveBeenLastCalledWith('a@example.com');
    expect(scheduler.repeating).toBe(true);
    scheduler.update(4, 'b@example.com');
    expect(scheduler.intervalHours).toBe(4);
    scheduler.stop();
    clock.advance(48 * HOUR);
    expect(send).toHaveBeenCalledTimes(1);
  });
});

describe('one dashboard picture', () => {
  beforeEach(() => localStorage.clear());
  const base = (over: Partial<Parameters<typeof sendDashboardScreenshot>[1]> = {}) => {
    const send = vi.fn((_args: { toEmail: string }) => Promise.resolve<unknown>('Email sent successfully'));
    return { capture: () => Promise.resolve('QUJD'), sleep: () => Promise.resolve(), clock: { now: () => at(10) }, ...over, send };
  };

  it.each([
    { name: 'unfocused for 6 minutes: skipped', since: 6, sent: false },
    { name: 'unfocused for 4 minutes: sent', since: 4, sent: true },
  ])('$name', async ({ since, sent }) => {
    const deps = base({ activity: () => ({ visible: true, focused: false, lastFocusAt: at(10) - since * 60_000 }) });
    await sendDashboardScreenshot('trader@example.com', deps);
    expect(deps.send).toHaveBeenCalledTimes(sent ? 1 : 0);
    expect(localStorage.getItem(LAST_SKIP_KEY) !== null).toBe(!sent);
  });

  it('compact mode sends and records nothing; the heap rule records the memory limit', async () => {
    const vds = base({ vdsMode: () => true });
    await sendDashboardScreenshot('trader@example.com', vds);
    expect(vds.send).not.toHaveBeenCalled();
    expect(localStorage.length).toBe(0);
    const heavy = base({ heap: () => ({ used: 900 * 1_048_576, limit: 1000 * 1_048_576 }) });
    await sendDashboardScreenshot('trader@example.com', heavy);
    expect(heavy.send).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem(LAST_ERROR_KEY) ?? '{}')).toMatchObject({ error: 'Memory limit exceeded: 900MB', type: 'memory_limit' });
  });

  it("the user's own address wins, and failures are kept, at most ten", async () => {
    const ok = base({ userEmail: () => 'me@example.com' });
    await sendDashboardScreenshot('other@example.com', ok);
    expect(ok.send.mock.calls[0]).toEqual([expect.objectContaining({ toEmail: 'me@example.com' })]);
    expect(localStorage.getItem(LAST_SUCCESS_KEY)).not.toBeNull();

    const empty = base({ capture: () => Promise.resolve('') });
    for (let i = 0; i < 12; i++)
      await expect(sendDashboardScreenshot('trader@example.com', empty)).rejects.toThrow("Dashboard görüntüsü base64'e dönüştürülemedi");
    expect(JSON.parse(localStorage.getItem(ERROR_HISTORY_KEY) ?? '[]')).toHaveLength(10);
    expect(JSON.parse(localStorage.getItem(LAST_ERROR_KEY) ?? '{}')).toMatchObject({ email: 'trader@example.com' });
  });
});
