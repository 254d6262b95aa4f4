import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ageClass, feedUrl, fixedAlerts, loadHeadlines, parseFeed, splitTitle, MAX_FEED_CHARS, type NewsItem } from './news';
import { NewsPanel } from './NewsPanel';
import { wireNewsForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);

function feed(items: { title: string; link?: string; date?: string }[]): string {
  const body = items
    .map((i) => `<item><title>${i.title}</title><link>${i.link ?? 'https://news.test/a'}</link><pubDate>${i.date ?? ''}</pubDate></item>`)
    .join('');
  return `<?xml version="1.0"?><rss><channel>${body}</channel></rss>`;
}

describe('headline titles', () => {
  it.each([
    ['Bitcoin rises - Daily Coin', 'Bitcoin rises', 'Daily Coin'],
    ['A - B - Wire', 'A - B', 'Wire'],
    ['No separator here', 'No separator here', 'No separator here'],
    ['', '', 'GoogleNews'],
    ['Trailing source - ', 'Trailing source', 'GoogleNews'],
  ])('%j is title %j from %j', (raw, title, source) => {
    expect(splitTitle(raw)).toEqual({ title, source });
  });
});

describe('reading the feed', () => {
  it('keeps the six newest of ten, newest first, with two-digit date fields', () => {
    const items = Array.from({ length: 10 }, (_, i) => ({ title: `N${i} - S`, date: new Date(NOW - i * HOUR).toUTCString() }));
    const shuffled = [items[4], items[9], items[0], items[7], items[2], items[1], items[8], items[3], items[6], items[5]];
    const out = parseFeed(feed(shuffled));
    expect(out.map((i) => i.title)).toEqual(['N0', 'N1', 'N2', 'N3', 'N4', 'N5']);
    expect(out[0].time).toMatch(/^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/);
  });

  it('shows an unreadable date as received and sorts it last', () => {
    const out = parseFeed(feed([{ title: 'Odd - S', date: 'yesterday-ish' }, { title: 'Dated - S', date: new Date(NOW).toUTCString() }]));
    expect(out.map((i) => [i.title, i.time])).toEqual([
      ['Dated', expect.stringMatching(/^\d{2}\./)],
      ['Odd', 'yesterday-ish'],
    ]);
  });

  it('drops links that are not http(s) and bounds long texts', () => {
    const out = parseFeed(
      feed([
        { title: `${'x'.repeat(1000)} - S`, link: 'javascript:alert(1)', date: new Date(NOW).toUTCString() },
        { title: 'ok - S', link: 'file:///etc/passwd' },
      ]),
    );
    expect(out.map((i) => i.url)).toEqual(['', '']);
    expect(out[0].title.length).toBeLessThanOrEqual(300);
  });

  it('refuses a text that is not a feed or is too large', () => {
    expect(() => parseFeed('<rss><item>')).toThrow();
    expect(() => parseFeed(' '.repeat(MAX_FEED_CHARS + 1))).toThrow('too large');
  });

  it.each([
    [1, 'news-time-green'],
    [25, 'news-time-yellow'],
    [73, 'news-time-red'],
  ])('a headline %i hours old is coloured %s', (hours, cls) => {
    const item: NewsItem = { title: 't', source: 's', time: '01.01.2026 00:00', url: '', rawDate: '', publishedAt: NOW - hours * HOUR };
    expect(ageClass(item, NOW)).toBe(cls);
  });
});

describe('the feed address', () => {
  it.each([
    ['http://127.0.0.1:8123', 'http://127.0.0.1:8123/rss/search?q=BTC+crypto&hl=en-US&gl=US&ceid=US:en'],
    ['https://news.test/', 'https://news.test/rss/search?q=BTC+crypto&hl=en-US&gl=US&ceid=US:en'],
    ['', null],
    ['ftp://news.test', null],
    ['https://news.test/path?x=1', null],
  ])('base %j gives %j', (base, url) => {
    expect(feedUrl(base, 'BTC')).toBe(url);
  });
});

describe('fixed notes', () => {
  it.each([
    ['BTC', 'BUY', ['info', 'warning', 'info', 'info']],
    ['SOL', 'SELL', ['warning', 'info', 'info', 'warning']],
    ['DOGE', 'ALIŞ', ['info', 'info']],
  ])('%s %s has the kinds %j, labelled built-in without clock times', (base, direction, kinds) => {
    const alerts = fixedAlerts(base, direction);
    expect(alerts.map((a) => a.type)).toEqual(kinds);
    expect(alerts.every((a) => a.time === '-' && a.source === 'Yerleşik not')).toBe(true);
  });
});

describe('loading headlines', () => {
  afterEach(() => wireNewsForTest({ newsBase: '', fetchText: async () => '' }));

  it('makes no request without a configured host', async () => {
    const fetchText = vi.fn(async () => feed([]));
    wireNewsForTest({ newsBase: '', fetchText });
    expect((await loadHeadlines('BTC')).map((i) => i.source)).toEqual(['Sistem', 'Bilgi']);
    expect(fetchText).not.toHaveBeenCalled();
  });

  it.each([
    ['a failed fetch', async () => Promise.reject(new Error('down'))],
    ['an empty feed', async () => feed([])],
    ['a broken feed', async () => '<html>'],
  ])('%s gives the two placeholders', async (_, fetchText) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    wireNewsForTest({ newsBase: 'http://127.0.0.1:9', fetchText });
    const items = await loadHeadlines('ETH');
    expect(items.map((i) => i.title)).toEqual(['ETH için şu anda güncel bir haber beslemesi yüklenemedi.', expect.any(String)]);
  });
});

describe('the news panel', () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    wireNewsForTest({ newsBase: '', fetchText: async () => '' });
  });

  it('renders feed markup as text, never as elements', async () => {
    wireNewsForTest({
      newsBase: 'http://127.0.0.1:9',
      fetchText: async () => feed([{ title: '&lt;img src=x onerror=alert(1)&gt; - &lt;b&gt;Src&lt;/b&gt;', date: new Date().toUTCString() }]),
    });
    await act(async () => root.render(<NewsPanel asset="BTCUSDT" direction="BUY" showNews language="EN" />));
    await act(async () => undefined);
    expect(container.querySelector('img, b')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(container.textContent).toContain('✓ <b>Src</b>');
  });

  it('discards the result of a fetch that ends after the dialog closed', async () => {
    let answer: (text: string) => void = () => undefined;
    wireNewsForTest({ newsBase: 'http://127.0.0.1:9', fetchText: () => new Promise<string>((r) => (answer = r)) });
    await act(async () => root.render(<NewsPanel asset="BTCUSDT" direction="BUY" showNews language="EN" />));
    expect(container.textContent).toContain('Veriler yükleniyor...');
    await act(async () => root.render(<NewsPanel asset={null} direction="BUY" showNews language="EN" />));
    await act(async () => answer(feed([{ title: 'Late - S', date: new Date().toUTCString() }])));
    expect(container.textContent).toBe('');
  });

  it('after a failed fetch shows the fixed notes and the two placeholders', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    wireNewsForTest({ newsBase: 'http://127.0.0.1:9', fetchText: async () => Promise.reject(new Error('down')) });
    await act(async () => root.render(<NewsPanel asset="DOGEUSDT" direction="SELL" showNews language="EN" />));
    await act(async () => undefined);
    expect(container.querySelectorAll('.news-alert-item')).toHaveLength(2);
    expect(container.querySelectorAll('.news-item')).toHaveLength(2);
    expect(container.querySelector('.news-item-title-link')).toBeNull();
  });
});
