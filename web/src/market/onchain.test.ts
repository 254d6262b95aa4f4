import { afterEach, describe, expect, it, vi } from 'vitest';
import { AlertTracker, DEFAULT_ALERT_SETTINGS, readAlertSettings, type JudgedFigures } from './onchainAlerts';
import { OnchainEngine, type EngineServices } from './onchainEngine';
import { computeUnifiedIndex, generateWhaleFeed, historySeries, measuredIndex, outlookName, parseGasAnswer, parseRatioAnswer, type OnchainFigures } from './onchainModel';
import { defaultSourceServices, fetchFngHistory, fetchRatio, hostSetting, onchainHost, ONCHAIN_REQUEST_CAP, sourceEntry, type SourceServices } from './onchainSources';
import { apiRateLimiter } from '../exchange-guards';
import { useAppStore } from '../shell/store';

function seeded(seed = 1): () => number {
  let s = seed;
  return () => {
    s = (s * 16807) % 2147483647;
    return (s - 1) / 2147483646;
  };
}

const ok = (body: unknown): Response => new Response(JSON.stringify(body), { status: 200 });

function services(fetchImpl: SourceServices['fetch'], overrides: Partial<EngineServices> = {}) {
  let now = 1_765_843_200_000;
  const storage = new Map<string, string>();
  const out = { toasts: [] as unknown[], beeps: [] as unknown[], saved: [] as unknown[], published: [] as Record<string, unknown>[] };
  const s: EngineServices = {
    now: () => now,
    random: seeded(),
    setTimeout: (fn) => {
      queueMicrotask(fn);
      return 0;
    },
    clearTimeout: () => undefined,
    setInterval: () => 1,
    clearInterval: () => undefined,
    sources: { fetch: fetchImpl, recordExchangeCall: () => Promise.resolve(), takeOutside: () => true, host: (n) => `http://127.0.0.1:9/${n}` },
    readSetting: (k) => storage.get(k) ?? null,
    writeSetting: (k, v) => storage.set(k, v),
    translate: (k) => k,
    saveAlert: (a) => {
      out.saved.push(a);
      return Promise.resolve();
    },
    toast: (a) => out.toasts.push(a),
    beep: (a) => out.beeps.push(a),
    publish: (d) => out.published.push(d),
    ...overrides,
  };
  return { s, out, storage, advance: (ms: number) => (now += ms) };
}

const FIXTURE: Record<string, unknown> = {
  '/fng/fng/': { data: Array.from({ length: 30 }, (_, i) => ({ value: String(20 + i), value_classification: 'Fear', timestamp: String(1_765_843_200 - i * 86_400) })) },
  '/futuresData/futures/data/takerlongshortRatio': Array.from({ length: 24 }, (_, i) => ({ buySellRatio: i === 23 ? '1.1' : '1.0', timestamp: i * 1000 })),
  '/futuresData/futures/data/globalLongShortAccountRatio': Array.from({ length: 24 }, (_, i) => ({ longAccount: '0.52', timestamp: i * 1000 })),
  '/ethRpc': { jsonrpc: '2.0', id: 1, result: '0x5d21dba00' },
  '/tvl/charts': [{ totalLiquidityUSD: 1 }, { totalLiquidityUSD: 91_200_000_000 }],
};

const fixtureFetch = vi.fn((url: string) => {
  const path = new URL(url).pathname;
  return Promise.resolve(path in FIXTURE ? ok(FIXTURE[path]) : new Response('', { status: 404 }));
});

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__onchain_taker_ratio_cache;
  delete (window as unknown as Record<string, unknown>).__onchain_long_ratio_cache;
  fixtureFetch.mockClear();
  vi.restoreAllMocks();
});

