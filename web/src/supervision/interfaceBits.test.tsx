import { act, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import {
  armBeepAudioContext,
  playBeep,
  playFilledOrderBeep,
  playOpportunitySignalAlert,
  playProximityBeep,
  resetBeepAudioContext,
} from './beepSounds';
import { Tooltip } from './Tooltip';
import { useFocusTrap } from './useFocusTrap';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A fake audio engine: records each oscillator's frequency and start.
const tones: number[] = [];
let state = 'running';
const resumes = vi.fn(async () => undefined);
class FakeAudioContext {
  get state() {
    return state;
  }
  currentTime = 0;
  destination = {};
  resume = resumes;
  createOscillator() {
    const osc = { type: '', frequency: { value: 0 }, connect: () => undefined, start: () => tones.push(osc.frequency.value), stop: () => undefined };
    return osc;
  }
  createGain() {
    return { gain: { setValueAtTime: () => undefined, exponentialRampToValueAtTime: () => undefined }, connect: () => undefined };
  }
}

describe('sound alerts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    tones.length = 0;
    state = 'running';
    resumes.mockClear();
    resetBeepAudioContext();
    (window as unknown as { AudioContext?: unknown }).AudioContext = FakeAudioContext;
    localStorage.removeItem('beep_sound_enabled');
    useAppStore.setState((s) => ({ settings: { ...s.settings, soundAlerts: true } }));
  });
  afterEach(() => {
    delete (window as unknown as { AudioContext?: unknown }).AudioContext;
    resetBeepAudioContext();
    vi.useRealTimers();
  });

  const rules: { name: string; soundAlerts: boolean; stored: string | null; sounds: boolean }[] = [
    { name: 'on by default', soundAlerts: true, stored: null, sounds: true },
    { name: 'setting off', soundAlerts: false, stored: null, sounds: false },
    { name: 'stored "false"', soundAlerts: true, stored: 'false', sounds: false },
    { name: 'stored "0" leaves it on', soundAlerts: true, stored: '0', sounds: true },
  ];
  it.each(rules)('on/off rule: $name', ({ soundAlerts, stored, sounds }) => {
    useAppStore.setState((s) => ({ settings: { ...s.settings, soundAlerts } }));
    if (stored !== null) localStorage.setItem('beep_sound_enabled', stored);
    playBeep();
    playProximityBeep(1500, 0.25, true);
    expect(tones).toEqual(sounds ? [1500, 1500] : []);
  });

  it('is silent without an audio engine and resumes a suspended context', () => {
    delete (window as unknown as { AudioContext?: unknown }).AudioContext;
    expect(() => playBeep()).not.toThrow();
    expect(tones).toEqual([]);
    (window as unknown as { AudioContext?: unknown }).AudioContext = FakeAudioContext;
    state = 'suspended';
    armBeepAudioContext();
    expect(resumes).toHaveBeenCalledTimes(1);
  });

  it('sequences: the side picks the filled-order tone; turning sound off silences the rest', () => {
    for (const side of ['BUY', 'ALIŞ', 'buy', 'SATIŞ', '']) playFilledOrderBeep(side);
    vi.advanceTimersByTime(1_000);
    expect(tones.filter((f) => f === 1800)).toHaveLength(6);
    expect(tones.filter((f) => f === 1200)).toHaveLength(9);
    tones.length = 0;
    playOpportunitySignalAlert();
    vi.advanceTimersByTime(300);
    useAppStore.setState((s) => ({ settings: { ...s.settings, soundAlerts: false } }));
    vi.advanceTimersByTime(1_000);
    expect(tones).toEqual([1200, 1600, 1200]);
  });

  it('a proximity beep without force needs a visible, coloured alert', () => {
    playProximityBeep();
    expect(tones).toEqual([]);
  });
});

describe('tooltip and focus trap', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    vi.useFakeTimers();
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    vi.useRealTimers();
  });
  const bubble = () => host.querySelector('.tooltip');
  const trigger = () => host.querySelector('.tooltip-trigger')!;
  const hover = (type: 'mouseover' | 'mouseout' | 'mousedown') => act(() => void trigger().dispatchEvent(new MouseEvent(type, { bubbles: true })));

  it('shows after the delay, not for a pass shorter than it; a click hides it; auto-hide after its time', () => {
    act(() => root.render(<Tooltip content="Hint" autoHideMs={3000}><button>x</button></Tooltip>));
    hover('mouseover');
    act(() => void vi.advanceTimersByTime(200));
    hover('mouseout');
    act(() => void vi.advanceTimersByTime(500));
    expect(bubble()).toBeNull();
    hover('mouseover');
    act(() => void vi.advanceTimersByTime(300));
    expect(bubble()?.className).toBe('tooltip tooltip-right');
    act(() => void vi.advanceTimersByTime(3000));
    expect(bubble()).toBeNull();
    hover('mouseout');
    hover('mouseover');
    hover('mousedown');
    act(() => void vi.advanceTimersByTime(1000));
    expect(bubble()).toBeNull();
  });

  function Dialog({ active }: { active: boolean }) {
    const ref = useRef<HTMLDivElement>(null);
    useFocusTrap(ref, active);
    return (
      <div ref={ref}>
        <button id="a">a</button>
        <input id="b" />
        <span tabIndex={-1} id="skip" />
        <a href="#x" id="c">c</a>
      </div>
    );
  }
  const tab = (shiftKey = false) => {
    const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
    document.activeElement?.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const focus = (id: string) => (document.getElementById(id) as HTMLElement).focus();

  it('cycles Tab from last to first and back; in between and when inactive, Tab is left alone', () => {
    act(() => root.render(<Dialog active />));
    focus('c');
    expect(tab()).toBe(true);
    expect(document.activeElement?.id).toBe('a');
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.id).toBe('c');
    focus('b');
    expect(tab()).toBe(false);
    act(() => root.render(<Dialog active={false} />));
    focus('a');
    expect(tab(true)).toBe(false);
  });
});
