// The dialog in which the trader tunes the automatic order engine. Every edit reaches the
// store's trading parameters at once; "✓ OK" also writes the per-user settings storage
// and browser storage, saves the account-service document and re-times the engine.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { UserPriorityManager } from '../exchange-guards';
import { t } from '../shell/i18n';
import { storage } from '../shell/storage';
import { useAppStore, roundToOneDecimal } from '../shell/store';
import { SETTINGS_BOUNDS } from '../shell/storageConstants';
import {
  ALGO_MANAGED,
  boundedValues,
  BUILT_IN_MODES,
  PARAM_KEYS,
  PARAM_ROWS,
  pick,
  presetValues,
  readWithin,
  SAVE_ORDER,
  stepValue,
  type ParamKey,
  type ParamValues,
} from './settingsParams';
import { readLocal } from '../shell/storeSlices/support';
import { defineSlots } from '../shell/slots';

declare global {
  interface Window {
    _isInsideSettingsPopup?: boolean;
    _settingsHoverTimeout?: ReturnType<typeof setTimeout>;
  }
}

export interface SettingsServices {
  /** Both engine timers take their new periods; awaited by a save. */
  updateTimerIntervals: () => unknown;
}

export const settingsSlots = defineSlots<SettingsServices>('settings', {
  updateTimerIntervals: true,
});
const services: SettingsServices = settingsSlots.use;

function createdValues(): ParamValues {
  const defaults = presetValues('defaults') as ParamValues;
  const out = { ...defaults };
  for (const row of PARAM_ROWS) {
    const value = readWithin(row.key, readLocal(row.key), row.created);
    if (value !== null) out[row.key] = value;
  }
  return out;
}

function userCode(): string | undefined {
  const code = useAppStore.getState().loggedInUser?.userCode;
  return typeof code === 'string' && code !== '' ? code : storage.getCurrentUser();
}

/** The save of "✓ OK" and of the remote save request; answers true when it got through. */
export async function saveSettings(values: ParamValues, baselines: { general: number; asset: number }): Promise<boolean> {
  const assetChanged = values.assetFreshnessDuration !== baselines.asset;
  const generalChanged = values.freshnessDuration !== baselines.general;
  const bounded = boundedValues(values);
  const code = userCode();
  try {
    for (const key of SAVE_ORDER) await storage.set(key, bounded[key], code);
    for (const key of PARAM_KEYS) window.localStorage.setItem(key, String(bounded[key]));
    useAppStore.getState().updateTradingParams(bounded);
  } catch (error) {
    console.error('❌ Ayarlar kaydedilemedi:', error);
    return false;
  }
  try {
    await useAppStore.getState().saveSettingsToRemote();
  } catch (error) {
    console.error('DB settings sync error:', error);
  }
  if (assetChanged || generalChanged) {
    try {
      await services.updateTimerIntervals();
    } catch (error) {
      console.warn('⚠️ Timer interval güncelleme hatası:', error);
    }
  }
  window.dispatchEvent(new CustomEvent('settingsUpdated'));
  return true;
}

export interface SettingsPopupProps {
  isOpen: boolean;
  onClose: () => void;
  isReadOnly?: boolean;
}

