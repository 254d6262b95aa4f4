// Whether the machine is online before an operation that needs the network, and, when it is not,
// the question to the user: try again, give up, or close the program. The question is drawn by
// the application root on "showInternetPopup" and answered through `resolveInternetPopup`.
import { guardedInvoke, isBanRefusal } from '../exchange-guards';

export type InternetPopupAction = 'retry' | 'exit' | 'cancel';

export interface InternetCheckResult {
  success: boolean;
  userAction?: 'exit' | 'cancel';
}

export interface InternetCheckOptions {
  maxRetries?: number;
  showPopup?: boolean;
  popupMessage?: string;
  allowBypass?: boolean;
}

export interface ShowInternetPopupDetail {
  message: string;
  allowBypass: boolean;
}

export const SHOW_INTERNET_POPUP_EVENT = 'showInternetPopup';
export const TRIGGER_APP_EXIT_EVENT = 'triggerAppExit';

const PROBE_THROTTLE_MS = 10_000;
const PROBE_TIMEOUT_MS = 3_500;
const RETRY_WAIT_MS = 1_000;
const DEFAULT_PROBE_ORIGIN = 'https://api.binance.com';

let popupOpen = false;
let waitingResolver: ((action: InternetPopupAction) => void) | null = null;
let lastProbeAt = 0;
let probeOrigin = DEFAULT_PROBE_ORIGIN;

/**
 * The exchange's public spot address probed outside the shell: scheme, host and port only.
 * Anything else is refused and the current origin kept.
 */
export function setInternetProbeOrigin(origin: string): boolean {
  try {
    const url = new URL(origin);
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password) return false;
    if (url.pathname !== '/' || url.search || url.hash) return false;
    probeOrigin = url.origin;
    return true;
  } catch {
    return false;
  }
}

/** Back to the start state; for tests. */
export function resetInternetCheckState(): void {
  popupOpen = false;
  waitingResolver = null;
  lastProbeAt = 0;
  probeOrigin = DEFAULT_PROBE_ORIGIN;
}

function insideShell(): boolean {
  if (typeof window === 'undefined') return false;
  const w = window as unknown as Record<string, unknown>;
  if (w.__NORVANE__ !== undefined || w.__NORVANE_IPC__ !== undefined) return true;
  return window.location?.protocol === 'norvane:';
}

async function probeExchange(): Promise<boolean> {
  const now = Date.now();
  lastProbeAt = now;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  try {
    // Opaque answer: only that one came back matters.
    await fetch(`${probeOrigin}/api/v3/ping?ts=${now}`, {
      method: 'GET',
      mode: 'no-cors',
      cache: 'no-store',
      signal: controller.signal,
    });
    return true;
  } finally {
    clearTimeout(timer);
  }
}

/** True when the network answers; never raises. */
export async function testInternetConnection(): Promise<boolean> {
  try {
    if (insideShell()) {
      try {
        return (await guardedInvoke('test_binance_connection')) === true;
      } catch (error) {
        // The native test sends nothing during a ban and answers true; the request gate refuses
        // before it is asked, which says nothing about the network either.
        if (isBanRefusal(error)) return true;
        throw error;
      }
    }
    if (typeof navigator !== 'undefined' && navigator.onLine === false) return false;
    if (typeof fetch !== 'function') return true;
    if (Date.now() - lastProbeAt < PROBE_THROTTLE_MS) return true;
    return await probeExchange();
  } catch (error) {
    console.error('❌ Internet connectivity test error:', error);
    return false;
  }
}

function askUser(message: string, allowBypass: boolean): Promise<InternetPopupAction> {
  if (popupOpen) return Promise.resolve('cancel');
  popupOpen = true;
  return new Promise<InternetPopupAction>((resolve) => {
    waitingResolver = resolve;
    const detail: ShowInternetPopupDetail = { message, allowBypass };
    window.dispatchEvent(new CustomEvent(SHOW_INTERNET_POPUP_EVENT, { detail }));
  });
}

/** The pop-up's answer; it goes to the one asker waiting for it, and the pop-up counts as closed. */
export function resolveInternetPopup(action: InternetPopupAction): void {
  const resolve = waitingResolver;
  waitingResolver = null;
  popupOpen = false;
  resolve?.(action);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** With the defaults: three tests one second apart, then the question. */
export async function checkInternetWithPopup(options: InternetCheckOptions = {}): Promise<InternetCheckResult> {
  const {
    maxRetries = 2,
    showPopup = true,
    popupMessage = 'This operation requires an internet connection.',
    allowBypass = false,
  } = options;
  let attempt = 0;
  while (attempt <= maxRetries) {
    if (await testInternetConnection()) {
      console.log('✅ Internet connection available');
      return { success: true };
    }
    console.warn(`⚠️ No internet connection (attempt ${attempt + 1}/${maxRetries + 1})`);
    attempt += 1;
    if (attempt > maxRetries && showPopup) {
      const action = await askUser(popupMessage, allowBypass);
      if (action === 'retry') {
        attempt = 0;
        continue;
      }
      return { success: false, userAction: action === 'exit' ? 'exit' : 'cancel' };
    }
    if (attempt <= maxRetries) await sleep(RETRY_WAIT_MS);
  }
  if (allowBypass) console.warn('⚠️ No internet connection, bypassing');
  return { success: false, userAction: 'cancel' };
}

/**
 * Runs `operation` once the network answers; null when the user cancelled or chose to close the
 * program. The operation's own failure reaches the caller unchanged.
 */
export async function withInternetCheck<T>(
  operation: () => Promise<T> | T,
  label = 'Database operation',
  allowBypass = false,
): Promise<T | null> {
  console.log(`🔍 Internet check: ${label}`);
  const result = await checkInternetWithPopup({
    maxRetries: 2,
    showPopup: true,
    popupMessage: `${label} requires an internet connection.`,
    allowBypass,
  });
  if (!result.success) {
    if (result.userAction === 'exit') {
      console.log('🚪 User requested to close the application');
      window.dispatchEvent(new Event(TRIGGER_APP_EXIT_EVENT));
    } else {
      console.log('❌ Operation cancelled (no internet)');
    }
    return null;
  }
  try {
    return await operation();
  } catch (error) {
    console.error(`❌ ${label} error:`, error);
    throw error;
  }
}
