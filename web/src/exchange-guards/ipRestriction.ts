// Recognises the exchange's refusal of the API key for this machine's address (code
// -2015 and its texts), records it in the global store and announces it with the
// window event "binance-ip-restriction-detected".
import { guardStore } from './storeAccess';

export const IP_RESTRICTION_EVENT = 'binance-ip-restriction-detected';

/** The source label of the application root's own listener of the event; it dispatches nothing. */
export const WINDOW_EVENT_SOURCE = 'window-event';

export interface IpRestrictionEventDetail {
  error: string;
  detectedIp: string | null;
  source: string;
}

const IP_RESTRICTION_MESSAGE = [
  '⚠️ BINANCE IP RESTRICTION!',
  '',
  'Your current IP address is not authorized in Binance API settings.',
  '',
  'SOLUTION:',
  '1. Binance.com → API Management',
  '2. Open API Key settings',
  '3. Add your new IP address to the whitelist',
  '',
  '✅ When completed:',
  '→ The application will connect AUTOMATICALLY (within 30s)',
  '→ NO NEED to restart!',
].join('\n');

const RESTRICTION_FRAGMENTS = [
  'invalid api-key, ip',
  'not whitelisted',
  'ip_not_whitelisted',
  'ip_restricted',
  'ip not allowed',
  'ip restriction',
];

const IPV4 = String.raw`(\d{1,3}(?:\.\d{1,3}){3})(?!\d)`;
const REQUEST_IP = new RegExp(String.raw`request ip:\s*` + IPV4, 'i');
const ANY_IP = new RegExp(String.raw`ip:\s*` + IPV4, 'i');

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  const message = error !== null && typeof error === 'object' ? (error as { message?: unknown }).message : undefined;
  if (typeof message === 'string' && message !== '') return message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export function isIpRestrictionError(error: unknown): boolean {
  if (!error) return false;
  const text = errorText(error);
  if (text.includes('-2015')) return true;
  const lower = text.toLowerCase();
  return RESTRICTION_FRAGMENTS.some((fragment) => lower.includes(fragment));
}

/** The IPv4 address after "request ip:" (else after "ip:"), any case; null when there is none. */
export function extractRequestIp(text: string): string | null {
  if (typeof text !== 'string') return null;
  return (REQUEST_IP.exec(text) ?? ANY_IP.exec(text))?.[1] ?? null;
}

/** Records the restriction and announces it; never throws. */
export function handleIpRestriction(error: unknown, source = 'api'): void {
  try {
    const text = errorText(error);
    console.error(`🚨 [IP Restriction] Detected from [${source}]:`, text);
    const store = guardStore();
    const detectedIp = extractRequestIp(text);
    if (detectedIp !== null) {
      console.log(`🌐 [IP Restriction] Extracted Request IP: ${detectedIp}`);
      store.setIpInfo({ oldIp: store.ipInfo?.oldIp ?? null, newIp: detectedIp });
    }
    store.setIpRestrictionActive(true);
    store.setIpRestrictionMessage(IP_RESTRICTION_MESSAGE);
    if (source !== WINDOW_EVENT_SOURCE) {
      const detail: IpRestrictionEventDetail = { error: text, detectedIp, source };
      window.dispatchEvent(new CustomEvent(IP_RESTRICTION_EVENT, { detail }));
    }
  } catch (failure) {
    console.error('❌ [IP Restriction] handling failed:', failure);
  }
}
