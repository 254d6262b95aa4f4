// The on-chain page's alert rules: thresholds on the index, the taker share and the gas price,
// crossings of the whale, taker and long/short trends, and whale transfers. The tracker remembers
// what the rules compare against; a figure flagged simulated is never judged, so a made-up
// number raises no alert and changes nothing the tracker remembers. The extreme fear and greed
// alerts judge the index of the fetched figures (measuredIndex), which no made-up figure enters.
import { clockText, randomId, round2, type Random, type WhaleTransfer } from './onchainModel';

export type AlertType = 'whale' | 'taker' | 'ls' | 'fear' | 'greed' | 'gas';
export type AlertCategory = 'buy' | 'sell' | 'neutral';

export interface OnchainAlertEntry {
  id: string;
  time: string;
  type: AlertType;
  category: AlertCategory;
  title: string;
  message: string;
  params: string[];
}

export interface AlertSettings {
  enabled: boolean;
  muted: boolean;
  minFng: number;
  maxFng: number;
  whaleValue: number;
  maxGas: number;
  minTakerBuy: number;
}

export const ALERT_SETTING_KEYS = {
  enabled: 'norvane_alerts_enabled',
  muted: 'norvane_alerts_muted',
  minFng: 'norvane_alert_min_fng',
  maxFng: 'norvane_alert_max_fng',
  whaleValue: 'norvane_alert_whale_value',
  maxGas: 'norvane_alert_max_gas',
  minTakerBuy: 'norvane_alert_min_taker_buy',
} as const;

export const DEFAULT_ALERT_SETTINGS: AlertSettings = {
  enabled: true,
  muted: false,
  minFng: 35,
  maxFng: 75,
  whaleValue: 20_000_000,
  maxGas: 40,
  minTakerBuy: 49,
};

/** The number editors' ranges; a stored value outside its range is clamped into it. */
export const ALERT_RANGES = {
  minFng: [0, 100, 1],
  maxFng: [0, 100, 1],
  whaleValue: [1_000_000, 100_000_000, 1_000_000],
  maxGas: [1, 200, 1],
  minTakerBuy: [40, 60, 0.1],
} as const satisfies Record<string, readonly [number, number, number]>;

export function readAlertSettings(read: (key: string) => string | null): AlertSettings {
  const out = { ...DEFAULT_ALERT_SETTINGS };
  out.enabled = (read(ALERT_SETTING_KEYS.enabled) ?? 'true') !== 'false';
  out.muted = read(ALERT_SETTING_KEYS.muted) === 'true';
  for (const key of Object.keys(ALERT_RANGES) as (keyof typeof ALERT_RANGES)[]) {
    const text = read(ALERT_SETTING_KEYS[key]);
    const n = text === null || text.trim() === '' ? NaN : Number(text);
    const [lo, hi] = ALERT_RANGES[key];
    out[key] = Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : DEFAULT_ALERT_SETTINGS[key];
  }
  return out;
}

export const CROSSING_QUIET_MS = 600_000;

type CrossState = 'above' | 'below' | 'neutral';
type CrossKind = 'whale' | 'taker' | 'ls';

const CROSS_STEP: Record<CrossKind, number> = { whale: 3.5, taker: 0.35, ls: 0.25 };

/** What the rules were judged on, each with its provenance. */
export interface JudgedFigures {
  /** The index of the fetched figures alone; null while any of them is made up. */
  measuredIndex: number | null;
  takerLatest: number;
  takerAvg: number;
  takerSimulated: boolean;
  longLatest: number;
  longAvg: number;
  longSimulated: boolean;
  whaleShort: number;
  whaleMedium: number;
  whaleSimulated: boolean;
  gas: number | null;
  gasSimulated: boolean;
}

export class AlertTracker {
  private lastIndex: number | null = null;
  private gasFlagged = false;
  private lastTaker: number | null = null;
  private cross: Record<CrossKind, CrossState | null> = { whale: null, taker: null, ls: null };
  private lastCrossAlert: Record<CrossKind, number> = { whale: -Infinity, taker: -Infinity, ls: -Infinity };

  constructor(private readonly random: Random, private readonly now: () => number) {}

  /** Forget what the rules compare against (alerts switched on). */
  reset(): void {
    this.lastIndex = null;
    this.gasFlagged = false;
    this.lastTaker = null;
    this.cross = { whale: null, taker: null, ls: null };
  }

  private alert(type: AlertType, category: AlertCategory, name: string, params: string[]): OnchainAlertEntry {
    return {
      id: randomId(this.random),
      time: clockText(this.now()),
      type,
      category,
      title: `onchain_alert_${name}_title`,
      message: `onchain_alert_${name}_msg`,
      params,
    };
  }

