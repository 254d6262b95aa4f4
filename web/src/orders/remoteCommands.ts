// The commands other parts of the page (the remote control above all) send the orders panel as
// window events. Every detail is outside input: sides, symbols and numbers are checked before use.
// A sender that asks for an answer (the phone's commands) gets it once the panel acted, or the
// refusal and why.
import { safePostOrder } from '../order-entry';
import { claimReply, type Responder } from '../shell/remoteReply';
import { useAppStore } from '../shell/store';
import { autoRefreshState, toggleAutoRefreshForPanel } from './engineLinks';
import type { CreateOptions, FreeQuantities, PanelActions } from './FuturesOrdersTable';
import { OPEN_EDIT_EVENT } from './OrderDialog';
import { parseSide, writeSelectedSide, type PanelSide } from './selection';

const SYMBOL_PATTERN = /^[A-Z0-9]{1,20}$/;

function sideOf(value: unknown): PanelSide | null {
  return parseSide(typeof value === 'string' ? value.toUpperCase().trim() : value === undefined || value === null ? '' : null);
}

/** The asset as a futures symbol ("btc" → "BTCUSDT"), or "" when it is missing or malformed. */
export function remoteSymbol(value: unknown): string {
  if (typeof value !== 'string') return '';
  const upper = value.toUpperCase().trim();
  if (!SYMBOL_PATTERN.test(upper)) return '';
  return upper.endsWith('USDT') ? upper : `${upper}USDT`;
}

/**
 * The asset a command names: "" (every asset) only when the detail carries none (absent or null);
 * null when one is there but does not read as a symbol ("BTC-USDT", a number, ""), which is
 * refused, never taken for every asset.
 */
export function remoteAsset(detail: Record<string, unknown>): string | null {
  const value = detail.asset;
  if (value === undefined || value === null) return '';
  const symbol = remoteSymbol(value);
  return symbol === '' ? null : symbol;
}

/** The refusal of an asset that does not read, with the text the phone shows. */
function refuseAsset(respond: Responder | null, command: string, value: unknown): void {
  const shown = typeof value === 'string' ? JSON.stringify(value.slice(0, 40)) : typeof value;
  console.warn(`🚫 ${command}: unreadable asset ${shown}, nothing done`);
  respond?.({ ok: false, reason: 'invalid_asset', error: `Unreadable asset ${shown}: nothing was done` });
}

function positive(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
}

function nonNegative(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) && n >= 0 ? n : null;
}

/** The caller's position quantities, only when it says it passed them and both are readable. */
export function freeQuantitiesOf(d: Record<string, unknown>): FreeQuantities | undefined {
  if (d.hasPassedFreeQtys !== true) return undefined;
  const freeShortQty = nonNegative(d.freeShortQty);
  const freeLongQty = nonNegative(d.freeLongQty);
  return freeShortQty === null || freeLongQty === null ? undefined : { freeShortQty, freeLongQty };
}

function detailOf(e: Event): Record<string, unknown> {
  const detail = (e as CustomEvent<unknown>).detail;
  return detail !== null && typeof detail === 'object' ? (detail as Record<string, unknown>) : {};
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Answers once `result` settled: a bulk run with its count, a dialog as opened. */
function answerAfter(respond: Responder | null, result: void | Promise<number>, opened: string): void {
  if (!respond) return;
  if (result === undefined) {
    respond({ ok: true, opened });
    return;
  }
  result.then(
    (count) => respond({ ok: true, count }),
    (error: unknown) => respond({ ok: false, reason: 'error', error: errorText(error) }),
  );
}

/** Registers the panel's remote commands; returns the function that removes them. */
export function installRemoteCommands(actions: PanelActions): () => void {
  const listeners: [string, (e: Event) => void][] = [
    [
      'remoteFuturesDirectionCommand',
      (e) => {
        const side = sideOf(detailOf(e).direction);
        if (side !== null) writeSelectedSide(side);
      },
    ],
    [
      'remoteCreateOrder',
      (e) => {
        const respond = claimReply(e);
        const d = detailOf(e);
        const side = sideOf(d.direction);
        if (side === null || side === '') {
          respond?.({ ok: false, reason: 'invalid_direction' });
          return;
        }
        const symbol = remoteAsset(d);
        if (symbol === null) {
          refuseAsset(respond, 'remoteCreateOrder', d.asset);
          return;
        }
        const price = positive(d.price);
        const quantity = positive(d.quantity);
        if (symbol && price !== null && quantity !== null) {
          const positionSide = d.positionSide === 'LONG' || d.positionSide === 'SHORT' ? d.positionSide : undefined;
          safePostOrder({ symbol, direction: side, quantity, price, positionSide, marketType: 'futures', source: 'pwaConfirmOrder', priority: true }).then(
            (posted) => respond?.(posted ? { ok: true, success: true, symbol, price, quantity } : { ok: false, reason: 'post_failed', symbol }),
            (error: unknown) => {
              console.error('Failed to post order in handleRemoteCreateOrder:', error);
              respond?.({ ok: false, reason: 'error', error: errorText(error) });
            },
          );
          return;
        }
        const options: CreateOptions = { fromOccasion: d.fromOccasion === true };
        if (price !== null) options.price = price;
        const free = freeQuantitiesOf(d);
        if (free) options.freeQuantities = free;
        answerAfter(respond, actions.create(side, symbol, options), 'order_dialog');
      },
    ],
    [
      'remoteEditOrder',
      (e) => {
        const d = detailOf(e);
        const respond = claimReply(e);
        if (d.order === null || typeof d.order !== 'object' || Array.isArray(d.order)) {
          respond?.({ ok: false, reason: 'invalid_params' });
          return;
        }
        window.dispatchEvent(new CustomEvent(OPEN_EDIT_EVENT, { detail: { order: d.order, marketType: d.marketType === 'spot' ? 'spot' : 'futures' } }));
        respond?.({ ok: true, opened: 'order_dialog' });
      },
    ],
    [
      'remoteDeleteOrder',
      (e) => {
        const respond = claimReply(e);
        const d = detailOf(e);
        const side = sideOf(d.direction);
        if (side === null || side === '') {
          respond?.({ ok: false, reason: 'invalid_direction' });
          return;
        }
        const symbol = remoteAsset(d);
        if (symbol === null) {
          refuseAsset(respond, 'remoteDeleteOrder', d.asset);
          return;
        }
        answerAfter(respond, actions.remove(side, symbol), 'delete_dialog');
      },
    ],
    [
      'remoteToggleAutoRefresh',
      (e) => {
        const respond = claimReply(e);
        toggleAutoRefreshForPanel().then(
          () => respond?.({ ok: true, isAutoRefresh: autoRefreshState().active }),
          (error: unknown) => respond?.({ ok: false, reason: 'error', error: errorText(error) }),
        );
      },
    ],
    [
      'remoteToggleAgingCheck',
      (e) => {
        const enabled = detailOf(e).enabled;
        if (typeof enabled === 'boolean') useAppStore.getState().setIsAgingOrderPriceCheckEnabled(enabled);
      },
    ],
    [
      'remoteToggleAutoOrder',
      (e) => {
        const enabled = detailOf(e).enabled;
        if (typeof enabled === 'boolean') useAppStore.getState().setAutoOrderEnabled(enabled);
      },
    ],
  ];
  for (const [name, fn] of listeners) window.addEventListener(name, fn);
  return () => {
    for (const [name, fn] of listeners) window.removeEventListener(name, fn);
  };
}
