import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThresholdEditor } from './OnChainAnalysesPage';
import { OnchainEngine } from './onchainEngine';
import { SETTLE_QUIET_MS } from './settler';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLDivElement;

function engine(): OnchainEngine {
  return new OnchainEngine({
    now: () => 0,
    random: () => 0.5,
    setTimeout: () => 0,
    clearTimeout: () => undefined,
    setInterval: () => 0,
    clearInterval: () => undefined,
    sources: { fetch: () => Promise.reject(new Error('none')), recordExchangeCall: () => Promise.resolve(), takeOutside: () => false, host: () => '' },
    readSetting: (k) => localStorage.getItem(k),
    writeSetting: (k, v) => localStorage.setItem(k, v),
    translate: (k) => k,
    saveAlert: () => Promise.resolve(),
    toast: () => undefined,
    beep: () => undefined,
    publish: () => undefined,
  });
}

const slider = () => box.querySelector<HTMLInputElement>('input[type="range"]')!;
function drag(value: string): void {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(slider(), value);
    slider().dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  box = document.createElement('div');
  document.body.append(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  vi.useRealTimers();
});

describe("the on-chain page's threshold slider", () => {
  it.each([
    ['after a quiet time', () => {
      vi.advanceTimersByTime(SETTLE_QUIET_MS);
    }],
    ['on release', () => {
      slider().dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    }],
  ])('moves the shown value on every step and applies only the last, %s', (_case, end) => {
    const e = engine();
    const apply = vi.spyOn(e, 'applySettings');
    act(() => root.render(<ThresholdEditor engine={e} name="minFng" label="onchain_extreme_fear_threshold" />));
    for (const v of ['36', '37', '38']) {
      drag(v);
      act(() => vi.advanceTimersByTime(SETTLE_QUIET_MS - 100));
    }
    expect([apply.mock.calls.length, localStorage.getItem('norvane_alert_min_fng'), box.querySelector<HTMLInputElement>('input[type="number"]')!.value]).toEqual([0, null, '38']);
    act(end);
    expect(apply.mock.calls.map(([s]) => s.minFng)).toEqual([38]);
    expect([e.settings.minFng, localStorage.getItem('norvane_alert_min_fng')]).toEqual([38, '38']);
  });
});