describe('on-chain sources and provenance', () => {
  it('flags every figure simulated and raises nothing when every source fails, even past every threshold', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const { s, out, storage } = services(() => Promise.reject(new TypeError('network')));
    // Thresholds every figure crosses.
    storage.set('norvane_alert_min_fng', '100');
    storage.set('norvane_alert_max_gas', '1');
    storage.set('norvane_alert_min_taker_buy', '60');
    storage.set('norvane_alert_whale_value', '1000000');
    const engine = new OnchainEngine(s);
    engine.start(true);
    await vi.waitFor(() => expect(engine.refreshing).toBe(false));
    for (let i = 0; i < 20; i++) engine.feedTick();
    const data = out.published.at(-1)!;
    expect(typeof data.unifiedIndex).toBe('number');
    expect(Object.values(data.simulated as Record<string, boolean>).every(Boolean)).toBe(true);
    expect(engine.figures.whaleFeed.every((w) => w.simulated)).toBe(true);
    expect([out.toasts, out.beeps, out.saved, engine.alerts]).toEqual([[], [], [], []]);
  });

  it('marks fetched figures as not simulated and reads the fixture figures', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const { s, out } = services(fixtureFetch);
    const engine = new OnchainEngine(s);
    engine.start(false);
    await vi.waitFor(() => expect(engine.refreshing).toBe(false));
    const data = out.published.at(-1)!;
    expect(data).toMatchObject({ binanceTakerBuyRatio: 52.38, btcLongRatio: 52, ethGasPrice: 25, defiTvl: 91_200_000_000, currentFng: 21 });
    expect(data.simulated).toMatchObject({
      currentFng: false, binanceTakerBuyRatio: false, btcLongRatio: false, ethGasPrice: false, defiTvl: false,
      stablecoinInflow: true, whaleAccumulationRatio: true, unifiedIndex: true,
    });
  });

  it('asks nothing of a source whose host is not configured', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const { s, out } = services(fixtureFetch);
    const record = vi.fn(() => Promise.resolve());
    s.sources = { ...s.sources, host: () => '', recordExchangeCall: record };
    await new OnchainEngine(s).refresh();
    expect([fixtureFetch.mock.calls.length, record.mock.calls.length]).toEqual([0, 0]);
    expect(Object.values(out.published.at(-1)!.simulated as Record<string, boolean>).every(Boolean)).toBe(true);
  });

  it.each([
    ['http://127.0.0.1:5/rpc/', 'http://127.0.0.1:5/rpc'],
    ['https://user:pw@host.example', null],
    ['file:///etc/passwd', null],
    ['http://host.example/?q=1', null],
    ['', null],
  ])('host setting %s', (text, expected) => expect(hostSetting(text)).toBe(expected));

  it.each([
    ['  https://fng.example/  ', 'https://fng.example'],
    ['http://127.0.0.1:8080/rpc/', 'http://127.0.0.1:8080/rpc'],
    ['', ''],
    ['   ', ''],
    ['ftp://fng.example', null],
    ['javascript:alert(1)', null],
    ['https://user:pw@fng.example', null],
    ['https://fng.example/?limit=1', null],
    ['https://fng.example/#top', null],
    ['fng.example', null],
    [`https://fng.example/${'a'.repeat(2100)}`, null],
  ])('the sources form takes %j as %j', (text, expected) => expect(sourceEntry(text)).toBe(expected));

  it('reads each source from its browser setting, the build value or none when the setting is empty or invalid', () => {
    const stored: Record<string, string> = {
      norvane_onchain_fng_url: 'http://127.0.0.1:7/fng/',
      norvane_onchain_eth_rpc_url: 'file:///etc/passwd',
      norvane_onchain_tvl_url: '',
    };
    const read = (k: string) => stored[k] ?? null;
    expect(['fng', 'futuresData', 'ethRpc', 'tvl'].map((n) => onchainHost(n as 'fng', read))).toEqual(['http://127.0.0.1:7/fng', '', '', '']);
  });

  it('asks the outside sources during an exchange ban within their own cap, charging no exchange weight; the ratios still wait at the ban gate', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fetch = vi.spyOn(globalThis, 'fetch').mockImplementation(() => Promise.resolve(ok(FIXTURE['/fng/fng/'])));
    localStorage.setItem('norvane_onchain_fng_url', 'http://127.0.0.1:9/fng');
    localStorage.setItem('norvane_onchain_futures_data_url', 'http://127.0.0.1:9/futuresData');
    useAppStore.setState({ isBanned: true, accountWebSocketBanUntil: Date.now() + 600_000 });
    try {
      const [limit, windowMs] = ONCHAIN_REQUEST_CAP;
      const answers = [];
      for (let i = 0; i <= limit; i++) answers.push(await fetchFngHistory(defaultSourceServices));
      expect(answers.map((a) => a !== null)).toEqual([...Array(limit).fill(true), false]);
      expect(fetch).toHaveBeenCalledTimes(limit);
      expect(await fetchRatio(defaultSourceServices, 'taker')).toEqual({ kind: 'refused' });
      expect(fetch).toHaveBeenCalledTimes(limit);
      expect(apiRateLimiter.getStats()).toMatchObject({ currentCalls: 0, minuteWeight: 0 });
      vi.advanceTimersByTime(windowMs);
      expect(await fetchFngHistory(defaultSourceServices)).not.toBeNull();
    } finally {
      useAppStore.setState({ isBanned: false, accountWebSocketBanUntil: null });
      localStorage.clear();
      vi.useRealTimers();
    }
  });

  it('asks for the ratios again only after 120 s', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const { s, advance } = services(fixtureFetch);
    const engine = new OnchainEngine(s);
    const ratioCalls = () => fixtureFetch.mock.calls.filter(([u]) => u.includes('takerlongshort')).length;
    await engine.refresh();
    advance(119_000);
    await engine.refresh();
    expect(ratioCalls()).toBe(1);
    advance(2_000);
    await engine.refresh();
    expect(ratioCalls()).toBe(2);
  });
});

