// Test wiring of service records: each subsystem's test helper fills every slot of its record
// with a fake and lets a test replace some of them.
import { slotRecord, type Slots } from '../slots';

/**
 * Wires `slots` for a test: the fakes, then what an earlier test wiring of the same file set,
 * then `overrides` (a slot given as undefined is its fake again). `null` starts again from the
 * fakes alone.
 */
export function wireForTest<T extends object>(slots: Slots<T> | string, fakes: () => T, overrides: Partial<T> | null = {}): T {
  // The record its module defined last: a test that loads a fresh copy of the module wires that
  // copy's. By name, a helper need not load the module itself.
  const name = typeof slots === 'string' ? slots : slots.name;
  const record = (slotRecord(name) ?? (typeof slots === 'string' ? undefined : slots)) as Slots<T> | undefined;
  if (!record) throw new Error(`Service record "${name}" is not defined yet: load its module first`);
  const base = overrides !== null && record.wiredBy() === 'test' ? ((record.current() as T | null) ?? fakes()) : fakes();
  const next = { ...base } as T;
  // A slot given as undefined goes back to its fake.
  const fresh = fakes();
  for (const [key, value] of Object.entries(overrides ?? {}) as [keyof T, T[keyof T] | undefined][]) {
    next[key] = value === undefined ? fresh[key] : value;
  }
  record.wire(next, 'test');
  return next;
}
