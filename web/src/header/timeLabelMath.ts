// The numbers behind the header clock: the engine's two refresh cycles read as factors,
// countdowns, bar fills and colours. Every reader takes `now` so that tests set the time.

export interface PeriodSetting {
  key: 'freshnessDuration' | 'assetFreshnessDuration' | 'freshnessCountdownInitial';
  min: number;
  max: number;
  fallback: number;
}

export const CLOCK_SETTINGS: readonly PeriodSetting[] = [
  { key: 'freshnessDuration', min: 3, max: 15, fallback: 6 },
  { key: 'assetFreshnessDuration', min: 1, max: 5, fallback: 3 },
  { key: 'freshnessCountdownInitial', min: 1, max: 5, fallback: 3 },
];

/** A stored setting when it is a whole number within range, else null. */
export function acceptedWhole(text: string | null | undefined, min: number, max: number): number | null {
  if (text === null || text === undefined || !/^-?\d+$/.test(String(text).trim())) return null;
  const value = Number(text);
  return value >= min && value <= max ? value : null;
}

export function clockText(date: Date): string {
  const pad = (n: number): string => String(n).padStart(2, '0');
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

/** "mm:ss" left of the current period that began at `reference`. */
export function countdownText(periodMin: number, reference: number, now: number): string {
  const period = periodMin * 60_000;
  const remaining = period - (((now - reference) % period) + period) % period;
  const m = Math.floor(remaining / 60_000);
  const s = Math.floor((remaining % 60_000) / 1_000);
  return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

export function generalFactor(initial: number, periodMin: number, reference: number, now: number): number {
  const k = Math.floor((now - reference) / 60_000 / periodMin);
  return Math.max(1.001, 1 + initial / 100 - 0.005 * k);
}

/** The largest positive score of the freshness map; 1 when there is none. */
export function topScore(mapText: string | null): number {
  try {
    const map = JSON.parse(mapText ?? '') as unknown;
    if (!map || typeof map !== 'object') return 1;
    let top = 0;
    for (const value of Object.values(map as Record<string, unknown>)) {
      if (typeof value === 'number' && Number.isFinite(value) && value > top) top = value;
    }
    return top > 0 ? top : 1;
  } catch {
    return 1;
  }
}

export function assetScore(initial: number, mapText: string | null): number {
  return Math.max(0, initial - topScore(mapText));
}

function parseCountdown(text: string): number | null {
  const match = /^(\d+):(\d{2})$/.exec(text);
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

/** Share of the period left, 0..100; "--:--" or an unreadable text is a full bar. */
export function barPercent(text: string, periodMin: number): number {
  const seconds = parseCountdown(text);
  if (seconds === null) return 100;
  return Math.min(100, Math.max(0, (seconds / (periodMin * 60)) * 100));
}

/** The previous countdown's share for the new-period check: unclamped, unreadable as 0. */
export function previousPercent(text: string, periodMin: number): number {
  const seconds = parseCountdown(text);
  return seconds === null ? 0 : (seconds / (periodMin * 60)) * 100;
}

export function rampColour(p: number): string {
  if (p >= 60) {
    const f = (p - 60) / 40;
    return `rgb(${Math.round(16 + 239 * (1 - f))}, 185, ${Math.round(129 - 129 * (1 - f))})`;
  }
  if (p >= 30) {
    const f = (p - 30) / 30;
    return `rgb(255, ${Math.round(193 - 53 * (1 - f))}, 7)`;
  }
  const f = p / 30;
  return `rgb(255, ${Math.round(68 + 72 * f)}, ${Math.round(68 - 61 * f)})`;
}

/** A new period began: the bar went from almost empty to almost full. */
export function isRefill(previous: number, current: number): boolean {
  return previous < 5 && current >= 99;
}
