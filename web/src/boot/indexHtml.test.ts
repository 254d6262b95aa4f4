// The page-level error handler is the inline script of index.html; it is run here as the page has it.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const html = readFileSync(resolve(__dirname, '../../index.html'), 'utf8');
const script = /<script id="page-error-handler">([\s\S]*?)<\/script>/.exec(html)![1];

type OnError = (message: unknown, source?: string, line?: number, column?: number, error?: unknown) => boolean;

function installHandler() {
  const fakeWindow = { onerror: null as OnError | null, location: { reload: vi.fn() } };
  new Function('window', script)(fakeWindow);
  return fakeWindow;
}

describe('index.html', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    document.body.innerHTML = '<div id="root"></div>';
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('declares the page as the main window expects it', () => {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.documentElement.lang).toBe('en');
    expect(doc.title).toBe('NORVANE - Binance Grid Bot Trading Platform');
    expect(doc.querySelector('meta[name="theme-color"]')?.getAttribute('content')).toBe('#0F0F23');
    expect(doc.querySelector('meta[name="color-scheme"]')?.getAttribute('content')).toBe('dark light');
    expect(html).not.toMatch(/fonts\.googleapis|fonts\.gstatic|https?:\/\//);
    const scripts = Array.from(doc.querySelectorAll('script'));
    expect(scripts[0].id).toBe('page-error-handler');
    expect(scripts[1].type).toBe('module');
  });

  it('purges every matching key on a quota error, neighbours included, and swallows it', () => {
    localStorage.setItem('klines_BTCUSDT_1m', 'a');
    localStorage.setItem('klines_ETHUSDT_1m', 'b');
    localStorage.setItem('klines_SOLUSDT_1m', 'c');
    localStorage.setItem('futures_orders_data', 'd');
    localStorage.setItem('norvane_session_token', 'keep');
    const win = installHandler();
    const handled = win.onerror!('Uncaught QuotaExceededError: The quota has been exceeded.', 'x.js', 1, 1, undefined);
    expect(handled).toBe(true);
    expect(Object.keys(localStorage)).toEqual(['norvane_session_token']);
    vi.advanceTimersByTime(10_000);
    expect(win.location.reload).not.toHaveBeenCalled();
  });

  it('reloads after 3 s only when the interface never mounted', () => {
    const win = installHandler();
    expect(win.onerror!('TypeError: x is undefined', 'x.js', 1, 1, new TypeError('x'))).toBe(false);
    expect(console.error).toHaveBeenCalledWith('⚠️ Global JS Error:', 'TypeError: x is undefined', 'x.js', 1, expect.any(TypeError));
    vi.advanceTimersByTime(2999);
    expect(win.location.reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(win.location.reload).toHaveBeenCalledTimes(1);

    document.getElementById('root')!.appendChild(document.createElement('div'));
    win.onerror!('later failure', 'x.js', 1, 1, undefined);
    vi.advanceTimersByTime(5000);
    expect(win.location.reload).toHaveBeenCalledTimes(1);
  });
});
