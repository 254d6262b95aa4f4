import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/bridge', () => ({ invoke: vi.fn(async () => null), listen: vi.fn(async () => () => undefined) }));

import { invoke } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { wireAppStoreForTest } from '../shell/testing/appStoreSupport';
import { checkBanBeforeApiCall, getBanStatus, notifyBanDetected } from './banGuard';
import { endGuardTest, startGuardTest } from './testSupport';

let warn: ReturnType<typeof vi.spyOn>;
let log: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  ({ warn, log } = startGuardTest());
});
afterEach(endGuardTest);

/** Moves the clock to `at` and reports whether calls are allowed there. */
function allowedAt(at: number): boolean {
  vi.setSystemTime(at);
  return checkBanBeforeApiCall();
}

describe('ban check and post-ban cooldown', () => {
  it.each([
    ['10 min remaining', 10 * 60_000, 120_000, '🚫 BAN AKTİF: API çağrısı engellendi (10dk 0sn kaldı)'],
    ['100 s remaining', 100_000, 30_000, '🚫 BAN AKTİF: API çağrısı engellendi (1dk 40sn kaldı)'],
    ['5 min remaining', 5 * 60_000, 60_000, '🚫 BAN AKTİF: API çağrısı engellendi (5dk 0sn kaldı)'],
    ['40 s remaining', 40_000, 30_000, '🚫 BAN AKTİF: API çağrısı engellendi (40sn kaldı)'],
  ])('%s: refused, then a %i ms cooldown after the ban end', (_label, remaining, cooldown, logged) => {
    const banEnd = Date.now() + remaining;
    useAppStore.setState({ accountWebSocketBanUntil: banEnd });
    expect(checkBanBeforeApiCall()).toBe(false);
    expect(warn).toHaveBeenCalledWith(logged);

    vi.setSystemTime(banEnd);
    expect(getBanStatus()).toEqual({
      isBanned: true,
      message: `🕐 Post-ban cooldown: ${cooldown / 1000}sn kaldı`,
      remainingMs: cooldown,
    });
    expect(allowedAt(banEnd + cooldown - 1)).toBe(false);
    expect(allowedAt(banEnd + cooldown)).toBe(true);
    expect(log).toHaveBeenCalledWith('✅ Post-ban cooldown sona erdi, API çağrılarına izin veriliyor');
  });

  it('the flag alone refuses and keeps refusing 10 s after the last check', () => {
    useAppStore.setState({ isBanned: true });
    expect(checkBanBeforeApiCall()).toBe(false);
    expect(warn).toHaveBeenCalledWith('🚫 BAN AKTİF: API çağrısı engellendi (Backend Ban Flag Aktif)');
    expect(getBanStatus()).toEqual({ isBanned: true, message: '🚫 BAN AKTİF (Süre belirsiz)', remainingMs: 0 });

    const lastCheck = Date.now() + 7000;
    expect(allowedAt(lastCheck)).toBe(false);
    useAppStore.setState({ isBanned: false });
    expect(allowedAt(lastCheck + 9999)).toBe(false);
    expect(allowedAt(lastCheck + 10_000)).toBe(true);
  });

  it('reports the remaining ban without changing anything', () => {
    useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 10 * 60_000 });
    expect(getBanStatus()).toEqual({ isBanned: true, message: '🚫 BAN AKTİF: 10dk 0sn kaldı', remainingMs: 600_000 });
    useAppStore.setState({ accountWebSocketBanUntil: null });
    expect(getBanStatus()).toEqual({ isBanned: false, message: null, remainingMs: 0 });
    expect(checkBanBeforeApiCall()).toBe(true);
  });

  it('a ban end in the past is no ban', () => {
    useAppStore.setState({ accountWebSocketBanUntil: Date.now() - 1 });
    expect(checkBanBeforeApiCall()).toBe(true);
  });

  it('closes the gate when the store cannot be read', () => {
    vi.spyOn(useAppStore, 'getState').mockImplementation(() => {
      throw new Error('store gone');
    });
    expect(checkBanBeforeApiCall()).toBe(false);
    expect(getBanStatus()).toEqual({ isBanned: false, message: null, remainingMs: 0 });
  });
});

describe('notifyBanDetected', () => {
  it.each([
    ['10 min ahead', 10 * 60_000, 120_000],
    ['100 s ahead', 100_000, 30_000],
    ['already over (60 s assumed)', -5000, 30_000],
  ])('a ban end %s starts a %i ms cooldown after it', (_label, offset, cooldown) => {
    const banEnd = Date.now() + offset;
    notifyBanDetected(banEnd);
    expect(warn.mock.calls.some((args: unknown[]) => String(args[0]).startsWith(`🚫 Ban bildirimi alındı. Cooldown: ${cooldown / 1000}sn | Bitiş: `))).toBe(true);
    expect(allowedAt(Math.max(Date.now(), banEnd + cooldown - 1))).toBe(false);
    expect(allowedAt(banEnd + cooldown)).toBe(true);
  });

  it('ignores a value that is not a number', () => {
    notifyBanDetected(Number.NaN);
    notifyBanDetected('soon' as unknown as number);
    expect(checkBanBeforeApiCall()).toBe(true);
  });

  it('is fed by every ban end the store records once handed to it', () => {
    wireAppStoreForTest({ notifyBanDetected });
    const banEnd = Date.now() + 1000;
    useAppStore.getState().setAccountWebSocketBanUntil(banEnd);
    expect(invoke).toHaveBeenCalledWith('set_backend_ban_until', { banUntil: banEnd });
    vi.setSystemTime(banEnd);
    expect(getBanStatus()).toMatchObject({ isBanned: true, remainingMs: 30_000 });
  });
});
