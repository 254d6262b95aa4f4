// The on-chain page's outside sources, asked from the page directly. Each host is a setting:
// browser storage holds an http(s) base address, else the build's value; with neither, that
// source is not asked at all. A missing host, a failed or an unusable answer gives null; the
// caller then makes the figure up and flags it simulated. Only the futures ratios are the
// exchange's and wait at its guards; the fear-and-greed, gas and TVL services are outside ones
// with a cap of their own, and are asked during an exchange ban too.
import { apiRateLimiter } from '../exchange-guards';
import { RequestCap } from '../shell/requestCap';
import { readLocal } from '../shell/storeSlices/support';
import { parseFngAnswer, parseGasAnswer, parseRatioAnswer, parseTvlAnswer, type FngPoint } from './onchainModel';

export const ONCHAIN_HOST_KEYS = {
  fng: 'norvane_onchain_fng_url',
  futuresData: 'norvane_onchain_futures_data_url',
  ethRpc: 'norvane_onchain_eth_rpc_url',
  tvl: 'norvane_onchain_tvl_url',
} as const;

export type HostName = keyof typeof ONCHAIN_HOST_KEYS;
export const SOURCE_NAMES = Object.keys(ONCHAIN_HOST_KEYS) as HostName[];

/** The outside sources' own cap: requests per window (ms); a refresh asks three of them. */
export const ONCHAIN_REQUEST_CAP = [24, 60_000] as const;

const BUILD: Record<HostName, string | undefined> = {
  fng: import.meta.env.VITE_NORVANE_ONCHAIN_FNG_URL as string | undefined,
  futuresData: import.meta.env.VITE_NORVANE_ONCHAIN_FUTURES_DATA_URL as string | undefined,
  ethRpc: import.meta.env.VITE_NORVANE_ONCHAIN_ETH_RPC_URL as string | undefined,
  tvl: import.meta.env.VITE_NORVANE_ONCHAIN_TVL_URL as string | undefined,
};

/** An http(s) address without credentials, query or fragment, trailing slashes cut; else null. */
export function hostSetting(text: string | null | undefined): string | null {
  if (!text || text.length > 2048) return null;
  try {
    const url = new URL(text);
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password || url.search || url.hash) return null;
    return `${url.origin}${url.pathname}`.replace(/\/+$/, '');
  } catch {
    return null;
  }
}

/**
 * What the sources form makes of a typed address: empty clears the setting (the build's value
 * or none then holds), a valid one is stored as hostSetting gives it; anything else is refused.
 */
export function sourceEntry(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? '' : hostSetting(trimmed);
}

/** The source's base address, or '' when none is configured. */
export function onchainHost(name: HostName, read: (key: string) => string | null = readLocal): string {
  return hostSetting(read(ONCHAIN_HOST_KEYS[name])) ?? hostSetting(BUILD[name]) ?? '';
}

export interface SourceServices {
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  /** The exchange guard for the futures ratios: resolves when a request may go, rejects during a ban. */
  recordExchangeCall: () => Promise<void>;
  /** The outside sources' own cap: false when a request may not go now. */
  takeOutside: () => boolean;
  /** The base address; '' for a source that is not configured. */
  host: (name: HostName) => string;
}

const outsideCap = new RequestCap(...ONCHAIN_REQUEST_CAP);

export const defaultSourceServices: SourceServices = {
  fetch: (url, init) => globalThis.fetch(url, { ...init, credentials: 'omit', cache: 'no-store' }),
  recordExchangeCall: () => apiRateLimiter.recordCall('get_futures_ticker'),
  takeOutside: () => outsideCap.take(),
  host: (name) => onchainHost(name),
};

/** An outside source may be asked: configured and within the cap (a refusal is logged). */
function mayAsk(s: SourceServices, name: 'fng' | 'ethRpc' | 'tvl'): boolean {
  if (!s.host(name)) return false;
  if (s.takeOutside()) return true;
  console.warn(`On-chain source ${name} not asked: its request cap is reached`);
  return false;
}

const MAX_ANSWER_CHARS = 1_000_000;

async function json(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text.length > MAX_ANSWER_CHARS) throw new Error('answer too large');
  return JSON.parse(text) as unknown;
}

export async function fetchFngHistory(s: SourceServices): Promise<FngPoint[] | null> {
  if (!mayAsk(s, 'fng')) return null;
  try {
    const response = await s.fetch(`${s.host('fng')}/fng/?limit=30`);
    if (!response.ok) throw new Error(`status ${response.status}`);
    const points = parseFngAnswer(await json(response));
    if (!points) throw new Error('no points');
    return points;
  } catch (error) {
    console.warn('Failed to fetch 30d Fear & Greed, using fallbacks:', String(error));
    return null;
  }
}

export type RatioOutcome = { kind: 'fetched'; latest: number; avg: number } | { kind: 'refused' } | { kind: 'failed' };

export async function fetchRatio(s: SourceServices, kind: 'taker' | 'long'): Promise<RatioOutcome> {
  if (!s.host('futuresData')) return { kind: 'failed' };
  try {
    await s.recordExchangeCall();
  } catch {
    return { kind: 'refused' };
  }
  const path = kind === 'taker' ? 'takerlongshortRatio' : 'globalLongShortAccountRatio';
  try {
    const response = await s.fetch(`${s.host('futuresData')}/futures/data/${path}?symbol=BTCUSDT&period=4h&limit=24`);
    if (!response.ok) return { kind: 'failed' };
    const parsed = parseRatioAnswer(await json(response), kind);
    return parsed ? { kind: 'fetched', ...parsed } : { kind: 'failed' };
  } catch {
    console.warn(
      kind === 'taker'
        ? 'Failed to fetch Binance Taker Ratio (CORS/Network), using simulation.'
        : 'Failed to fetch Binance Global L/S Ratio (CORS/Network), using simulation.',
    );
    return { kind: 'failed' };
  }
}

export async function fetchGasPrice(s: SourceServices): Promise<number | null> {
  if (!mayAsk(s, 'ethRpc')) return null;
  try {
    const response = await s.fetch(s.host('ethRpc'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', method: 'eth_gasPrice', params: [], id: 1 }),
    });
    return response.ok ? parseGasAnswer(await json(response)) : null;
  } catch (error) {
    console.warn('Failed to fetch Ethereum Gas Price from RPC:', String(error));
    return null;
  }
}

export async function fetchTvl(s: SourceServices): Promise<number | null> {
  if (!mayAsk(s, 'tvl')) return null;
  try {
    const response = await s.fetch(`${s.host('tvl')}/charts`);
    return response.ok ? parseTvlAnswer(await json(response)) : null;
  } catch (error) {
    console.warn('Failed to fetch TVL from DefiLlama:', String(error));
    return null;
  }
}
