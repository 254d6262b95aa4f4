// Service slots: what one subsystem needs of another, handed over by the composition root.
//
// A subsystem declares the record it needs with `defineSlots`, listing every slot by name
// (the list is checked against the record's type, so it cannot miss one). It reads the slots
// through `use`; until the root has wired the record, reading any slot throws an error that
// names it, so nothing runs on a silent stand-in. The root wires complete records only, and
// `assertAllSlotsWired` refuses a start that left one out.

export class SlotNotWiredError extends Error {
  constructor(readonly slot: string) {
    super(`Service slot "${slot}" is used before it was wired`);
    this.name = 'SlotNotWiredError';
    // Logged where it is raised: a caller that swallows errors must not hide it.
    console.error(`❌ ${this.message}`);
  }
}

/** Every key of T, each listed once; the type refuses a missing or an unknown key. */
export type SlotList<T> = { readonly [K in keyof T]-?: true };

/** Who wired a record: the program's composition root or a test's helper. */
export type WiredBy = 'root' | 'test';

export interface Slots<T extends object> {
  readonly name: string;
  readonly keys: readonly (keyof T & string)[];
  /** The wired services; reading a slot before wiring throws `SlotNotWiredError`. */
  readonly use: T;
  wire(impl: T, by?: WiredBy): void;
  /** Back to unwired (tests only). */
  unwire(): void;
  wiredBy(): WiredBy | null;
  /** The wired implementation itself, or null. */
  current(): T | null;
}

export interface AnySlots {
  readonly name: string;
  readonly keys: readonly string[];
  wire(impl: object, by?: WiredBy): void;
  wiredBy(): WiredBy | null;
  current(): object | null;
  unwire(): void;
}

// Held on the global object, so a module evaluated again (tests load fresh copies of some)
// replaces its record in the one registry instead of starting a second one.
interface SlotRegistry {
  records: Map<string, AnySlots>;
  listeners: ((record: AnySlots) => void)[];
}
const REGISTRY_KEY = Symbol.for('norvane.serviceSlots');
const holder = globalThis as unknown as Record<symbol, SlotRegistry | undefined>;
const shared: SlotRegistry = (holder[REGISTRY_KEY] ??= { records: new Map(), listeners: [] });
const registry = shared.records;
const definedListeners = shared.listeners;

/** Hears every record defined from now on (the test set-up wires its fakes through it). */
export function onSlotRecordDefined(listener: (record: AnySlots) => void): void {
  definedListeners.push(listener);
}

export function defineSlots<T extends object>(name: string, list: SlotList<T>): Slots<T> {
  const keys = Object.keys(list) as (keyof T & string)[];
  let impl: T | null = null;
  let by: WiredBy | null = null;
  const use = {} as T;
  for (const key of keys) {
    Object.defineProperty(use, key, {
      enumerable: true,
      get() {
        if (impl === null) throw new SlotNotWiredError(`${name}.${key}`);
        return impl[key];
      },
    });
  }
  const slots: Slots<T> = {
    name,
    keys,
    use,
    wire(next, wiredBy = 'root') {
      for (const key of keys) {
        if (next[key] === undefined) throw new SlotNotWiredError(`${name}.${key}`);
      }
      impl = next;
      by = wiredBy;
    },
    unwire() {
      impl = null;
      by = null;
    },
    wiredBy: () => by,
    current: () => impl,
  };
  registry.set(name, slots as unknown as AnySlots);
  for (const listener of definedListeners) listener(slots as unknown as AnySlots);
  return slots;
}

/** The record defined last under `name` (a module evaluated again defines its record anew). */
export function slotRecord(name: string): AnySlots | undefined {
  return registry.get(name);
}

/** Every service record defined so far (the modules that define them have been loaded). */
export function allSlotRecords(): readonly AnySlots[] {
  return [...registry.values()];
}

/** The names of the slots no one has wired yet, "record.slot" each. */
export function unwiredSlots(): string[] {
  const out: string[] = [];
  for (const record of registry.values()) {
    const impl = record.current() as Record<string, unknown> | null;
    for (const key of record.keys) {
      if (impl === null || impl[key] === undefined) out.push(`${record.name}.${key}`);
    }
  }
  return out;
}

/** Throws naming every slot left unwired; the start does not go on past it. */
export function assertAllSlotsWired(): void {
  const missing = unwiredSlots();
  if (missing.length > 0) throw new Error(`Service slots left unwired: ${missing.join(', ')}`);
}
