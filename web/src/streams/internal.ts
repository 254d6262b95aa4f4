// Small helpers the stream modules share; not part of their public surface.
import { shellApi } from '../shell/bridge';

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function randomBase36(length: number): string {
  let out = '';
  for (let i = 0; i < length; i += 1) out += BASE36[Math.floor(Math.random() * 36)];
  return out;
}

type WindowBag = Record<string, unknown>;

export function windowValue<T = unknown>(name: string): T | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as WindowBag)[name] as T | undefined;
}

export function setWindowValue(name: string, value: unknown): void {
  if (typeof window === 'undefined') return;
  (window as unknown as WindowBag)[name] = value;
}

export function isWindowHidden(): boolean {
  try {
    return typeof document !== 'undefined' && document.hidden === true;
  } catch {
    return false;
  }
}

// The one pair of browser-storage helpers (a failed write is logged, never thrown).
export { readLocal, writeLocal } from '../shell/storeSlices/support';

export function dispatchWindowEvent(name: string, detail?: unknown): void {
  try {
    window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
  } catch {
    // Nobody can receive it; the caller's work stands.
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** An error's message, or the text itself when the shell rejected with a string. */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const message = isRecord(error) ? error.message : undefined;
  if (typeof message === 'string') return message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** A ban end given in seconds (0 < v < 10^12) is turned into milliseconds. */
export function banEndToMs(value: number): number {
  return value > 0 && value < 1e12 ? value * 1000 : value;
}

/** True once the shell's command and event interfaces are both there. */
export function shellReady(): boolean {
  const api = shellApi() as { core?: { invoke?: unknown }; event?: { listen?: unknown } } | undefined;
  return typeof api?.core?.invoke === 'function' && typeof api?.event?.listen === 'function';
}

/** A finite number from a number or a non-empty numeric text; 0 otherwise. */
export function toNumber(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}
