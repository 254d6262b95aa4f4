// The paper-trading simulator: a simulated futures account in browser storage that takes
// the order road's limit orders while "paper_trading_mode" is "true", fills them when the
// live price crosses their limit and reports them as order updates through the
// account-stream broker, so the engine handles simulated fills like real ones. Only
// realised profit moves the balance: no fees, margin, funding or unrealised profit.
import { PAPER_MODE_KEY, paperModeState } from '../exchange-guards/paperGate';
import { decimalText, fixedText, roundToTick, subtractExact, sumExact } from '../shell/exactDecimals';
import type { OrderRecord } from './orderRecord';
import { defineSlots } from '../shell/slots';

// The switch is the paper gate's: the simulator and the gate read one key.
export { PAPER_MODE_KEY };
export const PAPER_BALANCE_KEY = 'norvane_paper_balance';
export const PAPER_ORDERS_KEY = 'norvane_paper_orders';
export const PAPER_POSITIONS_KEY = 'norvane_paper_positions';
export const PAPER_START_BALANCE = 1000;
const CENT = 0.01;

export interface PaperTradingServices {
  /** The broker's `emitOrderUpdate`, handed over by the composition root. */
  emitOrderUpdate: (payload: PaperOrderUpdate) => void;
}

export const paperTradingSlots = defineSlots<PaperTradingServices>('paperTrading', {
  emitOrderUpdate: true,
});
const services: PaperTradingServices = paperTradingSlots.use;

export interface PaperOrder extends OrderRecord {
  order_id: number;
  orderId: number;
  symbol: string;
  side: 'BUY' | 'SELL';
  quantity: string;
  origQty: string;
  qty: string;
  price: string;
  status: 'NEW' | 'FILLED' | 'CANCELED';
  type: string;
  position_side: string;
  positionSide: string;
  client_order_id: string;
  clientOrderId: string;
  time: number;
  update_time: number;
  updateTime: number;
  executed_quantity: string;
  cum_quote: string;
}

export interface PaperPosition {
  symbol: string;
  long_qty: number;
  short_qty: number;
  long_entry_price: number;
  short_entry_price: number;
}

export interface PaperOrderUpdate {
  symbol: string;
  orderId: string;
  clientOrderId: string;
  side: string;
  orderType: 'LIMIT';
  timeInForce: 'GTC';
  originalQuantity: string;
  originalPrice: string;
  avgPrice: string;
  executionType: string;
  orderStatus: string;
  lastFilledQty: string;
  cumulativeFilledQty: string;
  lastFilledPrice: string;
  orderTradeTime: number;
  isMakerSide: false;
  isReduceOnly: false;
  marketType: 'futures';
}

export interface CreatePaperOrder {
  symbol: string;
  direction: string;
  quantity: number;
  price: number;
  orderType?: string;
  positionSide?: string;
  clientOrderId?: string;
}

export type CreatePaperOrderResult = { success: true; orderId: number; order: PaperOrder } | { success: false; orderId: 0 };

function withUsdt(symbol: string): string {
  const s = String(symbol).toUpperCase().trim();
  return s.endsWith('USDT') ? s : `${s}USDT`;
}

function withoutFirstUsdt(symbol: string): string {
  return String(symbol).toUpperCase().replace('USDT', '');
}

function zeroPosition(symbol: string): PaperPosition {
  return { symbol, long_qty: 0, short_qty: 0, long_entry_price: 0, short_entry_price: 0 };
}

function dispatch(name: string, detail: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // Listeners are optional; the state is already saved.
  }
}

export class VirtualTradingManager {
  private static instance: VirtualTradingManager | undefined;

  balance = PAPER_START_BALANCE;
  orders: PaperOrder[] = [];
  positions = new Map<string, PaperPosition>();
  isProcessingPrice = false;

  static isPaperTradingMode(): boolean {
    return paperModeState() === true;
  }

  static isPaperTrading(): boolean {
    return VirtualTradingManager.isPaperTradingMode();
  }

  static getInstance(): VirtualTradingManager {
    if (!VirtualTradingManager.instance) {
      VirtualTradingManager.instance = new VirtualTradingManager();
      VirtualTradingManager.instance.loadState();
    }
    return VirtualTradingManager.instance;
  }

  static initialize(_userCode?: string): void {
    VirtualTradingManager.getInstance().loadState();
  }

  static getOrders(_userCode?: string): PaperOrder[] {
    return VirtualTradingManager.getInstance().getOpenOrders();
  }

  static getPositions(): PaperPosition[] {
    return VirtualTradingManager.getInstance().getPositions();
  }

