// The typed client over the API the native window shell injects into every page
// (window.__NORVANE__). Commands are typed by the native command table: `invoke` takes only
// the commands that need no request guard; exchange commands go through `guardedInvoke` in
// src/exchange-guards, the one caller of `sendCommand` (the lint config holds every other
// module to that).
import type { CommandAnswer, CommandArgsParam, CommandName, DirectCommand } from './commands';

export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * What the native shell injects before any page script runs. Every call answers a promise; a
 * failed call rejects with the error text itself (a string, not an Error). Plugin operations
 * (`window.call('set_size', {width, height})`) are checked against the shell's grants; a refused
 * one rejects with "<plugin>|<op> not allowed on window ...". The window's close request arrives
 * as the event "norvane://close-requested" (a page that listens must then call
 * `window.call('destroy')`; without a listener the window closes); "norvane://resize" carries
 * {width, height} in physical pixels.
 */
export interface InjectedApi {
  core: {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  event: {
    listen(event: string, handler: (e: EventMessage) => void): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
    emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  };
  store: {
    load(path: string): Promise<void>;
    get(path: string, key: string): Promise<unknown>;
    set(path: string, key: string, value: unknown): Promise<void>;
    save(path: string): Promise<void>;
    delete(path: string, key: string): Promise<boolean>;
    clear(path: string): Promise<void>;
    keys(path: string): Promise<string[]>;
  };
  window: {
    label: string;
    call(op: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  dialog: {
    call(op: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  path: {
    call(op: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  /** exists / read_text_file / write_text_file {path, contents} / write_binary_file {path, base64}: inside the download folder only. */
  fs?: {
    call(op: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  /** name / version / identifier / bundle_type / shell_version. */
  app?: {
    call(op: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  /** The window's operations and its web view's, as one. */
  webviewWindow?: {
    label: string;
    call(op: string, args?: Record<string, unknown>): Promise<unknown>;
    webview(op: string, args?: Record<string, unknown>): Promise<unknown>;
  };
  webview?: { call(op: string, args?: Record<string, unknown>): Promise<unknown> };
  /** Granted, answered "not supported": the shell draws no menus or tray icons and holds no images. */
  image?: { call(op: string, args?: Record<string, unknown>): Promise<unknown> };
  menu?: { call(op: string, args?: Record<string, unknown>): Promise<unknown> };
  tray?: { call(op: string, args?: Record<string, unknown>): Promise<unknown> };
  dpi?: { scaleFactor(): number };
  /** Empty: the shell takes no stand-in answers. */
  mocks?: Record<string, never>;
}

/** The injected API without its command entry, which only this module uses. */
export type ShellServices = Omit<InjectedApi, 'core'>;

declare global {
  interface Window {
    // The command entry is left untyped here so that no module reaches it past `invoke`.
    __NORVANE__?: ShellServices & { core?: unknown };
  }
}

export function shellApi(): ShellServices | undefined {
  return typeof window !== 'undefined' ? window.__NORVANE__ : undefined;
}

/** True inside the native program; false in a plain browser or a test without a fake shell. */
export function hasShell(): boolean {
  return shellApi() !== undefined;
}

function requireShell(): InjectedApi {
  const api = shellApi();
  if (!api) throw new Error('Native shell is not available');
  return api as InjectedApi;
}

/**
 * Calls any native command; rejects with the command's error text. Only `guardedInvoke` and
 * `invoke` call it: an exchange command sent from anywhere else would skip the guards.
 */
export async function sendCommand<C extends CommandName>(cmd: C, ...[args]: CommandArgsParam<C>): Promise<CommandAnswer<C>> {
  return (await requireShell().core.invoke(cmd, args ?? {})) as CommandAnswer<C>;
}

/** Calls a native command that needs no request guard; rejects with the command's error text. */
export async function invoke<C extends DirectCommand>(cmd: C, ...args: CommandArgsParam<C>): Promise<CommandAnswer<C>> {
  return sendCommand(cmd, ...args);
}

export async function listen<T = unknown>(
  event: string,
  handler: (e: EventMessage<T>) => void,
): Promise<UnlistenFn> {
  return requireShell().event.listen(event, handler as (e: EventMessage) => void);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  return requireShell().event.emit(event, payload);
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return requireShell().event.emitTo(target, event, payload);
}
