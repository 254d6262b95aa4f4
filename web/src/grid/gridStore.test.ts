import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenHolder } from '../accounts/tokenHolder';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams/marketData';
import { wireAppStoreForTest } from '../shell/testing/appStoreSupport';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { ManualGridClock, setGridClock } from './gridClock';
import {
  DOCUMENT_READ_LIMIT_MS,
  resetGridStoreForTests,
  SESSIONS_LOADING_TEXT,
  SESSIONS_NOT_LOADED_TEXT,
  useGridBotStore,
  type NewGridSessionParams,
} from './gridStore';
import type { GridSession } from './types';

const BASE = 'http://127.0.0.1:9';

function params(symbol = 'BTCUSDT', extra: Partial<NewGridSessionParams> = {}): NewGridSessionParams {
  return {
    symbol,
    lowerPrice: 100,
    upperPrice: 200,
    gridCount: 2,
    gridType: 'arithmetic',
    quantity: 1,
    side: 'neutral',
    marginMode: 'cross',
    gridTriggerPrice: 150,
    ...extra,
  };
}

function stored(id: string, marketType: 'futures' | 'spot', symbol = 'ETHUSDT'): GridSession {
  return {
    id,
    params: params(symbol) as GridSession['params'],
    status: 'pending',
    levels: [],
    createdAt: '2026-01-01T00:00:00.000Z',
    totalTriggers: 0,
    totalPnL: 0,
    lastTradeDirection: null,
    marketType,
  };
}

interface Remote {
  document: GridSession[];
  failGet: boolean;
  /** While set, a read of the document waits for it. */
  holdGet: Promise<void> | null;
  gets: string[];
  saves: GridSession[][];
}

let remote: Remote;
let shell: FakeShell;
let clock: ManualGridClock;

beforeEach(() => {
  clock = new ManualGridClock(1_767_225_600_000);
  setGridClock(clock);
  resetGridStoreForTests();
  remote = { document: [], failGet: false, holdGet: null, gets: [], saves: [] };
  window.localStorage.clear();
  window.localStorage.setItem('norvane_api_url', BASE);
  tokenHolder.set('tok-1');
  useAppStore.setState({ loggedInUser: { userCode: 'user@mail.x' }, marketType: 'futures', isStartupProcessActive: true });
  useActiveAssetsStore.setState({ checkedSymbols: { futures: ['ethusdt', ' BTCUSDT', 'BTCUSDT', ''], spot: ['SOLUSDT'] } });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      remote.gets.push(`${url} ${JSON.stringify(init?.headers)}`);
      if (remote.holdGet) {
        const signal = init?.signal;
        await Promise.race([
          remote.holdGet,
          new Promise((_, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
        ]);
      }
      if (remote.failGet) return new Response('down', { status: 503 });
      return new Response(JSON.stringify({ sessions: JSON.stringify(remote.document) }), { status: 200 });
    }),
  );
  shell = installFakeShell();
  shell.onCommand('save_grid_sessions_proxy', (args) => {
    expect(args.userCode).toBe('user@mail.x');
    expect(args.token).toBe('tok-1');
    const list = JSON.parse(String(args.sessionsJson)) as GridSession[];
    remote.saves.push(list);
    remote.document = list;
    return 'Success';
  });
});

afterEach(() => {
  FakeShell.uninstall();
  vi.unstubAllGlobals();
  setGridClock(null);
  tokenHolder.clear();
});

