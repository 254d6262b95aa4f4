// The dialog that describes a grid session: a new one, or a change to a working one. It
// derives the band, the trigger and the ladder as the user types, and creates the session
// through the store (create) or hands the parameters to the panel (update).
import { useEffect, useMemo, useState, type CSSProperties } from 'react';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { fixedText } from '../shell/exactDecimals';
import { useAppStore } from '../shell/store';
import { useDraggableDialog } from '../shell/useDraggableDialog';
import { useMarketDataStore } from '../streams/marketData';
import { useTickerPrices } from '../streams/tickerPrices';
import { gridClock } from './gridClock';
import {
  DEFAULT_FORM_FIELDS,
  basicRefusal,
  correctedMinPrice,
  createRefusal,
  deriveGridForm,
  formLevels,
  formSymbol,
  gridCountTone,
  quantityText,
  quantityValue,
  rangeWidthTone,
  type FieldTone,
  type GridFormFields,
} from './gridForm';
import { distinctLevelPrices, gridSessionMarketType } from './gridMath';
import { GridLevelsPreviewChart } from './GridLevelsPreviewChart';
import { useGridBotStore } from './gridStore';
import type { GridSessionParams } from './types';

export interface GridBotFormProps {
  isOpen: boolean;
  onClose: () => void;
  mode: 'create' | 'update';
  initialData?: GridSessionParams | null;
  onSubmit?: (params: GridSessionParams) => void | Promise<void>;
}

function fieldsFrom(data: GridSessionParams | null | undefined): GridFormFields {
  if (!data) return { ...DEFAULT_FORM_FIELDS };
  return {
    symbol: data.symbol.replace(/USDT$/, ''),
    minPrice: data.minPrice || data.lowerPrice,
    rangeWidth: data.rangeWidth || data.upperPrice - data.lowerPrice,
    gridCount: data.gridCount,
    balanceCoefficient: data.balanceCoefficient ?? 50,
    quantity: data.quantity,
    side: data.side,
    gridType: data.gridType,
    marginMode: data.marginMode ?? 'cross',
    closeAllOnStop: data.closeAllOnStop === true,
  };
}

function errorEvent(message: string): void {
  useAppStore.getState().addEvent({ type: 'error', message });
}

export const SYMBOL_FOLLOW_UP_MS = 500;

/** Resolves after the given number of animation frames (the form closes after three). */
function afterFrames(count: number): Promise<void> {
  return new Promise((resolve) => {
    const step = (left: number): void => {
      if (left <= 0) resolve();
      else window.requestAnimationFrame(() => step(left - 1));
    };
    step(count);
  });
}

const TONE_COLOURS = { purple: '#a855f7', yellow: '#facc15', orange: '#fb923c', red: '#ef4444' } as const;

function toneStyle(tone: FieldTone): CSSProperties | undefined {
  return tone ? { color: TONE_COLOURS[tone.colour], fontWeight: tone.bold ? 'bold' : undefined } : undefined;
}

/**
 * 500 ms after the symbol last changed, with a user logged in: a symbol without a ticker gets
 * the market stream reconnected with it added, then its precision is made sure of. Answers
 * whether that precision is still being loaded.
 */
function useSymbolFollowUp(symbol: string, chosen: boolean): boolean {
  const loggedIn = useAppStore((s) => s.isAuthenticated);
  const [loadingFor, setLoadingFor] = useState<string | null>(null);
  useEffect(() => {
    if (!chosen || !loggedIn) return undefined;
    let gone = false;
    const clock = gridClock();
    const timer = clock.setTimeout(() => {
      void (async () => {
        const market = useMarketDataStore.getState();
        if (!market.getFuturesTicker(symbol)) {
          console.log(`🔌 GridBotForm: ${symbol} için WebSocket bağlantısı başlatılıyor...`);
          const symbols = [...new Set([...Object.keys(market.futuresTickers), symbol])];
          market.connectWebSocket(symbols).catch((error: unknown) => console.warn('⚠️ GridBotForm: stream reconnect failed:', error));
        }
        if (!gone) setLoadingFor(symbol);
        try {
          await useActiveAssetsStore.getState().ensureSymbolPrecisions([symbol]);
        } catch (error) {
          console.warn(`⚠️ GridBotForm: precision of ${symbol} could not be loaded:`, error);
        } finally {
          if (!gone) setLoadingFor((s) => (s === symbol ? null : s));
        }
      })();
    }, SYMBOL_FOLLOW_UP_MS);
    return () => {
      gone = true;
      clock.clearTimeout(timer);
    };
  }, [symbol, chosen, loggedIn]);
  return loadingFor === symbol;
}

