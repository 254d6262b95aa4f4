// The grid-session store: the logged-in user's sessions of the current market type, and the
// account service's per-user "grid-sessions" document that is their only persistent home.
//
// The document holds both markets' sessions while memory holds one market's, so a save reads
// the document first and keeps the other market's sessions. When that read fails the save
// writes nothing: writing memory alone would drop the other market. Saves run one at a time;
// calls made while one runs are folded into a single follow-up save of the latest sessions.
//
// Memory is written back only while it is known to be the document's list of one market
// (`loadedMarket`, set by a load that succeeded): before the first load, while it runs and after
// it failed, memory is empty or stale and a save would drop the sessions it does not hold. A save
// replaces the sessions of that market, not of the market the application shows at the moment,
// so a save during a market switch keeps both markets. A new session is refused until the list
// of the current market is loaded.
import { create } from 'zustand';
import { tokenHolder } from '../accounts/tokenHolder';
import { accountServiceBase } from '../app/remoteSettings';
import { checkedUserCode } from '../app/userCode';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { invoke } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams/marketData';
import { gridClock } from './gridClock';
import { generateGridLevels, gridSessionMarketType } from './gridMath';
import type { GridLevel, GridLevelSide, GridMarketType, GridSession, GridSessionParams } from './types';

/** What the form hands in: the parameters, optionally with the levels it built itself. */
export type NewGridSessionParams = Partial<GridSessionParams> &
  Pick<GridSessionParams, 'symbol' | 'lowerPrice' | 'upperPrice' | 'gridCount' | 'gridType' | 'quantity' | 'side'>;

export type GridLoadState = 'idle' | 'loading' | 'loaded' | 'failed';

export const SESSIONS_LOADING_TEXT =
  '❌ Grid sessions are still loading from the server. Try again once they are loaded.';
export const SESSIONS_NOT_LOADED_TEXT =
  '❌ Grid sessions could not be loaded from the server. A new session is not created until they are, so that no saved session is lost.';

export interface GridBotState {
  sessions: GridSession[];
  isLoading: boolean;
  error: string | null;
  /** The user the list belongs to; null = unknown. */
  sessionsOwnerUserCode: string | null;
  /** The session the trader has selected; the chart's symbol follows it. */
  currentSession: GridSession | null;
  /** The market whose document list `sessions` holds; null while no load has succeeded. */
  loadedMarket: GridMarketType | null;
  /** The last load: not asked yet (or no user), running, done, or failed. */
  loadState: GridLoadState;

  getUniqueAssetSymbols: (market?: string) => string[];
  clearSessionsInMemory: (owner?: string | null) => void;
  createSession: (params: NewGridSessionParams) => Promise<GridSession>;
  updateSession: (id: string, changes: Partial<GridSession>) => void;
  deleteSession: (id: string) => Promise<void>;
  updateLastTradeDirection: (id: string, direction: GridLevelSide | null) => void;
  updateLevel: (id: string, levelId: string, changes: Partial<GridLevel>) => void;
  triggerLevel: (id: string, levelId: string, price: number) => void;
  calculateGridLevels: (params: NewGridSessionParams) => GridLevel[];
  saveSessionsToRemote: () => Promise<void>;
  loadSessionsFromRemote: () => Promise<void>;
  loadSessionsFromStorage: () => Promise<void>;
}

const STREAM_BASE_SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'USDTTRY'];

function currentMarket(): GridMarketType {
  return useAppStore.getState().marketType === 'spot' ? 'spot' : 'futures';
}

function loggedInUserCode(): string | null {
  return checkedUserCode(useAppStore.getState().loggedInUser?.userCode);
}

