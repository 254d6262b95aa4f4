// Lets one automatic exchange job at a time hold the "green light", keeps a short
// cool-down after each job and holds every job back while an order action has opened
// the high-priority window. It never calls the exchange and never fails its callers:
// a job that waits past its time-out takes the light anyway.
import { sleep, windowFlag } from './internal';

const POLL_MS = 500;

export class ApiTrafficCoordinator {
  private static instance: ApiTrafficCoordinator | undefined;

  activeTask: string | null = null;
  cooldownUntil = 0;
  highPriorityActiveUntil = 0;

  static getInstance(): ApiTrafficCoordinator {
    if (!ApiTrafficCoordinator.instance) ApiTrafficCoordinator.instance = new ApiTrafficCoordinator();
    return ApiTrafficCoordinator.instance;
  }

  /** True while the high-priority window is open or an order submission is in flight. */
  isHighPriorityActive(): boolean {
    const now = Date.now();
    if (this.highPriorityActiveUntil !== 0 && this.highPriorityActiveUntil <= now) this.highPriorityActiveUntil = 0;
    return this.highPriorityActiveUntil > now || Boolean(windowFlag('__orderPostingInProgress'));
  }

  /** Opens (or extends, never shortens) the high-priority window; the duration is clamped to 500–3000 ms. */
  registerHighPriority(durationMs = 3000): void {
    const requested = Number.isFinite(durationMs) ? durationMs : 3000;
    const duration = Math.min(3000, Math.max(500, requested));
    const end = Date.now() + duration;
    if (end > this.highPriorityActiveUntil) {
      this.highPriorityActiveUntil = end;
      console.log(`🚥 [Traffic Coordinator] HIGH PRIORITY lock registered for ${duration}ms.`);
    }
  }

  /** Resolves true once the job may run; after `timeoutMs` it takes the light regardless. */
  async requestGreenLight(taskName: string, timeoutMs = 30_000): Promise<true> {
    console.log(`🚥 [Traffic Coordinator] ${taskName} requested GREEN light.`);
    const startedAt = Date.now();
    while (Date.now() - startedAt < timeoutMs) {
      const reason = this.blockingReason(taskName);
      if (reason === null) {
        this.activeTask = taskName;
        console.log(`🟢 [Traffic Coordinator] ${taskName} got GREEN light.`);
        return true;
      }
      console.log(`🔴 [Traffic Coordinator] ${taskName} waiting (RED/YELLOW). Reason: ${reason}. Retrying in 500ms...`);
      await sleep(POLL_MS);
    }
    console.warn(
      `⚠️ [Traffic Coordinator] ${taskName} request timed out after ${timeoutMs}ms. Forcing green light fallback.`,
    );
    this.activeTask = taskName;
    return true;
  }

  /** Gives the light back and starts the cool-down; a job that does not hold the light changes nothing. */
  releaseGreenLight(taskName: string, cooldownMs = 2500): void {
    if (this.activeTask !== taskName) return;
    this.activeTask = null;
    this.cooldownUntil = Date.now() + cooldownMs;
    console.log(`🚥 [Traffic Coordinator] ${taskName} released light. Cooldown active for ${cooldownMs}ms.`);
  }

  private blockingReason(taskName: string): string | null {
    if (this.isHighPriorityActive()) return 'High-priority order action active';
    if (this.activeTask !== null && this.activeTask !== taskName) return `Another task (${this.activeTask}) is running`;
    if (Date.now() < this.cooldownUntil) return 'Cooldown active';
    return null;
  }
}
