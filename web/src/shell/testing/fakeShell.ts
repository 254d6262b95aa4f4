// A fake of the native shell's injected API (window.__NORVANE__) for Vitest.
//
// The key-value store keeps, per file path, the live content and the last saved
// content (absent keys read as null, as natively); `restart()` forgets every live copy, as a restart of the program would,
// so only what was saved comes back. Every store call is recorded in `calls`.
// Commands answer through handlers registered with `onCommand`; events emitted by
// the page or by `emitNative` reach the listeners registered through `listen`.

import type { EventMessage, InjectedApi, UnlistenFn } from '../bridge';

export type StoreOp = 'load' | 'get' | 'set' | 'save' | 'delete' | 'clear' | 'keys';

export interface StoreCall {
  op: StoreOp;
  path: string;
  key?: string;
  value?: unknown;
}

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

interface FileState {
  saved: Map<string, unknown>;
  live: Map<string, unknown> | null;
}

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export class FakeShell {
  readonly calls: StoreCall[] = [];
  readonly commands: { cmd: string; args: Record<string, unknown> }[] = [];
  /** Store operations that reject from now on until removed. */
  readonly failingOps = new Set<StoreOp>();

  private readonly files = new Map<string, FileState>();
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new Map<string, Set<(e: EventMessage) => void>>();

  readonly api: InjectedApi;

  constructor() {
    const store: InjectedApi['store'] = {
      load: async (path) => {
        this.record({ op: 'load', path });
        this.file(path);
      },
      get: async (path, key) => {
        this.record({ op: 'get', path, key });
        const value = this.file(path).get(key);
        return value === undefined ? null : clone(value);
      },
      set: async (path, key, value) => {
        this.record({ op: 'set', path, key, value });
        this.file(path).set(key, value === undefined ? null : clone(value));
      },
      save: async (path) => {
        this.record({ op: 'save', path });
        const state = this.files.get(path);
        if (state?.live) state.saved = new Map(state.live);
      },
      delete: async (path, key) => {
        this.record({ op: 'delete', path, key });
        return this.file(path).delete(key);
      },
      clear: async (path) => {
        this.record({ op: 'clear', path });
        this.file(path).clear();
      },
      keys: async (path) => {
        this.record({ op: 'keys', path });
        return [...this.file(path).keys()];
      },
    };
    this.api = {
      core: {
        invoke: async (cmd, args = {}) => {
          this.commands.push({ cmd, args });
          const handler = this.handlers.get(cmd);
          if (!handler) throw new Error(`Unknown command: ${cmd}`);
          return handler(args);
        },
      },
      event: {
        listen: async (event, handler) => {
          let set = this.listeners.get(event);
          if (!set) this.listeners.set(event, (set = new Set()));
          set.add(handler);
          const unlisten: UnlistenFn = () => set!.delete(handler);
          return unlisten;
        },
        emit: async (event, payload) => this.emitNative(event, payload),
        emitTo: async (_target, event, payload) => this.emitNative(event, payload),
      },
      store,
      window: { label: 'main', call: async () => null },
      dialog: { call: async () => null },
      path: { call: async () => null },
    };
  }

  /** Puts this fake into window.__NORVANE__. */
  install(): this {
    window.__NORVANE__ = this.api;
    return this;
  }

  /** Removes window.__NORVANE__, as in a plain browser. */
  static uninstall(): void {
    delete window.__NORVANE__;
  }

  onCommand(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  emitNative(event: string, payload?: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
  }

  /** Forgets unsaved content of every file, as a restart of the program does. */
  restart(): void {
    for (const state of this.files.values()) state.live = null;
    this.calls.length = 0;
  }

  /** The saved content of a file, as it would be on disk. */
  savedFile(path: string): Record<string, unknown> {
    return Object.fromEntries(this.files.get(path)?.saved ?? []);
  }

  /** Paths that have saved content. */
  savedPaths(): string[] {
    return [...this.files.entries()].filter(([, s]) => s.saved.size > 0).map(([p]) => p);
  }

  /** Writes saved content directly, as if an earlier run had left it on disk. */
  seedFile(path: string, content: Record<string, unknown>): void {
    this.files.set(path, { saved: new Map(Object.entries(clone(content))), live: null });
  }

  private record(call: StoreCall): void {
    this.calls.push(call);
    if (this.failingOps.has(call.op)) throw new Error(`store ${call.op} failed`);
    // The native store refuses paths that could leave its data directory.
    if (/[\\/]/.test(call.path) || call.path.includes('..')) {
      throw new Error(`invalid store path: ${call.path}`);
    }
  }

  // Like the native store: a file is loaded on first use, and every caller shares its content.
  private file(path: string): Map<string, unknown> {
    let state = this.files.get(path);
    if (!state) this.files.set(path, (state = { saved: new Map(), live: null }));
    if (!state.live) state.live = new Map(state.saved);
    return state.live;
  }
}

/** Creates a fake shell and installs it into window.__NORVANE__. */
export function installFakeShell(): FakeShell {
  return new FakeShell().install();
}