describe('creating, changing and deleting sessions', () => {
  it('creates a pending session with generated or custom levels and saves it', async () => {
    const session = await useGridBotStore.getState().createSession(params());
    expect(session.id).toBe('session_1767225600000');
    expect(session.status).toBe('pending');
    expect(session.marketType).toBe('futures');
    // gridCount + 1 prices, two records each.
    expect(session.levels).toHaveLength(6);
    expect(remote.saves).toHaveLength(1);
    expect(remote.saves[0].map((s) => s.id)).toEqual([session.id]);
    expect(useAppStore.getState().availableSymbols).toContain('BTCUSDT');

    clock.advance(1);
    const custom = [{ id: 'x', level: 1, price: 120, side: 'buy' as const, quantity: 1, totalValue: 120, triggered: false }];
    const second = await useGridBotStore.getState().createSession(params('ETHUSDT', { customLevels: custom }));
    expect(second.levels).toEqual(custom);
    expect(second.id).toBe('session_1767225600001');
  });

  it('the user code is percent-encoded and the token comes from the token holder', async () => {
    await useGridBotStore.getState().loadSessionsFromRemote();
    await useGridBotStore.getState().saveSessionsToRemote();
    // The load's read and the save's read of the document.
    expect(remote.gets).toHaveLength(2);
    for (const get of remote.gets) {
      expect(get).toContain(`${BASE}/api/user?op=grid-sessions&userCode=user%40mail.x`);
      expect(get).toContain('Bearer tok-1');
    }
    expect(window.localStorage.getItem('auth_token')).toBeNull();
  });

  it('update merges top-level keys, a params value replaces the whole parameters', async () => {
    const s = await useGridBotStore.getState().createSession(params());
    useGridBotStore.getState().updateSession(s.id, { status: 'active', params: { ...s.params, quantity: 3 } });
    const now = useGridBotStore.getState().sessions[0];
    expect(now.status).toBe('active');
    expect(now.params.quantity).toBe(3);
    expect(now.levels).toBe(s.levels);
  });

  it('deleting the last session of a symbol removes the symbol, one of two does not', async () => {
    const a = await useGridBotStore.getState().createSession(params());
    clock.advance(1);
    const b = await useGridBotStore.getState().createSession(params());
    await useGridBotStore.getState().deleteSession(a.id);
    expect(useAppStore.getState().availableSymbols).toContain('BTCUSDT');
    await useGridBotStore.getState().deleteSession(b.id);
    expect(useAppStore.getState().availableSymbols).not.toContain('BTCUSDT');
    expect(remote.document).toEqual([]);
  });

  it('a level triggers once only; a second trigger changes and writes nothing', async () => {
    const s = await useGridBotStore.getState().createSession(params());
    await useGridBotStore.getState().saveSessionsToRemote();
    const level = s.levels[2];
    useGridBotStore.getState().triggerLevel(s.id, level.id, 150.5);
    await useGridBotStore.getState().saveSessionsToRemote();
    const after = useGridBotStore.getState().sessions[0];
    expect(after.totalTriggers).toBe(1);
    expect(after.levels[2].triggered).toBe(true);
    const saves = remote.saves.length;
    const events = useAppStore.getState().events.length;
    useGridBotStore.getState().triggerLevel(s.id, level.id, 151);
    useGridBotStore.getState().triggerLevel(s.id, 'missing', 151);
    useGridBotStore.getState().triggerLevel('missing', level.id, 151);
    await Promise.resolve();
    expect(useGridBotStore.getState().sessions[0].totalTriggers).toBe(1);
    expect(remote.saves.length).toBe(saves);
    expect(useAppStore.getState().events.length).toBe(events);
  });

  it('the unique asset symbols are the checked symbols of the current market', () => {
    expect(useGridBotStore.getState().getUniqueAssetSymbols('all')).toEqual(['BTCUSDT', 'ETHUSDT']);
    useAppStore.setState({ marketType: 'spot' });
    expect(useGridBotStore.getState().getUniqueAssetSymbols('all')).toEqual(['SOLUSDT']);
  });
});

describe('the stream after the sessions change', () => {
  it("holds the base, the checked and the loaded sessions' symbols", async () => {
    const connected: string[][] = [];
    useMarketDataStore.setState({ connectWebSocket: async (symbols: string[] = []) => void connected.push(symbols) });
    useAppStore.setState({ isStartupProcessActive: false });
    remote.document = [stored('f1', 'futures', 'solusdt'), stored('s1', 'spot', 'XRPUSDT')];
    await useGridBotStore.getState().loadSessionsFromRemote();
    clock.advance(0);
    expect(connected).toEqual([['BTCUSDT', 'ETHUSDT', 'USDTTRY', 'SOLUSDT']]);
  });
});