describe('on-chain figures', () => {
  it.each([
    [[{ buySellRatio: '1.0', timestamp: 2 }, { buySellRatio: '3', timestamp: 1 }], 'taker', { latest: 50, avg: 62.5 }],
    [[{ timestamp: 1 }], 'taker', { latest: 50, avg: 50 }],
    [[{ longAccount: '0.6', timestamp: 5 }, { longAccount: '2', timestamp: 9 }], 'long', { latest: 60, avg: 60 }],
    [[], 'taker', null],
    [{ code: -1 }, 'long', null],
  ] as const)('ratio answer %j (%s)', (body, kind, expected) => {
    expect(parseRatioAnswer(body, kind)).toEqual(expected);
  });

  it.each([
    [{ result: '0x4a817c800' }, 20],
    [{ result: 'NaN' }, null],
    [{ error: {} }, null],
  ])('gas answer %j', (body, gwei) => expect(parseGasAnswer(body)).toBe(gwei));

  it.each([
    [85, 0, 0, 'strong_bull'],
    [66, 0, 0, 'bull'],
    [50, 0, -0.2, 'neutral_down'],
    [50, 2, 0, 'neutral_up'],
    [35, 0, 0, 'neutral_flat'],
    [20, 0, 0, 'bear'],
    [19, 0, 0, 'strong_bear'],
  ])('outlook of index %d', (index, whale, taker, name) => expect(outlookName(index, whale, taker)).toBe(name));

  it('computes the index with the TVL stand-in while none is known', () => {
    const f: OnchainFigures = {
      fngHistory: [50, 50, 50].map((value) => ({ value, classification: '', timestamp: '0' })),
      whaleFeed: [],
      longLatest: 50, longAvg: 50, takerLatest: 50, takerAvg: 50,
      stablecoinInflow: 100_000_000, gas: null, tvl: null, activeAddresses: 0, txCount24h: 0,
      simulated: { currentFng: false, binanceTakerBuyRatio: false, btcLongRatio: false, ethGasPrice: false, defiTvl: false, stablecoinInflow: false, activeAddresses: false, txCount24h: false },
    };
    // 7.5 + 10.2 + 7.5 + 10 + 7.5 + 8.94 = 51.64
    expect(computeUnifiedIndex(f)).toMatchObject({ unifiedIndex: 52, currentFng: 50, whaleShort: 52, fngDiff: 0 });
  });

  it('history series run oldest first with rising times', () => {
    const s = historySeries([{ value: 40, classification: '', timestamp: '200' }, { value: 60, classification: '', timestamp: '100' }, { value: 1, classification: '', timestamp: '100' }]);
    expect(s.map((p) => p.time)).toEqual([100, 200]);
    expect(s[0].combined).toBe(Math.round(0.4 * 60 + 0.6 * s[0].whale));
  });

  it('reads alert settings, falling back on unparsable numbers and clamping to the editor range', () => {
    const stored: Record<string, string> = { norvane_alert_min_fng: 'abc', norvane_alert_max_gas: '900', norvane_alerts_enabled: 'false' };
    expect(readAlertSettings((k) => stored[k] ?? null)).toMatchObject({ minFng: 35, maxGas: 200, enabled: false, muted: false });
  });
});

