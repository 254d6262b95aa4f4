// The trader's order form of the orders panel: one asset and side, pre-filled with the
// engine's proposal; prices move by whole ticks (or jump near the market in quick mode), the
// entered values are checked against the engine's limits, and the order goes out through the
// one order road (edits through modify-or-replace).
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { checkStrictPriceRuleViolation, useActiveAssetsStore } from '../engine';
import { guardedInvoke } from '../exchange-guards';
import { modifyOrReplaceOrder, safePostOrder, type OrderRecord } from '../order-entry';
import { decimalsOf, fixedText, floorToStep, multiplyExact, stepOfDecimals } from '../shell/exactDecimals';
import { getLanguage, t } from '../shell/i18n';
import { useDraggableDialog } from '../shell/useDraggableDialog';
import { NewsPanel } from './NewsPanel';
import { addDebugMessage, useAppStore } from '../shell/store';
import { isManualOrder } from '../order-entry';
import { cachedOrders, livePrice, reloadOrdersForPanel, trackedSymbols } from './engineLinks';
import {
  canStep,
  closesPosition,
  effectivePositionSide,
  effectivePrice,
  entryComparison,
  errorText,
  holdToRepeat,
  maxQuantity,
  offsetForTypedPrice,
  proposedPrice,
  quantityCapText,
  roundTo,
  strictPriceWarning,
  typedPositive,
  untrackedNotice,
  validationMessage,
  type DialogSide,
  type PositionSide,
} from './dialogRules';
import { deleteOrder } from './deleteOrder';
import type { FreeQuantities } from './FuturesOrdersTable';
import { clearSelection } from './selection';
import { orderIdOf, orderQuantityText, priceOf, sideOf } from './tableRules';

export const OPEN_DIALOG_EVENT = 'openOrderDialog';
export const OPEN_EDIT_EVENT = 'openOrderEdit';

export interface DialogState {
  asset: string;
  direction: DialogSide;
  quantity: number;
  price: number;
  currentPrice: number;
  decimalPlaces: number;
  quantityDecimals: number;
  tick: number;
  step: number;
  positionSide: 'LONG' | 'SHORT';
  closing: boolean;
  positionQty: number;
  /** The asset's long and short quantities when the dialog opened (the "⇄" switch and the position row). */
  longQty?: number;
  shortQty?: number;
  netPosition: number;
  volumeLimit: number;
  tracked: boolean;
  isDual: boolean;
  isEditing: boolean;
  isManual?: boolean;
  editingOrder?: OrderRecord;
  originalOrderId?: string;
  originalMarketType?: 'futures' | 'spot';
  /** Opened from a scanner opportunity: the news panel shows beside the form. */
  showNews?: boolean;
}

function popup(message: string): void {
  window.dispatchEvent(new CustomEvent('ordersPanelPopup', { detail: { message } }));
}

