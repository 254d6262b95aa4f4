// The account reads by REST that the 30-second cycle makes after the open orders while the
// account stream cannot be trusted: the futures and spot balances, every position, and the
// USDT/TRY price (reused for a minute). The manual refresh reads the balances the same way.
import { checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import { VirtualTradingManager } from '../order-entry';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { addDebugMessage, useAppStore } from '../shell/store';
import { pause, systemClock, type EngineClock } from './clock';
import { readLocal, writeLocal } from './internal';
import { isPaperMode } from './openOrders';
import { positionReader } from './positions';

export const ACCOUNT_READ_GAP_MS = 500;
export const USDT_TRY_REUSE_MS = 60_000;
const USDT_TRY_TIME_KEY = 'usdt_try_price_ts';

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A number or numeric text; negative, missing or not a number is 0. */
function amountOf(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim());
  return Number.isFinite(n) && n > 0 ? n : 0;
}

type Summary = Record<string, unknown>;

/** The first of the fields that is present, as an amount. */
function firstAmount(summary: Summary, fields: string[]): number {
  for (const field of fields) {
    const value = summary[field];
    if (value !== undefined && value !== null) return amountOf(value);
  }
  return 0;
}

export interface BalanceFigures {
  futures: number;
  wallet: number;
  spot: number;
}

/**
 * The balances of the two summaries: futures margin (`total_margin_balance`, else
 * `marginBalance`), futures wallet (`total_wallet_balance`, else `walletBalance`, else the
 * margin) and spot (`total_margin_balance`, else `total_wallet_balance`, else `marginBalance`).
 */
export function balanceFigures(futures: Summary, spot: Summary): BalanceFigures {
  const margin = firstAmount(futures, ['total_margin_balance', 'marginBalance']);
  const wallet = firstAmount(futures, ['total_wallet_balance', 'walletBalance']) || margin;
  return { futures: margin, wallet, spot: firstAmount(spot, ['total_margin_balance', 'total_wallet_balance', 'marginBalance']) };
}

function setBalances(futures: number, wallet: number, spot: number, clock: EngineClock): void {
  useAppStore.setState({
    futuresMarginBalance: futures,
    futuresUsdt: wallet > 0 ? wallet : futures,
    spotBalance: spot,
    totalBalance: futures + spot,
    lastBalanceUpdateTime: clock.now(),
  });
  addDebugMessage('info', `💰 Balance güncellendi: Futures=$${futures.toFixed(2)}, Spot=$${spot.toFixed(2)}`);
}

/**
 * The futures and spot balances into the store. A balance read as 0 keeps the store's value,
 * else the user's last good one; good values are kept for the next time. Returns the futures
 * margin balance, or nothing when skipped (ban, no login or exchange) or when both reads failed.
 */
export async function updateBalance(clock: EngineClock = systemClock): Promise<number | undefined> {
  const state = useAppStore.getState();
  const userCode = state.loggedInUser?.userCode;
  if (!checkBanBeforeApiCall() || !state.isAuthenticated || !state.binanceEnabled || !userCode) return undefined;
  try {
    if (isPaperMode()) {
      const summary = VirtualTradingManager.getInstance().getBalanceSummary();
      const margin = amountOf(summary.total_margin_balance);
      setBalances(margin, amountOf(summary.total_wallet_balance), 0, clock);
      return margin;
    }
    const read = (marketType: 'futures' | 'spot') =>
      guardedInvoke('get_futures_account_balance_summary', { userCode, marketType }).then(
        (answer) => ({ summary: (answer !== null && typeof answer === 'object' ? answer : {}) as Summary, error: null as unknown }),
        (error: unknown) => ({ summary: {} as Summary, error }),
      );
    const [futures, spot] = await Promise.all([read('futures'), read('spot')]);
    if (futures.error !== null && spot.error !== null) throw futures.error;
    for (const failure of [futures.error, spot.error]) {
      if (failure !== null) console.warn('⚠️ Balance read failed, the last good value stays:', failure);
    }
    const figures = balanceFigures(futures.summary, spot.summary);
    const current = useAppStore.getState();
    const futuresKey = `norvane_cached_futures_balance_${userCode}`;
    const spotKey = `norvane_cached_spot_balance_${userCode}`;
    const futuresBalance = figures.futures || amountOf(current.futuresMarginBalance) || amountOf(readLocal(futuresKey));
    const spotBalance = figures.spot || amountOf(current.spotBalance) || amountOf(readLocal(spotKey));
    if (futuresBalance > 0) writeLocal(futuresKey, String(futuresBalance));
    if (spotBalance > 0) writeLocal(spotKey, String(spotBalance));
    setBalances(futuresBalance, figures.wallet, spotBalance, clock);
    return futuresBalance;
  } catch (error) {
    addDebugMessage('error', `❌ Balance güncelleme hatası: ${errorText(error)}`);
    return undefined;
  }
}

/** The USDT/TRY price text: the stored one while younger than a minute, else read and stored. */
export async function readUsdtTryPrice(clock: EngineClock = systemClock): Promise<string | undefined> {
  const held = readLocal(STORAGE_KEYS.USDT_TRY_PRICE);
  const heldAt = Number(readLocal(USDT_TRY_TIME_KEY));
  if (held && Number.isFinite(heldAt) && clock.now() - heldAt < USDT_TRY_REUSE_MS) return held;
  try {
    const answer = (await guardedInvoke(
      'get_binance_ticker',
      { symbol: 'USDTTRY', marketType: 'spot' },
      { retry: { endpoint: 'get_binance_ticker_USDTTRY', options: { maxRetries: 2, baseDelay: 1_000, maxDelay: 5_000 } } },
    )) as Summary | null;
    const price = amountOf(answer?.price ?? answer?.lastPrice);
    if (price === 0) throw new Error('the ticker holds no price');
    const text = String(price);
    writeLocal(STORAGE_KEYS.USDT_TRY_PRICE, text);
    writeLocal(USDT_TRY_TIME_KEY, String(clock.now()));
    return text;
  } catch (error) {
    console.warn(`USDTTRY price update failed: ${errorText(error)}`);
    return undefined;
  }
}

export interface AccountReads {
  updateBalance: () => Promise<unknown>;
  updatePositions: () => Promise<unknown>;
  readUsdtTryPrice: () => Promise<unknown>;
}

/**
 * The cycle's reads after the open orders: the balances, 500 ms, every position, 500 ms, the
 * USDT/TRY price. Each read reports its own failure and the next one still runs.
 */
export async function refreshAccountReads(
  clock: EngineClock = systemClock,
  reads: AccountReads = {
    updateBalance: () => updateBalance(clock),
    updatePositions: () => positionReader.updatePositions(),
    readUsdtTryPrice: () => readUsdtTryPrice(clock),
  },
): Promise<void> {
  const steps: [string, () => Promise<unknown>][] = [
    ['Balance', reads.updateBalance],
    ['Positions', reads.updatePositions],
    ['USDTTRY price', reads.readUsdtTryPrice],
  ];
  for (const [index, [name, step]] of steps.entries()) {
    if (index > 0) await pause(clock, ACCOUNT_READ_GAP_MS);
    try {
      await step();
    } catch (error) {
      console.warn(`⚠️ ${name} refresh failed:`, error);
    }
  }
}
