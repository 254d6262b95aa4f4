import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../store';
import { BAN_QUIET_AFTER_END_MS, BanNotices } from './banNotices';

const T0 = 1_700_000_000_000;
const END = T0 + 5 * 60_000;

describe('BanNotices', () => {
  it('during a ban the first ban line shows, the dozens of failures after it do not', () => {
    const notices = new BanNotices();
    const banned = { banUntil: END, isBanned: false };
    expect(notices.admit('error', '🚫 BAN DETECTED! API access restricted.', T0, banned)).toBe(true);
    const shown = [];
    for (let i = 1; i <= 74; i += 1) {
      const text = i % 2 ? `❌ Reconnect failed: Connection error ${i}` : `WebSocket connection error: banned until ${END}`;
      if (notices.admit('error', text, T0 + i * 1_000, banned)) shown.push(text);
    }
    expect(shown).toEqual([]);
    // Other lines still pass.
    expect(notices.admit('error', '❌ Timer 2 error: x', T0 + 80_000, banned)).toBe(true);
    expect(notices.admit('success', '✅ Ban lifted - System operations restoring with staggered warmup.', END, { banUntil: END, isBanned: false })).toBe(true);
  });

  it('no "BAN ACTIVE … cooldown" line once the ban box has gone, also after the quiet time', () => {
    const notices = new BanNotices();
    const over = { banUntil: END, isBanned: false };
    for (const at of [END + 1, END + BAN_QUIET_AFTER_END_MS + 1]) {
      expect(notices.admit('error', 'Failed to connect account WebSocket: 🚫 BAN ACTIVE or COOLDOWN: cooldown 40s', at, over)).toBe(false);
      expect(notices.admit('warning', '🚫 POST-BAN COOLDOWN AKTİF', at, over)).toBe(false);
    }
  });

  it('a connection error without a ban shows; a new ban after the quiet time is told again', () => {
    const notices = new BanNotices();
    const none = { banUntil: null, isBanned: false };
    expect(notices.admit('error', 'WebSocket connection error: timeout', T0, none)).toBe(true);
    expect(notices.admit('error', '🚫 Binance IP BAN - Wait 300 seconds', T0, { banUntil: END, isBanned: false })).toBe(true);
    expect(notices.admit('error', '🚫 Binance IP BAN - Wait 200 seconds', T0 + 100_000, { banUntil: END, isBanned: false })).toBe(false);
    const later = END + BAN_QUIET_AFTER_END_MS;
    expect(notices.admit('error', 'WebSocket connection error: timeout', later, none)).toBe(true);
    expect(notices.admit('error', '🚫 Binance IP BAN - Wait 60 seconds', later + 1, { banUntil: later + 60_000, isBanned: false })).toBe(true);
  });
});

describe('the event log during a ban', () => {
  afterEach(() => {
    vi.useRealTimers();
    useAppStore.setState({ events: [], accountWebSocketBanUntil: null, isBanned: false });
  });

  it('holds one ban line however many failures follow it', () => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    useAppStore.setState({ events: [], accountWebSocketBanUntil: END, isBanned: false });
    const { addEvent } = useAppStore.getState();
    addEvent({ type: 'error', message: '🚫 Binance IP BAN detected - Ban active until later' });
    for (let i = 0; i < 20; i += 1) {
      vi.advanceTimersByTime(3_000);
      addEvent({ type: 'error', message: `❌ Reconnect failed: Connection error (${i})` });
      addEvent({ type: 'error', message: `Failed to connect account WebSocket: 🚫 BAN ACTIVE or COOLDOWN: ${i}` });
    }
    expect(useAppStore.getState().events.map((e) => e.message)).toEqual(['🚫 Binance IP BAN detected - Ban active until later']);
  });

  it('a ban line the log turned away (too soon after another) leaves the ban to the next ban line', () => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    useAppStore.setState({ events: [], lastEventTime: 0, accountWebSocketBanUntil: END, isBanned: false });
    const { addEvent } = useAppStore.getState();
    addEvent({ type: 'error', message: '❌ Timer 2 error: HTTP 418' });
    vi.advanceTimersByTime(5);
    addEvent({ type: 'error', message: '🚫 Binance IP BAN detected - Ban active until later' });
    vi.advanceTimersByTime(3_000);
    addEvent({ type: 'error', message: '🚫 Binance IP BAN - Wait 297 seconds' });
    addEvent({ type: 'error', message: '❌ Reconnect failed: Connection error (1)' });
    expect(useAppStore.getState().events.map((e) => e.message).reverse()).toEqual(['❌ Timer 2 error: HTTP 418', '🚫 Binance IP BAN - Wait 297 seconds']);
  });
});
