import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/bridge', () => ({ invoke: vi.fn(async () => null), listen: vi.fn(async () => () => undefined) }));

import { ApiTrafficCoordinator } from './trafficCoordinator';
import { UserPriorityManager } from './userPriority';
import { endGuardTest, startGuardTest, track } from './testSupport';

let warn: ReturnType<typeof vi.spyOn>;
const coordinator = ApiTrafficCoordinator.getInstance();

beforeEach(() => {
  ({ warn } = startGuardTest());
});
afterEach(endGuardTest);

function setOrderPosting(value: boolean): void {
  (window as unknown as Record<string, unknown>).__orderPostingInProgress = value;
}

describe('ApiTrafficCoordinator', () => {
  it.each([
    [15_000, 3000],
    [4000, 3000],
    [2000, 2000],
    [100, 500],
    [Number.NaN, 3000],
  ])('registerHighPriority(%s) opens a %i ms window', (requested, expected) => {
    coordinator.registerHighPriority(requested);
    expect(coordinator.highPriorityActiveUntil).toBe(Date.now() + expected);
    vi.advanceTimersByTime(expected - 1);
    expect(coordinator.isHighPriorityActive()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(coordinator.isHighPriorityActive()).toBe(false);
    expect(coordinator.highPriorityActiveUntil).toBe(0);
  });

  it('a shorter window never shortens a longer one', () => {
    coordinator.registerHighPriority(3000);
    const end = coordinator.highPriorityActiveUntil;
    vi.advanceTimersByTime(1000);
    coordinator.registerHighPriority(500);
    expect(coordinator.highPriorityActiveUntil).toBe(end);
  });

  it('grants a free light at once, and again to the job that holds it', async () => {
    await expect(coordinator.requestGreenLight('Timer-1-Freshness')).resolves.toBe(true);
    await expect(coordinator.requestGreenLight('Timer-1-Freshness')).resolves.toBe(true);
    expect(coordinator.activeTask).toBe('Timer-1-Freshness');
  });

  it('a request that times out takes the light anyway and never fails', async () => {
    await coordinator.requestGreenLight('Timer-2-PriceCheck');
    const waiting = track(coordinator.requestGreenLight('30s-MissingOrderCheck', 2000));
    await vi.advanceTimersByTimeAsync(1999);
    expect(waiting.settled()).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(waiting.value()).toBe(true);
    expect(waiting.error()).toBeUndefined();
    expect(coordinator.activeTask).toBe('30s-MissingOrderCheck');
    expect(warn).toHaveBeenCalledWith(
      '⚠️ [Traffic Coordinator] 30s-MissingOrderCheck request timed out after 2000ms. Forcing green light fallback.',
    );
  });

  it('waits in 500 ms steps while an order is being posted', async () => {
    setOrderPosting(true);
    const waiting = track(coordinator.requestGreenLight('Desktop-Manual-Refresh', 15_000));
    await vi.advanceTimersByTimeAsync(3000);
    expect(waiting.settled()).toBe(false);
    setOrderPosting(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(waiting.value()).toBe(true);
    expect(coordinator.activeTask).toBe('Desktop-Manual-Refresh');
  });

  it('release starts the cool-down; only the holder can release', async () => {
    await coordinator.requestGreenLight('Timer-1-Freshness');
    coordinator.releaseGreenLight('someone-else');
    expect(coordinator.activeTask).toBe('Timer-1-Freshness');

    coordinator.releaseGreenLight('Timer-1-Freshness', 3000);
    expect(coordinator.activeTask).toBeNull();
    const next = track(coordinator.requestGreenLight('Timer-2-PriceCheck'));
    await vi.advanceTimersByTimeAsync(2500);
    expect(next.settled()).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(next.value()).toBe(true);
  });
});

describe('UserPriorityManager', () => {
  let manager: UserPriorityManager;
  beforeEach(() => {
    manager = new UserPriorityManager();
  });

  it('publishes itself on the window and opens a clamped high-priority window', () => {
    expect((window as unknown as Record<string, unknown>).__userExecutionPriorityManager).toBe(manager);
    const id = manager.startUserAction('settings_popup_open', 'form', 'desktop', 60_000);
    expect(id).toMatch(/^user_act_\d+_[0-9a-z]{5}$/);
    expect(coordinator.highPriorityActiveUntil).toBe(Date.now() + 3000);
  });

  it('a user action counts for at most 5 s, whatever its own time-out', () => {
    manager.startUserAction('settings_popup_open', 'form', 'desktop', 60_000);
    vi.advanceTimersByTime(4999);
    expect(manager.isUserPriorityActive()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(manager.isUserPriorityActive()).toBe(false);
    expect(manager.getStatus().activeUserActionsCount).toBe(0);
  });

  it('holds an automatic task back while a user action runs, and runs it when the action ends', async () => {
    const id = manager.startUserAction('cancel_order_BTCUSDT', 'order');
    const task = vi.fn(async () => 'done');
    const result = track(manager.requestAutoTaskExecution('AutoRefresh', task));
    await vi.advanceTimersByTimeAsync(1000);
    expect(task).not.toHaveBeenCalled();
    expect(manager.getStatus()).toEqual({ activeUserActionsCount: 1, queuedAutoTasksCount: 1, isAutoTaskExecuting: false });

    manager.endUserAction(id);
    manager.endUserAction('user_act_unknown');
    await vi.advanceTimersByTimeAsync(0);
    expect(result.value()).toBe('done');
  });

  it('the safety timer ends a forgotten action and lets queued tasks run', async () => {
    manager.startUserAction('page_change_orders', 'page', 'desktop', 3000);
    const task = vi.fn(async () => 1);
    manager.requestAutoTaskExecution('30s_MissingOrderGuard', task);
    await vi.advanceTimersByTimeAsync(2999);
    expect(task).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(task).toHaveBeenCalledTimes(1);
    expect(manager.getStatus().activeUserActionsCount).toBe(0);
  });

  it('runs automatic tasks one at a time in request order, passing each its own outcome', async () => {
    const started: string[] = [];
    let running = 0;
    let maxRunning = 0;
    const task = (name: string, ms: number, fail = false) => async () => {
      started.push(name);
      running += 1;
      maxRunning = Math.max(maxRunning, running);
      await new Promise((resolve) => setTimeout(resolve, ms));
      running -= 1;
      if (fail) throw new Error(`${name} failed`);
      return name;
    };
    const a = track(manager.requestAutoTaskExecution('A', task('A', 300)));
    const b = track(manager.requestAutoTaskExecution('B', task('B', 100, true)));
    const c = track(manager.requestAutoTaskExecution('C', task('C', 200)));
    expect(manager.getStatus()).toMatchObject({ queuedAutoTasksCount: 2, isAutoTaskExecuting: true });

    await vi.advanceTimersByTimeAsync(1000);
    expect(started).toEqual(['A', 'B', 'C']);
    expect(maxRunning).toBe(1);
    expect(a.value()).toBe('A');
    expect((b.error() as Error).message).toBe('B failed');
    expect(c.value()).toBe('C');
    expect(manager.getStatus()).toEqual({ activeUserActionsCount: 0, queuedAutoTasksCount: 0, isAutoTaskExecuting: false });
  });

  it('a user action started between queued tasks pauses the rest', async () => {
    const started: string[] = [];
    const task = (name: string) => async () => {
      started.push(name);
      await new Promise((resolve) => setTimeout(resolve, 100));
    };
    manager.requestAutoTaskExecution('A', task('A'));
    manager.requestAutoTaskExecution('B', task('B'));
    manager.requestAutoTaskExecution('C', task('C'));
    await vi.advanceTimersByTimeAsync(150); // A done, B running
    const id = manager.startUserAction('modify_order_BTCUSDT', 'order');
    await vi.advanceTimersByTimeAsync(1000);
    expect(started).toEqual(['A', 'B']);
    manager.endUserAction(id);
    await vi.advanceTimersByTimeAsync(200);
    expect(started).toEqual(['A', 'B', 'C']);
  });
});
