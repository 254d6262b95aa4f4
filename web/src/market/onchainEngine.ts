// The on-chain page's data cycle: refreshes from the outside sources (at start, every 300 s and
// on request), the live whale feed every 12 s, the alert rules after every change, and the
// published result in window.__onchainData with the provenance of each figure. Clock, timers,
// random source, sources, storage, database and the alert outputs are services, so tests drive it.
import {
  computeUnifiedIndex,
  generatedFngHistory,
  generateWhaleFeed,
  madeUpNetworkFigures,
  makeTransfer,
  measuredIndex,
  outlookOf,
  round2,
  simulatedFlags,
  simulatedRatio,
  walkFigures,
  FEED_SIZE,
  type OnchainFigures,
  type Random,
} from './onchainModel';
import {
  AlertTracker,
  MAX_LOGGED_ALERTS,
  STORED_ALERTS,
  readAlertSettings,
  type AlertSettings,
  type OnchainAlertEntry,
} from './onchainAlerts';
import { fetchFngHistory, fetchGasPrice, fetchRatio, fetchTvl, type SourceServices } from './onchainSources';

export const REFRESH_EVERY_MS = 300_000;
export const FEED_EVERY_MS = 12_000;
export const RATIO_CACHE_MS = 120_000;
export const MIN_REFRESH_MS = 800;
export const NEW_MARK_MS = 3_000;
export const ALERTS_STORAGE_KEY = 'norvane_onchain_alerts';

export interface EngineServices {
  now: () => number;
  random: Random;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  sources: SourceServices;
  readSetting: (key: string) => string | null;
  writeSetting: (key: string, value: string) => void;
  translate: (key: string) => string;
  saveAlert: (alert: OnchainAlertEntry) => Promise<void>;
  /** Called for an alert while alerts are on. */
  toast: (alert: OnchainAlertEntry) => void;
  /** Called for an alert while alerts are on and not muted. */
  beep: (alert: OnchainAlertEntry) => void;
  publish: (data: Record<string, unknown>) => void;
}

interface RatioCache {
  latest: number;
  avg: number;
  ts: number;
}

type CacheWindow = Window & { __onchain_taker_ratio_cache?: RatioCache; __onchain_long_ratio_cache?: RatioCache };

export class OnchainEngine {
  figures: OnchainFigures;
  alerts: OnchainAlertEntry[] = [];
  settings: AlertSettings;
  refreshing = false;
  /** The index of the last refresh's fetched figures (the live walks do not move it); null when any was made up. */
  measured: number | null = null;
  private readonly tracker: AlertTracker;
  private timers: unknown[] = [];
  private published = '';
  private listeners = new Set<() => void>();
  private live = false;
  private toastSink: ((alert: OnchainAlertEntry) => void) | null = null;

  constructor(private readonly s: EngineServices) {
    this.settings = readAlertSettings(s.readSetting);
    this.tracker = new AlertTracker(s.random, s.now);
    this.figures = {
      fngHistory: generatedFngHistory(s.now(), s.random),
      whaleFeed: [],
      longLatest: 52.4,
      longAvg: 52.1,
      takerLatest: 50.8,
      takerAvg: 50.5,
      stablecoinInflow: 145_000_000,
      gas: null,
      tvl: null,
      activeAddresses: 542_300,
      txCount24h: 1_215_000,
      simulated: {
        currentFng: true,
        binanceTakerBuyRatio: true,
        btcLongRatio: true,
        ethGasPrice: true,
        defiTvl: true,
        stablecoinInflow: true,
        activeAddresses: true,
        txCount24h: true,
      },
    };
    this.alerts = this.storedAlerts();
  }