function documentUrl(base: string, userCode: string): string {
  return `${base}/api/user?op=grid-sessions&userCode=${encodeURIComponent(userCode)}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The sessions of a document answer: an array, or the JSON text of one. */
export function sessionsOfDocument(body: unknown): GridSession[] {
  let list: unknown = isRecord(body) ? body.sessions : undefined;
  if (typeof list === 'string') list = list.trim() === '' ? [] : JSON.parse(list);
  if (list === undefined || list === null) return [];
  if (!Array.isArray(list)) throw new Error('grid-sessions document holds no session list');
  return list.filter(
    (s): s is GridSession => isRecord(s) && typeof s.id === 'string' && isRecord(s.params),
  );
}

/** How long a read of the sessions document may take before it counts as failed. */
export const DOCUMENT_READ_LIMIT_MS = 15_000;

/**
 * GETs the user's document; throws on a transport failure, a non-success status or no whole
 * answer within DOCUMENT_READ_LIMIT_MS (a service that never answers would otherwise hold a
 * create at "Creating..." for good).
 */
async function fetchDocument(userCode: string, token: string): Promise<GridSession[]> {
  const base = accountServiceBase();
  if (!base) throw new Error('account service address is not set');
  const controller = new AbortController();
  const clock = gridClock();
  const timer = clock.setTimeout(() => controller.abort(), DOCUMENT_READ_LIMIT_MS);
  try {
    const response = await fetch(documentUrl(base, userCode), {
      headers: { Authorization: `Bearer ${token}` },
      cache: 'no-store',
      signal: controller.signal,
    });
    if (!response.ok) throw new Error(`grid-sessions document answered ${response.status}`);
    return sessionsOfDocument(await response.json());
  } catch (error) {
    if (controller.signal.aborted) {
      throw new Error(`grid-sessions document did not answer within ${DOCUMENT_READ_LIMIT_MS / 1000} s`);
    }
    throw error;
  } finally {
    clock.clearTimeout(timer);
  }
}

/**
 * The market stream again after the sessions changed: the base symbols, the close-tracked ones
 * and the symbols of the sessions in memory (the loaded market's), which trade on its prices — a
 * reconnect without them would leave every grid of the panel without a live price.
 */
function reconnectStream(): void {
  gridClock().setTimeout(() => {
    try {
      const store = useGridBotStore.getState();
      const sessionSymbols = store.sessions.map((s) => String(s.params?.symbol ?? '').toUpperCase().trim()).filter(Boolean);
      const symbols = [...new Set([...STREAM_BASE_SYMBOLS, ...store.getUniqueAssetSymbols('all'), ...sessionSymbols])];
      void useMarketDataStore
        .getState()
        .connectWebSocket(symbols)
        .catch((error: unknown) => console.warn('⚠️ Grid stream reconnect failed:', error));
    } catch (error) {
      console.warn('⚠️ Grid stream reconnect failed:', error);
    }
  }, 0);
}

// One save at a time; a call during a save waits for it and then saves once for every such caller.
let saveInFlight: Promise<void> | null = null;
let saveQueued: Promise<void> | null = null;

async function saveOnce(): Promise<void> {
  const { sessions, sessionsOwnerUserCode, loadedMarket } = useGridBotStore.getState();
  const userCode = loggedInUserCode();
  const token = tokenHolder.get();
  if (!userCode || !token) return;
  if (sessionsOwnerUserCode !== null && sessionsOwnerUserCode !== userCode) return;
  if (loadedMarket === null) {
    console.warn('⏸️ Grid sessions not saved: the list from the server is not loaded, a save would drop its sessions');
    return;
  }
  try {
    console.log(`☁️ Saving sessions to Remote DB for user: ${userCode}`);
    const market = loadedMarket;
    const remote = await fetchDocument(userCode, token);
    const others = remote.filter((s) => gridSessionMarketType(s) !== market);
    await invoke('save_grid_sessions_proxy', {
      userCode,
      token,
      sessionsJson: JSON.stringify([...others, ...sessions]),
    });
    console.log('✅ Sessions synced to Remote DB');
  } catch (error) {
    console.error('❌ saveSessionsToRemote failed:', error);
    // The sessions run on in memory; the trader learns they would not survive a restart.
    useAppStore.getState().addEvent({
      type: 'error',
      message: `❌ Grid sessions not saved to the server: ${error instanceof Error ? error.message : String(error)}`,
    });
  }
}

function scheduleSave(): Promise<void> {
  if (!saveInFlight) {
    saveInFlight = saveOnce().finally(() => {
      saveInFlight = null;
    });
    return saveInFlight;
  }
  saveQueued ??= saveInFlight.then(() => {
    saveQueued = null;
    return scheduleSave();
  });
  return saveQueued;
}

function randomFraction(): number {
  return Math.random();
}

// Each load and each clear takes a new number; a load whose number is no longer the latest
// leaves the store alone (a newer load or a clear came after it).
let loadGeneration = 0;

export const useGridBotStore = create<GridBotState>()((set, get) => ({
  sessions: [],
  isLoading: false,
  error: null,
  sessionsOwnerUserCode: null,
  currentSession: null,
  loadedMarket: null,
  loadState: 'idle',

  getUniqueAssetSymbols: () => {
    const checked = useActiveAssetsStore.getState().checkedSymbols[currentMarket()] ?? [];
    return [...new Set(checked.map((s) => String(s).toUpperCase().trim()).filter(Boolean))].sort();
  },

  clearSessionsInMemory: (owner = null) => {
    loadGeneration += 1;
    set({
      sessions: [],
      currentSession: null,
      sessionsOwnerUserCode: owner,
      loadedMarket: null,
      loadState: 'idle',
      isLoading: false,
    });
  },

  createSession: async (params) => {
    const market = currentMarket();
    // Appending to a list that is not the document's would save "others + [new]" and drop the
    // market's earlier sessions: the current market's list must be loaded first.
    if (get().loadedMarket !== market && get().loadState !== 'loading') await get().loadSessionsFromRemote();
    if (get().loadedMarket !== market || currentMarket() !== market) {
      const message = get().loadState === 'loading' ? SESSIONS_LOADING_TEXT : SESSIONS_NOT_LOADED_TEXT;
      set({ error: message });
      console.warn(`⏸️ Grid session not created: the ${market} list is not loaded (${get().loadState})`);
      throw new Error(message);
    }
    set({ isLoading: true, error: null });
    try {
      const clock = gridClock();
      const levels =
        Array.isArray(params.customLevels) && params.customLevels.length > 0
          ? params.customLevels
          : get().calculateGridLevels(params);
      const now = clock.now();
      const session: GridSession = {
        id: `session_${now}`,
        params: params as GridSessionParams,
        status: 'pending',
        levels,
        createdAt: new Date(now).toISOString(),
        totalTriggers: 0,
        totalPnL: 0,
        lastTradeDirection: params.lastTradeDirection ?? null,
        marketType: market,
      };
      set({ sessions: [...get().sessions, session], isLoading: false });
      try {
        useActiveAssetsStore.getState().recordTradedAsset(params.symbol, market);
      } catch (error) {
        console.warn('⚠️ Failed to record traded asset in QiroAssets:', error);
      }
      try {
        const app = useAppStore.getState();
        const chosen = app.chartWindowSymbols[market] ?? [];
        if (!chosen.includes(params.symbol)) app.setChartWindowSymbols(market, [...chosen, params.symbol]);
      } catch {
        // The chart list is a convenience; the session stands without it.
      }
      await get().saveSessionsToRemote();
      const app = useAppStore.getState();
      app.addSymbol(params.symbol);
      app.addEvent({
        type: 'success',
        message: `Grid bot session created: ${params.symbol}`,
        details: { sessionId: session.id, params },
      });
      reconnectStream();
      return session;
    } catch (error) {
      set({ error: error instanceof Error && error.message ? error.message : 'Unknown error', isLoading: false });
      throw error;
    }
  },

  updateSession: (id, changes) => {
    set({ sessions: get().sessions.map((s) => (s.id === id ? { ...s, ...changes } : s)) });
    void get().saveSessionsToRemote();
  },

  deleteSession: async (id) => {
    const before = get().sessions;
    const removed = before.find((s) => s.id === id);
    set({ sessions: before.filter((s) => s.id !== id) });
    await get().saveSessionsToRemote();
    try {
      if (removed && !get().sessions.some((s) => s.params.symbol === removed.params.symbol)) {
        useAppStore.getState().removeSymbol(removed.params.symbol);
      }
      reconnectStream();
    } catch {
      // The symbol list follows the sessions; the deletion itself is done.
    }
  },

  updateLastTradeDirection: (id, direction) => {
    set({
      sessions: get().sessions.map((s) =>
        s.id === id ? { ...s, params: { ...s.params, lastTradeDirection: direction } } : s,
      ),
    });
    void get().saveSessionsToRemote();
  },

  updateLevel: (id, levelId, changes) => {
    set({
      sessions: get().sessions.map((s) =>
        s.id === id ? { ...s, levels: s.levels.map((l) => (l.id === levelId ? { ...l, ...changes } : l)) } : s,
      ),
    });
  },

  triggerLevel: (id, levelId, price) => {
    const session = get().sessions.find((s) => s.id === id);
    const level = session?.levels.find((l) => l.id === levelId);
    if (!session || !level || level.triggered) return;
    const now = gridClock().now();
    const levels = session.levels.map((l) =>
      l.id === levelId ? { ...l, triggered: true, triggeredAt: new Date(now) } : l,
    );
    get().updateSession(id, { levels, totalTriggers: (session.totalTriggers ?? 0) + 1 });
    useAppStore.getState().addEvent({
      type: 'info',
      message: `Grid level triggered: ${level.side.toUpperCase()} ${level.quantity} @ ${price}`,
      details: {
        triggerEvent: {
          id: `trigger_${now}_${randomFraction()}`,
          sessionId: id,
          levelId,
          price,
          side: level.side,
          quantity: level.quantity,
          timestamp: now,
        },
      },
    });
  },

  calculateGridLevels: (params) => generateGridLevels(params),

  saveSessionsToRemote: () => scheduleSave(),

  loadSessionsFromRemote: () => {
    const generation = ++loadGeneration;
    const market = currentMarket();
    const userCode = loggedInUserCode();
    const token = tokenHolder.get();
    if (!userCode || !token) {
      set({ isLoading: false, error: null, loadState: 'idle' });
      return Promise.resolve();
    }
    const previousMarket = get().loadedMarket;
    // Memory stays the loaded market's list until this load answers: a save meanwhile writes
    // that market's sessions and keeps the rest.
    set({ isLoading: true, error: null, loadState: 'loading' });
    return loadOnce(generation, market, userCode, token, previousMarket);
  },

  loadSessionsFromStorage: () => get().loadSessionsFromRemote(),
}));

async function loadOnce(
  generation: number,
  market: GridMarketType,
  userCode: string,
  token: string,
  previousMarket: GridMarketType | null,
): Promise<void> {
  const set = useGridBotStore.setState;
  try {
    const remote = await fetchDocument(userCode, token);
    if (generation !== loadGeneration) return;
    set({
      sessions: remote.filter((s) => gridSessionMarketType(s) === market),
      sessionsOwnerUserCode: userCode,
      loadedMarket: market,
      loadState: 'loaded',
      isLoading: false,
    });
    if (useAppStore.getState().isStartupProcessActive) {
      console.log('⏸️ [GridBotStore] Startup aktif - connectWebSocket atlandı (TWS korunuyor)');
    } else {
      reconnectStream();
    }
  } catch (error) {
    console.error('❌ loadSessionsFromRemote failed:', error);
    if (generation !== loadGeneration) return;
    // The sessions keep their previous value, and with it the market they are the list of; a
    // list loaded earlier for this same market is still good to create on.
    set({
      isLoading: false,
      error: 'Failed to load remote sessions',
      loadState: previousMarket === market ? 'loaded' : 'failed',
    });
  }
}

/** For tests: forget the save queue between cases. */
export function resetGridStoreForTests(): void {
  saveInFlight = null;
  saveQueued = null;
  loadGeneration += 1;
  useGridBotStore.setState({
    sessions: [],
    isLoading: false,
    error: null,
    sessionsOwnerUserCode: null,
    loadedMarket: null,
    loadState: 'idle',
  });
}
