// Gives the trader's own actions priority over automatic exchange tasks: while a user
// action is in progress, tasks handed to requestAutoTaskExecution wait in a queue and
// then run one at a time in request order. No user action holds tasks back for more
// than 5 seconds, whatever its own time-out.
import { ApiTrafficCoordinator } from './trafficCoordinator';
import { randomBase36, setWindowValue } from './internal';

const MAX_USER_ACTION_MS = 5000;

export interface UserActionInfo {
  id: string;
  name: string;
  category: string;
  source: string;
  startedAt: number;
  timeoutMs: number;
}

interface ActiveUserAction {
  info: UserActionInfo;
  timer: ReturnType<typeof setTimeout>;
}

interface QueuedAutoTask {
  id: string;
  taskName: string;
  executeFn: () => unknown;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
  enqueuedAt: number;
}

export interface UserPriorityStatus {
  activeUserActionsCount: number;
  queuedAutoTasksCount: number;
  isAutoTaskExecuting: boolean;
}

export class UserPriorityManager {
  private static instance: UserPriorityManager | undefined;

  readonly activeUserActions = new Map<string, ActiveUserAction>();
  readonly pendingAutoQueue: QueuedAutoTask[] = [];
  isAutoTaskExecuting = false;
  isProcessingQueue = false;

  constructor() {
    setWindowValue('__userExecutionPriorityManager', this);
  }

  static getInstance(): UserPriorityManager {
    if (!UserPriorityManager.instance) UserPriorityManager.instance = new UserPriorityManager();
    return UserPriorityManager.instance;
  }

  /** Registers a user action and returns its id; it ends by endUserAction or after `timeoutMs`. */
  startUserAction(name: string, category = 'manual', source = 'desktop', timeoutMs = 15_000): string {
    const id = `user_act_${Date.now()}_${randomBase36(5)}`;
    const info: UserActionInfo = { id, name, category, source, startedAt: Date.now(), timeoutMs };
    const timer = setTimeout(() => {
      console.warn(
        `⚠️ [UserPriorityManager] User action "${name}" (${id}) safety timeout (${timeoutMs}ms) reached. Auto-releasing priority lock.`,
      );
      this.endUserAction(id);
    }, timeoutMs);
    this.activeUserActions.set(id, { info, timer });
    ApiTrafficCoordinator.getInstance().registerHighPriority(timeoutMs);
    console.log(
      `⚡ [UserPriorityManager] USER ACTION STARTED: "${name}" (${category.toUpperCase()} via ${source.toUpperCase()}) | ID: ${id} | Active user actions: ${this.activeUserActions.size}`,
    );
    return id;
  }

  endUserAction(id: string): void {
    const action = this.activeUserActions.get(id);
    if (!action) return;
    clearTimeout(action.timer);
    this.activeUserActions.delete(id);
    console.log(
      `🔓 [UserPriorityManager] USER ACTION COMPLETED: "${action.info.name}" (${id}) in ${Date.now() - action.info.startedAt}ms | Remaining active user actions: ${this.activeUserActions.size}`,
    );
    if (this.activeUserActions.size === 0) void this.processQueue();
  }

  isUserPriorityActive(): boolean {
    const now = Date.now();
    let dropped = false;
    for (const [id, action] of this.activeUserActions) {
      const age = now - action.info.startedAt;
      if (age >= action.info.timeoutMs || age >= MAX_USER_ACTION_MS) {
        clearTimeout(action.timer);
        this.activeUserActions.delete(id);
        dropped = true;
      }
    }
    const active = this.activeUserActions.size > 0;
    if (dropped && !active && this.pendingAutoQueue.length > 0 && !this.isAutoTaskExecuting) void this.processQueue();
    return active;
  }

  checkShouldYield(): boolean {
    return this.isUserPriorityActive();
  }

  /** Runs the task now or after the user actions and earlier tasks; settles with the task's own outcome. */
  requestAutoTaskExecution<T>(taskName: string, executeFn: () => T | Promise<T>): Promise<T> {
    if (this.isUserPriorityActive() || this.pendingAutoQueue.length > 0 || this.isAutoTaskExecuting) {
      return new Promise<T>((resolve, reject) => {
        const id = `auto_task_${Date.now()}_${randomBase36(5)}`;
        this.pendingAutoQueue.push({
          id,
          taskName,
          executeFn,
          resolve: resolve as (value: unknown) => void,
          reject,
          enqueuedAt: Date.now(),
        });
        console.log(
          `⏸️ [UserPriorityManager] Automatic task "${taskName}" (${id}) SUSPENDED & QUEUED due to active user request or queue order. Queue size: ${this.pendingAutoQueue.length}`,
        );
        if (!this.isUserPriorityActive()) void this.processQueue();
      });
    }
    return this.runNow(taskName, executeFn);
  }

  getStatus(): UserPriorityStatus {
    return {
      activeUserActionsCount: this.activeUserActions.size,
      queuedAutoTasksCount: this.pendingAutoQueue.length,
      isAutoTaskExecuting: this.isAutoTaskExecuting,
    };
  }

  private async runNow<T>(taskName: string, executeFn: () => T | Promise<T>): Promise<T> {
    this.isAutoTaskExecuting = true;
    console.log(`▶️ [UserPriorityManager] Executing automatic task: "${taskName}"`);
    try {
      return await executeFn();
    } catch (error) {
      console.error(`❌ [UserPriorityManager] Error in automatic task "${taskName}":`, error);
      throw error;
    } finally {
      this.isAutoTaskExecuting = false;
      void this.processQueue();
    }
  }

  private async processQueue(): Promise<void> {
    if (this.isProcessingQueue || this.isAutoTaskExecuting || this.pendingAutoQueue.length === 0) return;
    if (this.isUserPriorityActive()) {
      console.log(
        `🛑 [UserPriorityManager] Queue processing paused: User action still active (${this.activeUserActions.size} active).`,
      );
      return;
    }
    this.isProcessingQueue = true;
    try {
      while (this.pendingAutoQueue.length > 0 && !this.isUserPriorityActive()) {
        const task = this.pendingAutoQueue.shift() as QueuedAutoTask;
        console.log(
          `🔄 [UserPriorityManager] Resuming queued automatic task: "${task.taskName}" (Queued ${Date.now() - task.enqueuedAt}ms ago). Remaining in queue: ${this.pendingAutoQueue.length}`,
        );
        this.isAutoTaskExecuting = true;
        console.log(`▶️ [UserPriorityManager] Executing automatic task: "${task.taskName}"`);
        try {
          task.resolve(await task.executeFn());
        } catch (error) {
          console.error(`❌ [UserPriorityManager] Error executing queued task "${task.taskName}":`, error);
          task.reject(error);
        } finally {
          this.isAutoTaskExecuting = false;
        }
      }
      if (this.pendingAutoQueue.length > 0) {
        console.log(
          `⏸️ [UserPriorityManager] Queue processing interrupted by new user action. Remaining queued tasks: ${this.pendingAutoQueue.length}`,
        );
      }
    } finally {
      this.isProcessingQueue = false;
    }
  }
}