  createOrder(params: CreatePaperOrder): CreatePaperOrderResult {
    try {
      const now = Date.now();
      const orderId = now + Math.floor(Math.random() * 10_000);
      const direction = String(params.direction);
      const side = direction === 'BUY' || direction === 'ALIŞ' ? 'BUY' : 'SELL';
      const quantity = decimalText(params.quantity);
      const positionSide = params.positionSide || 'BOTH';
      const clientOrderId = params.clientOrderId || `paper_${orderId}`;
      const order: PaperOrder = {
        order_id: orderId,
        orderId,
        symbol: withUsdt(params.symbol),
        side,
        quantity,
        origQty: quantity,
        qty: quantity,
        price: decimalText(params.price),
        status: 'NEW',
        type: params.orderType || 'LIMIT',
        position_side: positionSide,
        positionSide,
        client_order_id: clientOrderId,
        clientOrderId,
        time: now,
        update_time: now,
        updateTime: now,
        executed_quantity: '0',
        cum_quote: '0',
      };
      this.orders.push(order);
      this.saveState();
      this.emit(order, 'NEW', 'NEW');
      dispatch('futuresOrdersUpdated', { orders: this.getOpenOrders() });
      return { success: true, orderId, order };
    } catch (error) {
      console.error('❌ [VirtualTrading] createOrder error:', error);
      return { success: false, orderId: 0 };
    }
  }

  cancelOrder(symbol: string, orderId: number | string): { success: boolean } {
    try {
      const id = Number(orderId);
      const order = this.orders.find((o) => Number(o.order_id) === id || Number(o.orderId) === id);
      if (!order || order.status !== 'NEW') {
        console.warn(`⚠️ [VirtualTrading] cancelOrder: no open order ${String(orderId)} (${symbol})`);
        return { success: false };
      }
      const now = Date.now();
      order.status = 'CANCELED';
      order.update_time = now;
      order.updateTime = now;
      this.saveState();
      this.emit(order, 'CANCELED', 'CANCELED');
      dispatch('futuresOrdersUpdated', { orders: this.getOpenOrders() });
      return { success: true };
    } catch (error) {
      console.error('❌ [VirtualTrading] cancelOrder error:', error);
      return { success: false };
    }
  }

  /** The fill engine, fed with every ticker price while the mode is on. */
  onPriceUpdate(symbol: string, price: number): void {
    if (!VirtualTradingManager.isPaperTradingMode() || this.isProcessingPrice) return;
    if (typeof price !== 'number' || !Number.isFinite(price) || price <= 0) return;
    this.isProcessingPrice = true;
    try {
      const sym = withUsdt(symbol);
      let filled = 0;
      for (const order of this.orders) {
        if (order.symbol !== sym || order.status !== 'NEW') continue;
        const limit = Number(order.price);
        const qty = Number(order.quantity);
        if (!Number.isFinite(limit) || !Number.isFinite(qty) || qty <= 0) continue;
        const crosses = order.side === 'BUY' ? price <= limit : price >= limit;
        if (!crosses) continue;
        const now = Date.now();
        order.status = 'FILLED';
        order.executed_quantity = order.quantity;
        order.update_time = now;
        order.updateTime = now;
        // A limit order fills at its own price, never at a better market price.
        this.applyFill(sym, order.side, qty, limit);
        this.emit(order, 'TRADE', 'FILLED', order.price, order.quantity);
        filled += 1;
      }
      if (filled > 0) {
        this.saveState();
        dispatch('futuresOrdersUpdated', { orders: this.getOpenOrders() });
        dispatch('futuresPositionsUpdated', { positions: this.getPositions() });
      }
    } catch (error) {
      console.warn('⚠️ [VirtualTrading] onPriceUpdate warning:', error);
    } finally {
      this.isProcessingPrice = false;
    }
  }

  getOpenOrders(symbol?: string): PaperOrder[] {
    const open = this.orders.filter((o) => o.status === 'NEW');
    if (symbol === undefined) return open;
    const wanted = withoutFirstUsdt(symbol);
    return open.filter((o) => withoutFirstUsdt(o.symbol) === wanted);
  }

  getPositions(symbol?: string): PaperPosition[] {
    if (symbol === undefined) return [...this.positions.values()];
    const key = `${withoutFirstUsdt(symbol)}USDT`;
    return [this.positions.get(key) ?? zeroPosition(key)];
  }

  getBalanceSummary(): {
    total_wallet_balance: number;
    total_unrealized_profit: number;
    total_margin_balance: number;
    available_balance: number;
  } {
    const rounded = roundToTick(this.balance, CENT);
    return {
      total_wallet_balance: rounded,
      total_unrealized_profit: 0,
      total_margin_balance: rounded,
      available_balance: rounded,
    };
  }

