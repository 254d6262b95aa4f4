import { describe, expect, it } from 'vitest';
import {
  accountButtonUsable,
  accountColour,
  accountStatusText,
  attemptInfo,
  badgeColour,
  banActive,
  drawnRemaining,
  formatMaxCalls,
  lightKind,
  reconnectLabel,
  remainingText,
  showReconnectButton,
  statusText,
  warningLines,
  type AccountState,
  type ReconnectState,
} from './connectionStatus';
import { formatPrice, marketModeFromRsi, nextDirection, occasionColours, rsiClass, tickerChange, totalPnl } from './headerMath';
import { acceptedWhole, assetScore, barPercent, countdownText, generalFactor, isRefill, previousPercent, rampColour } from './timeLabelMath';

const stream = (patch: Partial<ReconnectState> = {}): ReconnectState => ({
  connectionStatus: 'connected',
  isStartupProcessActive: false,
  autoReconnectEnabled: true,
  autoReconnectAttempts: 5,
  currentReconnectAttempts: 0,
  isReconnecting: false,
  ...patch,
});

describe('connection cluster: market stream states', () => {
  it.each([
    ['connected', {}, 'Connected', 'wifi-green'],
    ['connecting', {}, 'Connecting...', 'wifi-yellow'],
    ['disconnected', {}, 'Disconnected', 'wifi-off'],
    ['error', {}, 'Cnnctn.Error', 'alert-red'],
    ['degraded', {}, 'No Connection', 'wifi-off'],
    ['error', { isStartupProcessActive: true }, 'Connected', 'alert-red'],
    ['disconnected', { isReconnecting: true, currentReconnectAttempts: 2 }, 'Disconnected (Auto Reconnecting 2/5)', 'wifi-off'],
    ['error', { currentReconnectAttempts: 3 }, 'Cnnctn.Error (Auto Reconnect: 3/5)', 'alert-red'],
    ['error', { autoReconnectEnabled: false, currentReconnectAttempts: 3 }, 'Cnnctn.Error', 'alert-red'],
    ['disconnected', { autoReconnectAttempts: 0, currentReconnectAttempts: 4 }, 'Disconnected (Auto Reconnect: 4/0)', 'wifi-off'],
  ] as const)('%s %o reads "%s"', (status, patch, text, light) => {
    expect(statusText(stream({ connectionStatus: status, ...patch }))).toBe(text);
    expect(lightKind(status)).toBe(light);
  });

  it('the reconnect button: down states at once, a connect attempt only after 10 s, never during start-up', () => {
    const now = 1_000_000;
    expect(showReconnectButton(stream({ connectionStatus: 'error' }), null, now)).toBe(true);
    expect(showReconnectButton(stream({ connectionStatus: 'disconnected', isStartupProcessActive: true }), null, now)).toBe(false);
    expect(showReconnectButton(stream({ connectionStatus: 'connecting' }), now - 9_000, now)).toBe(false);
    expect(showReconnectButton(stream({ connectionStatus: 'connecting' }), now - 10_001, now)).toBe(true);
    expect(showReconnectButton(stream({ connectionStatus: 'connecting' }), null, now)).toBe(false);
    expect(showReconnectButton(stream({ connectionStatus: 'connected' }), now - 60_000, now)).toBe(false);
  });

  it('an unlimited maximum keeps "/0" in the labels and shows "∞" in the dropdown', () => {
    const s = stream({ connectionStatus: 'error', autoReconnectAttempts: 0, currentReconnectAttempts: 2 });
    expect(reconnectLabel(s)).toBe('Reconnect (2/0)');
    expect(reconnectLabel({ ...s, isReconnecting: true })).toBe('Reconnecting... (2/0)');
    expect(reconnectLabel({ ...s, currentReconnectAttempts: 0 })).toBe('Reconnect');
    expect(attemptInfo(2, 0)).toBe('Current attempt: 2/∞');
    expect(attemptInfo(2, 5)).toBe('Current attempt: 2/5');
  });
});