describe('the remote document', () => {
  it('a save keeps the other market and replaces the loaded one', async () => {
    remote.document = [stored('f1', 'futures'), stored('s1', 'spot'), stored('old', undefined as never)];
    // An older record without a market type but with a margin mode is futures.
    useAppStore.setState({ marketType: 'spot' });
    await useGridBotStore.getState().loadSessionsFromRemote();
    expect(useGridBotStore.getState().sessions.map((s) => s.id)).toEqual(['s1']);
    useGridBotStore.getState().updateSession('s1', { status: 'active' });
    await useGridBotStore.getState().saveSessionsToRemote();
    const last = remote.saves.at(-1) ?? [];
    expect(last.map((s) => s.id)).toEqual(['f1', 'old', 's1']);
    expect(last.find((s) => s.id === 's1')?.status).toBe('active');
  });

  it('a save whose read of the document fails writes nothing and tells the trader', async () => {
    remote.document = [stored('s1', 'spot')];
    await useGridBotStore.getState().createSession(params());
    const before = remote.saves.length;
    remote.failGet = true;
    useAppStore.setState({ events: [] });
    await useGridBotStore.getState().saveSessionsToRemote();
    expect(remote.saves.length).toBe(before);
    expect(remote.document.map((s) => s.id)).toContain('s1');
    expect(useAppStore.getState().events.map((e) => e.message)).toEqual([
      '❌ Grid sessions not saved to the server: grid-sessions document answered 503',
    ]);
  });

  it('a document that never answers fails the load and the create in time', async () => {
    remote.document = [stored('f1', 'futures')];
    remote.holdGet = new Promise<void>(() => {});
    useGridBotStore.getState().clearSessionsInMemory('user@mail.x');
    const load = useGridBotStore.getState().loadSessionsFromRemote();
    clock.advance(DOCUMENT_READ_LIMIT_MS);
    await load;
    expect(useGridBotStore.getState().loadState).toBe('failed');
    const create = useGridBotStore.getState().createSession(params());
    await vi.waitFor(() => expect(remote.gets.length).toBe(2));
    clock.advance(DOCUMENT_READ_LIMIT_MS);
    await expect(create).rejects.toThrow(SESSIONS_NOT_LOADED_TEXT);
    expect(remote.saves).toEqual([]);
  });

  it('saves run one at a time and calls during a save fold into one follow-up', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    let running = 0;
    let most = 0;
    shell.onCommand('save_grid_sessions_proxy', async (args) => {
      running += 1;
      most = Math.max(most, running);
      await gate;
      running -= 1;
      remote.saves.push(JSON.parse(String(args.sessionsJson)) as GridSession[]);
      return 'Success';
    });
    useGridBotStore.setState({ sessions: [stored('a', 'futures')], loadedMarket: 'futures', loadState: 'loaded' });
    const first = useGridBotStore.getState().saveSessionsToRemote();
    await vi.waitFor(() => expect(running).toBe(1));
    useGridBotStore.setState({ sessions: [stored('a', 'futures'), stored('b', 'futures')] });
    const second = useGridBotStore.getState().saveSessionsToRemote();
    const third = useGridBotStore.getState().saveSessionsToRemote();
    expect(third).toBe(second);
    release();
    await Promise.all([first, second, third]);
    expect(most).toBe(1);
    expect(remote.saves.map((s) => s.map((x) => x.id))).toEqual([['a'], ['a', 'b']]);
  });

  it('a save is skipped without user or token, or when the list belongs to another user', async () => {
    useGridBotStore.setState({ sessions: [stored('a', 'futures')], sessionsOwnerUserCode: 'someone-else' });
    await useGridBotStore.getState().saveSessionsToRemote();
    useGridBotStore.setState({ sessionsOwnerUserCode: null });
    tokenHolder.clear();
    await useGridBotStore.getState().saveSessionsToRemote();
    expect(remote.gets).toEqual([]);
    expect(remote.saves).toEqual([]);
  });

  it('a load accepts an array or its JSON text, and a failed load keeps the list', async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ sessions: [stored('f1', 'futures')] })));
    vi.stubGlobal('fetch', fetchMock);
    await useGridBotStore.getState().loadSessionsFromRemote();
    expect(useGridBotStore.getState().sessions.map((s) => s.id)).toEqual(['f1']);
    expect(useGridBotStore.getState().sessionsOwnerUserCode).toBe('user@mail.x');

    vi.stubGlobal('fetch', vi.fn(async () => new Response('no', { status: 500 })));
    await useGridBotStore.getState().loadSessionsFromStorage();
    expect(useGridBotStore.getState().sessions.map((s) => s.id)).toEqual(['f1']);
    expect(useGridBotStore.getState().error).toBe('Failed to load remote sessions');
    expect(useGridBotStore.getState().isLoading).toBe(false);
  });
});

