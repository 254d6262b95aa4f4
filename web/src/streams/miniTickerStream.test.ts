import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../shell/testing/fakeShell';
import { MINI_TICKER_EVENT, openMiniTickerStream, type MiniTicker } from './miniTickerStream';

let shell: FakeShell;
const names = () => shell.commands.map((c) => c.cmd);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  shell = new FakeShell().install();
  shell.onCommand('connect_mini_ticker_stream', () => 'Mini ticker stream started');
  shell.onCommand('disconnect_mini_ticker_stream', () => 'Mini ticker stream stopped');
});
afterEach(() => {
  FakeShell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open(heard: MiniTicker[][]) {
  const opening = openMiniTickerStream('futures', (t) => heard.push(t));
  await vi.advanceTimersByTimeAsync(100);
  return opening;
}

describe('mini ticker stream', () => {
  it('hands over its own market’s entries until closed, then stops the native stream once', async () => {
    const heard: MiniTicker[][] = [];
    const close = await open(heard);
    expect(shell.commands).toEqual([{ cmd: 'connect_mini_ticker_stream', args: { marketType: 'futures' } }]);
    shell.emitNative(MINI_TICKER_EVENT, { marketType: 'futures', tickers: [{ symbol: 'SOLUSDT', price: '181' }, { symbol: 7 }] });
    shell.emitNative(MINI_TICKER_EVENT, { marketType: 'spot', tickers: [{ symbol: 'BTCUSDT', price: '1' }] });
    shell.emitNative(MINI_TICKER_EVENT, { marketType: 'futures', tickers: 'nonsense' });
    expect(heard).toEqual([[{ symbol: 'SOLUSDT', price: '181' }]]);

    close();
    close();
    await vi.advanceTimersByTimeAsync(0);
    shell.emitNative(MINI_TICKER_EVENT, { marketType: 'futures', tickers: [{ symbol: 'SOLUSDT', price: '182' }] });
    expect(heard).toHaveLength(1);
    expect(names()).toEqual(['connect_mini_ticker_stream', 'disconnect_mini_ticker_stream']);
  });

  it('a restart’s start reaches the native side after the stop before it', async () => {
    let release!: () => void;
    shell.onCommand('disconnect_mini_ticker_stream', () => new Promise<string>((r) => (release = () => r('stopped'))));
    const close = await open([]);
    close();
    const next = openMiniTickerStream('futures', () => undefined);
    await vi.advanceTimersByTimeAsync(100);
    expect(names()).toEqual(['connect_mini_ticker_stream', 'disconnect_mini_ticker_stream']);
    release();
    await vi.advanceTimersByTimeAsync(100);
    await next;
    expect(names()).toEqual(['connect_mini_ticker_stream', 'disconnect_mini_ticker_stream', 'connect_mini_ticker_stream']);
  });

  it('a refused start rejects and leaves nothing listening', async () => {
    shell.onCommand('connect_mini_ticker_stream', () => {
      throw new Error('Invalid arguments');
    });
    const heard: MiniTicker[][] = [];
    const opening = openMiniTickerStream('futures', (t) => heard.push(t));
    const failed = expect(opening).rejects.toThrow('Invalid arguments');
    await vi.advanceTimersByTimeAsync(100);
    await failed;
    shell.emitNative(MINI_TICKER_EVENT, { marketType: 'futures', tickers: [{ symbol: 'SOLUSDT', price: '1' }] });
    expect(heard).toEqual([]);
  });
});