function emit(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function base(symbol: string): string {
  return symbol.toUpperCase().trim().replace('USDT', '');
}

function storedNumber(key: string): number | null {
  try {
    const raw = window.localStorage.getItem(key);
    if (raw === null || raw.trim() === '') return null;
    const n = Number(raw);
    return Number.isFinite(n) ? n : null;
  } catch {
    return null;
  }
}

/** Long and short quantities of the asset: the live positions, else the stored ones. */
export function positionQuantities(symbol: string): { long: number; short: number } {
  const b = base(symbol);
  const list = (window as { __futuresPositions?: unknown }).__futuresPositions;
  if (Array.isArray(list)) {
    for (const entry of list as Record<string, unknown>[]) {
      if (base(String(entry?.symbol ?? '')) !== b) continue;
      return {
        long: Math.abs(Number(entry.long_qty ?? entry.longQty ?? 0)) || 0,
        short: Math.abs(Number(entry.short_qty ?? entry.shortQty ?? 0)) || 0,
      };
    }
  }
  const read = (suffix: string): number => {
    for (const key of [symbol, `${b}USDT`, b]) {
      const n = storedNumber(`${key}_${suffix}`);
      if (n !== null) return Math.abs(n);
    }
    return 0;
  };
  return { long: read('long_qty'), short: read('short_qty') };
}

export function netPosition(symbol: string): number {
  const stored = storedNumber(`${symbol}_net_position`);
  if (stored !== null) return stored;
  const { long, short } = positionQuantities(symbol);
  return long - short + (storedNumber(`${symbol}_grid_pos`) ?? 0);
}

function volumeLimit(side: DialogSide, tracked: boolean, symbol: string): number {
  const raw = storedNumber(side === 'BUY' ? 'upperVolumeLimitPerBuyOrder' : 'upperVolumeLimitPerOrder');
  const limit = raw !== null ? Math.trunc(raw) : 20;
  return tracked || symbol === 'BTCUSDT' || symbol === 'ETHUSDT' ? limit : limit / 5;
}

/** On the step grid, at least one step; without a step, the quantity's own decimals. */
function quantityOnStep(q: number, step: number, decimals: number): number {
  if (!(step > 0)) return roundTo(q, decimals);
  return Math.max(step, floorToStep(q, step));
}

function freshnessOf(symbol: string): number | null {
  try {
    const map = JSON.parse(window.localStorage.getItem('tradeFreshnessMap') ?? '{}') as Record<string, unknown>;
    const v = map?.[symbol];
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  } catch {
    return null;
  }
}

/** Reads the account's position mode; one-way (not dual) when it cannot be read. */
async function readDual(): Promise<boolean> {
  const userCode = useAppStore.getState().loggedInUser?.userCode;
  if (!userCode) return false;
  try {
    const answer = (await guardedInvoke('get_futures_position_mode', { userCode: String(userCode) })) as { dualSidePosition?: unknown } | boolean | null;
    return typeof answer === 'boolean' ? answer : answer?.dualSidePosition === true;
  } catch (error) {
    console.warn('⚠️ Position mode API error (Assuming One-way mode):', error);
    return false;
  }
}

export interface NewOrderOptions {
  /** The caller's price: the live price when no ticker is known. */
  price?: number;
  /** The caller's position quantities instead of the panel's own reads. */
  freeQuantities?: FreeQuantities;
}

/** Prepares the dialog for a new order of one asset and side; null (with a popup) when it cannot. */
export async function prepareNewOrder(
  asset: string,
  side: DialogSide,
  list: readonly OrderRecord[] = cachedOrders(),
  options: NewOrderOptions = {},
): Promise<DialogState | null> {
  addDebugMessage('info', `🚀 Creating Limit Order for ${asset} ${side}`);
  const symbol = `${base(asset)}USDT`;
  try {
    const own = list.filter((o) => base(String(o.symbol ?? '')) === base(symbol));
    const template = own.find((o) => sideOf(o) === side) ?? own.find((o) => sideOf(o) !== side && sideOf(o) !== '');
    const passed = options.price !== undefined && Number.isFinite(options.price) && options.price > 0 ? options.price : null;
    const live = livePrice(symbol) ?? livePrice(base(symbol)) ?? passed;
    if (live === null) {
      popup(`Could not get live price for ${symbol}`);
      return null;
    }
    const precision = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
    const tick = precision?.tickSize ?? 0;
    const step = precision?.stepSize ?? 0;
    const decimals = precision?.tickDecimals ?? decimalsOf(tick || 0.01);
    const qtyDecimals = precision?.stepDecimals ?? 3;
    const tracked = trackedSymbols().includes(symbol);
    const limit = volumeLimit(side, tracked, symbol);
    let quantity = template ? Number(orderQuantityText(template)) : 0;
    if (!(quantity > 0)) quantity = (storedNumber(side === 'BUY' ? 'upperVolumeLimitPerBuyOrder' : 'upperVolumeLimitPerOrder') ?? 25) / live;
    quantity = quantityOnStep(quantity, step, qtyDecimals);
    if (quantity * live > limit) {
      const clamped = quantityOnStep(limit / live, step, qtyDecimals);
      addDebugMessage('warning', `⚠️ Volume ${(quantity * live).toFixed(2)} USDT exceeds limit ${limit} USDT. Quantity clamped to: ${clamped} (@ ${live})`);
      quantity = clamped;
    }
    const net = netPosition(symbol);
    const price = proposedPrice({ side, base: live, netPosition: net, freshness: freshnessOf(symbol), tick: tick || stepOfDecimals(decimals), decimals });
    const isDual = await readDual();
    const free = options.freeQuantities;
    const { long, short } = free ? { long: free.freeLongQty, short: free.freeShortQty } : positionQuantities(symbol);
    let positionSide: 'LONG' | 'SHORT' = side === 'BUY' ? 'LONG' : 'SHORT';
    let closing = false;
    let positionQty = 0;
    if (side === 'BUY' && short > 0) {
      positionSide = 'SHORT';
      closing = true;
      positionQty = short;
      quantity = Math.min(quantity, short);
    } else if (side === 'SELL' && long > 0) {
      positionSide = 'LONG';
      closing = true;
      positionQty = long;
      quantity = Math.min(quantity, long);
    }
    return {
      asset: symbol,
      direction: side,
      quantity,
      price,
      currentPrice: live,
      decimalPlaces: decimals,
      quantityDecimals: qtyDecimals,
      tick: tick || stepOfDecimals(decimals),
      step,
      positionSide,
      closing,
      positionQty,
      longQty: long,
      shortQty: short,
      netPosition: net,
      volumeLimit: limit,
      tracked,
      isDual,
      isEditing: false,
    };
  } catch (error) {
    console.warn('Order dialog preparation failed:', error);
    popup('Could not prepare order details');
    return null;
  }
}

/** Prepares the dialog to edit a standing order; null (with a popup) when it cannot. */
export async function prepareEdit(order: OrderRecord, marketType: 'futures' | 'spot'): Promise<DialogState | null> {
  const symbol = String(order.symbol ?? '').toUpperCase();
  const id = orderIdOf(order);
  addDebugMessage('info', `✏️ Preparing to edit order ${id} for ${symbol}`);
  try {
    const side = sideOf(order);
    if (!side || !id || !symbol) throw new Error('order without side, id or symbol');
    const quantity = Number(order.quantity ?? order.origQty ?? 0);
    const price = priceOf(order);
    const live = livePrice(symbol) ?? price;
    const precision = useActiveAssetsStore.getState().getSymbolPrecision(symbol);
    const decimals = precision?.tickDecimals ?? decimalsOf(precision?.tickSize ?? 0.01);
    const isDual = marketType === 'futures' ? await readDual() : false;
    const ps = String(order.positionSide ?? order.position_side ?? '').toUpperCase();
    const tracked = trackedSymbols().includes(symbol);
    const held = positionQuantities(symbol);
    return {
      asset: symbol,
      direction: side,
      quantity: Number.isFinite(quantity) ? quantity : 0,
      price,
      currentPrice: live,
      decimalPlaces: decimals,
      quantityDecimals: precision?.stepDecimals ?? 3,
      tick: precision?.tickSize ?? stepOfDecimals(decimals),
      step: precision?.stepSize ?? 0,
      positionSide: ps === 'LONG' || ps === 'SHORT' ? ps : side === 'BUY' ? 'LONG' : 'SHORT',
      closing: false,
      positionQty: 0,
      longQty: held.long,
      shortQty: held.short,
      netPosition: netPosition(symbol),
      volumeLimit: volumeLimit(side, tracked, symbol),
      tracked,
      isDual,
      isEditing: true,
      isManual: tracked && isManualOrder(order),
      originalOrderId: id,
      originalMarketType: marketType,
      editingOrder: order,
    };
  } catch (error) {
    console.warn('Order edit preparation failed:', error);
    popup('Could not prepare order details for editing');
    return null;
  }
}

interface SendValues {
  price: number;
  quantity: number;
  /** The trader's "⇄" choice; the dialog's own position side without one. */
  positionSide?: PositionSide;
}

/** Sends the dialog's order; true when the dialog may close. */
export async function sendDialogOrder(d: DialogState, values: SendValues): Promise<boolean> {
  const { price, quantity } = values;
  const positionSide = values.positionSide ?? d.positionSide;
  if (!(price > 0) || !(quantity > 0)) {
    addDebugMessage('error', 'Lütfen geçerli bir fiyat ve miktar girin.');
    return false;
  }
  try {
    if (d.isEditing) {
      const userCode = useAppStore.getState().loggedInUser?.userCode;
      if (!userCode) {
        popup('User code not found');
        return false;
      }
      addDebugMessage('info', `✏️ [Editing Order] Processing order edit via modifyOrReplaceOrder: ${d.originalOrderId ?? ''}`);
      const result = await modifyOrReplaceOrder({
        userCode: String(userCode),
        symbol: d.asset,
        orderId: d.originalOrderId ?? '',
        price,
        quantity,
        side: d.direction,
        positionSide,
        marketType: d.originalMarketType ?? 'futures',
        priority: true,
      });
      if (!result.success) {
        const text = result.error || 'Bilinmeyen hata';
        addDebugMessage('error', `❌ [Editing Order] Emir güncelleme başarısız: ${text}`);
        popup(`Emir güncellenemedi: ${text}`);
        return false;
      }
      addDebugMessage(
        'success',
        result.singleCallUsed ? '✅ [Editing Order] Emir başarıyla güncellendi (Tek API Call)' : '✅ [Editing Order] Emir başarıyla güncellendi (İptal-Teyit -> Yeni Emir)',
      );
    } else {
      const posted = await safePostOrder({
        symbol: d.asset,
        direction: d.direction,
        quantity,
        price,
        positionSide,
        source: 'confirmCreateOrder',
        priority: true,
        bypassCheckedAsset: d.showNews === true,
        skipQuantityRecalc: true,
      });
      if (!posted) {
        popup('Emir gönderilemedi! Lütfen hacim sınırını ve parametreleri kontrol edin.');
        return false;
      }
    }
    clearSelection();
    emit('orderConfirmationClosed');
    await reloadOrdersForPanel(true);
    emit('futuresOrdersUpdated', { symbol: d.asset });
    emit('refreshPortfolioSymbols');
    const { long, short } = positionQuantities(d.asset);
    if (long > 0 || short > 0) emit('openDetailedReport');
    return true;
  } catch (error) {
    addDebugMessage('error', `Could not create limit order: ${errorText(error)}`);
    emit('orderConfirmationClosed');
    clearSelection();
    return true;
  }
}

const HOLDING_LISTS = ['norvane_portfolio_holdings', 'pwa_portfolio_holdings', 'pwa_positions', 'futures_positions'];

function positiveOrNull(value: unknown): number | null {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** The entry price of the asset's position on one side: the stored holding lists, else the entry-price keys. */
export function entryPriceOf(symbol: string, positionSide: PositionSide): number | null {
  const b = base(symbol);
  const types = positionSide === 'LONG' ? ['long', 'spot_holding'] : ['short'];
  for (const key of HOLDING_LISTS) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(window.localStorage.getItem(key) ?? 'null');
    } catch {
      continue;
    }
    const holder = parsed as { portfolioHoldings?: unknown; positions?: unknown } | null;
    const list = Array.isArray(parsed) ? parsed : Array.isArray(holder?.portfolioHoldings) ? holder.portfolioHoldings : Array.isArray(holder?.positions) ? holder.positions : null;
    if (!list) continue;
    for (const entry of list as unknown[]) {
      if (entry === null || typeof entry !== 'object') continue;
      const row = entry as { symbol?: unknown; type?: unknown; entryPrice?: unknown };
      if (base(String(row.symbol ?? '')) !== b || !types.includes(String(row.type ?? ''))) continue;
      const price = positiveOrNull(row.entryPrice);
      if (price !== null) return price;
    }
  }
  const suffix = positionSide === 'LONG' ? 'long_entry_price' : 'short_entry_price';
  for (const key of [symbol, `${b}USDT`]) {
    const price = positiveOrNull(storedNumber(`${key}_${suffix}`));
    if (price !== null) return price;
  }
  return null;
}

