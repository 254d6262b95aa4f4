// The one record of the fills (and cancellations) the page has already dealt with, shared by
// the broker, which announces a fill, and the engine's fill road, which counters it, whether
// the fill came on the account stream, again on a reconnect replay, or from the REST fallback.
// One key holds both marks, so a fill is announced once and countered once.

export const PROCESSED_KEY_LIMIT = 1_000;

/** "handled": queued for its counter order (or replaced, for a cancellation); "announced": "orderFilled" went out. */
export type ProcessedMark = 'handled' | 'announced';

/** "{symbol}_{orderId}", the key of one fill. */
export function fillKey(symbol: string, orderId: string): string {
  return `${symbol}_${orderId}`;
}

/**
 * Keys oldest first, at most `limit` of them; past the limit the oldest key goes, so a very
 * late duplicate of it would be handled again.
 */
export class ProcessedKeys {
  private readonly keys = new Map<string, Set<ProcessedMark>>();

  constructor(private readonly limit = PROCESSED_KEY_LIMIT) {}

  has(key: string, mark: ProcessedMark = 'handled'): boolean {
    return this.keys.get(key)?.has(mark) === true;
  }

  add(key: string, mark: ProcessedMark = 'handled'): void {
    const marks = this.keys.get(key) ?? new Set<ProcessedMark>();
    marks.add(mark);
    this.keys.delete(key);
    this.keys.set(key, marks);
    while (this.keys.size > this.limit) {
      const oldest = this.keys.keys().next().value;
      if (oldest === undefined) break;
      this.keys.delete(oldest);
    }
  }

  /** Adds the mark and answers true, or answers false when the key already had it. */
  claim(key: string, mark: ProcessedMark = 'handled'): boolean {
    if (this.has(key, mark)) return false;
    this.add(key, mark);
    return true;
  }

  get size(): number {
    return this.keys.size;
  }

  clear(): void {
    this.keys.clear();
  }
}

/** The page's one processed set. */
export const processedOrderKeys = new ProcessedKeys();
