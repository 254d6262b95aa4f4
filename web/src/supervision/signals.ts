// Opportunity signals: the hourly background scan of the three risk tiers for strong buy
// or sell setups, the signal list the toasts show, its storage, and the beeps that
// announce new signals and remind of standing ones every 5 minutes.
import { create } from 'zustand';
import { calculateCompositeIndicators, calculateOpportunityPoints, RISK_TIERS, type Candle, type SymbolRiskTier } from '../analysis';
import { guardedInvoke, isBanRefusal } from '../exchange-guards';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { useAppStore } from '../shell/store';
import { delay, TimerSet } from './clock';
import { makeContext, type OpportunityPush, type SupervisionContext } from './context';
import { armBeepAudioContext, playOpportunitySignalAlert } from './beepSounds';
import { MARKS, setMark } from './windowMarks';

export interface Signal {
  id: string;
  symbol: string;
  risk: SymbolRiskTier;
  direction: 'long' | 'short';
  score: number;
  time: string;
  price: number | null;
  volume24h: number;
  timestamp: number;
  isMock?: boolean;
}

type NotificationLogEntry = OpportunityPush;

export const NOTIFICATION_LOG_KEY = 'norvane_opportunity_notifications_log';
export const ACTIVE_TOASTS_KEY = 'norvane_active_bg_toasts';
export const SCAN_COMPLETED_EVENT = 'norvane:occasion-scan-completed';
export const SCAN_TRIGGER_EVENT = 'norvane:trigger-occasion-scan';
export const SCAN_STEP_MS = 300;
export const BEEP_CHECK_MS = 10_000;
export const BEEP_REMINDER_MS = 300_000;
const TIER_ORDER: SymbolRiskTier[] = ['low', 'medium', 'high'];

// Whether the toasts show is the global store's `showOccasionSignals` (the header's switch,
// the settings document), which a scan turns on.
interface SignalsState {
  signals: Signal[];
  scanCompletedCount: number;
}

export const useSignalsStore = create<SignalsState>()(() => ({ signals: [], scanCompletedCount: 0 }));

function publish(signals: Signal[]): void {
  useSignalsStore.setState({ signals });
  writeLocal(ACTIVE_TOASTS_KEY, JSON.stringify(signals));
  window.dispatchEvent(new CustomEvent(SCAN_COMPLETED_EVENT));
}

export function removeSignal(id: string): void {
  publish(useSignalsStore.getState().signals.filter((s) => s.id !== id));
}

/** Milliseconds from `now` to minute 2, second 0 of the next hour (local time). */
export function nextScanDelay(now: number): number {
  const next = new Date(now);
  next.setHours(next.getHours() + 1, 2, 0, 0);
  return next.getTime() - now;
}