describe('on-chain alert rules', () => {
  const live = (over: Partial<JudgedFigures>): JudgedFigures => ({
    measuredIndex: 50, takerLatest: 50, takerAvg: 50, takerSimulated: false,
    longLatest: 50, longAvg: 50, longSimulated: false, whaleShort: 50, whaleMedium: 50, whaleSimulated: false,
    gas: 10, gasSimulated: false, ...over,
  });

  it('an index moving 30 → 36 → 30 with the fear level 35 raises the extreme-fear alert twice', () => {
    const t = new AlertTracker(seeded(), () => 0);
    const titles = [30, 36, 30].flatMap((measuredIndex) => t.judge(live({ measuredIndex }), DEFAULT_ALERT_SETTINGS).map((a) => a.title));
    expect(titles).toEqual(['onchain_alert_index_low_title', 'onchain_alert_index_low_title']);
  });

  it('a simulated figure raises nothing and is not remembered', () => {
    const t = new AlertTracker(seeded(), () => 0);
    expect(t.judge(live({ measuredIndex: null, gas: 90, gasSimulated: true, takerLatest: 40, takerSimulated: true }), DEFAULT_ALERT_SETTINGS)).toEqual([]);
    expect(t.judge(live({ measuredIndex: 30, gas: 90, takerLatest: 40, takerAvg: 40 }), DEFAULT_ALERT_SETTINGS).map((a) => a.type)).toEqual(['taker', 'fear', 'gas']);
  });

  it('judges extreme fear and greed on the fetched figures alone: the made-up whale flow and stablecoin inflow never move it', () => {
    const fetched: OnchainFigures = {
      fngHistory: [40, 40, 40, 30].map((value) => ({ value, classification: '', timestamp: '0' })),
      whaleFeed: [],
      longLatest: 52, longAvg: 51, takerLatest: 51, takerAvg: 50,
      stablecoinInflow: 100_000_000, gas: 20, tvl: 90_000_000_000, activeAddresses: 0, txCount24h: 0,
      simulated: { currentFng: false, binanceTakerBuyRatio: false, btcLongRatio: false, ethGasPrice: false, defiTvl: false, stablecoinInflow: true, activeAddresses: true, txCount24h: true },
    };
    // (0.15 × 37.5 + 0.15 × 60 + 0.2 × 50 + 0.15 × 60) / 0.65 = 51.73, momentum 0.4 × 2.5 + 1.5 + 1.5 = 4
    expect(measuredIndex(fetched)).toBe(56);
    const whales = generateWhaleFeed(0, seeded(3)).map((w) => ({ ...w, flowType: 'outflow' as const }));
    expect(measuredIndex({ ...fetched, whaleFeed: whales, stablecoinInflow: 400_000_000 })).toBe(56);
    for (const flag of ['currentFng', 'binanceTakerBuyRatio', 'btcLongRatio', 'defiTvl'] as const)
      expect(measuredIndex({ ...fetched, simulated: { ...fetched.simulated, [flag]: true } }), flag).toBeNull();
    expect(measuredIndex({ ...fetched, tvl: null })).toBeNull();
  });

  it.each<[string, string[], string[]]>([
    ['every source up', [], ['fear']],
    ['the fear-and-greed service down', ['/fng/fng/'], []],
    ['the TVL service down', ['/tvl/charts'], []],
    ['the futures data down', ['/futuresData/futures/data/takerlongshortRatio'], []],
  ])('the extreme-fear alert with %s', async (_case, down, types) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { s, out, storage } = services((url) => (down.includes(new URL(url).pathname) ? Promise.reject(new TypeError('down')) : fixtureFetch(url)));
    storage.set('norvane_alert_min_fng', '60');
    const engine = new OnchainEngine(s);
    engine.start(true);
    await vi.waitFor(() => expect(engine.refreshing).toBe(false));
    // The live feed's made-up transfers and walks follow; none of them decides the alert.
    for (let i = 0; i < 30; i++) engine.feedTick();
    const raised = engine.alerts.filter((a) => a.type === 'fear' || a.type === 'greed');
    expect(raised.map((a) => a.type)).toEqual(types);
    if (types.length) expect(raised[0].params).toEqual(['60', String(out.published.at(-1)!.measuredIndex)]);
    else expect(out.published.at(-1)!.measuredIndex).toBeNull();
  });

  it('a whale crossing 5 minutes after the previous one is not raised and its state not remembered', () => {
    let now = 0;
    const t = new AlertTracker(seeded(), () => now);
    const whale = (short: number) => t.judge(live({ whaleShort: short, whaleMedium: 50 }), DEFAULT_ALERT_SETTINGS).map((a) => a.title);
    expect(whale(60)).toEqual([]); // first known: remembered
    now = 700_000;
    expect(whale(40)).toEqual(['onchain_alert_whale_bearish_title']);
    now += 300_000;
    expect(whale(60)).toEqual([]);
    now += 301_000;
    expect(whale(60)).toEqual(['onchain_alert_whale_bullish_title']);
  });

  it('with alerts off an alert is logged and stored but gives no toast or sound', () => {
    const { s, out, storage } = services(fixtureFetch);
    storage.set('norvane_alerts_enabled', 'false');
    const engine = new OnchainEngine(s);
    engine.addAlert({ id: 'x', time: '', type: 'gas', category: 'sell', title: 't', message: 'm', params: [] });
    expect([engine.alerts.length, out.saved.length, out.toasts.length, out.beeps.length]).toEqual([1, 1, 0, 0]);
    expect(JSON.parse(storage.get('norvane_onchain_alerts')!)).toHaveLength(1);
  });
});