  /** Where toasts go from now on, instead of the service's. */
  setToastSink(fn: ((alert: OnchainAlertEntry) => void) | null): void {
    this.toastSink = fn;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private storedAlerts(): OnchainAlertEntry[] {
    try {
      const list = JSON.parse(this.s.readSetting(ALERTS_STORAGE_KEY) ?? '[]') as unknown;
      return Array.isArray(list) ? (list.slice(0, MAX_LOGGED_ALERTS) as OnchainAlertEntry[]) : [];
    } catch {
      return [];
    }
  }

  /** The database's newest alerts replace the stored log when it has any. */
  replaceAlerts(list: readonly OnchainAlertEntry[]): void {
    if (list.length === 0) return;
    this.alerts = list.slice(0, MAX_LOGGED_ALERTS);
    this.changed();
  }

  /** Starts the cycle: a fresh feed, an immediate refresh, the timers. `live` runs the 12 s feed. */
  start(live: boolean, reason = '🚀 Hydrating on-chain data on mount...'): void {
    this.stop();
    this.live = live;
    this.figures = { ...this.figures, whaleFeed: generateWhaleFeed(this.s.now(), this.s.random) };
    console.log(reason);
    void this.refresh();
    this.timers.push(
      this.s.setInterval(() => {
        console.log('⏰ Auto-refreshing on-chain metrics...');
        void this.refresh();
      }, REFRESH_EVERY_MS),
    );
    if (live) this.timers.push(this.s.setInterval(() => this.feedTick(), FEED_EVERY_MS));
    this.changed();
  }

  stop(): void {
    for (const t of this.timers) this.s.clearInterval(t);
    this.timers = [];
  }

  async refresh(): Promise<void> {
    this.refreshing = true;
    this.notify();
    const history = await fetchFngHistory(this.s.sources);
    const pause = new Promise<void>((resolve) => this.s.setTimeout(resolve, MIN_REFRESH_MS));
    const [taker, long, gas, tvl] = await Promise.all([this.ratio('taker'), this.ratio('long'), fetchGasPrice(this.s.sources), fetchTvl(this.s.sources), pause]);
    const made = madeUpNetworkFigures(this.s.random);
    const sim = this.figures.simulated;
    this.figures = {
      ...this.figures,
      ...made,
      fngHistory: history ?? generatedFngHistory(this.s.now(), this.s.random),
      takerLatest: taker.latest,
      takerAvg: taker.avg,
      longLatest: long.latest,
      longAvg: long.avg,
      gas: gas ?? Math.floor(10 + this.s.random() * 12),
      tvl: tvl ?? 89_450_000_000 + this.s.random() * 500_000_000,
      simulated: {
        ...sim,
        currentFng: history === null,
        binanceTakerBuyRatio: taker.simulated,
        btcLongRatio: long.simulated,
        ethGasPrice: gas === null,
        defiTvl: tvl === null,
        stablecoinInflow: true,
        activeAddresses: true,
        txCount24h: true,
      },
    };
    this.measured = measuredIndex(this.figures);
    this.refreshing = false;
    this.changed();
  }

  /** A source's address changed: its cached ratios are forgotten and the figures fetched again. */
  sourcesChanged(): void {
    const w = window as CacheWindow;
    delete w.__onchain_taker_ratio_cache;
    delete w.__onchain_long_ratio_cache;
    void this.refresh();
  }

  private async ratio(kind: 'taker' | 'long'): Promise<{ latest: number; avg: number; simulated: boolean }> {
    const w = window as CacheWindow;
    const cacheKey = kind === 'taker' ? '__onchain_taker_ratio_cache' : '__onchain_long_ratio_cache';
    const cache = w[cacheKey];
    if (cache && this.s.now() - cache.ts < RATIO_CACHE_MS) return { latest: cache.latest, avg: cache.avg, simulated: false };
    const outcome = await fetchRatio(this.s.sources, kind);
    if (outcome.kind === 'fetched') {
      w[cacheKey] = { latest: outcome.latest, avg: outcome.avg, ts: this.s.now() };
      return { latest: outcome.latest, avg: outcome.avg, simulated: false };
    }
    if (outcome.kind === 'refused' && cache) return { latest: cache.latest, avg: cache.avg, simulated: false };
    return { ...simulatedRatio(kind, this.s.random), simulated: true };
  }

  /** One live feed step: a new transfer, its alert, the random walks (whose results are made up). */
  feedTick(): void {
    const transfer = { ...makeTransfer('live', this.s.now(), this.s.random), isNew: true };
    const whale = this.tracker.whale(transfer, this.settings);
    if (whale) this.addAlert(whale);
    this.figures = {
      ...this.figures,
      ...walkFigures(this.figures, this.s.random),
      whaleFeed: [transfer, ...this.figures.whaleFeed].slice(0, FEED_SIZE),
      simulated: { ...this.figures.simulated, ethGasPrice: true, binanceTakerBuyRatio: true, btcLongRatio: true, activeAddresses: true, txCount24h: true },
    };
    this.s.setTimeout(() => {
      this.figures = { ...this.figures, whaleFeed: this.figures.whaleFeed.map((w) => (w.id === transfer.id ? { ...w, isNew: false } : w)) };
      this.notify();
    }, NEW_MARK_MS);
    this.changed();
  }

  addAlert(alert: OnchainAlertEntry): void {
    this.alerts = [alert, ...this.alerts].slice(0, MAX_LOGGED_ALERTS);
    this.s.saveAlert(alert).catch(() => undefined);
    if (this.settings.enabled) {
      (this.toastSink ?? this.s.toast)(alert);
      if (!this.settings.muted) this.s.beep(alert);
    }
    this.storeAlerts();
  }

  clearAlerts(): void {
    this.alerts = [];
    this.storeAlerts();
    this.changed();
  }

  private storeAlerts(): void {
    try {
      this.s.writeSetting(ALERTS_STORAGE_KEY, JSON.stringify(this.alerts.slice(0, STORED_ALERTS)));
    } catch {
      // Storage failures are ignored: the log stays in memory.
    }
  }

  /** New alert settings; a change of what the feed's cycle depends on restarts it. */
  applySettings(next: AlertSettings): void {
    const prev = this.settings;
    this.settings = next;
    if (next.enabled && !prev.enabled) this.tracker.reset();
    const restart =
      prev.whaleValue !== next.whaleValue || prev.minTakerBuy !== next.minTakerBuy || prev.enabled !== next.enabled || prev.muted !== next.muted;
    if (restart && this.timers.length) this.start(this.live);
    else this.changed();
  }

  /** The figures as published, with their provenance. */
  result(): Record<string, unknown> {
    const f = this.figures;
    const index = computeUnifiedIndex(f);
    return {
      unifiedIndex: index.unifiedIndex,
      whaleAccumulationRatio: index.whaleShort,
      currentFng: index.currentFng,
      binanceTakerBuyRatio: f.takerLatest,
      btcLongRatio: f.longLatest,
      stablecoinInflow: f.stablecoinInflow,
      defiTvl: f.tvl,
      alertsLog: this.alerts,
      outlook: outlookOf(index.unifiedIndex, index.whaleDiff, index.takerDiff, this.s.translate),
      ethGasPrice: f.gas,
      activeAddresses: f.activeAddresses,
      txCount24h: f.txCount24h,
      whaleDiff: index.whaleDiff,
      takerDiff: round2(index.takerDiff),
      fngDiff: index.fngDiff,
      lsDiff: round2(index.lsDiff),
      simulated: simulatedFlags(f),
      measuredIndex: this.measured,
    };
  }

  private changed(): void {
    const index = computeUnifiedIndex(this.figures);
    const flags = simulatedFlags(this.figures);
    const raised = this.tracker.judge(
      {
        measuredIndex: this.measured,
        takerLatest: this.figures.takerLatest,
        takerAvg: this.figures.takerAvg,
        takerSimulated: flags.binanceTakerBuyRatio,
        longLatest: this.figures.longLatest,
        longAvg: this.figures.longAvg,
        longSimulated: flags.btcLongRatio,
        whaleShort: index.whaleShort,
        whaleMedium: index.whaleShort - index.whaleDiff,
        whaleSimulated: flags.whaleAccumulationRatio,
        gas: this.figures.gas,
        gasSimulated: flags.ethGasPrice,
      },
      this.settings,
    );
    for (const a of raised) this.addAlert(a);
    const data = this.result();
    const text = JSON.stringify(data);
    if (text !== this.published) {
      this.published = text;
      this.s.publish(data);
    }
    this.notify();
  }

  private notify(): void {
    for (const fn of this.listeners) fn();
  }
}
