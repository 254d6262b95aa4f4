import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { futuresTickerPrice, getLastRealizedPrice, sidewaysDetector } from '../engine';
import { engineServices } from '../engine/services';
import { VirtualTradingManager } from '../order-entry';
import { allSlotRecords, defineSlots, SlotNotWiredError, unwiredSlots } from '../shell/slots';
import { accountWebSocketEventBroker, useMarketDataStore } from '../streams';
import { tickerRecord } from '../streams/marketStream';
import { SLOT_FAKES } from '../testSetup';
import { apiRateLimiter } from '../exchange-guards';
import { COIN_INFO_REQUEST_CAP } from '../market';
import { NEWS_REQUEST_CAP } from '../orders';
import { CAP_REACHED_TEXT } from '../shell/requestCap';
import { useAppStore } from '../shell/store';
import { FakeShell } from '../shell/testing/fakeShell';
import { composeWebApp } from './compositionRoot';

// Every module of the web part that is not a test: loading them all defines every service
// record there is, so a record the root does not wire cannot hide in a module it never imports.
const modules = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.*', '!../**/test*.ts', '!../**/testing/**', '!../main.tsx']);

describe('the composition root', () => {
  beforeEach(() => {
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it('wires every slot of every service record itself, none by a default or a test helper', async () => {
    await Promise.all(Object.values(modules).map((load) => load()));
    const records = allSlotRecords();
    expect(records.length).toBeGreaterThanOrEqual(19);
    for (const record of records) record.unwire();

    composeWebApp();

    expect(unwiredSlots()).toEqual([]);
    const notByRoot = records.filter((r) => r.wiredBy() !== 'root').map((r) => r.name);
    expect(notByRoot).toEqual([]);
    for (const record of records) {
      const impl = record.current() as Record<string, unknown>;
      for (const key of record.keys) expect(impl[key], `${record.name}.${key}`).not.toBeUndefined();
    }
    // Every record also has its fakes for the unit tests.
    expect(records.map((r) => r.name).filter((name) => !(name in SLOT_FAKES))).toEqual([]);
  });

  it('connects the price reader, the paper simulator and the broker fill services', () => {
    composeWebApp();
    useMarketDataStore.setState({ futuresTickers: { XRPUSDT: tickerRecord('XRPUSDT', 0.61) } });
    expect(futuresTickerPrice('XRPUSDT')).toBe(0.61);

    const emit = vi.spyOn(accountWebSocketEventBroker, 'emitOrderUpdate').mockImplementation(() => undefined);
    const payload = { e: 'ORDER_TRADE_UPDATE' };
    VirtualTradingManager.getInstance();
    (allSlotRecords().find((r) => r.name === 'paperTrading')!.current() as { emitOrderUpdate: (p: unknown) => void }).emitOrderUpdate(payload);
    expect(emit).toHaveBeenCalledWith(payload);

    const onPrice = vi.spyOn(VirtualTradingManager.getInstance(), 'onPriceUpdate').mockImplementation(() => undefined);
    (allSlotRecords().find((r) => r.name === 'marketData')!.current() as { paperPriceFeed: (s: string, p: number) => void }).paperPriceFeed('XRPUSDT', 0.62);
    expect(onPrice).toHaveBeenCalledWith('XRPUSDT', 0.62);

    const fills = allSlotRecords().find((r) => r.name === 'brokerFill')!.current() as {
      saveRealizedTradePrice: (s: string, side: string, p: number, t?: number) => void;
      recordFilledOrder: () => void;
    };
    fills.saveRealizedTradePrice('XRPUSDT', 'BUY', 0.6, Date.now());
    expect(getLastRealizedPrice('XRPUSDT')).toBe(0.6);
    const record = vi.spyOn(sidewaysDetector, 'recordFilledOrder');
    fills.recordFilledOrder();
    expect(record).toHaveBeenCalled();
  });

  it('sends news and coin-information reads past the exchange guards, during a ban too, each family within its own cap', async () => {
    composeWebApp();
    const shell = new FakeShell().install().onCommand('fetch_url', () => 'text');
    useAppStore.setState({ isBanned: true, accountWebSocketBanUntil: Date.now() + 600_000 });
    try {
      for (const [name, [limit]] of [['news', NEWS_REQUEST_CAP], ['coinInfo', COIN_INFO_REQUEST_CAP]] as const) {
        const read = (allSlotRecords().find((r) => r.name === name)!.current() as { fetchText: (url: string) => Promise<string> }).fetchText;
        const before = shell.commands.length;
        for (let i = 0; i < limit; i++) await expect(read(`https://outside.example/${name}/${i}`)).resolves.toBe('text');
        await expect(read(`https://outside.example/${name}/over`)).rejects.toThrow(CAP_REACHED_TEXT);
        expect(shell.commands.slice(before).map((c) => c.cmd)).toEqual(Array(limit).fill('fetch_url'));
      }
      expect(apiRateLimiter.getStats()).toMatchObject({ currentCalls: 0, minuteWeight: 0 });
    } finally {
      useAppStore.setState({ isBanned: false, accountWebSocketBanUntil: null });
      FakeShell.uninstall();
    }
  });
});

describe('service slots', () => {
  interface Probe {
    read: () => number;
    base: string;
  }

  it('throw with the slot name when used before wiring, and refuse an incomplete record', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const probe = defineSlots<Probe>('probe', { read: true, base: true });
    expect(() => probe.use.read()).toThrow(new SlotNotWiredError('probe.read'));
    expect(() => probe.use.base).toThrow('Service slot "probe.base" is used before it was wired');
    expect(unwiredSlots()).toEqual(expect.arrayContaining(['probe.read', 'probe.base']));

    expect(() => probe.wire({ read: () => 1 } as Probe)).toThrow('probe.base');
    expect(probe.wiredBy()).toBeNull();

    probe.wire({ read: () => 7, base: 'http://127.0.0.1:1' });
    expect(probe.use.read()).toBe(7);
    expect(probe.wiredBy()).toBe('root');
    probe.unwire();
  });

  it('reach the engine only once the root has wired them', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const engine = allSlotRecords().find((r) => r.name === 'engine')!;
    engine.unwire();
    expect(() => engineServices.activeGridSymbols()).toThrow('engine.activeGridSymbols');
  });
});