  /** The alerts these figures raise, in the order of the rules. */
  judge(f: JudgedFigures, s: AlertSettings): OnchainAlertEntry[] {
    const out: OnchainAlertEntry[] = [];
    if (!f.takerSimulated && f.takerLatest !== this.lastTaker) {
      if (f.takerLatest < s.minTakerBuy && (this.lastTaker === null || this.lastTaker >= s.minTakerBuy))
        out.push(this.alert('taker', 'sell', 'taker_buy_low', [String(s.minTakerBuy), f.takerLatest.toFixed(2)]));
      this.lastTaker = f.takerLatest;
    }
    if (!f.whaleSimulated) {
      const a = this.crossing('whale', f.whaleShort - f.whaleMedium, () => [Math.round(f.whaleShort).toFixed(0), Math.round(f.whaleMedium).toFixed(0)],
        () => [Math.round(100 - f.whaleShort).toFixed(0)]);
      if (a) out.push(a);
    }
    if (!f.takerSimulated) {
      const a = this.crossing('taker', f.takerLatest - f.takerAvg, () => [f.takerLatest.toFixed(2), f.takerAvg.toFixed(2)],
        () => [round2(100 - f.takerLatest).toFixed(2)]);
      if (a) out.push(a);
    }
    if (!f.longSimulated) {
      const a = this.crossing('ls', f.longLatest - f.longAvg, () => [f.longLatest.toFixed(2), f.longAvg.toFixed(2)],
        () => [round2(100 - f.longLatest).toFixed(2)]);
      if (a) out.push(a);
    }
    const index = f.measuredIndex;
    if (index !== null && index !== 0 && index !== this.lastIndex) {
      const prev = this.lastIndex;
      if (index <= s.minFng && (prev === null || prev > s.minFng))
        out.push(this.alert('fear', 'buy', 'index_low', [String(s.minFng), String(index)]));
      if (index >= s.maxFng && (prev === null || prev < s.maxFng))
        out.push(this.alert('greed', 'sell', 'index_high', [String(s.maxFng), String(index)]));
      this.lastIndex = index;
    }
    if (!f.gasSimulated && f.gas !== null) {
      if (f.gas >= s.maxGas && !this.gasFlagged) {
        this.gasFlagged = true;
        out.push(this.alert('gas', 'sell', 'gas_high', [String(f.gas), String(s.maxGas)]));
      } else if (f.gas < s.maxGas) this.gasFlagged = false;
    }
    return out;
  }

  private crossing(kind: CrossKind, diff: number, above: () => string[], below: () => string[]): OnchainAlertEntry | null {
    const step = CROSS_STEP[kind];
    const state: CrossState = diff > step ? 'above' : diff < -step ? 'below' : 'neutral';
    const known = this.cross[kind];
    if (known === null) {
      this.cross[kind] = state;
      return null;
    }
    if (state === 'neutral' || state === known) return null;
    if (known === 'neutral') {
      // Out of the neutral band for the first time since it was remembered: remembered only.
      this.cross[kind] = state;
      return null;
    }
    if (this.now() - this.lastCrossAlert[kind] < CROSSING_QUIET_MS) return null;
    this.cross[kind] = state;
    this.lastCrossAlert[kind] = this.now();
    const name = `${kind}_${state === 'above' ? 'bullish' : 'bearish'}`;
    const type: AlertType = kind;
    return this.alert(type, state === 'above' ? 'buy' : 'sell', name, state === 'above' ? above() : below());
  }

  /** A whale transfer's alert; none for a made-up transfer, which the feed always is. */
  whale(transfer: WhaleTransfer, s: AlertSettings): OnchainAlertEntry | null {
    if (transfer.simulated) return null;
    if (transfer.valueUsd < s.whaleValue || transfer.flowType === 'wallet') return null;
    return this.alert('whale', transfer.flowType === 'inflow' ? 'sell' : 'buy', 'hyper_whale', [
      transfer.blockchain.toUpperCase(),
      Math.round(transfer.amount).toLocaleString('en-US'),
      transfer.token,
      (transfer.valueUsd / 1e6).toFixed(1),
      transfer.flowType === 'inflow' ? 'onchain_flow_inflow' : 'onchain_flow_outflow',
    ]);
  }
}

export const MAX_LOGGED_ALERTS = 50;
export const STORED_ALERTS = 100;

export function beepFrequency(category: AlertCategory): number {
  return category === 'sell' ? 1200 : category === 'buy' ? 440 : 660;
}