  loadState(): void {
    try {
      const storedBalance = window.localStorage.getItem(PAPER_BALANCE_KEY);
      if (storedBalance === null) {
        this.balance = PAPER_START_BALANCE;
        window.localStorage.setItem(PAPER_BALANCE_KEY, String(PAPER_START_BALANCE));
      } else {
        const n = Number(storedBalance);
        this.balance = storedBalance.trim() !== '' && Number.isFinite(n) ? n : PAPER_START_BALANCE;
      }
      const orders: unknown = JSON.parse(window.localStorage.getItem(PAPER_ORDERS_KEY) ?? '[]');
      this.orders = Array.isArray(orders) ? orders.filter((o): o is PaperOrder => !!o && typeof o === 'object') : [];
      const positions: unknown = JSON.parse(window.localStorage.getItem(PAPER_POSITIONS_KEY) ?? '[]');
      this.positions = new Map();
      if (Array.isArray(positions)) {
        for (const p of positions) {
          if (p && typeof p === 'object' && typeof p.symbol === 'string') this.positions.set(p.symbol.toUpperCase(), p);
        }
      }
    } catch (error) {
      console.warn('⚠️ [VirtualTradingManager] loadState warning:', error);
    }
    this.mirrorOpenOrders();
  }

  private saveState(): void {
    try {
      window.localStorage.setItem(PAPER_BALANCE_KEY, fixedText(this.balance, 2));
      window.localStorage.setItem(PAPER_ORDERS_KEY, JSON.stringify(this.orders));
      window.localStorage.setItem(PAPER_POSITIONS_KEY, JSON.stringify([...this.positions.values()]));
    } catch (error) {
      console.warn('⚠️ [VirtualTradingManager] saveState warning:', error);
    }
    this.mirrorOpenOrders();
  }

  // The shared cache holds the live orders while the mode is off; a load then must not replace them.
  private mirrorOpenOrders(): void {
    if (VirtualTradingManager.isPaperTradingMode()) window.__futuresAllOrders = this.getOpenOrders();
  }

  private applyFill(symbol: string, side: 'BUY' | 'SELL', q: number, p: number): void {
    const pos = this.positions.get(symbol) ?? zeroPosition(symbol);
    this.positions.set(symbol, pos);
    // A fill first closes the opposite side, realising its profit; what is left opens or grows its own side.
    const own = side === 'BUY' ? 'long' : 'short';
    const other = side === 'BUY' ? 'short' : 'long';
    const otherQty = pos[`${other}_qty`];
    if (otherQty > 0) {
      const closed = Math.min(otherQty, q);
      const entry = pos[`${other}_entry_price`];
      this.balance += closed * (side === 'SELL' ? p - entry : entry - p);
      pos[`${other}_qty`] = subtractExact(otherQty, closed);
      if (pos[`${other}_qty`] <= 0) {
        pos[`${other}_qty`] = 0;
        pos[`${other}_entry_price`] = 0;
      }
      const rest = subtractExact(q, closed);
      if (rest > 0) {
        pos[`${own}_qty`] = rest;
        pos[`${own}_entry_price`] = p;
      }
    } else {
      const qty = pos[`${own}_qty`];
      pos[`${own}_entry_price`] = (qty * pos[`${own}_entry_price`] + q * p) / (qty + q);
      pos[`${own}_qty`] = sumExact([qty, q]);
    }
    const base = symbol.endsWith('USDT') ? symbol.slice(0, -4) : symbol;
    const net = decimalText(subtractExact(pos.long_qty, pos.short_qty));
    try {
      for (const key of [base, symbol]) {
        window.localStorage.setItem(`${key}_long_qty`, decimalText(pos.long_qty));
        window.localStorage.setItem(`${key}_short_qty`, decimalText(pos.short_qty));
        window.localStorage.setItem(`${key}_net_position`, net);
      }
    } catch (error) {
      console.warn('⚠️ [VirtualTradingManager] saveState warning:', error);
    }
  }

  private emit(order: PaperOrder, executionType: string, orderStatus: string, fillPrice = '0', fillQty = '0'): void {
    const payload: PaperOrderUpdate = {
      symbol: order.symbol,
      orderId: String(order.orderId),
      clientOrderId: order.clientOrderId,
      side: order.side,
      orderType: 'LIMIT',
      timeInForce: 'GTC',
      originalQuantity: order.quantity,
      originalPrice: order.price,
      avgPrice: fillPrice,
      executionType,
      orderStatus,
      lastFilledQty: fillQty,
      cumulativeFilledQty: fillQty,
      lastFilledPrice: fillPrice,
      orderTradeTime: Date.now(),
      isMakerSide: false,
      isReduceOnly: false,
      marketType: 'futures',
    };
    // Subscribers hear it after the state change is saved; a broker that cannot be reached is no failure here.
    void Promise.resolve()
      .then(() => services.emitOrderUpdate(payload))
      .catch(() => undefined);
  }
}