/** A step button: a press steps at once and repeats while held; a keyboard press is one step. */
function StepButton({ label, onStep, className, children }: { label: string; onStep: () => void; className: string; children: ReactNode }) {
  const latest = useRef(onStep);
  const release = useRef<(() => void) | null>(null);
  // Set by a pointer press so the click that ends it does not step once more.
  const held = useRef(false);
  useEffect(() => {
    latest.current = onStep;
  });
  useEffect(
    () => () => {
      release.current?.();
    },
    [],
  );
  const stop = (): void => {
    release.current?.();
    release.current = null;
  };
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        stop();
        held.current = true;
        release.current = holdToRepeat(() => latest.current());
      }}
      onPointerUp={stop}
      onPointerLeave={() => {
        stop();
        held.current = false;
      }}
      onPointerCancel={() => {
        stop();
        held.current = false;
      }}
      onClick={() => {
        if (held.current) held.current = false;
        else latest.current();
      }}
    >
      {children}
    </button>
  );
}

/** Tells a single click (reset, 250 ms later) from a double click (typed entry). */
const SINGLE_CLICK_MS = 250;

export function OrderDialog({ initial = null }: { initial?: DialogState | null }) {
  const [dialog, setDialog] = useState<DialogState | null>(initial);
  const [offset, setOffset] = useState(0);
  const [quick, setQuick] = useState(false);
  const [qty, setQty] = useState<number | null>(null);
  const [chosenSide, setChosenSide] = useState<PositionSide | ''>('');
  const [editing, setEditing] = useState<'price' | 'quantity' | null>(null);
  const [draft, setDraft] = useState('');
  const [live, setLive] = useState(initial?.currentPrice ?? 0);
  const [busy, setBusy] = useState(false);
  const language = getLanguage();
  const { dialogRef, dialogStyle, handleProps, reset: resetDrag } = useDraggableDialog<HTMLDivElement>();
  // The pending single-click reset; it ends when the dialog closes.
  const clickTimer = useRef<number | null>(null);

  const stopTimers = useCallback(() => {
    if (clickTimer.current !== null) window.clearTimeout(clickTimer.current);
    clickTimer.current = null;
  }, []);

  const resetWorking = useCallback(() => {
    stopTimers();
    setOffset(0);
    setQuick(false);
    setQty(null);
    setChosenSide('');
    setEditing(null);
  }, [stopTimers]);

  const close = useCallback(() => {
    emit('activeModalChanged', { activeModal: 'detail' });
    resetDrag();
    setDialog(null);
    resetWorking();
  }, [resetDrag, resetWorking]);

  useEffect(() => stopTimers, [stopTimers]);

  useEffect(() => {
    const onOpen = (e: Event): void => {
      const detail = (e as CustomEvent<{ symbol?: unknown; side?: unknown; showNews?: unknown; price?: unknown; freeQuantities?: FreeQuantities }>).detail;
      const side = detail?.side === 'BUY' || detail?.side === 'SELL' ? detail.side : null;
      if (typeof detail?.symbol !== 'string' || side === null) return;
      const options: NewOrderOptions = { freeQuantities: detail.freeQuantities };
      if (typeof detail.price === 'number') options.price = detail.price;
      void prepareNewOrder(detail.symbol, side, cachedOrders(), options).then((d) => {
        if (!d) return;
        setDialog({ ...d, showNews: detail.showNews === true });
        setLive(d.currentPrice);
        resetWorking();
        emit('orderConfirmationOpened', { asset: d.asset });
        emit('activeModalChanged', { activeModal: 'confirm' });
      });
    };
    const onEdit = (e: Event): void => {
      const detail = (e as CustomEvent<{ order?: unknown; marketType?: unknown }>).detail;
      const order = detail?.order;
      if (order === null || typeof order !== 'object' || Array.isArray(order)) return;
      void prepareEdit(order as OrderRecord, detail?.marketType === 'spot' ? 'spot' : 'futures').then((d) => {
        if (!d) return;
        setDialog(d);
        setLive(d.currentPrice);
        resetWorking();
      });
    };
    const onForceClose = (): void => {
      close();
      emit('orderConfirmationClosed');
      clearSelection();
    };
    window.addEventListener(OPEN_DIALOG_EVENT, onOpen);
    window.addEventListener(OPEN_EDIT_EVENT, onEdit);
    window.addEventListener('forceCloseOrderConfirmation', onForceClose);
    return () => {
      window.removeEventListener(OPEN_DIALOG_EVENT, onOpen);
      window.removeEventListener(OPEN_EDIT_EVENT, onEdit);
      window.removeEventListener('forceCloseOrderConfirmation', onForceClose);
    };
  }, [close, resetWorking]);

  useEffect(() => {
    if (!dialog) return;
    const refresh = (): void => setLive(livePrice(dialog.asset) ?? dialog.currentPrice);
    const handle = window.setInterval(refresh, 1_000);
    window.addEventListener('market-ticker', refresh);
    return () => {
      window.clearInterval(handle);
      window.removeEventListener('market-ticker', refresh);
    };
  }, [dialog]);

  if (!dialog) return null;
  const d = dialog;
  // A position on the other side: a short for a buy, a long for a sell; only then may "⇄" choose.
  const otherQty = (d.direction === 'BUY' ? d.shortQty : d.longQty) ?? (d.closing ? d.positionQty : 0);
  const otherSideExists = otherQty > 0;
  const positionSide = effectivePositionSide(d.direction, chosenSide, otherSideExists, d.positionSide);
  const closing = chosenSide !== '' && otherSideExists ? closesPosition(d.direction, positionSide) : d.closing;
  const positionQty = closing ? (d.positionQty > 0 ? d.positionQty : otherQty) : d.positionQty;
  const price = effectivePrice({ side: d.direction, price: d.price, live, tick: d.tick, decimals: d.decimalPlaces, offset, quick });
  const quantity = qty ?? d.quantity;
  const maxQty = maxQuantity(closing, positionQty, d.quantity, d.volumeLimit, price, d.quantityDecimals);
  const unit = stepOfDecimals(d.quantityDecimals);
  const message = validationMessage({
    language,
    side: d.direction,
    quantity,
    price,
    proposal: d.price,
    decimals: d.decimalPlaces,
    qtyDecimals: d.quantityDecimals,
    closing,
    positionQty,
    priceLimited: d.tracked || d.asset === 'BTCUSDT' || d.asset === 'ETHUSDT',
    tracked: d.tracked,
    volumeLimit: d.volumeLimit,
    maxQty,
    netPosition: d.netPosition,
  });

  const notice = untrackedNotice(d.tracked, base(d.asset), quantity * price, d.volumeLimit);
  const strict = strictPriceWarning(d.direction, price, checkStrictPriceRuleViolation(d.asset, d.direction, price), d.decimalPlaces);
  const entry = entryComparison(price, entryPriceOf(d.asset, positionSide), positionSide, d.decimalPlaces);
  const diffClass = live > 0 && price > live ? 'positive' : live > 0 && price < live ? 'negative' : 'neutral';
  const tr = language === 'TR';

  // Functional updates: a held button steps on from its own last value, drawn or not.
  const stepPrice = (up: boolean): void => {
    setQuick(false);
    setOffset((from) => (canStep(d.direction, up, d.price, from, d.tick, d.netPosition) ? from + (up ? 1 : -1) : from));
  };
  const stepQty = (up: boolean): void => {
    if (up && roundTo(quantity + unit, d.quantityDecimals) > maxQty) {
      popup(quantityCapText(language));
      return;
    }
    setQty((prev) => {
      const next = roundTo((prev ?? d.quantity) + (up ? unit : -unit), d.quantityDecimals);
      return up && next > maxQty ? (prev ?? d.quantity) : Math.max(unit, next);
    });
  };
  const valueProps = (field: 'price' | 'quantity') => ({
    onClick: () => {
      if (clickTimer.current !== null) window.clearTimeout(clickTimer.current);
      clickTimer.current = window.setTimeout(() => {
        clickTimer.current = null;
        if (field === 'price') {
          setOffset(0);
          setQuick(false);
        } else setQty(null);
      }, SINGLE_CLICK_MS);
    },
    onDoubleClick: () => {
      if (clickTimer.current !== null) window.clearTimeout(clickTimer.current);
      clickTimer.current = null;
      setDraft(field === 'price' ? fixedText(price, d.decimalPlaces) : fixedText(quantity, d.quantityDecimals));
      setEditing(field);
    },
  });
  const commitDraft = (): void => {
    const typed = typedPositive(draft);
    if (typed !== null && editing === 'price') {
      // The typed price lands on the tick grid from the proposal and keeps the clamp near the market.
      setQuick(false);
      setOffset(offsetForTypedPrice(typed, d.price, d.tick));
    } else if (typed !== null && editing === 'quantity') {
      setQty(Math.max(unit, roundTo(typed, d.quantityDecimals)));
    }
    setEditing(null);
  };
  const editor = (field: 'price' | 'quantity') => (
    <input
      className="dialog-value-input"
      aria-label={`${field} input`}
      inputMode="decimal"
      maxLength={32}
      autoFocus
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commitDraft}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commitDraft();
        else if (e.key === 'Escape') setEditing(null);
      }}
    />
  );
  const switchSide = (): void => {
    if (!otherSideExists) return;
    const next: PositionSide = positionSide === 'LONG' ? 'SHORT' : 'LONG';
    setChosenSide(next);
    if (closesPosition(d.direction, next) && quantity > otherQty) {
      setQty(otherQty);
      popup(quantityCapText(language));
    }
  };
  const send = async (): Promise<void> => {
    setQuick(false);
    setBusy(true);
    const done = await sendDialogOrder(d, { price, quantity, positionSide });
    setBusy(false);
    if (done) close();
  };
  const cancel = (): void => {
    close();
    emit('orderConfirmationClosed');
    clearSelection();
  };
  const mode = closing ? 'CLOSE' : 'OPEN';
  const net = d.netPosition;
  const signed = (n: number): string => `${n > 0 ? '+' : ''}${n}`;

  return (
    // The overlay neither dims the window nor catches the pointer: the trader keeps reading the
    // panel and the charts while the form is open.
    <div className="confirmation-dialog-overlay" role="presentation">
      <div
        ref={dialogRef}
        style={dialogStyle}
        className={`order-dialog manual-confirmation-dialog ${d.direction === 'BUY' ? 'buy-order' : 'sell-order'}`}
        role="dialog"
        aria-label="order dialog"
      >
        <div className="order-dialog-header compact-header" onMouseDown={handleProps.onMouseDown}>
          <span className={`dialog-direction dialog-${d.direction.toLowerCase()}`}>{d.direction}</span> {base(d.asset)}{' '}
          {t(d.isEditing ? 'order_editing' : 'order_confirmation', language)}
          {d.isManual && (
            <span className="manual-mark" title="Manuel Emir (Kullanıcı tarafından oluşturuldu veya düzenlendi - Algoritmalar tarafından değiştirilemez)">
              {' '}
              M
            </span>
          )}
        </div>
        <div className="order-dialog-row">
          <span className="order-params" data-testid="dialog-mode">
            <span className="param-tag mode-tag">{mode}</span> /{' '}
            <span className={`param-tag side-tag ${positionSide === 'SHORT' ? 'side-short' : 'side-long'}`}>{positionSide}</span>
          </span>
          <button type="button" className="position-switch position-swap-btn" aria-label="switch position side" disabled={!otherSideExists} onClick={switchSide}>
            ⇄
          </button>
        </div>
        <div className="order-dialog-row dialog-position-row position-container" data-testid="dialog-position">
          {tr ? 'Net Poz:' : 'Net Pos:'} {signed(net)} Long: {d.longQty ?? 0} Short: {d.shortQty ?? 0}
        </div>
        <div className="order-dialog-row price-controls">
          <StepButton className="price-adjust-btn" label="price down" onStep={() => stepPrice(false)}>
            −
          </StepButton>
          {editing === 'price' ? (
            editor('price')
          ) : (
            <span className="dialog-price price-display" data-testid="dialog-price" {...valueProps('price')}>
              {fixedText(price, d.decimalPlaces)}
            </span>
          )}
          <StepButton className="price-adjust-btn" label="price up" onStep={() => stepPrice(true)}>
            +
          </StepButton>
          <span className={`dialog-entry${entry.held ? (entry.profit ? ' entry-profit' : ' entry-loss') : ''}`} title={entry.tooltip} data-testid="dialog-entry">
            {entry.text}
          </span>
        </div>
        <div className="order-dialog-row quantity-controls">
          <StepButton className="quantity-btn" label="quantity down" onStep={() => stepQty(false)}>
            −
          </StepButton>
          {editing === 'quantity' ? (
            editor('quantity')
          ) : (
            <span className="dialog-quantity quantity-display" data-testid="dialog-quantity" {...valueProps('quantity')}>
              {fixedText(quantity, d.quantityDecimals)}
            </span>
          )}
          <StepButton className="quantity-btn" label="quantity up" onStep={() => stepQty(true)}>
            +
          </StepButton>
        </div>
        <label className="order-dialog-row">
          <input
            type="checkbox"
            aria-label="quick price"
            checked={quick}
            onChange={(e) => {
              setQuick(e.target.checked);
              setOffset(0);
            }}
          />
          {t(d.direction === 'BUY' ? 'quick_buy' : 'quick_sell', language)} <span className="market-price">({fixedText(live, d.decimalPlaces)})</span>
          {live > 0 && <span className={`price-diff-percentage ${diffClass}`}>{` ${fixedText(((price - live) / live) * 100, 2)}%`}</span>}
        </label>
        {strict !== null && (
          <div className="order-dialog-row order-dialog-strict" data-testid="dialog-strict">
            {strict}
          </div>
        )}
        <div className="order-dialog-row">
          {closing ? `ℹ️ Pozisyon Kapama: Maks. ${positionQty} Qty` : `ℹ️ Maks. Girilebilir Miktar: ${maxQty} Qty ($${d.volumeLimit} USDT)`}
          {!d.tracked && !closing ? ' (Takip Dışı: 1/5 Limit)' : ''}
        </div>
        {notice !== null && <div className="order-dialog-row order-dialog-notice">{notice}</div>}
        <div className="order-dialog-row">
          <span className="order-total-usd">${fixedText(multiplyExact(quantity, price), 2)}</span>
        </div>
        <div className="order-dialog-row">
          {d.isDual ? 'ℹ️ Dual mode active - switch trade direction with ⇄' : 'ℹ️ One-way mode - switch trade direction with ⇄'}
        </div>
        {message !== null && (
          <div className="order-dialog-error" role="alert">
            {message}
          </div>
        )}
        <NewsPanel asset={d.asset} direction={d.direction} showNews={d.showNews === true} language={language} />
        <div className="order-dialog-buttons compact-actions">
          <button type="button" className="dialog-send compact-confirm-btn" disabled={message !== null || busy} onClick={() => void send()}>
            Send
          </button>
          <button type="button" className="dialog-cancel compact-cancel-btn" onClick={cancel}>
            Cancel
          </button>
          {d.isEditing && d.editingOrder && (
            <button
              type="button"
              className="dialog-delete"
              onClick={() => {
                const order = d.editingOrder as OrderRecord;
                close();
                void deleteOrder(order);
              }}
            >
              {t('delete_order', language)}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
