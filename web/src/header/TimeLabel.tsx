// The header clock with the two refresh-cycle bars of the trading engine: the top bar for
// the order-update cycle ("Timer 2"), the bottom one for the per-asset freshness cycle
// ("Timer 1"). It only reads the engine's reference times and settings, never writes them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { storage } from '../shell/storage';
import { useAppStore } from '../shell/store';
import {
  acceptedWhole,
  assetScore,
  barPercent,
  CLOCK_SETTINGS,
  clockText,
  countdownText,
  generalFactor,
  isRefill,
  previousPercent,
  rampColour,
} from './timeLabelMath';
import { readLocal } from '../shell/storeSlices/support';

declare global {
  interface Window {
    __lastGeneralFreshnessUpdate?: number | null;
    __lastAssetFreshnessUpdate?: number | null;
  }
}

const FLICKER_CHECK_MS = 2_000;
const FLICKER_MS = 2_700;
const OFF_FACTOR = '1.050';

type Periods = { freshnessDuration: number; assetFreshnessDuration: number; freshnessCountdownInitial: number };


function storedPeriods(current: Periods): Periods {
  const next = { ...current };
  for (const s of CLOCK_SETTINGS) {
    const value = acceptedWhole(readLocal(s.key), s.min, s.max);
    if (value !== null) next[s.key] = value;
  }
  return next;
}

function initialPeriods(): Periods {
  const defaults = {} as Periods;
  for (const s of CLOCK_SETTINGS) defaults[s.key] = s.fallback;
  return storedPeriods(defaults);
}

