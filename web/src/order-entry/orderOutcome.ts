// Orders whose outcome the page does not know: the order command went out and no clear answer
// came back (the page's wait ran out, a server error, the exchange's own "unknown" answer, the
// connection lost after sending). Such an order may stand at the exchange. Before anything of
// the same symbol and side is sent again, the order is looked up among the open orders by the
// client order id it was sent with: found, it is the order that stands; not found while the
// native side may still be sending it, nothing goes out; not found after that, it never stood
// (or filled at once, which the account stream reports as a fill).
//
// The records live in browser storage, so a reload within that time still resolves first.
import { guardedInvoke } from '../exchange-guards';
import type { OrderRecord } from './orderRecord';

export const UNKNOWN_OUTCOMES_KEY = 'norvane_unknown_order_outcomes';
export const AUTO_CLIENT_ID_PREFIX = 'qiro_auto_';
const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** The client order id of an automatic order: every order carries one, so it can be looked up. */
export function generateAutoClientOrderId(): string {
  let suffix = '';
  for (let i = 0; i < 5; i += 1) suffix += BASE36[Math.floor(Math.random() * 36)];
  return `${AUTO_CLIENT_ID_PREFIX}${Date.now()}_${suffix}`;
}

export interface UnknownOutcome {
  /** "SYMBOL:SIDE", the key of the order road's tables. */
  key: string;
  symbol: string;
  side: 'BUY' | 'SELL';
  clientOrderId: string;
  price: number;
  marketType: 'futures' | 'spot';
  /** When the order command was sent (ms). */
  sentAt: number;
}

const UNKNOWN_PATTERNS = [
  /timeout/i,
  /timed out/i,
  /failed to send/i,
  /connection/i,
  /reset by peer|broken pipe|\beof\b/i,
  /\b5\d\d\b/,
  /-1007|-1000\b/,
  /unknown error|status unknown|execution status unknown/i,
  /failed to parse order response/i,
];

/** Whether a failed order command may have left the order standing. */
export function isUnknownOutcome(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return UNKNOWN_PATTERNS.some((p) => p.test(text));
}

function readAll(): UnknownOutcome[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(UNKNOWN_OUTCOMES_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((r): r is UnknownOutcome => !!r && typeof r === 'object' && typeof r.key === 'string') : [];
  } catch {
    return [];
  }
}

function writeAll(records: UnknownOutcome[]): void {
  try {
    if (records.length === 0) window.localStorage.removeItem(UNKNOWN_OUTCOMES_KEY);
    else window.localStorage.setItem(UNKNOWN_OUTCOMES_KEY, JSON.stringify(records));
  } catch (error) {
    console.warn('[OrderOutcome] Unknown outcomes could not be stored:', error);
  }
}

export function unknownOutcome(key: string): UnknownOutcome | undefined {
  return readAll().find((r) => r.key === key);
}

export function rememberUnknownOutcome(record: UnknownOutcome): void {
  writeAll([...readAll().filter((r) => r.key !== record.key), record]);
}

/** Forgets the record of the key, only when it is still the one of this client order id. */
export function forgetUnknownOutcome(key: string, clientOrderId: string): void {
  const all = readAll();
  const rest = all.filter((r) => !(r.key === key && r.clientOrderId === clientOrderId));
  if (rest.length !== all.length) writeAll(rest);
}

export function clientIdOf(order: OrderRecord): string {
  return String(order.clientOrderId ?? order.client_order_id ?? '');
}

/**
 * The open order carrying the client order id; null when the symbol's open orders hold none.
 * Throws when the open orders cannot be read: then nothing is known.
 */
export async function findOpenOrderByClientId(
  userCode: string,
  symbol: string,
  marketType: 'futures' | 'spot',
  clientOrderId: string,
): Promise<OrderRecord | null> {
  const answer = await guardedInvoke('get_futures_orders', { userCode, marketType, symbol }, { priority: true });
  if (!Array.isArray(answer)) throw new Error('open orders answer is not a list');
  return (answer as OrderRecord[]).find((o) => o !== null && typeof o === 'object' && clientIdOf(o) === clientOrderId) ?? null;
}