function timeOfDay(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export interface SignalDeps {
  ctx: SupervisionContext;
}

function readLog(): NotificationLogEntry[] {
  try {
    const v: unknown = JSON.parse(readLocal(NOTIFICATION_LOG_KEY) ?? '[]');
    return Array.isArray(v) ? (v as NotificationLogEntry[]) : [];
  } catch {
    return [];
  }
}

export function addSignal(deps: SignalDeps, s: Omit<Signal, 'id' | 'time' | 'timestamp'>, change: number): void {
  const now = deps.ctx.clock.now();
  const list = useSignalsStore.getState().signals;
  if (!list.some((x) => x.symbol === s.symbol && x.risk === s.risk && x.direction === s.direction)) {
    publish([...list, { ...s, id: `${s.symbol}-${s.risk}-${s.direction}-${now}`, time: timeOfDay(now), timestamp: now }]);
  }
  try {
    const log = readLog();
    if (log.some((e) => e.symbol === s.symbol && e.direction === s.direction)) return;
    const entry: NotificationLogEntry = { symbol: s.symbol, risk: s.risk, direction: s.direction, score: s.score, price: s.price, volume24h: s.volume24h, change, timestamp: now, notificationSent: false };
    writeLocal(NOTIFICATION_LOG_KEY, JSON.stringify([...log, entry]));
    Promise.resolve(deps.ctx.services.sendOpportunityPush(entry)).then(
      (sent) => {
        if (!sent) return;
        try {
          writeLocal(NOTIFICATION_LOG_KEY, JSON.stringify(readLog().map((e) => (e.symbol === s.symbol && e.direction === s.direction ? { ...e, notificationSent: true } : e))));
          console.log(`✅ [Notification Log] Marked ${s.symbol} notification as sent.`);
        } catch (error) {
          console.warn('Failed to update notificationSent status in logs:', error);
        }
      },
      (error) => console.warn('Failed to send push notification:', error),
    );
  } catch (error) {
    console.warn('Failed to process opportunity notification logging:', error);
  }
}

/** Adds a signal the way a scan's hit does, with the supervision's own context. */
export function raiseSignal(s: Omit<Signal, 'id' | 'time' | 'timestamp'>, change = 0): void {
  addSignal({ ctx: makeContext() }, s, change);
}

let scanNumber = 0;

/** Ends any scan still running (its results are dropped) and empties the signal toasts. */
export function invalidateOpportunityScan(): void {
  scanNumber += 1;
  publish([]);
}

export async function runScan(deps: SignalDeps): Promise<void> {
  const mine = ++scanNumber;
  const current = (): boolean => mine === scanNumber;
  try {
    publish([]);
    window.localStorage.removeItem(NOTIFICATION_LOG_KEY);
    console.log('🧹 [Scan] Cleared previous opportunity notification logs for the new scan.');
    useAppStore.setState({ showOccasionSignals: true });
    window.dispatchEvent(new CustomEvent('forceCloseOrderConfirmation'));
    const raw = (await guardedInvoke('get_all_futures_tickers')) as Record<string, Record<string, unknown>> | null;
    if (!raw || !current()) return;
    const level = Number.parseInt(readLocal('norvane_occasion_threshold_level') ?? '', 10);
    const threshold = Number.isFinite(level) ? level : 8;
    for (const risk of TIER_ORDER) {
      const tier = RISK_TIERS[risk];
      for (const symbol of tier.symbols) {
        if (!current()) return;
        const t = raw[symbol];
        if (!symbol.endsWith('USDT') || !t) continue;
        const price = Number(t.price ?? t.lastPrice) || 0;
        const volume = Number(t.volume) * (price || 1);
        const change = Number(t.priceChangePercent ?? t.changePercent ?? t.change_percent) || 0;
        if (!(volume >= tier.minVolume)) continue;
        try {
          const candles = (await guardedInvoke('get_binance_klines', { symbol, interval: '4h', limit: 100 })) as Candle[];
          if (!current()) return;
          if (Array.isArray(candles) && candles.length >= 25) {
            const analysis = calculateCompositeIndicators(candles);
            const score = analysis.combinedScore;
            const points = (d: 'long' | 'short') => calculateOpportunityPoints(analysis, volume, d, tier.minVolume);
            if (score > tier.longScoreAbove && points('long') > threshold) addSignal(deps, { symbol, risk, direction: 'long', score, price, volume24h: volume }, change);
            else if (score < tier.shortScoreBelow && points('short') > threshold) addSignal(deps, { symbol, risk, direction: 'short', score, price, volume24h: volume }, change);
          }
        } catch (error) {
          // The guards refuse at the limiter or the ban gate: skip at once. Any other failure
          // of one symbol does not stop the scan.
          if (isBanRefusal(error)) {
            console.warn(`[Bg Scan] Rate limiter blocked scan for ${symbol}:`, error);
            continue;
          }
        }
        await delay(deps.ctx.clock, SCAN_STEP_MS);
      }
    }
    window.dispatchEvent(new CustomEvent(SCAN_COMPLETED_EVENT));
  } catch (error) {
    console.error('Background opportunity scan failed:', error);
  }
}

/** The hourly scan, the triggered scan, the signal beeps and the sound arming. */
export function startSignals(deps: SignalDeps): () => void {
  const { clock } = deps.ctx;
  const timers = new TimerSet(clock);

  const schedule = (): void => {
    timers.timeout(() => {
      void runScan(deps).finally(schedule);
    }, nextScanDelay(clock.now()));
  };
  schedule();

  const onTrigger = (): void => {
    console.log('🔍 [Scan] Occasion scan triggered via event...');
    runScan(deps).then(
      () => {
        writeLocal('occasion_scan_last_completed', String(clock.now()));
        console.log('✅ [Scan] Occasion scan finished, timestamp saved.');
      },
      (error) => console.error('❌ [Scan] Occasion scan failed:', error),
    );
  };
  const onCompleted = (): void => useSignalsStore.setState((s) => ({ scanCompletedCount: s.scanCompletedCount + 1 }));

  // Beeps: a new signal at once, standing ones every 5 minutes.
  const beeped = new Set<string>();
  let lastBeep: number | null = null;
  const checkBeep = (): void => {
    if (useAppStore.getState().vdsModeEnabled) return;
    const standing = useSignalsStore.getState().signals.filter((s) => s.direction === 'long' || s.direction === 'short');
    if (standing.length === 0) {
      lastBeep = null;
      beeped.clear();
      return;
    }
    let due = false;
    for (const s of standing)
      if (!beeped.has(s.id)) {
        beeped.add(s.id);
        due = true;
      }
    for (const id of [...beeped]) if (!standing.some((s) => s.id === id)) beeped.delete(id);
    const now = clock.now();
    if (!due) {
      if (lastBeep === null) lastBeep = now;
      else if (now - lastBeep >= BEEP_REMINDER_MS) due = true;
    }
    if (!due) return;
    lastBeep = now;
    playOpportunitySignalAlert();
  };
  let lastSignals = useSignalsStore.getState().signals;
  const unsubscribe = useSignalsStore.subscribe((s) => {
    if (s.signals === lastSignals) return;
    lastSignals = s.signals;
    checkBeep();
  });
  timers.interval(checkBeep, BEEP_CHECK_MS);

  const arm = (): void => {
    window.removeEventListener('pointerdown', arm);
    window.removeEventListener('keydown', arm);
    setMark(MARKS.proximityBeepEnabled, true);
    armBeepAudioContext();
  };
  setMark(MARKS.proximityBeepEnabled, false);
  window.addEventListener('pointerdown', arm, { passive: true });
  window.addEventListener('keydown', arm);
  window.addEventListener(SCAN_TRIGGER_EVENT, onTrigger);
  window.addEventListener(SCAN_COMPLETED_EVENT, onCompleted);

  return () => {
    timers.clear();
    unsubscribe();
    scanNumber += 1;
    window.removeEventListener('pointerdown', arm);
    window.removeEventListener('keydown', arm);
    window.removeEventListener(SCAN_TRIGGER_EVENT, onTrigger);
    window.removeEventListener(SCAN_COMPLETED_EVENT, onCompleted);
  };
}

/** Where the asset popup (920 × 908) sits in a window of W × H. */
export function assetPopupPosition(w: number, h: number): { x: number; y: number } {
  return {
    x: Math.max(10, Math.min((w - 920) / 2 + 70, w - 920 - 20)),
    y: Math.max(10, Math.min((h - 908) / 2 - 150, h - 908 - 20)),
  };
}

export function assetPopupLayer(activeModal: string): number {
  if (activeModal === 'confirm') return 20200;
  if (activeModal === 'chart') return 20500;
  return 18000;
}
