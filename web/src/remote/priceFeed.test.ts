import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ManualClock } from './clock';
import { PUBLISH_MS, startPriceFeed, type PriceFeedDeps } from './priceFeed';

type Tickers = Parameters<Parameters<PriceFeedDeps['openStream']>[0]>[0];

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A feed whose list answer and stream opening the test settles. */
function feed(visible = true) {
  const clock = new ManualClock();
  const list = deferred<unknown>();
  const opened = deferred<() => void>();
  const published: Record<string, number>[] = [];
  let push: (t: Tickers) => void = () => {
    throw new Error('stream not opened');
  };
  const close = vi.fn();
  const stop = startPriceFeed({
    readPriceList: () => list.promise,
    openStream: (onTickers) => {
      push = onTickers;
      return opened.promise;
    },
    clock,
    map: {},
    publish: (m) => published.push(m),
    visible,
  });
  return { clock, list, opened, published, push: (t: Tickers) => push(t), close, stop };
}

describe('assets panel price feed', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => warn.mockRestore());

  it('publishes the list at once, then stream changes at most every 250 ms', async () => {
    const f = feed();
    f.list.resolve([
      { symbol: 'BTCUSDT', price: '95000.5' },
      { symbol: 'XRPUSDT', price: '0' },
      { symbol: 'bad/sym', price: '1' },
      7,
    ]);
    f.opened.resolve(f.close);
    await f.clock.advance(0);
    expect(f.published).toEqual([{ BTCUSDT: 95000.5, BTC: 95000.5 }]);

    f.push([{ symbol: 'SOLUSDT', price: '181' }]);
    await f.clock.advance(PUBLISH_MS - 10);
    f.push([
      { symbol: 'SOLUSDT', price: '182' },
      { symbol: 'ETHUSDT', price: '-1' },
    ]);
    expect(f.published).toHaveLength(1);
    await f.clock.advance(10);
    expect(f.published).toHaveLength(2);
    expect(f.published[1]).toEqual({ BTCUSDT: 95000.5, BTC: 95000.5, SOLUSDT: 182, SOL: 182 });
    // Nothing new: nothing published.
    await f.clock.advance(PUBLISH_MS * 4);
    expect(f.published).toHaveLength(2);
    // A frame of prices that do not enter changes nothing either.
    f.push([{ symbol: 'ETHUSDT', price: '0' }]);
    await f.clock.advance(PUBLISH_MS);
    expect(f.published).toHaveLength(2);
    f.stop();
  });

  it('while hidden publishes the list only', async () => {
    const f = feed(false);
    f.list.resolve([{ symbol: 'BTCUSDT', price: '1' }]);
    f.opened.resolve(f.close);
    await f.clock.advance(0);
    f.push([{ symbol: 'BTCUSDT', price: '2' }]);
    await f.clock.advance(PUBLISH_MS * 3);
    expect(f.published).toEqual([{ BTCUSDT: 1, BTC: 1 }]);
    f.stop();
  });

  it('stops its timer and closes its stream, also one that opens after the stop', async () => {
    const f = feed();
    f.opened.resolve(f.close);
    await f.clock.advance(0);
    f.push([{ symbol: 'BTCUSDT', price: '2' }]);
    f.stop();
    expect(f.close).toHaveBeenCalledTimes(1);
    expect(f.clock.pending()).toBe(0);
    f.list.resolve([{ symbol: 'BTCUSDT', price: '1' }]);
    await f.clock.advance(PUBLISH_MS * 2);
    expect(f.published).toEqual([]);

    const late = feed();
    late.stop();
    late.opened.resolve(late.close);
    await late.clock.advance(0);
    expect(late.close).toHaveBeenCalledTimes(1);
  });

  it('a failed list or a refused stream is only logged; the other half goes on', async () => {
    const f = feed();
    f.list.reject(new Error('Failed to get ticker prices: down'));
    f.opened.resolve(f.close);
    await f.clock.advance(0);
    expect(warn).toHaveBeenCalledWith('[VdsAssetsPanel] fetchAllPrices error:', expect.any(Error));
    f.push([{ symbol: 'BTCUSDT', price: '3' }]);
    await f.clock.advance(PUBLISH_MS);
    expect(f.published).toEqual([{ BTCUSDT: 3, BTC: 3 }]);
    f.stop();

    const g = feed();
    g.opened.reject(new Error('refused'));
    g.list.resolve([{ symbol: 'BTCUSDT', price: '4' }]);
    await g.clock.advance(PUBLISH_MS);
    expect(g.published).toEqual([{ BTCUSDT: 4, BTC: 4 }]);
    expect(warn).toHaveBeenCalledWith('[VdsAssetsPanel] mini ticker stream error:', expect.any(Error));
    g.stop();
  });
});
