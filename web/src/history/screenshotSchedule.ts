// The schedule of the dashboard picture mail and the guarded send of one picture: the planned
// time survives restarts in browser storage, skipped sends (inactive window, compact mode, memory)
// leave it where it is, and every failure is kept in storage instead of reaching the user.
// Time comes from the injected clock and timers, so the schedule is tested without waiting.
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { realClock, type Clock } from '../supervision/clock';
import { NEXT_SEND_KEY, sendScreenshotMail, type MailDeps } from './screenshotMail';

export const STATUS_KEY = 'screenshot_scheduler_status';
export const LAST_SKIP_KEY = 'screenshot_last_skip';
export const LAST_ERROR_KEY = 'screenshot_last_error';
export const ERROR_HISTORY_KEY = 'screenshot_error_history';
export const ERROR_HISTORY_LIMIT = 10;
export const INACTIVE_AFTER_MS = 300_000;
const HOUR_MS = 3_600_000;
const MIB = 1_048_576;

/** The schedule's time: the supervision clock, so tests move it by hand. */
export type ScheduleClock = Clock;

/** The local top of the hour after `now` (minutes, seconds and milliseconds 0). */
export function topOfNextHour(now: number): number {
  const d = new Date(now + HOUR_MS);
  d.setMinutes(0, 0, 0);
  return d.getTime();
}

function storedNextSend(): number | null {
  const raw = readLocal(NEXT_SEND_KEY);
  if (raw === null || raw.trim() === '') return null;
  const v = Number(raw);
  return Number.isFinite(v) ? v : null;
}

/** The time of the next send, stored: a future stored time stays, a past one gives now + interval. */
export function planNextSend(now: number, intervalHours: number): number {
  const stored = storedNextSend();
  let next: number;
  if (stored !== null && stored > now) next = stored;
  else if (stored !== null) next = now + intervalHours * HOUR_MS;
  else next = topOfNextHour(now);
  writeLocal(NEXT_SEND_KEY, String(next));
  return next;
}

/** Moves a stored next time by the change of interval, onto the top of its hour. */
export function applyIntervalChange(now: number, previousHours: number, nextHours: number): void {
  const stored = storedNextSend();
  if (stored === null) {
    writeLocal(NEXT_SEND_KEY, String(topOfNextHour(now)));
    return;
  }
  const d = new Date(stored + (nextHours - previousHours) * HOUR_MS);
  d.setMinutes(0, 0, 0);
  writeLocal(NEXT_SEND_KEY, String(d.getTime()));
}

export interface PictureDeps extends MailDeps {
  /** The dashboard picture as Base64 JPEG without a data-URL prefix; empty when none was taken. */
  capture: () => Promise<string>;
  clock?: Pick<ScheduleClock, 'now'>;
  vdsMode?: () => boolean;
  userEmail?: () => string | null | undefined;
  intervalHours?: () => number;
  /** Whether the page is visible, the window focused, and when it last gained focus. */
  activity?: () => { visible: boolean; focused: boolean; lastFocusAt: number };
  /** The script heap (bytes) where the engine reports it. */
  heap?: () => { used: number; limit: number } | null;
}

function recordError(now: number, error: string, email: string, stack: string): void {
  const record = { timestamp: now, error, email, stack };
  writeLocal(LAST_ERROR_KEY, JSON.stringify(record));
  let history: unknown[] = [];
  try {
    const parsed: unknown = JSON.parse(readLocal(ERROR_HISTORY_KEY) ?? '[]');
    if (Array.isArray(parsed)) history = parsed;
  } catch {
    history = [];
  }
  history.push(record);
  writeLocal(ERROR_HISTORY_KEY, JSON.stringify(history.slice(-ERROR_HISTORY_LIMIT)));
}

/**
 * Captures and mails one picture. Returns without a send in compact (VDS) mode, while the window
 * is inactive (skip recorded) or the script heap is near its limit (recorded); any other failure is
 * recorded and thrown.
 */
export async function sendDashboardScreenshot(recipient: string, deps: PictureDeps): Promise<void> {
  const now = deps.clock?.now ?? Date.now;
  if (deps.vdsMode?.()) return;
  const to = deps.userEmail?.() || recipient;
  const activity = deps.activity?.();
  if (activity && (!activity.visible || (!activity.focused && now() - activity.lastFocusAt > INACTIVE_AFTER_MS))) {
    writeLocal(LAST_SKIP_KEY, JSON.stringify({ timestamp: now(), reason: 'app_not_active' }));
    return;
  }
  const heap = deps.heap?.();
  if (heap && heap.limit > 0) {
    const used = heap.used / MIB;
    if (used / (heap.limit / MIB) > 0.8 || used > 1024) {
      writeLocal(LAST_ERROR_KEY, JSON.stringify({ timestamp: now(), error: `Memory limit exceeded: ${Math.round(used)}MB`, type: 'memory_limit' }));
      return;
    }
  }
  try {
    const image = await deps.capture();
    await sendScreenshotMail(image, to, deps.intervalHours?.() ?? 1, { ...deps, now });
  } catch (e) {
    const error = e instanceof Error ? e : new Error(String(e));
    recordError(now(), error.message, to, error.stack ?? '');
    throw error;
  }
}

/** The repeating schedule: one timer to the planned time, then one every interval hours. */
export class ScreenshotScheduler {
  private first: unknown = null;
  private repeat: unknown = null;
  private interval = 1;
  private email = '';

  constructor(
    private readonly send: (recipient: string) => Promise<void>,
    private readonly clock: ScheduleClock = realClock,
  ) {}

  get repeating(): boolean {
    return this.repeat !== null;
  }

  get intervalHours(): number {
    return this.interval;
  }

  start(intervalHours: number, email: string, previousHours?: number): void {
    this.stop();
    if (!email || !(intervalHours >= 1)) return;
    const stored = Number(readLocal('screenshot_interval'));
    const previous = previousHours ?? (Number.isFinite(stored) && stored > 0 ? stored : this.interval);
    const now = this.clock.now();
    if (previous > 0 && previous !== intervalHours) applyIntervalChange(now, previous, intervalHours);
    this.interval = intervalHours;
    this.email = email;
    const next = planNextSend(now, intervalHours);
    this.first = this.clock.setTimeout(() => {
      this.first = null;
      void this.fire();
      this.repeat = this.clock.setInterval(() => void this.fire(), this.interval * HOUR_MS);
    }, Math.max(0, next - now));
    writeLocal(STATUS_KEY, JSON.stringify({ enabled: true, interval: intervalHours, email, startedAt: now }));
  }

  /** A new interval or address; only while repeating (after the first send of the run). */
  update(intervalHours: number, email: string): void {
    if (this.repeating) this.start(intervalHours, email, this.interval);
  }

  stop(): void {
    if (this.repeat !== null) this.clock.clearInterval(this.repeat);
    if (this.first !== null) this.clock.clearTimeout(this.first);
    this.repeat = null;
    this.first = null;
    writeLocal(STATUS_KEY, JSON.stringify({ enabled: false, stoppedAt: this.clock.now() }));
  }

  private async fire(): Promise<void> {
    try {
      await this.send(this.email);
    } catch {
      // Scheduled sends keep their outcome in storage only.
    }
  }
}
