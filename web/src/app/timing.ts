// Small timing helpers of the root's routines. They use the global timers, so tests drive them
// with Vitest's fake clock.

/** Resolves after `ms`. */
export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The work's own result, or a rejection with `message` when it takes longer than `ms`. */
export function withTimeout<T>(work: Promise<T> | T, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([Promise.resolve(work), limit]).finally(() => clearTimeout(timer));
}

/** Runs one guarded step: its failure or time-out is logged with `label` and swallowed. */
export async function guardedStep(label: string, ms: number, message: string, work: () => Promise<unknown> | unknown): Promise<void> {
  try {
    await withTimeout(Promise.resolve().then(work), ms, message);
  } catch (error) {
    console.warn(label, error);
  }
}
