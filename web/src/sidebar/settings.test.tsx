import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildSettingsDocument } from '../app/remoteSettings';
import { endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { clearStoreInstance, storage } from '../shell/storage';
import { useAppStore } from '../shell/store';
import { SETTINGS_BOUNDS, STORAGE_DEFAULTS, VOLATILE_MARKET, withinBounds } from '../shell/storageConstants';
import type { FakeShell } from '../shell/testing/fakeShell';
import { SettingsPopup } from './SettingsPopup';
import { PARAM_ROWS, readWithin, SAVE_ORDER, stepValue, type ParamKey } from './settingsParams';
import { wireSettingsForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
const q = <E extends Element = HTMLElement>(s: string) => document.querySelector<E>(s);

// Every field with its default, bounds, step and stored key, as the dialog offers them.
const FIELDS: ReadonlyArray<[ParamKey, number, number, number, number]> = [
  ['freshnessDuration', 6, 3, 15, 3],
  ['assetFreshnessDuration', 3, 1, 5, 1],
  ['freshnessCountdownInitial', 3, 1, 5, 1],
  ['upperVolumeLimitPerOrder', 50, 10, 1000, 10],
  ['upperVolumeLimitPerBuyOrder', 50, 10, 1000, 10],
  ['pnlPercentage', 15, 3, 30, 3],
  ['hybridPriceMargin', 20, 10, 100, 1],
  ['last1000TradesWeightInPrice', 30, 10, 100, 1],
  ['safetyMarginMinProfitRate', 30, 10, 100, 1],
  ['assetPositionWeightScale', 4, 1, 10, 1],
  ['bullBearMarketScale', 3, 1, 10, 0.1],
];

async function render(el: React.ReactElement): Promise<void> {
  await act(async () => root.render(el));
  await act(async () => settle(20));
}

function item(key: ParamKey) {
  const row = q(`.settings-control-item[data-key="${key}"]`)!;
  const [minus, plus] = [...row.querySelectorAll<HTMLButtonElement>('.settings-slider-btn')];
  return { row, minus, plus, slider: row.querySelector<HTMLInputElement>('.settings-slider')!, value: row.querySelector('.settings-value')!.textContent };
}

describe('settings dialog', () => {
  beforeEach(() => {
    shell = startAppTest();
    clearStoreInstance();
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
    endAppTest();
  });

  it('every field in order with its default, bounds, step and stored key', async () => {
    await render(<SettingsPopup isOpen onClose={() => undefined} />);
    const rows = [...document.querySelectorAll<HTMLElement>('.settings-control-item')];
    expect(rows.map((r) => r.dataset.key)).toEqual(FIELDS.map(([key]) => key).filter((k, i) => i < 6).concat(FIELDS.slice(6).map(([k]) => k)));
    for (const [key, def, min, max, step] of FIELDS) {
      expect(STORAGE_DEFAULTS[key]).toBe(def);
      expect(SETTINGS_BOUNDS[key]).toMatchObject({ min, max, step });
      const { slider, value } = item(key);
      expect([Number(slider.min), Number(slider.max), Number(slider.step)]).toEqual([min, max, step]);
      expect(value).toBe(key === 'pnlPercentage' ? `${def}%` : String(def));
      expect(item(key).row.getAttribute('data-tooltip')).not.toBe('');
    }
    expect(new Set(SAVE_ORDER)).toEqual(new Set(FIELDS.map(([k]) => k)));
  });

  it('"✓ OK" writes the settings file, browser storage, the store and the remote document, and it survives a restart', async () => {
    logIn('u1');
    const remote = vi.fn(async () => undefined);
    useAppStore.setState({ saveSettingsToRemote: remote });
    const timers = vi.fn();
    wireSettingsForTest({ updateTimerIntervals: timers });
    const onClose = vi.fn();
    const saved = vi.fn();
    window.addEventListener('settingsUpdated', saved);
    await render(<SettingsPopup isOpen onClose={onClose} />);
    await act(async () => item('freshnessDuration').plus.click());
    await act(async () => item('bullBearMarketScale').plus.click());
    expect(useAppStore.getState().tradingParams.freshnessDuration).toBe(9);
    await act(async () => q<HTMLButtonElement>('[aria-label="Save and close settings"]')!.click());
    await act(async () => settle(30));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(remote).toHaveBeenCalled();
    expect(timers).toHaveBeenCalledTimes(1);
    expect(saved).toHaveBeenCalledTimes(1);
    expect(window.localStorage.getItem('freshnessDuration')).toBe('9');
    expect(window.localStorage.getItem('bullBearMarketScale')).toBe('3.1');
    expect(await storage.get('freshnessDuration', 'u1')).toBe(9);
    const doc = buildSettingsDocument(useAppStore.getState()) as { tradingParams: Record<string, number> };
    expect(doc.tradingParams).toMatchObject({ freshnessDuration: 9, bullBearMarketScale: 3.1 });
    const writes = shell.calls.filter((c) => c.op === 'set' && SAVE_ORDER.includes(c.key as ParamKey)).map((c) => c.key);
    expect(writes).toEqual(SAVE_ORDER);
    window.removeEventListener('settingsUpdated', saved);

    // A restart: only what the settings file saved comes back, and the dialog takes it on opening.
    shell.restart();
    window.localStorage.clear();
    useAppStore.setState({ tradingParams: { ...STORAGE_DEFAULTS } });
    await render(<SettingsPopup isOpen={false} onClose={onClose} />);
    await render(<SettingsPopup isOpen onClose={onClose} />);
    expect(item('freshnessDuration').value).toBe('9');
    expect(item('bullBearMarketScale').value).toBe('3.1');
  });

  it('unchanged periods do not re-time the engine; a changed asset period alone does', async () => {
    logIn('u1');
    const timers = vi.fn();
    wireSettingsForTest({ updateTimerIntervals: timers });
    await render(<SettingsPopup isOpen onClose={() => undefined} />);
    await act(async () => item('pnlPercentage').plus.click());
    await act(async () => q<HTMLButtonElement>('[aria-label="Save and close settings"]')!.click());
    await act(async () => settle(30));
    expect(timers).not.toHaveBeenCalled();
    await act(async () => item('assetFreshnessDuration').plus.click());
    await act(async () => q<HTMLButtonElement>('[aria-label="Save and close settings"]')!.click());
    await act(async () => settle(30));
    expect(timers).toHaveBeenCalledTimes(1);
  });

  it('a per-user sell limit outside 20..200 is not taken on opening; 150 is', async () => {
    logIn('u1');
    await storage.set('upperVolumeLimitPerOrder', 500, 'u1');
    await render(<SettingsPopup isOpen onClose={() => undefined} />);
    expect(item('upperVolumeLimitPerOrder').value).toBe('50');
    await render(<SettingsPopup isOpen={false} onClose={() => undefined} />);
    await storage.set('upperVolumeLimitPerOrder', 150, 'u1');
    await render(<SettingsPopup isOpen onClose={() => undefined} />);
    expect(item('upperVolumeLimitPerOrder').value).toBe('150');
  });

  it('a remote value below its bounds shows unchanged, but a save writes it within the bounds', async () => {
    logIn('u1');
    await render(<SettingsPopup isOpen={false} onClose={() => undefined} />);
    await act(async () => {
      window.dispatchEvent(new CustomEvent('remoteSettingsUpdate', { detail: { hybridPriceMargin: 5, settingsMarket: 'spot' } }));
    });
    expect(useAppStore.getState().tradingParams.hybridPriceMargin).toBe(5);
    const onClose = vi.fn();
    await render(<SettingsPopup isOpen onClose={onClose} />);

    expect(item("hybridPriceMargin").value).toBe("5");
    expect(item('hybridPriceMargin').minus.disabled).toBe(true);
    await act(async () => window.dispatchEvent(new CustomEvent('remoteSettingsSave')));
    await act(async () => settle(30));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(window.localStorage.getItem('hybridPriceMargin')).toBe('10');
    expect(useAppStore.getState().tradingParams.hybridPriceMargin).toBe(10);
  });

  it('presets: volatile applies its values; ADD and DEL manage custom presets', async () => {
    await render(<SettingsPopup isOpen onClose={() => undefined} />);
    const select = () => q<HTMLSelectElement>('.preset-mode-select')!;
    await act(async () => {
      select().value = 'volatile';
      select().dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(item('freshnessDuration').value).toBe(String(VOLATILE_MARKET.freshnessDuration));
    expect(useAppStore.getState().presetMode).toBe('volatile');
    expect(q<HTMLButtonElement>('.delete-custom-btn')!.disabled).toBe(true);
    await act(async () => q<HTMLButtonElement>('.add-custom-btn')!.click());
    expect(useAppStore.getState().customPresets.map((p) => p.name)).toEqual(['Custom Market 1']);
    expect(select().value).toBe('Custom Market 1');
    await act(async () => q<HTMLButtonElement>('.delete-custom-btn')!.click());
    expect(useAppStore.getState().customPresets).toEqual([]);
    expect(select().value).toBe('defaults');
  });

  it('read-only preview and automatic algorithm mode lock what they should', async () => {
    useAppStore.setState({ autoAlgoMode: true });
    await render(<SettingsPopup isOpen onClose={() => undefined} />);
    expect(q('.settings-lock-banner')?.textContent).toContain('Algorithmic Auto-Mode Active (Preset Settings Locked)');
    expect(item('hybridPriceMargin').slider.disabled).toBe(true);
    expect(item('freshnessDuration').slider.disabled).toBe(false);
    expect(q<HTMLButtonElement>('.settings-popup-ok')!.disabled).toBe(false);
    useAppStore.setState({ autoAlgoMode: false });
    await render(<SettingsPopup isOpen isReadOnly onClose={() => undefined} />);
    expect(q('.settings-lock-banner')?.textContent).toContain('Preview Mode (Read-Only)');
    expect(q('.settings-readonly-backdrop')).not.toBeNull();
    expect(item('freshnessDuration').slider.disabled).toBe(true);
    expect(q<HTMLButtonElement>('.settings-popup-ok')!.disabled).toBe(true);
  });
});

describe('settings parameters', () => {
  it.each([
    ['bullBearMarketScale', 3, 1, 3.1],
    ['bullBearMarketScale', 9.95, 1, 10],
    ['freshnessDuration', 7, 1, 10],
    ['freshnessDuration', 15, 1, 15],
    ['hybridPriceMargin', 5, 1, 10],
    ['hybridPriceMargin', 10, -1, 10],
  ] as const)('%s %d step %d gives %d', (key, from, dir, to) => expect(stepValue(key, from, dir)).toBe(to));

  it('stored values are read as their kind and taken only within range', () => {
    const row = (k: ParamKey) => PARAM_ROWS.find((r) => r.key === k)!;
    expect(readWithin('freshnessDuration', '9', row('freshnessDuration').created)).toBe(9);
    expect(readWithin('freshnessDuration', '20', row('freshnessDuration').created)).toBeNull();
    expect(readWithin('bullBearMarketScale', '2.5', row('bullBearMarketScale').created)).toBe(2.5);
    expect(readWithin('hybridPriceMargin', 'x', row('hybridPriceMargin').created)).toBeNull();
  });

  it('the bounds table clamps and rounds what a save writes; a non-number falls back to the default', () => {
    expect(withinBounds('freshnessDuration', 99)).toBe(15);
    expect(withinBounds('assetPositionWeightScale', 4.6)).toBe(5);
    expect(withinBounds('bullBearMarketScale', 2.55)).toBe(2.55);
    expect(withinBounds('pnlPercentage', Number.NaN)).toBe(15);
  });
});
