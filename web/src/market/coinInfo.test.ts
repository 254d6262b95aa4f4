import { afterEach, describe, expect, it } from 'vitest';
import { coinBase, fetchTranslation, getCoinDescription, stripTags } from './coinInfo';
import { wireCoinInfoForTest } from './testSupport';

const COIN = 'http://127.0.0.1:9';
const TRANSLATE = 'http://127.0.0.1:10';

function fakeServices(answers: Record<string, string | (() => never)>) {
  const asked: string[] = [];
  wireCoinInfoForTest({
    coinDataBase: COIN,
    translateBase: TRANSLATE,
    fetchText: async (url) => {
      asked.push(url);
      const key = Object.keys(answers).find((k) => url.includes(k));
      if (key === undefined) throw new Error(`no answer for ${url}`);
      const a = answers[key];
      return typeof a === 'function' ? a() : a;
    },
  });
  return asked;
}

// Translates by upper-casing, in two segments.
const upperTranslation = (text: string) => JSON.stringify([[[text.slice(0, 3).toUpperCase(), text], [text.slice(3).toUpperCase(), '']]]);

afterEach(() => wireCoinInfoForTest({ coinDataBase: '', translateBase: '' }));

describe('coin summaries', () => {
  it('answers the built-in entry without any request', async () => {
    const asked = fakeServices({});
    const en = await getCoinDescription('BTCUSDT', 'en');
    expect(en.title).toBe('Bitcoin (BTC)');
    expect(en.concept).toMatch(/^Peer-to-peer/);
    const tr = await getCoinDescription('BTCUSDT', 'tr');
    expect(tr.concept).toMatch(/^Eşler arası/);
    expect(asked).toEqual([]);
  });

  const BUILT_IN = ['BTC', 'ETH', 'SOL', 'BNB', 'XRP', 'ADA', 'DOGE', 'AVAX', 'DOT', 'LTC', 'LINK', 'TRX', 'UNI', 'NEAR', 'SUI', 'APT', 'OP', 'ARB', 'ATOM', 'PEPE', 'SHIB', 'FET', 'RENDER'];

  it.each(BUILT_IN)('%s has its own Turkish summary under the same title, without any request', async (base) => {
    const asked = fakeServices({});
    const en = await getCoinDescription(`${base}USDT`, 'en');
    const tr = await getCoinDescription(`${base}USDT`, 'tr');
    expect(tr.title).toBe(en.title);
    expect(en.title).toMatch(new RegExp(`\\(${base}\\)$`));
    for (const field of ['concept', 'tech', 'tokenomics'] as const) {
      expect(tr[field]).not.toBe('');
      expect(tr[field]).not.toBe(en[field]);
    }
    expect(asked).toEqual([]);
  });

  it.each([
    ['ETHBUSD', 'ETH'],
    ['ETH', 'ETH'],
    ['USDTUSDT', 'USDT'],
    [' btcusdt ', 'BTC'],
    ['USDT', 'USDT'],
  ])('%s has the base asset %s', (symbol, base) => {
    expect(coinBase(symbol)).toBe(base);
  });

  it('an unknown coin gives the fixed summary titled with " Token"', async () => {
    fakeServices({ '/api/v3/search': JSON.stringify({ coins: [{ id: 'other', symbol: 'oth', name: 'Other' }] }) });
    const s = await getCoinDescription('ZZZUSDT', 'en');
    expect(s).toEqual({
      title: 'ZZZ Token',
      concept: expect.stringMatching(/^No verified local whitepaper summary is available for ZZZ\. /),
      tech: 'Please check official sources for verified technical infrastructure details.',
      tokenomics: '',
    });
    expect((await getCoinDescription('ZZZUSDT', 'tr')).concept).toMatch(/^ZZZ için yerel/);
  });

  it('cuts the service description into two texts, tags stripped, and translates both', async () => {
    const asked: string[] = [];
    wireCoinInfoForTest({
      coinDataBase: COIN,
      translateBase: TRANSLATE,
      fetchText: async (url) => {
        asked.push(url);
        if (url.includes('/translate_a/single')) return upperTranslation(new URL(url).searchParams.get('q') ?? '');
        if (url.includes('/api/v3/search')) return JSON.stringify({ coins: [{ id: 'qq-coin', symbol: 'qq', name: 'Qq' }] });
        return JSON.stringify({ name: 'QQ Coin', description: { en: '<p>One <a href="x">fast</a> chain.</p> Two is cheap. Three <b>x</b> runs. Four ends. Five.' } });
      },
    });
    const s = await getCoinDescription('QQUSDT', 'en');
    expect(s).toEqual({ title: 'QQ Coin (QQ)', concept: 'ONE FAST CHAIN. TWO IS CHEAP.', tech: 'THREE X RUNS. FOUR ENDS.', tokenomics: '' });
    expect(asked[0]).toBe(`${COIN}/api/v3/search?query=QQ`);
    expect(asked[1]).toMatch(new RegExp(`^${COIN}/api/v3/coins/qq-coin\\?localization=true&tickers=false`));
    expect(asked[2].startsWith(`${TRANSLATE}/translate_a/single?client=gtx&sl=auto&tl=en&dt=t&q=`)).toBe(true);
  });

  it('one sentence gives a technology text of the categories, "Cryptocurrency" without any', async () => {
    for (const [categories, tech] of [
      [['Layer 1', 'Smart Contracts', 'Other'], 'Layer 1, Smart Contracts'],
      [[], 'Cryptocurrency'],
    ] as const) {
      fakeServices({
        '/api/v3/search': JSON.stringify({ coins: [{ id: 'q', symbol: 'QQ' }] }),
        '/api/v3/coins/q': JSON.stringify({ description: { en: 'Only one sentence here.' }, categories }),
        '/translate_a/single': 'not json',
      });
      const s = await getCoinDescription('QQ', 'en');
      expect(s.tech).toBe(tech);
      expect(s.title).toBe('QQ (QQ)');
      expect(s.concept).toBe('Only one sentence here.');
    }
  });

  it('a failing service gives the fixed summary', async () => {
    fakeServices({ '/api/v3/search': () => { throw new Error('down'); } });
    expect((await getCoinDescription('QQ', 'en')).title).toBe('QQ Token');
  });

  it('with no coin-data host configured no request is made', async () => {
    const asked = fakeServices({});
    wireCoinInfoForTest({ coinDataBase: '' });
    expect((await getCoinDescription('QQ', 'en')).title).toBe('QQ Token');
    expect(asked).toEqual([]);
  });
});

describe('translation', () => {
  it('joins the segments; empty text needs no request; a non-JSON answer returns the text', async () => {
    const asked = fakeServices({ '/translate_a/single': JSON.stringify([[['Mer', 'x'], ['haba ', 'y']]]) });
    expect(await fetchTranslation('Hello', 'tr')).toBe('Merhaba');
    expect(await fetchTranslation('', 'tr')).toBe('');
    expect(asked).toHaveLength(1);
    fakeServices({ '/translate_a/single': '<html>' });
    expect(await fetchTranslation('Hello', 'tr')).toBe('Hello');
  });

  it.each([
    ['<b>bold</b> text', 'bold text'],
    ['a < b and c', 'a'],
    ['<img src=x onerror=alert(1)>safe', 'safe'],
  ])('strips tags from %s', (input, out) => {
    expect(stripTags(input)).toBe(out);
  });
});
