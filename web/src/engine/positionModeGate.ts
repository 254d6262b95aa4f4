// The engine's futures orders go out in hedge form (position side LONG or SHORT); a one-way
// account refuses every one of them. The account's position mode is read whenever the exchange
// keys arrive (saved after the login or loaded with it) and before the engine's first futures
// post; while the account is not in hedge mode, or its mode could not be read, the engine posts
// nothing on futures and the position-mode question is asked.
import { guardedInvoke } from '../exchange-guards';
import { askPositionModeQuestion } from '../order-entry/positionModeQuestion';
import { offerEvent, useAppStore } from '../shell/store';
import { systemClock, type EngineClock } from './clock';
import { isPaperMode } from './openOrders';

/** How long a one-way answer stands before the next post reads the mode again. */
export const POSITION_MODE_RECHECK_MS = 60_000;
/** ... and a read that gave no answer (no keys yet, a failed request). */
export const POSITION_MODE_RETRY_MS = 10_000;

export const ONE_WAY_TEXT = '⚠️ Futures account is in One-Way Mode: automatic orders wait until Hedge Mode is on';
export const UNREAD_TEXT = '⚠️ Position mode could not be read: no automatic futures order until it is';

let reading: Promise<boolean | null> | null = null;
let lastRefusalAt = -Infinity;
let lastAnswer: boolean | null = null;
let lastRefusalText = '';

function dualOf(answer: unknown): boolean | null {
  if (typeof answer === 'boolean') return answer;
  if (answer !== null && typeof answer === 'object') {
    const dual = (answer as { dualSidePosition?: unknown }).dualSidePosition;
    if (typeof dual === 'boolean') return dual;
  }
  return null;
}

// Said once while it stands; a line the event log refused (its throttle) is said at the next refusal.
function refuseOnce(text: string): void {
  if (text === lastRefusalText) return;
  if (offerEvent({ type: 'warning', message: text })) lastRefusalText = text;
}

/**
 * Reads the account's position mode now and keeps it for the order road. True: hedge mode;
 * false: one-way (the question is asked); null: no answer (no user, no keys, a failed read).
 * Concurrent callers share one read.
 */
export function readPositionMode(clock: EngineClock = systemClock): Promise<boolean | null> {
  if (reading) return reading;
  const userCode = useAppStore.getState().loggedInUser?.userCode;
  if (!userCode) return Promise.resolve(null);
  reading = (async () => {
    try {
      const dual = dualOf(await guardedInvoke('get_futures_position_mode', { userCode: String(userCode) }, { priority: true }));
      lastAnswer = dual;
      if (dual === null) {
        lastRefusalAt = clock.now();
        return null;
      }
      window.__cachedPositionMode = dual;
      if (dual) {
        lastRefusalText = '';
        return true;
      }
      lastRefusalAt = clock.now();
      console.log('⚠️ Futures account is in One-Way Mode. Opening DualPositionModeModal...');
      askPositionModeQuestion();
      return false;
    } catch (error) {
      console.warn('Position mode check failed:', error);
      lastAnswer = null;
      lastRefusalAt = clock.now();
      return null;
    } finally {
      reading = null;
    }
  })();
  return reading;
}

/**
 * The exchange keys arrived (saved or loaded): what was known of the account's mode is stale. It
 * is read at once on futures; on spot the first futures post reads it.
 */
export async function positionModeKeysChanged(market: 'futures' | 'spot', clock: EngineClock = systemClock): Promise<boolean | null> {
  forgetPositionMode();
  if (market !== 'futures' || isPaperMode()) return null;
  return readPositionMode(clock);
}

/** Drops what was known of the account's mode: the next futures post reads it first. */
export function forgetPositionMode(): void {
  window.__cachedPositionMode = undefined;
  lastAnswer = null;
  lastRefusalAt = -Infinity;
  lastRefusalText = '';
}

/**
 * Whether the engine may post on `market` now: spot and paper orders carry no position mode;
 * futures orders only once the account is known to be in hedge mode. A one-way mode is read again
 * at most once a minute, a read without answer every 10 s; the event log hears of a refusal once.
 */
export async function positionModeAllowsEngineOrder(market: 'futures' | 'spot', clock: EngineClock = systemClock): Promise<boolean> {
  if (market === 'spot' || isPaperMode()) return true;
  if (window.__cachedPositionMode === true) return true;
  let dual: boolean | null = window.__cachedPositionMode === false ? false : null;
  const wait = lastAnswer === null ? POSITION_MODE_RETRY_MS : POSITION_MODE_RECHECK_MS;
  if (clock.now() - lastRefusalAt >= wait || reading) dual = await readPositionMode(clock);
  if (dual === true) return true;
  if (dual === false) askPositionModeQuestion();
  refuseOnce(dual === false ? ONE_WAY_TEXT : UNREAD_TEXT);
  return false;
}

/** Forgets the gate's memory (tests, a logout). */
export function resetPositionModeGate(): void {
  reading = null;
  lastAnswer = null;
  lastRefusalAt = -Infinity;
  lastRefusalText = '';
}