export function GridBotForm({ isOpen, onClose, mode, initialData, onSubmit }: GridBotFormProps) {
  const market = useAppStore((s) => (s.marketType === 'spot' ? 'spot' : 'futures'));
  const lastUsedQuantity = useAppStore((s) => s.lastUsedQuantity);
  const checked = useActiveAssetsStore((s) => s.checkedSymbols[market]);
  const precisions = useActiveAssetsStore((s) => s.symbolPrecisions);
  const sessions = useGridBotStore((s) => s.sessions);
  const update = mode === 'update';
  // The dialog is mounted when it opens: it starts from the session or the last used quantity.
  const [start] = useState(() => {
    const fields = fieldsFrom(initialData);
    const remembered = update ? String(fields.quantity).replace('.', ',') : lastUsedQuantity;
    const text = remembered && remembered !== '0' ? remembered : '';
    return { fields: update || !text ? fields : { ...fields, quantity: quantityValue(text) }, text };
  });
  const [fields, setFields] = useState<GridFormFields>(start.fields);
  const [qtyText, setQtyText] = useState(start.text);
  const [submitting, setSubmitting] = useState(false);
  const { dialogRef, dialogStyle, handleProps } = useDraggableDialog<HTMLDivElement>();

  const symbol = formSymbol(fields.symbol);
  const precisionLoading = useSymbolFollowUp(symbol, fields.symbol.trim() !== '');
  const priceDecimals = precisions[symbol]?.tickDecimals ?? 2;
  const knownDecimals = precisions[symbol]?.tickDecimals;
  const livePrice = useTickerPrices([symbol])[symbol] ?? 0;
  const derived = useMemo(() => deriveGridForm(fields, priceDecimals, market), [fields, priceDecimals, market]);
  const nearestRow = useMemo(() => {
    if (!(livePrice > 0) || derived.rows.length === 0) return -1;
    let best = 0;
    derived.rows.forEach((p, i) => {
      if (Math.abs(p - livePrice) < Math.abs(derived.rows[best] - livePrice)) best = i;
    });
    return best;
  }, [derived.rows, livePrice]);

  const activeLevels = useMemo(() => {
    const running = sessions.find((s) => s.params.symbol === symbol);
    return running ? distinctLevelPrices(running.params.customLevels ?? []) : [];
  }, [sessions, symbol]);

  if (!isOpen) return null;
  const set = (changes: Partial<GridFormFields>): void => setFields((f) => ({ ...f, ...changes }));
  const num = (text: string): number => {
    const n = Number(text.replace(',', '.'));
    return Number.isFinite(n) ? n : 0;
  };
  const balanceRow = Math.round((derived.rows.length - 1) * (fields.balanceCoefficient / 100));

  const params = (): GridSessionParams => ({
    ...(initialData ?? ({} as GridSessionParams)),
    ...fields,
    symbol,
    marginMode: market === 'spot' ? 'cross' : fields.marginMode,
    lowerPrice: derived.lower,
    upperPrice: derived.upper,
    gridTriggerPrice: derived.trigger,
    lastTradePrice: derived.trigger,
    lastTradeDirection: null,
    position: derived.position,
    customLevels: formLevels(derived.rows, fields.quantity, gridClock().now()),
    priceDecimalPlaces: priceDecimals,
    quantityDecimalPlaces: derived.quantityDecimals,
    initialPosition: derived.initialPosition,
  });

  const submit = async (): Promise<void> => {
    if (submitting) return;
    if (update) {
      const refusal = basicRefusal(fields, true);
      if (refusal) return errorEvent(refusal);
      await onSubmit?.(params());
      useAppStore.getState().addEvent({ type: 'success', message: '✅ Session updated' });
      onClose();
      return;
    }
    const sessions = useGridBotStore.getState().sessions.filter((s) => gridSessionMarketType(s) === market);
    const refusal = createRefusal(fields, derived, sessions, market, priceDecimals);
    if (refusal) return errorEvent(refusal);
    setSubmitting(true);
    try {
      const p = params();
      await useGridBotStore.getState().createSession(p);
      const kind = market === 'spot' ? 'SPOT' : (p.marginMode || 'cross').toUpperCase();
      useAppStore.getState().addEvent({ type: 'success', message: `✅ Grid bot created: ${symbol} (${kind})` });
      setFields({ ...DEFAULT_FORM_FIELDS });
      await afterFrames(3);
      onClose();
    } catch (error) {
      errorEvent(error instanceof Error ? error.message : `Grid bot creation error: ${String(error)}`);
    } finally {
      setSubmitting(false);
    }
  };

  const title = update
    ? market === 'spot'
      ? 'Spot Session Update Form'
      : 'Session Update Form'
    : market === 'spot'
      ? 'Create New Spot Grid Bot'
      : 'Create New Grid Bot';
  const choices = checked.slice(0, 6);

  return (
    <div className="grid-form-overlay" role="dialog" aria-label={title}>
      <div className="grid-form" ref={dialogRef} style={dialogStyle}>
        <div className="grid-form-title" {...handleProps}>{title}</div>
        <div className="grid-form-boxes">
          <div className="grid-form-box">
            Live Price <b>{livePrice > 0 ? livePrice.toLocaleString('en-US', { minimumFractionDigits: priceDecimals, maximumFractionDigits: priceDecimals }) : '-'}</b>
          </div>
          <div className="grid-form-box">
            Decimals <b>{precisionLoading ? 'Loading...' : (knownDecimals ?? '-')}</b>
          </div>
        </div>
        <div className="grid-form-body">
          <div className="grid-form-fields">
            <label>
              Asset
              <select
                name="symbol"
                value={fields.symbol}
                disabled={update}
                onChange={(e) => set({ symbol: e.target.value })}
              >
                <option value="">-</option>
                {(update && !choices.includes(symbol) ? [...choices, symbol] : choices).map((s) => (
                  <option key={s} value={s.replace(/USDT$/, '')}>
                    {s.replace(/USDT$/, '')}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Range Width (USD)
              <input name="rangeWidth" type="number" step="0.1" min="0.01" placeholder="Ex: 1000"
                style={toneStyle(rangeWidthTone(fields.rangeWidth, livePrice))}
                value={fields.rangeWidth || ''} onChange={(e) => set({ rangeWidth: num(e.target.value) })} />
            </label>
            <label>
              Min Price (USD)
              <input name="minPrice" type="number" step="any" placeholder="Ex: 0.2500"
                value={fields.minPrice || ''} onChange={(e) => set({ minPrice: num(e.target.value) })}
                onBlur={() => {
                  if (!fields.symbol.trim()) return;
                  const rounded = correctedMinPrice(fields.minPrice, priceDecimals);
                  if (rounded === null) return;
                  set({ minPrice: rounded });
                  useAppStore.getState().addEvent({
                    type: 'info',
                    message: `Min price corrected by precision: ${fields.minPrice} → ${rounded}`,
                  });
                }} />
            </label>
            <label>
              Grid Count (qty)
              <input name="gridCount" type="number" min="2" max="169"
                style={toneStyle(gridCountTone(fields.gridCount))}
                value={Number.isFinite(fields.gridCount) ? fields.gridCount : ''}
                onChange={(e) => set({ gridCount: e.target.value === '' ? NaN : Math.trunc(num(e.target.value)) })} />
            </label>
            <label>
              Balance Coeff (%)
              <input name="balanceCoefficient" type="number" step="5" min="20" max="80" placeholder="Default: 50"
                value={fields.balanceCoefficient} onChange={(e) => set({ balanceCoefficient: num(e.target.value) })} />
            </label>
            <label>
              Quantity (qty)
              <input name="quantity" type="text" placeholder="0,001" disabled={update} value={qtyText}
                onChange={(e) => {
                  const text = quantityText(e.target.value);
                  if (text === null) return;
                  setQtyText(text);
                  set({ quantity: quantityValue(text) });
                  useAppStore.getState().setLastUsedQuantity(text);
                }} />
            </label>
            <label>
              Trigger Price (USD)
              <input name="gridTriggerPrice" readOnly placeholder="Auto" value={derived.trigger || ''} />
            </label>
            {market === 'futures' && (
              <label>
                Margin Mode
                <select name="marginMode" value={fields.marginMode} disabled={update}
                  onChange={(e) => set({ marginMode: e.target.value === 'isolated' ? 'isolated' : 'cross' })}>
                  <option value="cross">Cross</option>
                  <option value="isolated">Isolated</option>
                </select>
              </label>
            )}
            <label className="grid-form-check">
              <input name="closeAllOnStop" type="checkbox" checked={fields.closeAllOnStop}
                onChange={(e) => set({ closeAllOnStop: e.target.checked })} />
              {update ? 'Close All Position' : 'Close All Position on Stop'}
            </label>
          </div>
          <div className="grid-form-ladder">
            <div className="grid-form-types">
              Grid Type
              {(['geometric', 'arithmetic'] as const).map((type) => (
                <label key={type}>
                  <input type="radio" name="gridType" value={type} disabled={update} checked={fields.gridType === type}
                    onChange={() => set({ gridType: type, side: 'neutral' })} />
                  {type === 'geometric' ? 'Geometric' : 'Arithmetic'}
                </label>
              ))}
            </div>
            <table>
              <thead>
                <tr>
                  {market === 'futures' && <th>S</th>}
                  <th>Price</th>
                  <th>L</th>
                </tr>
                <tr className="grid-form-sides">
                  {market === 'futures' && (
                    <th><input type="radio" name="side" aria-label="Side" value="short" disabled={update}
                      checked={fields.side === 'short'} onChange={() => set({ side: 'short' })} /></th>
                  )}
                  <th><input type="radio" name="side" aria-label="Side" value="neutral" disabled={update}
                    checked={fields.side === 'neutral'} onChange={() => set({ side: 'neutral' })} /></th>
                  <th><input type="radio" name="side" aria-label="Side" value="long" disabled={update}
                    checked={fields.side === 'long'} onChange={() => set({ side: 'long' })} /></th>
                </tr>
              </thead>
              <tbody>
                {derived.rows.map((price, r) => (
                  <tr key={r} className={r === derived.startRow || r === balanceRow ? 'grid-form-trigger-row' : undefined}>
                    {market === 'futures' && <td>{fixedText(derived.shortColumn[r] ?? 0, derived.quantityDecimals)}</td>}
                    <td className={r === nearestRow ? 'grid-form-live-row' : undefined}>{fixedText(price, priceDecimals)}</td>
                    <td>{fixedText(derived.longColumn[r] ?? 0, derived.quantityDecimals)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <GridLevelsPreviewChart
            symbol={fields.symbol ? symbol : ''}
            priceDecimals={priceDecimals}
            activeLevels={activeLevels}
            newRows={derived.rows}
            livePrice={livePrice}
          />
        </div>
        <div className="grid-form-buttons">
          <button type="button" disabled={update} onClick={() => { setFields({ ...DEFAULT_FORM_FIELDS }); setQtyText(''); }}>
            Clear
          </button>
          <button type="button" onClick={onClose}>Cancel</button>
          <button type="button" className="grid-form-submit" onClick={() => void submit()}>
            {submitting ? 'Creating...' : update ? 'Update' : 'Create Grid Bot'}
          </button>
        </div>
      </div>
    </div>
  );
}