export function SettingsPopup({ isOpen, onClose, isReadOnly = false }: SettingsPopupProps) {
  const [values, setValues] = useState<ParamValues>(createdValues);
  const [mode, setMode] = useState<string>(() => useAppStore.getState().presetMode || 'stable');
  const [market, setMarket] = useState<'futures' | 'spot'>(() => useAppStore.getState().marketType);
  const [position, setPosition] = useState<{ x: number; y: number } | null>(null);
  const baselines = useRef<{ general: number; asset: number }>({ general: values.freshnessDuration, asset: values.assetFreshnessDuration });
  const drag = useRef<{ dx: number; dy: number } | null>(null);
  const container = useRef<HTMLDivElement | null>(null);
  const valuesRef = useRef(values);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    valuesRef.current = values;
    onCloseRef.current = onClose;
  }, [values, onClose]);

  const autoAlgo = useAppStore((s) => s.autoAlgoMode);
  const language = useAppStore((s) => s.settings.language) || 'EN';
  const presets = useAppStore((s) => s.customPresets);
  const tradingParams = useAppStore((s) => s.tradingParams);
  const [seen, setSeen] = useState<{ open: boolean; params: typeof tradingParams | null }>({ open: false, params: null });
  // Opening takes the store's values; while open they follow every change of the store's.
  if (seen.open !== isOpen || seen.params !== tradingParams) {
    setSeen({ open: isOpen, params: tradingParams });
    if (isOpen && !seen.open) setValues(pick(tradingParams));
    else if (isOpen) setValues((current) => ({ ...current, ...pick(tradingParams) }));
  }

  /** A change made here: the dialog's values and the store's, at once. */
  const apply = useCallback((next: ParamValues) => {
    setValues(next);
    useAppStore.getState().updateTradingParams(next);
  }, []);

  // Opening: what the per-user settings storage holds replaces the store's values.
  useEffect(() => {
    if (!isOpen) return undefined;
    const priority = UserPriorityManager.getInstance();
    const action = priority.startUserAction('settings_popup_open', 'form', 'desktop', 60_000);
    let live = true;
    void (async () => {
      try {
        const code = userCode();
        const stored = await Promise.all(PARAM_ROWS.map((row) => storage.get(row.key, code)));
        if (!live) return;
        const next = pick(useAppStore.getState().tradingParams);
        PARAM_ROWS.forEach((row, i) => {
          const value = readWithin(row.key, stored[i], row.opened);
          if (value === null) return;
          next[row.key] = value;
          if (row.key === 'freshnessDuration') baselines.current.general = value;
          if (row.key === 'assetFreshnessDuration') baselines.current.asset = value;
        });
        setValues(next);
        setMode(useAppStore.getState().presetMode || 'stable');
        setMarket(useAppStore.getState().marketType);
      } catch (error) {
        console.warn('Settings could not be read:', error);
      }
    })();
    return () => {
      live = false;
      priority.endUserAction(action);
    };
  }, [isOpen]);

  // Remote update and save, heard open or closed.
  useEffect(() => {
    const onUpdate = (e: Event): void => {
      const detail = ((e as CustomEvent<Record<string, unknown>>).detail ?? {}) as Record<string, unknown>;
      const patch: Partial<ParamValues> = {};
      for (const key of PARAM_KEYS) {
        const n = Number(detail[key]);
        if (detail[key] !== undefined && Number.isFinite(n)) patch[key] = n;
      }
      if (detail.settingsMarket !== undefined) {
        const next = detail.settingsMarket === 'futures' ? 'futures' : 'spot';
        setMarket(next);
        void useAppStore.getState().setMarketType(next);
      }
      setValues((current) => ({ ...current, ...patch }));
      if (Object.keys(patch).length > 0) useAppStore.getState().updateTradingParams(patch);
    };
    const onSave = (): void => {
      void saveSettings(valuesRef.current, baselines.current).then((ok) => {
        if (!ok) return;
        baselines.current = { general: valuesRef.current.freshnessDuration, asset: valuesRef.current.assetFreshnessDuration };
        onCloseRef.current();
      });
    };
    window.addEventListener('remoteSettingsUpdate', onUpdate);
    window.addEventListener('remoteSettingsSave', onSave);
    return () => {
      window.removeEventListener('remoteSettingsUpdate', onUpdate);
      window.removeEventListener('remoteSettingsSave', onSave);
    };
  }, []);

  useEffect(() => {
    if (!isOpen || isReadOnly) return undefined;
    const onMove = (e: MouseEvent): void => {
      if (drag.current) setPosition({ x: e.clientX - drag.current.dx, y: e.clientY - drag.current.dy });
    };
    const onUp = (): void => {
      drag.current = null;
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    return () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
    };
  }, [isOpen, isReadOnly]);

  if (!isOpen) return null;

  const selectMode = (next: string): void => {
    setMode(next);
    useAppStore.setState({ presetMode: next });
    const preset = presetValues(next);
    if (preset) {
      apply(preset);
      return;
    }
    const custom = useAppStore.getState().customPresets.find((p) => p.name === next);
    if (!custom) return;
    const v = custom.values as Partial<Record<ParamKey, number>>;
    const out = { ...valuesRef.current };
    for (const key of PARAM_KEYS) if (typeof v[key] === 'number') out[key] = v[key] as number;
    if (!v.upperVolumeLimitPerBuyOrder) out.upperVolumeLimitPerBuyOrder = out.upperVolumeLimitPerOrder;
    if (!v.pnlPercentage) out.pnlPercentage = 15;
    apply(out);
  };

  const addPreset = (): void => {
    const s = useAppStore.getState();
    const name = `Custom Market ${s.customPresets.length + 1}`;
    const preset = { name, values: { ...valuesRef.current, gridValue: roundToOneDecimal(s.gridValue) } };
    s.setCustomPresets([...s.customPresets, preset]);
    setMode(name);
    useAppStore.setState({ presetMode: name });
  };

  const deletePreset = (): void => {
    if ((BUILT_IN_MODES as readonly string[]).includes(mode)) return;
    const s = useAppStore.getState();
    s.setCustomPresets(s.customPresets.filter((p) => p.name !== mode));
    selectMode('defaults');
  };

  const save = async (): Promise<void> => {
    if (isReadOnly) return;
    const ok = await saveSettings(valuesRef.current, baselines.current);
    if (!ok) return;
    baselines.current = { general: valuesRef.current.freshnessDuration, asset: valuesRef.current.assetFreshnessDuration };
    onClose();
  };

  const startDrag = (e: ReactMouseEvent): void => {
    if (isReadOnly || !container.current) return;
    if ((e.target as Element).closest('button, input, select, label')) return;
    const rect = container.current.getBoundingClientRect();
    drag.current = { dx: e.clientX - rect.left, dy: e.clientY - rect.top };
  };

  const row = (key: ParamKey, extraClass = '') => {
    const meta = PARAM_ROWS.find((r) => r.key === key);
    const b = SETTINGS_BOUNDS[key];
    const locked = isReadOnly || (autoAlgo && ALGO_MANAGED.has(key));
    const value = values[key];
    const set = (n: number): void => apply({ ...valuesRef.current, [key]: n });
    return (
      <div key={key} className={`settings-control-item${extraClass}`} data-tooltip={t(meta?.tooltip ?? '', language)} data-key={key}>
        <label className="settings-control-label">{meta?.label}</label>
        <div className="settings-control-input">
          <button
            type="button"
            className="settings-slider-btn"
            disabled={locked || value <= b.min}
            onClick={() => set(stepValue(key, value, -1))}
          >
            -
          </button>
          <input
            type="range"
            className="settings-slider"
            min={b.min}
            max={b.max}
            step={b.step}
            value={value}
            disabled={locked}
            onChange={(e) => set(b.kind === 'whole' ? Number.parseInt(e.target.value, 10) : Number.parseFloat(e.target.value))}
          />
          <button
            type="button"
            className="settings-slider-btn"
            disabled={locked || value >= b.max}
            onClick={() => set(stepValue(key, value, 1))}
          >
            +
          </button>
          <span className="settings-value">
            {value}
            {key === 'pnlPercentage' ? '%' : ''}
          </span>
        </div>
      </div>
    );
  };

  const style = position
    ? { position: 'fixed' as const, left: position.x, top: position.y }
    : // Centred by margins: the entry animation owns the transform.
      { position: 'fixed' as const, inset: 0, margin: 'auto' };
  const builtIn = (BUILT_IN_MODES as readonly string[]).includes(mode);

  return createPortal(
    <div className={`settings-popup-backdrop${isReadOnly ? ' settings-readonly-backdrop' : ''}`}>
      <div
        ref={container}
        className={`settings-popup-container${isReadOnly ? ' settings-readonly-container' : ''}`}
        style={style}
        data-testid="settings-popup"
        onMouseEnter={() => {
          if (!isReadOnly) return;
          window._isInsideSettingsPopup = true;
          if (window._settingsHoverTimeout !== undefined) clearTimeout(window._settingsHoverTimeout);
        }}
        onMouseLeave={() => {
          if (!isReadOnly) return;
          window._isInsideSettingsPopup = false;
          onClose();
        }}
      >
        {(isReadOnly || autoAlgo) && (
          <div className="settings-lock-banner">
            🔒 {autoAlgo ? 'Algorithmic Auto-Mode Active (Preset Settings Locked)' : 'Preview Mode (Read-Only)'}
          </div>
        )}
        <div className="settings-popup-body">
          <div className="settings-left-panel">
            <div className="timer-settings-group">
              {row('freshnessDuration', ' tooltip-bottom')}
              {row('assetFreshnessDuration', ' tooltip-bottom')}
              {row('freshnessCountdownInitial')}
            </div>
            <div className="position-margin-settings-group">
              {row('upperVolumeLimitPerOrder')}
              {row('upperVolumeLimitPerBuyOrder')}
              {row('pnlPercentage')}
            </div>
          </div>
          <div className="settings-right-panel">
            <div className="settings-popup-header drag-handle" onMouseDown={startDrag}>
              <h2 className="settings-popup-title">Settings</h2>
              <label className="market-switch" style={{ transform: 'scale(0.85)' }}>
                <input
                  type="checkbox"
                  checked={market === 'futures'}
                  disabled={isReadOnly}
                  onChange={() => {
                    const next = market === 'futures' ? 'spot' : 'futures';
                    setMarket(next);
                    void useAppStore.getState().setMarketType(next);
                  }}
                />
                <span className="market-switch-slider" />
                <span className="switch-label-spot">SPOT</span>
                <span className="switch-label-futures">FUTURES</span>
              </label>
              <button
                type="button"
                className="settings-popup-ok"
                aria-label="Save and close settings"
                disabled={isReadOnly}
                onClick={() => void save()}
              >
                ✓ OK
              </button>
            </div>
            <div className="settings-popup-content settings-controls">
              <div className="settings-mode-row">
                <span className="settings-control-label">Mode</span>
                <select
                  className="preset-mode-select"
                  value={mode}
                  disabled={isReadOnly || autoAlgo}
                  onChange={(e) => selectMode(e.target.value)}
                >
                  <option value="defaults">Defaults</option>
                  <option value="stable">Stable Market</option>
                  <option value="volatile">Volatile Market</option>
                  {presets.map((p, i) => (
                    <option key={`${p.name}-${i}`} value={p.name}>
                      {p.name}
                    </option>
                  ))}
                </select>
                <button type="button" className="add-custom-btn" disabled={isReadOnly || autoAlgo} onClick={addPreset}>
                  ADD
                </button>
                <button type="button" className="delete-custom-btn" disabled={isReadOnly || autoAlgo || builtIn} onClick={deletePreset}>
                  DEL
                </button>
              </div>
              <div className="trading-settings-group">
                {row('hybridPriceMargin')}
                {row('last1000TradesWeightInPrice')}
                {row('safetyMarginMinProfitRate')}
                {row('assetPositionWeightScale')}
                {row('bullBearMarketScale')}
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
