import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';

vi.mock('../shell/bridge', () => ({ invoke: vi.fn(async () => null), listen: vi.fn(async () => () => undefined) }));

import { useAppStore } from '../shell/store';
import { extractRequestIp, handleIpRestriction, IP_RESTRICTION_EVENT, isIpRestrictionError } from './ipRestriction';
import { endGuardTest, startGuardTest } from './testSupport';

beforeEach(() => {
  startGuardTest();
});
afterEach(endGuardTest);

const BINANCE_2015 =
  '{"code":-2015,"msg":"Invalid API-key, IP, or permissions for action, request ip: 85.105.12.7"}';

describe('isIpRestrictionError', () => {
  it.each([
    [BINANCE_2015, true],
    [new Error('code -2015'), true],
    [{ message: 'INVALID API-KEY, IP, or permissions' }, true],
    [{ code: -2015, msg: 'whatever' }, true],
    ['IP_NOT_WHITELISTED', true],
    ['Address not whitelisted', true],
    ['ip_restricted', true],
    ['IP not allowed', true],
    ['ip restriction in force', true],
    ['Invalid API-key', false],
    ['IP banned until 1767614400000', false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('%j → %s', (error, expected) => {
    expect(isIpRestrictionError(error)).toBe(expected);
  });
});

describe('extractRequestIp', () => {
  it.each([
    ['request ip: 85.105.12.7', '85.105.12.7'],
    ['Request IP:10.0.0.1 rejected', '10.0.0.1'],
    ['your ip:   192.168.1.20', '192.168.1.20'],
    ['IP: 1.2.3.4, request ip: 5.6.7.8', '5.6.7.8'],
    ['request ip: 1.2.3.4567', null],
    ['request ip: unknown', null],
    ['no address here 1.2.3.4', null],
  ])('%j → %s', (text, expected) => {
    expect(extractRequestIp(text)).toBe(expected);
  });
});

describe('handleIpRestriction', () => {
  function listenForEvent(): Mock<(event: Event) => void> {
    const handler = vi.fn<(event: Event) => void>();
    window.addEventListener(IP_RESTRICTION_EVENT, handler);
    return handler;
  }

  it('stores the request address as the new one, keeps the old one and announces it', () => {
    useAppStore.setState({ ipInfo: { oldIp: '85.105.1.1', newIp: null } });
    const handler = listenForEvent();
    handleIpRestriction(new Error(BINANCE_2015), 'fetchUserHoldings:futures');

    const state = useAppStore.getState();
    expect(state.ipInfo).toEqual({ oldIp: '85.105.1.1', newIp: '85.105.12.7' });
    expect(state.ipRestrictionActive).toBe(true);
    expect(state.ipRestrictionMessage?.split('\n')).toEqual([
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
    ]);
    expect(handler).toHaveBeenCalledTimes(1);
    expect((handler.mock.calls[0][0] as CustomEvent).detail).toEqual({
      error: BINANCE_2015,
      detectedIp: '85.105.12.7',
      source: 'fetchUserHoldings:futures',
    });
    window.removeEventListener(IP_RESTRICTION_EVENT, handler);
  });

  it('without an address sets the restriction and leaves ipInfo alone', () => {
    const handler = listenForEvent();
    handleIpRestriction('code -2015');
    expect(useAppStore.getState()).toMatchObject({ ipInfo: null, ipRestrictionActive: true });
    expect((handler.mock.calls[0][0] as CustomEvent).detail).toEqual({
      error: 'code -2015',
      detectedIp: null,
      source: 'api',
    });
    window.removeEventListener(IP_RESTRICTION_EVENT, handler);
  });

  it('dispatches nothing for the source "window-event", so the event cannot feed itself', () => {
    const handler = listenForEvent();
    handleIpRestriction(BINANCE_2015, 'window-event');
    expect(useAppStore.getState().ipRestrictionActive).toBe(true);
    expect(handler).not.toHaveBeenCalled();
    window.removeEventListener(IP_RESTRICTION_EVENT, handler);
  });

  it('never throws', () => {
    vi.spyOn(useAppStore, 'getState').mockImplementation(() => {
      throw new Error('store gone');
    });
    expect(() => handleIpRestriction(BINANCE_2015)).not.toThrow();
  });
});
