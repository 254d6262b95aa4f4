// Which orders the trader placed or edited by hand, so the automatic algorithms leave them
// alone. Manual orders also get client ids with a recognisable prefix, which keeps them
// recognisable after a restart or on another device when the registry has forgotten them.
import { useAppStore } from '../shell/store';
import { useActiveAssetsStore } from '../engine';

export const MANUAL_CLIENT_ID_PREFIX = 'qiro_man_';
const MANUAL_PREFIXES = [MANUAL_CLIENT_ID_PREFIX, 'manual_', 'MANUAL_'];

export const MANUAL_ORDER_IDS_KEY = 'norvane_manual_order_ids';
export const MANUAL_CLIENT_IDS_KEY = 'norvane_manual_client_ids';

const TAG = '[ManualOrdersManager]';
const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

type Ids = Record<string, unknown>;

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value).trim();
}

function firstOf(order: Ids, keys: string[]): string {
  for (const key of keys) {
    const value = text(order[key]);
    if (value !== '') return value;
  }
  return '';
}

const clientIdOf = (order: Ids): string =>
  firstOf(order, ['clientOrderId', 'client_order_id', 'newClientOrderId', 'origClientOrderId', 'c']);
const orderIdOf = (order: Ids): string => firstOf(order, ['orderId', 'order_id', 'id', 'i']);
const hasManualPrefix = (clientId: string): boolean => MANUAL_PREFIXES.some((p) => clientId.startsWith(p));
const isRealOrderId = (id: string): boolean => id !== '' && id !== '0';

export class ManualOrdersManager {
  private manualOrderIds = new Set<string>();
  private manualClientOrderIds = new Set<string>();

  constructor() {
    this.load();
  }

  generateManualClientOrderId(): string {
    let suffix = '';
    for (let i = 0; i < 5; i += 1) suffix += BASE36[Math.floor(Math.random() * 36)];
    return `${MANUAL_CLIENT_ID_PREFIX}${Date.now()}_${suffix}`;
  }

  isManualOrder(order: unknown): boolean {
    if (!order || typeof order !== 'object') return false;
    const o = order as Ids;
    if (o.symbol !== undefined && o.symbol !== null) {
      try {
        const market = text(o.marketType) || useAppStore.getState().marketType || 'futures';
        // Only close-tracked assets get the protection; elsewhere the algorithms may act.
        if (!useActiveAssetsStore.getState().isChecked(String(o.symbol), market)) return false;
      } catch {
        // A tracking state that cannot be read decides nothing; the ids do.
      }
    }
    const clientId = clientIdOf(o);
    if (clientId !== '' && (hasManualPrefix(clientId) || this.manualClientOrderIds.has(clientId))) return true;
    const orderId = orderIdOf(o);
    return isRealOrderId(orderId) && this.manualOrderIds.has(orderId);
  }

  registerManualOrder(orderId?: unknown, clientOrderId?: unknown): void {
    const id = text(orderId);
    const clientId = text(clientOrderId);
    let added = false;
    if (isRealOrderId(id) && !this.manualOrderIds.has(id)) {
      this.manualOrderIds.add(id);
      added = true;
    }
    if (clientId !== '' && !this.manualClientOrderIds.has(clientId)) {
      this.manualClientOrderIds.add(clientId);
      added = true;
    }
    if (!added) return;
    this.save();
    console.log(`🛡️ ${TAG} Manuel emir koruma altına alındı - OrderId: ${id}, ClientOrderId: ${clientId}`);
  }

  unregisterManualOrder(orderId?: unknown, clientOrderId?: unknown): void {
    const id = text(orderId);
    const clientId = text(clientOrderId);
    const removedId = id !== '' && this.manualOrderIds.delete(id);
    const removedClient = clientId !== '' && this.manualClientOrderIds.delete(clientId);
    if (!removedId && !removedClient) return;
    this.save();
    console.log(`🛡️ ${TAG} Manuel emir kaydı temizlendi - OrderId: ${id}, ClientOrderId: ${clientId}`);
  }

  /** Moves the mark from an edited order to its replacement; the old client id stays registered. */
  replaceManualOrder(oldOrderId: unknown, newOrderId?: unknown, newClientOrderId?: unknown): void {
    this.unregisterManualOrder(oldOrderId);
    if (text(newOrderId) !== '' || text(newClientOrderId) !== '') this.registerManualOrder(newOrderId, newClientOrderId);
  }

  /** Adds every open order whose client id carries a manual prefix; never removes anything. */
  syncWithOpenOrders(orders: unknown): void {
    if (!Array.isArray(orders) || orders.length === 0) return;
    let added = false;
    for (const order of orders) {
      if (!order || typeof order !== 'object') continue;
      const o = order as Ids;
      const clientId = firstOf(o, ['clientOrderId', 'client_order_id', 'c']);
      if (!hasManualPrefix(clientId)) continue;
      if (!this.manualClientOrderIds.has(clientId)) {
        this.manualClientOrderIds.add(clientId);
        added = true;
      }
      const id = orderIdOf(o);
      if (isRealOrderId(id) && !this.manualOrderIds.has(id)) {
        this.manualOrderIds.add(id);
        added = true;
      }
    }
    if (added) this.save();
  }

  getManualOrderIds(): string[] {
    return [...this.manualOrderIds];
  }

  getManualClientOrderIds(): string[] {
    return [...this.manualClientOrderIds];
  }

  /** Reads both sets from browser storage again; a set with nothing stored is empty. */
  load(): void {
    this.manualOrderIds = new Set();
    this.manualClientOrderIds = new Set();
    try {
      const ids = this.readList(MANUAL_ORDER_IDS_KEY);
      if (ids) this.manualOrderIds = new Set(ids);
      const clientIds = this.readList(MANUAL_CLIENT_IDS_KEY);
      if (clientIds) this.manualClientOrderIds = new Set(clientIds);
    } catch (error) {
      console.warn(`⚠️ ${TAG} Error loading manual order IDs from storage:`, error);
    }
  }

  private readList(key: string): string[] | null {
    const stored = window.localStorage.getItem(key);
    if (stored === null) return null;
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? parsed.map((v) => String(v)) : null;
  }

  private save(): void {
    try {
      window.localStorage.setItem(MANUAL_ORDER_IDS_KEY, JSON.stringify([...this.manualOrderIds]));
      window.localStorage.setItem(MANUAL_CLIENT_IDS_KEY, JSON.stringify([...this.manualClientOrderIds]));
    } catch (error) {
      console.warn(`⚠️ ${TAG} Error saving manual order IDs to storage:`, error);
    }
  }
}

export const manualOrdersManager = new ManualOrdersManager();

export function isManualOrder(order: unknown): boolean {
  return manualOrdersManager.isManualOrder(order);
}

export function generateManualClientOrderId(): string {
  return manualOrdersManager.generateManualClientOrderId();
}
