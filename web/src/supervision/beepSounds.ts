// The web part's one source of sound: short synthesised sine beeps. Without an audio
// engine, or when creating its context fails, every sound is skipped silently (creation is
// tried again on the next call). Every sound obeys the one on/off rule.
import { useAppStore } from '../shell/store';
import { realClock } from './clock';

type AudioContextLike = Pick<AudioContext, 'state' | 'currentTime' | 'destination' | 'resume' | 'createOscillator' | 'createGain'>;

let context: AudioContextLike | null = null;

function audioContext(): AudioContextLike | null {
  if (context) return context;
  try {
    const w = window as unknown as { AudioContext?: new () => AudioContextLike; webkitAudioContext?: new () => AudioContextLike };
    const Ctor = w.AudioContext ?? w.webkitAudioContext;
    if (!Ctor) return null;
    context = new Ctor();
    return context;
  } catch {
    return null;
  }
}

/** Forgets the audio context, so the next sound creates one again (tests). */
export function resetBeepAudioContext(): void {
  context = null;
}

export function isSoundEnabled(): boolean {
  if (typeof window === 'undefined') return false;
  try {
    if (useAppStore.getState().settings.soundAlerts === false) return false;
  } catch {
    // An unreadable setting leaves sound on.
  }
  try {
    if (window.localStorage.getItem('beep_sound_enabled') === 'false') return false;
  } catch {
    // Likewise.
  }
  return true;
}

function resumeIfSuspended(ctx: AudioContextLike): void {
  if (ctx.state !== 'suspended') return;
  try {
    ctx.resume().catch(() => undefined);
  } catch {
    // A refused resume ends in silence.
  }
}

export function armBeepAudioContext(): void {
  const ctx = audioContext();
  if (ctx) resumeIfSuspended(ctx);
}

export function playBeep(frequency = 1500, duration = 0.25): void {
  if (!isSoundEnabled()) return;
  const ctx = audioContext();
  if (!ctx) return;
  try {
    resumeIfSuspended(ctx);
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    const t0 = ctx.currentTime;
    osc.type = 'sine';
    osc.frequency.value = frequency;
    gain.gain.setValueAtTime(0.001, t0);
    gain.gain.exponentialRampToValueAtTime(0.2, t0 + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.001, t0 + duration);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start();
    osc.stop(t0 + duration);
  } catch {
    // An error in the audio graph ends in silence.
  }
}

const ALERT_SELECTOR =
  '.price-alert-buy, .price-alert-sell, .critical.price-flicking-buy, .critical.price-flicking-sell, .critical.price-flicking-init';

function showsBackground(el: Element): boolean {
  const candidates = [el, el.firstElementChild, el.querySelector('span')].filter((e): e is Element => e !== null);
  return candidates.some((e) => {
    const bg = window.getComputedStyle(e).backgroundColor;
    if (!bg || bg === 'transparent') return false;
    const m = /^rgba\(([^)]*)\)$/.exec(bg.replace(/\s+/g, ''));
    if (m) {
      const alpha = Number(m[1].split(',')[3]);
      if (Number.isFinite(alpha) && !(alpha > 0)) return false;
    }
    return true;
  });
}

function onScreen(el: Element): boolean {
  if (el.getClientRects().length === 0) return false;
  const style = window.getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return false;
  const r = el.getBoundingClientRect();
  const vw = window.innerWidth || document.documentElement.clientWidth;
  const vh = window.innerHeight || document.documentElement.clientHeight;
  if (!(r.width > 0 && r.height > 0 && vw > 0 && vh > 0)) return false;
  return r.bottom > 0 && r.right > 0 && r.top < vh && r.left < vw;
}

/** True when a price alert is both on screen and coloured. */
export function isPriceAlertVisible(): boolean {
  return Array.from(document.querySelectorAll(ALERT_SELECTOR)).some((el) => onScreen(el) && showsBackground(el));
}

export function playProximityBeep(frequency = 1500, duration = 0.25, force = false): void {
  if (typeof window === 'undefined' || typeof document === 'undefined' || !isSoundEnabled()) return;
  let visible = false;
  try {
    visible = isPriceAlertVisible();
  } catch {
    visible = false;
  }
  if (!force && !visible) return;
  playBeep(frequency, duration);
}

function sequence(steps: readonly [offsetMs: number, frequency: number, duration: number][]): void {
  if (!isSoundEnabled()) return;
  for (const [offset, frequency, duration] of steps) {
    realClock.setTimeout(() => {
      if (isSoundEnabled()) playBeep(frequency, duration);
    }, offset);
  }
}

export function playFilledOrderBeep(side: string): void {
  const f = side === 'BUY' || side === 'ALIŞ' ? 1800 : 1200;
  sequence([
    [0, f, 0.4],
    [450, f, 0.4],
    [900, f, 0.4],
  ]);
}

export function playOpportunitySignalAlert(): void {
  sequence([0, 150, 300, 450, 600, 750].map((at, i) => [at, i % 2 === 0 ? 1200 : 1600, 0.12] as [number, number, number]));
}

export function playTakeProfitAlert(): void {
  sequence([
    [0, 2200, 0.15],
    [180, 2200, 0.15],
    [360, 2500, 0.25],
  ]);
}

export const beepSounds = {
  isSoundEnabled,
  armBeepAudioContext,
  playBeep,
  playProximityBeep,
  playFilledOrderBeep,
  playOpportunitySignalAlert,
  playTakeProfitAlert,
};