describe('connection cluster: request budget', () => {
  it.each([
    [35, '35'],
    [999, '999'],
    [1200, '1.2K'],
    [2400, '2.4K'],
  ])('a maximum of %d calls reads %s', (max, text) => expect(formatMaxCalls(max)).toBe(text));

  it.each([
    [82.9, '#444'],
    [83, '#ffaa00'],
    [99.9, '#ffaa00'],
    [100, '#ff4444'],
  ])('usage %d%% is coloured %s', (pct, colour) => expect(badgeColour(pct)).toBe(colour));

  it('the rate-limit warning is split into text lines, no markup survives', () => {
    expect(warningLines('a<br />b<br/>c<BR>d')).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('connection cluster: account stream and ban', () => {
  const account = (patch: Partial<AccountState> = {}): AccountState => ({
    isAuthenticated: true,
    isAccountWebSocketConnected: false,
    isListenKeyObtained: false,
    accountWebSocketReconnecting: false,
    accountWebSocketBanUntil: null,
    isBanned: false,
    ...patch,
  });

  it.each([
    ['down', {}, '#EF4444', true, '❌ No Listen Key - Reconnect'],
    ['key but no stream', { isListenKeyObtained: true }, '#EF4444', true, '❌ No Connection - Reconnect'],
    ['up', { isListenKeyObtained: true, isAccountWebSocketConnected: true }, '#22C55E', false, '✅ Account WebSocket Connection Active'],
    ['reconnecting', { accountWebSocketReconnecting: true }, '#FFA500', false, '⏳ Account WebSocket Reconnecting...'],
    ['logged out', { isAuthenticated: false }, '#EF4444', false, '❌ No Listen Key - Reconnect'],
    ['ban end set', { accountWebSocketBanUntil: 5 }, '#EF4444', false, '❌ No Listen Key - Reconnect'],
  ] as const)('%s', (_name, patch, colour, usable, text) => {
    const s = account(patch);
    expect(accountColour(s)).toBe(colour);
    expect(accountButtonUsable(s)).toBe(usable);
    expect(accountStatusText(s, true)).toBe(text);
  });

  it('without exchange keys the button stays usable and offers the credentials', () => {
    expect(accountButtonUsable(account())).toBe(true);
    expect(accountStatusText(account(), false)).toBe('🔑 No API Key - Click to set Credentials');
  });

  it('a ban is active by flag or by a future end; the countdown reads hours, minutes, seconds', () => {
    expect(banActive({ isBanned: true, accountWebSocketBanUntil: null }, 0)).toBe(true);
    expect(banActive({ isBanned: false, accountWebSocketBanUntil: 2_000 }, 1_000)).toBe(true);
    expect(banActive({ isBanned: false, accountWebSocketBanUntil: 1_000 }, 1_000)).toBe(false);
    expect(remainingText(3_723_000)).toBe('1h 2m 3s');
    expect(remainingText(0)).toBe('0h 0m 0s');
    expect(remainingText(-5)).toBe('0h 0m 0s');
    expect(drawnRemaining(500)).toBe('Lifting...');
  });
});

describe('header prices, RSI and totals', () => {
  it('BTC and ETH show no decimals, BNB exactly one, with thousands separators', () => {
    expect(formatPrice('BTC', 104321.6)).toBe('104,322');
    expect(formatPrice('ETH', 3999.4)).toBe('3,999');
    expect(formatPrice('BNB', 612)).toBe('612.0');
  });

  it('the first price and an equal price set no direction', () => {
    expect(nextDirection(0, 100)).toBeNull();
    expect(nextDirection(100, 100)).toBeNull();
    expect(nextDirection(100, 101)).toBe('up');
    expect(nextDirection(100, 99)).toBe('down');
  });

  it.each([
    [65, 65, 'neutral'],
    [35, 35, 'neutral'],
    [70, 60, 'bear'],
    [30, 35, 'bull'],
  ] as const)('weighted RSI of %d/%d is %s', (btc, eth, mode) => expect(marketModeFromRsi(btc, eth)).toBe(mode));

  it('RSI classes and opportunity colours by level', () => {
    expect([rsiClass(65.01), rsiClass(34.99), rsiClass(50)]).toEqual(['rsi-overbought', 'rsi-oversold', 'rsi-neutral']);
    expect([9, 8, 10, 12].map((l) => occasionColours(l).colour)).toEqual(['#34d399', '#fbbf24', '#f87171', '#f87171']);
  });

  it('the ticker change comes from the first field present', () => {
    expect(tickerChange({ change_percent: '2', changePercent: 1.5 })).toBe(1.5);
    expect(tickerChange({})).toBe(0);
  });

  it('total PnL sums finite values of both markets; none found is null', () => {
    const records: Record<string, string> = {
      'tradeHistory:snapshot:u1:futures': JSON.stringify({ rowMetricsBySymbol: { A: { totalPnl: 2.5 }, B: { totalPnl: 'x' } } }),
      'tradeHistory:snapshot:u1:spot': '{broken',
    };
    const read = (k: string): string | null => records[k] ?? null;
    expect(totalPnl('u1', read)).toBe(2.5);
    expect(totalPnl('u2', read)).toBeNull();
    expect(totalPnl(undefined, read)).toBeNull();
  });
});

describe('time label arithmetic', () => {
  const MIN = 60_000;

  it('the countdown runs from the full period to 00:00 and starts again', () => {
    expect(countdownText(6, 0, 0)).toBe('06:00');
    expect(countdownText(6, 0, 1_000)).toBe('05:59');
    expect(countdownText(6, 0, 6 * MIN - 500)).toBe('00:00');
    expect(countdownText(6, 0, 6 * MIN)).toBe('06:00');
  });

  it('the factor starts at 1 + start/100 and drops 0.005 per whole period, never below 1.001', () => {
    expect(generalFactor(3, 6, 0, 5 * MIN).toFixed(3)).toBe('1.030');
    expect(generalFactor(3, 6, 0, 6 * MIN).toFixed(3)).toBe('1.025');
    expect(generalFactor(3, 6, 0, 600 * MIN).toFixed(3)).toBe('1.001');
  });

  it('asset score: start value minus the top score, 1 when there is no map', () => {
    expect(assetScore(3, null).toFixed(1)).toBe('2.0');
    expect(assetScore(3, JSON.stringify({ A: 1, B: 3.5 })).toFixed(1)).toBe('0.0');
    expect(assetScore(3, JSON.stringify({ A: -1, B: 'x' })).toFixed(1)).toBe('2.0');
  });

  it('settings out of range or not whole are ignored', () => {
    expect(acceptedWhole('20', 3, 15)).toBeNull();
    expect(acceptedWhole('6.5', 3, 15)).toBeNull();
    expect(acceptedWhole('9', 3, 15)).toBe(9);
    expect(acceptedWhole(null, 1, 5)).toBeNull();
  });

  it('bars: "--:--" is full, the previous "--:--" counts as empty, a refill is below 5 to 99 or more', () => {
    expect(barPercent('--:--', 6)).toBe(100);
    expect(barPercent('03:00', 6)).toBe(50);
    expect(previousPercent('--:--', 6)).toBe(0);
    expect(isRefill(previousPercent('00:01', 6), barPercent('06:00', 6))).toBe(true);
    expect(isRefill(previousPercent('03:00', 6), barPercent('06:00', 6))).toBe(false);
  });

  it.each([
    [100, 'rgb(16, 185, 129)'],
    [60, 'rgb(255, 185, 0)'],
    [59.99, 'rgb(255, 193, 7)'],
    [30, 'rgb(255, 140, 7)'],
    [0, 'rgb(255, 68, 68)'],
  ])('colour ramp at %d%% is %s', (p, colour) => expect(rampColour(p)).toBe(colour));
});