describe('saves only from the list the document holds', () => {
  const ids = (list: GridSession[]) => list.map((s) => s.id).sort();

  it.each([
    ['the market changes under the loaded list', false],
    ['the store switches the market and reloads', true],
  ])('%s: every session of both markets stays in the document once', async (_name, throughStore) => {
    remote.document = [stored('f1', 'futures'), stored('f2', 'futures', 'BTCUSDT'), stored('s1', 'spot')];
    wireAppStoreForTest({ loadSessionsFromRemote: () => useGridBotStore.getState().loadSessionsFromRemote() });
    await useGridBotStore.getState().loadSessionsFromRemote();
    if (throughStore) {
      await useAppStore.getState().setMarketType('spot');
      expect(ids(useGridBotStore.getState().sessions)).toEqual(['s1']);
      clock.advance(5);
      await useGridBotStore.getState().createSession(params('SOLUSDT', { marginMode: undefined }));
    } else {
      // Memory still holds the futures list; a level moving in it is saved as futures.
      useAppStore.setState({ marketType: 'spot' });
      useGridBotStore.getState().updateSession('f1', { totalTriggers: 1 });
      await useGridBotStore.getState().saveSessionsToRemote();
    }
    const last = remote.saves.at(-1) ?? [];
    const expected = throughStore ? ['f1', 'f2', 's1', 'session_1767225600005'] : ['f1', 'f2', 's1'];
    expect(ids(last)).toEqual(expected);
    if (!throughStore) expect(last.find((s) => s.id === 'f1')?.totalTriggers).toBe(1);
  });

  it('a failed load at login refuses a new session and leaves the document as it is', async () => {
    remote.document = [stored('f1', 'futures'), stored('f2', 'futures', 'BTCUSDT'), stored('s1', 'spot')];
    const before = JSON.stringify(remote.document);
    remote.failGet = true;
    useGridBotStore.getState().clearSessionsInMemory('user@mail.x');
    await useGridBotStore.getState().loadSessionsFromRemote();
    expect(useGridBotStore.getState().loadState).toBe('failed');
    // The create asks for the list once more; it still fails.
    await expect(useGridBotStore.getState().createSession(params())).rejects.toThrow(SESSIONS_NOT_LOADED_TEXT);
    await useGridBotStore.getState().saveSessionsToRemote();
    expect(remote.saves).toEqual([]);
    expect(JSON.stringify(remote.document)).toBe(before);
    expect(useGridBotStore.getState().sessions).toEqual([]);

    // Once the list loads, a create keeps every earlier session.
    remote.failGet = false;
    await useGridBotStore.getState().createSession(params());
    expect(ids(remote.saves.at(-1) ?? [])).toEqual(['f1', 'f2', 's1', 'session_1767225600000']);
  });

  it('an unfinished load refuses a new session and blocks saves until it answers', async () => {
    remote.document = [stored('f1', 'futures'), stored('s1', 'spot')];
    let answer: () => void = () => {};
    remote.holdGet = new Promise<void>((resolve) => (answer = resolve));
    useGridBotStore.getState().clearSessionsInMemory('user@mail.x');
    const load = useGridBotStore.getState().loadSessionsFromRemote();
    await expect(useGridBotStore.getState().createSession(params())).rejects.toThrow(SESSIONS_LOADING_TEXT);
    await useGridBotStore.getState().saveSessionsToRemote();
    expect(remote.saves).toEqual([]);
    expect(useGridBotStore.getState().error).toBe(SESSIONS_LOADING_TEXT);
    remote.holdGet = null;
    answer();
    await load;
    expect(ids(useGridBotStore.getState().sessions)).toEqual(['f1']);
    await useGridBotStore.getState().createSession(params());
    expect(ids(remote.saves.at(-1) ?? [])).toEqual(['f1', 's1', 'session_1767225600000']);
  });

  it('a load answered after a clear or a newer load leaves the store alone', async () => {
    remote.document = [stored('f1', 'futures')];
    let answer: () => void = () => {};
    remote.holdGet = new Promise<void>((resolve) => (answer = resolve));
    const stale = useGridBotStore.getState().loadSessionsFromRemote();
    useGridBotStore.getState().clearSessionsInMemory('other@mail.x');
    answer();
    await stale;
    expect(useGridBotStore.getState().sessions).toEqual([]);
    expect(useGridBotStore.getState().sessionsOwnerUserCode).toBe('other@mail.x');
    expect(useGridBotStore.getState().loadedMarket).toBeNull();
  });
});