function lastFill(): number {
  const value = Number.parseInt(readLocal('freshness_last_filled_at') ?? '', 10);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

interface Texts {
  generalFactor: string;
  generalCountdown: string;
  assetScore: string;
  assetCountdown: string;
}

const START_TEXTS: Texts = { generalFactor: '1.001', generalCountdown: '--:--', assetScore: '0.1', assetCountdown: '--:--' };

/** One bar's flicker on a new period, checked again 2 s after it seemed to begin. */
function useRefillFlicker(countdown: string, periodMin: number, recompute: () => number, label: string): boolean {
  const [on, setOn] = useState(false);
  const previous = useRef('--:--');
  const busy = useRef(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, []);
  useEffect(() => {
    const before = previousPercent(previous.current, periodMin);
    const now = barPercent(countdown, periodMin);
    previous.current = countdown;
    if (!isRefill(before, now) || busy.current) return;
    console.log(`🔔 ${label} DOLUM TESPİT EDİLDİ`, { before, now });
    busy.current = true;
    // The countdown moves every second; these timers outlive its changes and end at unmount.
    const later = (fn: () => void, ms: number): void => {
      const t = setTimeout(() => {
        timers.current.delete(t);
        fn();
      }, ms);
      timers.current.add(t);
    };
    later(() => {
      if (recompute() >= 99) {
        setOn(true);
        later(() => {
          busy.current = false;
          setOn(false);
        }, FLICKER_MS);
      } else {
        busy.current = false;
        console.log(`${label} flicker cancelled`);
      }
    }, FLICKER_CHECK_MS);
  }, [countdown, periodMin, recompute, label]);
  return on;
}

export function TimeLabel() {
  const [clock, setClock] = useState('--:--:--');
  const [hover, setHover] = useState(false);
  const [periods, setPeriods] = useState<Periods>(initialPeriods);
  const [texts, setTexts] = useState<Texts>(START_TEXTS);
  const periodsRef = useRef(periods);
  const textsRef = useRef(texts);
  useEffect(() => {
    periodsRef.current = periods;
    textsRef.current = texts;
  }, [periods, texts]);

  const computeGeneral = useCallback(() => {
    try {
      const p = storedPeriods(periodsRef.current);
      const now = Date.now();
      const fill = lastFill();
      const reference = fill > 0 ? fill : (window.__lastGeneralFreshnessUpdate ?? now);
      const factor = generalFactor(p.freshnessCountdownInitial, p.freshnessDuration, reference, now);
      const countdown = countdownText(p.freshnessDuration, window.__lastGeneralFreshnessUpdate ?? now, now);
      setTexts((t) => ({ ...t, generalFactor: factor.toFixed(3), generalCountdown: countdown }));
    } catch (error) {
      console.warn('General freshness hesaplama hatası:', error);
    }
  }, []);

  const computeAsset = useCallback(() => {
    try {
      const p = storedPeriods(periodsRef.current);
      const now = Date.now();
      const score = assetScore(p.freshnessCountdownInitial, readLocal('tradeFreshnessMap'));
      const countdown = countdownText(p.assetFreshnessDuration, window.__lastAssetFreshnessUpdate ?? now, now);
      setTexts((t) => ({ ...t, assetScore: score.toFixed(1), assetCountdown: countdown }));
    } catch (error) {
      console.warn('Asset freshness hesaplama hatası:', error);
    }
  }, []);

  const generalOff = useCallback(() => setTexts((t) => ({ ...t, generalFactor: OFF_FACTOR, generalCountdown: '--:--' })), []);

  useEffect(() => {
    const tick = (): void => setClock(clockText(new Date()));
    tick();
    const timer = setInterval(tick, 1_000);
    return () => clearInterval(timer);
  }, []);

  // Settings through the per-user settings storage as well, once at mount.
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const next = { ...periodsRef.current };
        for (const s of CLOCK_SETTINGS) {
          const value = await storage.get(s.key);
          if (typeof value === 'number' && Number.isInteger(value) && value >= s.min && value <= s.max) next[s.key] = value;
        }
        if (live) setPeriods(next);
      } catch (error) {
        console.warn('⚠️ TimeLabel: Ayarlar yüklenemedi, varsayılanlar kullanılıyor:', error);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const autoRefresh = (): boolean => readLocal('isAutoRefresh') === 'true';
    // The first reading comes as soon as the effect has run, the next ones every second.
    const first = setTimeout(() => {
      if (autoRefresh() && useAppStore.getState().autoReconnectEnabled) computeGeneral();
      else generalOff();
      computeAsset();
    }, 0);
    const timer = setInterval(() => {
      if (window.__lastGeneralFreshnessUpdate && autoRefresh()) computeGeneral();
      else generalOff();
      computeAsset();
    }, 1_000);
    const deferred = setTimeout(() => {
      computeAsset();
    }, 50);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
      clearTimeout(deferred);
    };
  }, [periods, computeGeneral, computeAsset, generalOff]);

  useEffect(() => {
    const onSettings = (): void => setPeriods((p) => storedPeriods(p));
    const onReset = (): void => setTexts((t) => ({ ...t, generalCountdown: '--:--', assetCountdown: '--:--' }));
    const onFreshness = (): void => computeAsset();
    const onAutoRefresh = (e: Event): void => {
      const detail = (e as CustomEvent<{ isAutoRefresh?: boolean }>).detail;
      if (detail?.isAutoRefresh === false) {
        generalOff();
        window.__lastGeneralFreshnessUpdate = null;
      }
    };
    window.addEventListener('settingsUpdated', onSettings);
    window.addEventListener('timerReset', onReset);
    window.addEventListener('tradeFreshnessUpdated', onFreshness);
    window.addEventListener('autoRefreshChanged', onAutoRefresh);
    return () => {
      window.removeEventListener('settingsUpdated', onSettings);
      window.removeEventListener('timerReset', onReset);
      window.removeEventListener('tradeFreshnessUpdated', onFreshness);
      window.removeEventListener('autoRefreshChanged', onAutoRefresh);
    };
  }, [computeAsset, generalOff]);

  const generalPeriod = storedPeriods(periods).freshnessDuration;
  const assetPeriod = storedPeriods(periods).assetFreshnessDuration;
  const generalPct = barPercent(texts.generalCountdown, generalPeriod);
  const assetPct = barPercent(texts.assetCountdown, assetPeriod);
  const recomputeGeneral = useCallback(
    () => barPercent(textsRef.current.generalCountdown, storedPeriods(periodsRef.current).freshnessDuration),
    [],
  );
  const recomputeAsset = useCallback(
    () => barPercent(textsRef.current.assetCountdown, storedPeriods(periodsRef.current).assetFreshnessDuration),
    [],
  );
  const generalFlicker = useRefillFlicker(texts.generalCountdown, generalPeriod, recomputeGeneral, 'Timer 2');
  const assetFlicker = useRefillFlicker(texts.assetCountdown, assetPeriod, recomputeAsset, 'Timer 1');

  const bar = (pct: number, flicker: boolean, where: 'top' | 'bottom') => {
    const colour = rampColour(pct);
    return (
      <div className={`time-label-bar time-label-bar-${where}`} data-percent={Math.round(pct)}>
        <div
          className="time-label-bar-fill"
          style={{
            translate: `${pct - 100}% 0`,
            background: colour,
            boxShadow: `0 0 4px ${colour.replace('rgb(', 'rgba(').replace(')', ', 0.5)')}`,
            animation: flicker ? 'flicker 900ms linear 3' : 'none',
          }}
        />
      </div>
    );
  };

  return (
    <div className="time-label" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      {bar(generalPct, generalFlicker, 'top')}
      <span className="time-label-clock">{clock}</span>
      {bar(assetPct, assetFlicker, 'bottom')}
      {hover && (
        <div className="freshness-tooltip">
          <div className="freshness-tooltip-title">General Freshness Wait Time</div>
          <div>
            Timer 2: {texts.generalFactor} | Remaining: {texts.generalCountdown}
          </div>
          <div className="freshness-tooltip-title">Asset Freshness Wait Time</div>
          <div>
            Timer 1: {texts.assetScore} | Remaining: {texts.assetCountdown}
          </div>
        </div>
      )}
    </div>
  );
}
