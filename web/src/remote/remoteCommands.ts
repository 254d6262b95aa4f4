// The remote command executor: each command polled from the device-sync queue is checked
// (sender, payload, guards) and carried out through the web part's own operations, and answered
// by exactly one acknowledgement at `commandAcks/<cmdId>` in the device document.
//
// Safety: a command acts only when its `userCode` is the logged-in user's (any other is
// acknowledged "unauthorised" and changes nothing), and only after its payload passed the
// checks below ("invalid_params" otherwise). Orders go out through `safePostOrder` only.
import type { SafePostOrderOptions } from '../order-entry';
import { isPaperModeRefusal, passPaperGate } from '../exchange-guards/paperGate';
import { exactDecimal, floorToStep, multiplyExact, roundToTick, stepOfDecimals } from '../shell/exactDecimals';
import { requestReply, type RemoteOutcome } from '../shell/remoteReply';
import type { RemoteClock } from './clock';
import type { FlatCommand } from './deviceSync';

export const DUPLICATE_WINDOW_MS = 500;

export const SYMBOL_PATTERN = /^[A-Z0-9]{2,20}$/;
export const VERSION_PATTERN = /^\d+\.\d+\.\d+$/;

/** The settings editor's ranges; a remote value outside them is refused. */
export const SETTING_RANGES: Record<string, readonly [number, number]> = {
  freshnessDuration: [3, 15],
  assetFreshnessDuration: [1, 5],
  freshnessCountdownInitial: [1, 5],
  upperVolumeLimitPerOrder: [10, 1000],
  upperVolumeLimitPerBuyOrder: [10, 1000],
  pnlPercentage: [3, 30],
  hybridPriceMargin: [10, 100],
  last1000TradesWeightInPrice: [10, 100],
  safetyMarginMinProfitRate: [10, 100],
  assetPositionWeightScale: [1, 10],
  bullBearMarketScale: [1, 10],
};

const ORDER_COMMANDS = new Set([
  'createOrder', 'editOrder', 'deleteOrder', 'closePositionByPwa', 'reversePositionByPwa', 'cancelAllOrders',
  'panicAction', 'panicClosePositions', 'panicCloseOrders',
]);
const PREFERENCE_COMMANDS = new Set(['toggleAgingCheck', 'toggleAutoOrder', 'toggleAutoClose', 'toggleAutoAlgo', 'reloadApp', 'recoverApp']);
const UNGUARDED_COMMANDS = new Set([
  'setAssetSkip', 'toggleCheckedSymbol', 'futuresDirection', 'toggleAutoRefresh', 'open_settings', 'updateSettings',
  'saveSettings', 'setLanguage', 'setOccasionThreshold', 'triggerUpdate', 'triggerAppUpdate',
]);
const LANGUAGES = new Set(['TR', 'EN', 'RU', 'ZN']);

export interface ExecutorState {
  userCode: string | null;
  isBanned: boolean;
  accountWebSocketBanUntil: number | null;
  ipRestrictionActive: boolean;
  isAccountWebSocketConnected: boolean;
  isListenKeyObtained: boolean;
  autoAlgoMode: boolean;
  latestVersion: string | null;
  language: string;
}

export type Preference = 'agingCheck' | 'autoOrder' | 'autoClose' | 'autoAlgo';

/** Traffic-coordinator tasks of the executor's background work. */
export const ONCHAIN_TASK = 'PWA-RefreshOnchain';
export const EXECUTED_TASK = 'PWA-RefreshExecutedOrders';
export const ONCHAIN_RELEASE_MS = 1_000;
export const EXECUTED_RELEASE_MS = 2_000;
export const EXECUTED_SPACING_MS = 200;

/** What the executor acts through; the program wires the real operations, tests their doubles. */
export interface ExecutorOps {
  safePostOrder(options: SafePostOrderOptions): Promise<boolean>;
  clientOrderId(): string;
  /** An exchange command through the request guards. */
  exchange(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** A native command without exchange traffic (the update check and start). */
  direct(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  modifyOrReplace(args: Record<string, unknown>): Promise<{ success: boolean; singleCallUsed?: boolean; newOrderId?: unknown; error?: string }>;
  closeWithFreeQty(args: Record<string, unknown>): Promise<unknown>;
  setPreference(name: Preference, enabled: boolean): void;
  updateTradingParams(patch: Record<string, number>): void;
  setMarketType(type: 'futures' | 'spot'): void;
  setLanguage(code: string): void;
  openSettings(): void;
  saveSettings(): Promise<void>;
  setChecked(symbol: string, checked: boolean): void;
  /** Starts the order-update cycle (Timer 2); `force` runs its first pass at once. */
  startOrderUpdateTimer(force: boolean): Promise<void> | void;
  /** Re-times the background timers to the periods now stored. */
  updateTimerIntervals(): Promise<void> | void;
  /** Keeps one trading setting in the user's settings store. */
  saveSetting(key: string, value: string): Promise<void> | void;
  /** Waits for the traffic coordinator's green light for `task`. */
  greenLight(task: string): Promise<void>;
  releaseGreenLight(task: string): void;
  /** The engine's open-order cache. */
  openOrders(): readonly unknown[];
  /**
   * Cancels one order and answers success only once the exchange shows it gone; `executedQty` is
   * what the exchange's answer reports filled before it went, when it tells it.
   */
  cancelAndConfirm(userCode: string, symbol: string, orderId: number | string): Promise<{ success: boolean; error?: string; executedQty?: string }>;
  /** Forgets the refused price of one asset's side once a new order took it. */
  forgetRefusedPrice(symbol: string, side: 'BUY' | 'SELL'): void;
  /** The assets whose executed orders a targeted refresh reads again, `requested` first. */
  executedRefreshSymbols(requested: readonly string[]): string[];
  /** Reads one asset's trades again (forced) and sends its executed orders; true when fills came. */
  refreshExecuted(symbol: string): Promise<boolean>;
  /** The executed-orders repair of the state push. */
  executedRepair(): void;
  clearInternetRestoredAlert(): void;
  setUpdateInfo(info: Record<string, unknown>): void;
  reload(): void;
  emit(name: string, detail?: unknown): void;
  storageGet(key: string): string | null;
  storageSet(key: string, value: string): void;
  /** Starts a user action the automatic tasks yield to; the answer ends it. */
  beginUserAction(type: string): () => void;
  /** Asks the state push for an early round. */
  tickStatePush(force: boolean): void;
  /** Writes the grid sessions for the phone, levels reduced to their prices. */
  writeSessions(): void;
}

export interface ExecutorEnv {
  clock: RemoteClock;
  sync: {
    writeDeviceData(path: string, value: unknown): Promise<void>;
    triggerImmediatePush(): Promise<void>;
    setPwaActiveStatus(active: boolean): void;
  };
  state(): ExecutorState;
  ops: ExecutorOps;
}

type Ack = Record<string, unknown> & { ok: boolean };
class Invalid extends Error {
  constructor(
    readonly reason: string,
    readonly detail?: string,
  ) {
    super(reason);
  }
}

// ---- payload checks --------------------------------------------------------------------------

function symbolOf(value: unknown, withUsdt: boolean): string {
  if (typeof value !== 'string') throw new Invalid('invalid_params');
  let s = value.trim().toUpperCase();
  if (withUsdt && !s.endsWith('USDT')) s += 'USDT';
  if (!SYMBOL_PATTERN.test(s)) throw new Invalid('invalid_params');
  return s;
}
/**
 * The asset of a create or delete: null (every asset) only when the command carries none
 * (absent or null); one that is there but does not read as a symbol is refused, never taken for
 * every asset.
 */
function assetOf(value: unknown, withUsdt: boolean): string | null {
  if (value === undefined || value === null) return null;
  try {
    return symbolOf(value, withUsdt);
  } catch {
    const shown = typeof value === 'string' ? JSON.stringify(value.slice(0, 40)) : typeof value;
    throw new Invalid('invalid_params', `Unreadable asset ${shown}: nothing was done`);
  }
}
function positive(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n) || n <= 0) throw new Invalid('invalid_params');
  return n;
}
function optionalPositive(value: unknown): number | null {
  return value === undefined || value === null || value === '' ? null : positive(value);
}
function sideOf(value: unknown): 'BUY' | 'SELL' | null {
  if (value === undefined || value === null || value === '') return null;
  if (value === 'BUY' || value === 'SELL') return value;
  throw new Invalid('invalid_params');
}
function positionSideOf(value: unknown): 'LONG' | 'SHORT' | 'BOTH' | null {
  if (value === undefined || value === null) return null;
  if (value === 'LONG' || value === 'SHORT' || value === 'BOTH') return value;
  throw new Invalid('invalid_params');
}
function longShort(value: unknown): 'LONG' | 'SHORT' {
  const v = typeof value === 'string' ? value.toUpperCase() : value;
  if (v === 'LONG' || v === 'SHORT') return v;
  throw new Invalid('invalid_params');
}
function marketOf(value: unknown): 'futures' | 'spot' {
  if (value === undefined || value === null) return 'futures';
  if (value === 'futures' || value === 'spot') return value;
  throw new Invalid('invalid_params');
}
function orderIdOf(value: unknown): number {
  const n = typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isSafeInteger(n) || n <= 0) throw new Invalid('invalid_params');
  return n;
}
function ratioOf(value: unknown): number {
  if (value === undefined || value === null) return 0.5;
  const n = typeof value === 'number' ? value : NaN;
  if (!Number.isFinite(n) || n <= 0 || n > 1) throw new Invalid('invalid_params');
  return n;
}
function flag(value: unknown): boolean {
  return value === true || value === 'true';
}

/** quantity × ratio, rounded to d + 6 decimals, floored to d; at least 1 for whole quantities. */
export function closeQuantity(quantity: number, ratio: number): number {
  const exact = exactDecimal(quantity);
  const d = exact === null ? 0 : Math.max(0, exact.c.length - exact.e - 1);
  const rounded = roundToTick(multiplyExact(quantity, ratio), stepOfDecimals(Math.min(d + 6, 20)));
  let q = floorToStep(rounded, stepOfDecimals(d));
  if (d === 0 && q < 1) q = 1;
  return q;
}

// ---- the executor ----------------------------------------------------------------------------

export class RemoteExecutor {
  private readonly seen = new Map<string, number>();
  private readonly acked = new Set<string>();
  private direction = '';
  private visible = true;
  private refreshing = false;

  constructor(private readonly env: EnvOrLazy) {}

  private get e(): ExecutorEnv {
    return typeof this.env === 'function' ? this.env() : this.env;
  }

  get chosenDirection(): string {
    return this.direction;
  }

  setChosenDirection(direction: string): void {
    this.direction = direction;
  }

  /** Whether the phone is looking: set by every command, by its visibility and by pause / resume. */
  get phoneVisible(): boolean {
    return this.visible;
  }

  /** True while a targeted executed-orders refresh runs. */
  get refreshingOrders(): boolean {
    return this.refreshing;
  }

  private setPhoneVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    // The state push goes out only while the phone looks (or in VDS mode): a change re-runs it.
    this.e.ops.tickStatePush(false);
  }

  /**
   * Follows the orders panel's side choice ("futuresDirectionChanged"), which the default
   * direction of the order commands uses; answers the function that stops following.
   */
  followDirection(target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>): () => void {
    const onChange = (e: Event): void => {
      const d = (e as CustomEvent<{ direction?: unknown } | null>).detail?.direction;
      if (d === 'BUY' || d === 'SELL' || d === '') this.direction = d;
    };
    target.addEventListener('futuresDirectionChanged', onChange);
    return () => target.removeEventListener('futuresDirectionChanged', onChange);
  }

  /** Handles one command; never throws. Resolves when its acknowledgement is written. */
  async handle(command: FlatCommand): Promise<void> {
    const { ops, sync, clock } = this.e;
    const type = typeof command.type === 'string' ? command.type : 'unknown';
    let endAction: (() => void) | null = null;
    const ack = async (fields: Ack): Promise<void> => {
      endAction?.();
      endAction = null;
      const id = command.cmdId;
      if (typeof id !== 'string' || !id || this.acked.has(id)) return;
      this.acked.add(id);
      try {
        await sync.writeDeviceData(`commandAcks/${id}`, { ...fields, type: type ?? null, at: clock.now() });
        await sync.triggerImmediatePush();
      } catch (error) {
        console.warn('⚠️ [DataSync] Acknowledgement failed:', error);
      }
    };
    try {
      console.log('🔥 [DataSync] Firebase command received RAW:', type, command.cmdId);
      // The sender first: only the paired user's phone steers the program.
      const own = this.e.state().userCode;
      const sender = typeof command.userCode === 'string' ? command.userCode.trim().toUpperCase() : '';
      if (!own || !sender || sender !== own.trim().toUpperCase()) {
        console.warn('🚫 [DataSync] Command rejected - not the logged-in user');
        await ack({ ok: false, reason: 'unauthorised' });
        return;
      }
      sync.setPwaActiveStatus(true);
      this.setPhoneVisible(true);
      if (ORDER_COMMANDS.has(type)) endAction = ops.beginUserAction(type);

      const key = [type, command.cmdId ?? command.id ?? '', command.symbol ?? command.asset ?? '', command.direction ?? command.side ?? '', command.price ?? '', command.quantity ?? ''].join(':');
      const last = this.seen.get(key);
      const now = clock.now();
      if (last !== undefined && now - last < DUPLICATE_WINDOW_MS) {
        console.log(`⏭️ [DataSync] Ignoring rapid duplicate command payload (500ms cooldown active): ${key}`);
        await ack({ ok: true, duplicate: true, reason: 'rapid_duplicate' });
        return;
      }
      this.seen.set(key, now);
      if (command.duplicate === true) {
        await ack({ ok: true, duplicate: true });
        return;
      }
      if (type === 'unknown') {
        await ack({ ok: false, reason: 'unknown_cmd', cmdType: typeof command.cmdType === 'string' ? command.cmdType : null });
        return;
      }
      if (PREFERENCE_COMMANDS.has(type)) {
        await ack(this.preference(type, command));
        return;
      }
      if (!UNGUARDED_COMMANDS.has(type)) {
        const s = this.e.state();
        const wsBan = s.accountWebSocketBanUntil !== null && s.accountWebSocketBanUntil > now;
        if (s.isBanned || wsBan || s.ipRestrictionActive) {
          console.warn('🚫 [DataSync] Command rejected - Account BANNED / RESTRICTED:', type);
          await ack({
            ok: false,
            reason: 'account_banned',
            isBanned: s.isBanned,
            accountWebSocketBanUntil: s.accountWebSocketBanUntil,
            ipRestrictionActive: s.ipRestrictionActive,
          });
          return;
        }
        if (!(s.isAccountWebSocketConnected && s.isListenKeyObtained)) {
          console.warn(`🚫 [DataSync] Command rejected - Account WebSocket not connected (WS: ${s.isAccountWebSocketConnected}, LK: ${s.isListenKeyObtained})`);
          await ack({ ok: false, reason: 'ws_not_connected' });
          return;
        }
      }
      await ack(await this.run(type, command, own));
    } catch (error) {
      if (error instanceof Invalid) await ack(error.detail === undefined ? { ok: false, reason: error.reason } : { ok: false, reason: error.reason, error: error.detail });
      else if (isPaperModeRefusal(error)) await ack({ ok: false, reason: 'paper_mode', error: error.message });
      else await ack({ ok: false, reason: 'error', error: error instanceof Error ? error.message : String(error) });
    } finally {
      endAction?.();
    }
  }

  /**
   * Hands a command to the orders panel as a window event and waits for its answer: ok once it
   * acted, else its refusal; "no_handler" when no panel is mounted to take it.
   */
  private async ask(name: string, detail: Record<string, unknown>): Promise<Ack> {
    const outcome: RemoteOutcome = await requestReply((n, d) => this.e.ops.emit(n, d), name, detail, this.e.clock);
    if (!outcome.ok) console.warn(`🚫 [DataSync] ${name} was not carried out:`, outcome.reason ?? 'unknown');
    return outcome;
  }

  private defaultDirection(value: unknown): 'BUY' | 'SELL' {
    if (value === 'BUY' || value === 'SELL') return value;
    if (this.direction === 'BUY' || this.direction === 'SELL') return this.direction;
    const stored = this.e.ops.storageGet('futures_selected_direction');
    return stored === 'SELL' ? 'SELL' : 'BUY';
  }

  private preference(type: string, c: FlatCommand): Ack {
    const { ops } = this.e;
    const enabled = flag(c.enabled);
    switch (type) {
      case 'toggleAgingCheck':
        ops.setPreference('agingCheck', enabled);
        ops.emit('remoteToggleAgingCheck', { enabled });
        return { ok: true, enabled };
      case 'toggleAutoOrder':
        ops.setPreference('autoOrder', enabled);
        ops.emit('remoteToggleAutoOrder', { enabled });
        return { ok: true, enabled };
      case 'toggleAutoClose':
        ops.setPreference('autoClose', enabled);
        ops.emit('remoteToggleAutoClose', { enabled });
        return { ok: true, enabled };
      case 'toggleAutoAlgo':
        ops.setPreference('autoAlgo', enabled);
        ops.tickStatePush(false);
        return { ok: true, enabled };
      default:
        this.e.clock.setTimeout(() => ops.reload(), 300);
        return { ok: true, reloaded: true };
    }
  }

  private async run(type: string, c: FlatCommand, userCode: string): Promise<Ack> {
    const { ops } = this.e;
    switch (type) {
      case 'createOrder': {
        const direction = sideOf(c.direction) ?? sideOf(c.side) ?? this.defaultDirection(undefined);
        const symbol = assetOf(c.asset ?? c.symbol, true);
        const price = optionalPositive(c.price);
        const quantity = optionalPositive(c.quantity);
        const positionSide = positionSideOf(c.positionSide);
        if (!symbol || price === null || quantity === null) {
          // The orders panel prices the order itself; the answer waits for what it did.
          const outcome = await this.ask('remoteCreateOrder', { direction, asset: symbol });
          return { ...outcome, direction, asset: symbol };
        }
        const posted = await ops.safePostOrder({
          symbol, direction, quantity, price, positionSide, marketType: 'futures', source: 'pwaConfirmOrder',
          skipQuantityRecalc: true, bypassCheckedAsset: true, force: true, priority: true, isManual: true,
          clientOrderId: ops.clientOrderId(),
        });
        if (posted) return { ok: true, success: true, symbol, price, quantity };
        const error = `Emir Binance'e gönderilemedi (${symbol} ${direction} @ ${price}). Lütfen fiyat ve hassasiyet ayarlarını kontrol edin.`;
        return { ok: false, reason: 'post_failed', symbol, error };
      }
      case 'deleteOrder': {
        const direction = sideOf(c.direction) ?? this.defaultDirection(undefined);
        const asset = assetOf(c.asset, false);
        const outcome = await this.ask('remoteDeleteOrder', { direction, asset });
        return { ...outcome, direction, asset };
      }
      case 'cancelOrder': {
        if (c.symbol === undefined || c.orderId === undefined) return { ok: false, reason: 'missing_params' };
        const symbol = symbolOf(c.symbol, false);
        const orderId = orderIdOf(c.orderId);
        await ops.exchange('cancel_futures_order', { userCode, symbol, orderId });
        return { ok: true };
      }
      case 'editOrder': {
        const symbol = symbolOf(c.symbol, false);
        const orderId = orderIdOf(c.orderId);
        const price = positive(c.price);
        const quantity = positive(c.quantity);
        const side = sideOf(c.side) ?? 'BUY';
        const positionSide = positionSideOf(c.positionSide);
        const marketType = marketOf(c.marketType);
        const result = await ops.modifyOrReplace({ userCode, symbol, orderId, price, quantity, side, positionSide, marketType });
        if (!result.success) return { ok: false, reason: 'edit_failed', error: result.error ?? 'unknown' };
        return { ok: true, singleCallUsed: result.singleCallUsed ?? false, newOrderId: result.newOrderId ?? null };
      }
      case 'closePositionByPwa':
        return this.closeByRatio(c, userCode);
      case 'reversePositionByPwa':
        return this.reverse(c, userCode);
      case 'panicAction':
      case 'panicCloseOrders':
      case 'panicClosePositions': {
        const action = typeof c.actionType === 'string' ? c.actionType : type === 'panicClosePositions' ? 'positions' : 'orders';
        if (action !== 'orders' && action !== 'positions') throw new Invalid('invalid_params');
        const marketType = marketOf(c.marketType);
        const side = c.side === undefined || c.side === null ? null : longShortOrSide(c.side);
        const count =
          action === 'orders'
            ? await ops.exchange('panic_close_all_orders', { userCode, marketType, side, symbol: null })
            : await ops.exchange('panic_close_all_positions', { userCode, marketType, side, symbol: null, qty: null });
        ops.emit('norvane:occasion-scan-completed');
        ops.emit('futuresOrdersUpdated', {});
        return { ok: true, success: true, count, actionType: action, side };
      }
      case 'setAssetSkip': {
        const symbol = symbolOf(c.symbol, false);
        if (typeof c.skipped !== 'boolean') throw new Invalid('invalid_params');
        ops.storageSet(`skip_asset_${symbol}`, String(c.skipped));
        await this.e.sync.writeDeviceData(`settings/skippedAssets/${symbol}`, c.skipped);
        ops.emit('assetSkipStateChanged', { symbol, skipped: c.skipped });
        ops.emit('storage');
        return { ok: true, symbol, skipped: c.skipped };
      }
      case 'toggleCheckedSymbol': {
        if (typeof c.symbol !== 'string' || !c.symbol.trim()) return { ok: false, reason: 'Missing symbol' };
        const base = c.symbol.trim().toUpperCase().replace(/USDT$/, '').trim();
        const symbol = symbolOf(`${base}USDT`, false);
        const checked = flag(c.checked);
        ops.setChecked(symbol, checked);
        // A newly tracked asset gets its orders from the order-update cycle at once.
        if (checked) {
          Promise.resolve()
            .then(() => ops.startOrderUpdateTimer(true))
            .catch((e: unknown) => console.warn('⚠️ [DataSync] Order update timer did not start:', e));
        }
        console.log(`🚀 [DataSync] Toggled Yakın Takip symbol via PWA: ${symbol} -> checked=${checked}`);
        return { ok: true, symbol: c.symbol, checked };
      }
      case 'futuresDirection': {
        const direction = c.direction === undefined || c.direction === null ? '' : c.direction;
        if (direction !== 'BUY' && direction !== 'SELL' && direction !== '')
          return { ok: false, reason: 'invalid_direction', direction: typeof direction === 'string' ? direction : null };
        this.direction = direction;
        ops.emit('remoteFuturesDirectionCommand', { direction });
        if (ops.storageGet('futures_selected_direction') !== direction) {
          ops.storageSet('futures_selected_direction', direction);
          ops.emit('storage');
        }
        return { ok: true, direction };
      }
      case 'toggleAutoRefresh':
        return this.ask('remoteToggleAutoRefresh', {});
      case 'open_settings':
        if (this.e.state().autoAlgoMode) {
          console.log('⏭️ [DataSync] Ignored opening desktop settings popup because autoAlgoMode is active');
        } else {
          ops.openSettings();
        }
        return { ok: true };
      case 'updateSettings':
        await this.applySettings(c.settings, userCode);
        return { ok: true };
      case 'setLanguage': {
        const raw = c.language ?? c.lang;
        const code = typeof raw === 'string' ? raw.toUpperCase() : '';
        if (LANGUAGES.has(code)) await this.language(code);
        return { ok: true };
      }
      case 'saveSettings': {
        const saved = await this.saveRemote();
        ops.emit('settingsUpdated');
        try {
          await ops.updateTimerIntervals();
        } catch (error) {
          console.warn('⚠️ [DataSync] Timer re-timing failed:', error);
        }
        ops.emit('remoteSettingsSave');
        return { ok: true, saved };
      }
      case 'setOccasionThreshold': {
        const level = await this.occasionThreshold(c.level ?? c.thresholdLevel);
        if (c.triggerScan !== false) ops.emit('norvane:trigger-occasion-scan');
        return { ok: true, level };
      }
      case 'setPwaVisibility': {
        const visible = c.visible === true;
        this.setPhoneVisible(visible);
        this.e.sync.setPwaActiveStatus(visible);
        if (visible) ops.tickStatePush(true);
        return { ok: true, visible };
      }
      case 'resume_sync':
        console.log('📱 [Remote] PWA Opened - Resuming Data Sync');
        this.setPhoneVisible(true);
        this.e.sync.setPwaActiveStatus(true);
        ops.tickStatePush(true);
        ops.executedRepair();
        ops.writeSessions();
        return { ok: true, state: 'resumed' };
      case 'pause_sync':
        console.log('📱 [Remote] PWA Closed - Pausing Data Sync');
        this.setPhoneVisible(false);
        this.e.sync.setPwaActiveStatus(false);
        return { ok: true, state: 'paused' };
      case 'refresh_charts':
        console.log(
          `📊 [Remote] Zero-network chart refresh requested by PWA (reason: ${typeof c.reason === 'string' ? c.reason : 'unknown'}, hiddenMs: ${typeof c.hiddenMs === 'number' ? c.hiddenMs : 0}). Syncing from local memory...`,
        );
        ops.tickStatePush(false);
        return { ok: true, refreshing: false, localSync: true };
      case 'refreshOnchainData':
        // Started now, carried out once the traffic coordinator lets it: the acknowledgement says so.
        void this.behindGreenLight(ONCHAIN_TASK, ONCHAIN_RELEASE_MS, async () => ops.emit('requestOnchainDataRefresh'));
        return { ok: true, started: true };
      case 'refreshExecutedOrders':
        return this.refreshExecutedOrders(c);
      case 'applyRefusedOrder':
        return this.applyRefusedOrder(c, userCode);
      case 'triggerUpdate':
      case 'triggerAppUpdate':
        return this.update(c);
      default:
        // cancelAllOrders included: no handling is defined for it.
        return { ok: false, reason: 'unhandled_cmd' };
    }
  }

  private async closeByRatio(c: FlatCommand, userCode: string): Promise<Ack> {
    if (c.symbol === undefined || c.side === undefined) return { ok: false, reason: 'missing_params' };
    const symbol = symbolOf(c.symbol, false);
    const side = longShort(c.side);
    const ratio = ratioOf(c.ratio);
    // Paper mode: no live position is closed from the phone; refused before any read.
    passPaperGate('panic_close_all_positions');
    const { ops } = this.e;
    const positions = await ops.exchange('get_futures_positions', { userCode, marketType: 'futures' });
    const list = Array.isArray(positions) ? (positions as Record<string, unknown>[]) : [];
    const position = list.find((p) => typeof p.symbol === 'string' && p.symbol.toUpperCase() === symbol);
    if (!position) return { ok: false, reason: 'position_not_found' };
    const quantity = Number(side === 'LONG' ? position.long_qty : position.short_qty);
    if (!(quantity > 0)) return { ok: false, reason: 'quantity_is_zero' };
    const closeQty = closeQuantity(quantity, ratio);
    if (!(closeQty > 0)) return { ok: false, reason: 'calculated_close_qty_is_zero' };
    if (c.cancelOrders === true) {
      const orders = await ops.exchange('get_futures_orders', { userCode, marketType: 'futures', symbol });
      const adding = side === 'LONG' ? 'BUY' : 'SELL';
      const refs = (Array.isArray(orders) ? (orders as Record<string, unknown>[]) : [])
        .filter((o) => o.symbol === symbol && o.side === adding)
        .map((o) => ({ symbol, orderId: Number(o.orderId ?? o.order_id) }))
        .filter((o) => Number.isSafeInteger(o.orderId) && o.orderId > 0);
      if (refs.length > 0) await ops.exchange('cancel_futures_orders_bulk', { userCode, orders: refs });
    }
    const futuresOrders = await ops.exchange('get_futures_orders', { userCode, marketType: 'futures', symbol });
    await ops.closeWithFreeQty({ posSymbol: symbol, posSide: side, closeQty, futuresOrders, lang: this.e.state().language });
    ops.emit('norvane:occasion-scan-completed');
    return { ok: true };
  }

  private async reverse(c: FlatCommand, userCode: string): Promise<Ack> {
    let symbol: string;
    let target: 'LONG' | 'SHORT';
    let orderQty: number;
    try {
      symbol = symbolOf(c.symbol, false);
      target = longShort(c.targetSide);
      orderQty = positive(c.orderQty);
    } catch {
      return { ok: false, reason: 'missing_or_invalid_params' };
    }
    // Paper mode: the market order would be refused; nothing is read or cancelled first.
    passPaperGate('create_futures_market_order');
    const { ops } = this.e;
    let hedge = true;
    try {
      const mode = await ops.exchange('get_futures_position_mode', { userCode });
      hedge = mode === true || (typeof mode === 'object' && mode !== null && (mode as { dualSidePosition?: unknown }).dualSidePosition === true);
    } catch (error) {
      console.warn('[DataSync - reversePositionByPwa] Could not check position mode, assuming dual:', error);
    }
    if (c.cancelOrders === true) {
      try {
        const orders = await ops.exchange('get_futures_orders', { userCode, marketType: 'futures', symbol });
        const refs = (Array.isArray(orders) ? (orders as Record<string, unknown>[]) : [])
          .map((o) => ({ symbol, orderId: Number(o.orderId ?? o.order_id) }))
          .filter((o) => Number.isSafeInteger(o.orderId) && o.orderId > 0);
        if (refs.length > 0) await ops.exchange('cancel_futures_orders_bulk', { userCode, orders: refs });
      } catch (error) {
        console.warn('[DataSync - reversePositionByPwa] Cancel failed:', error);
      }
    }
    const args: Record<string, unknown> = { userCode, symbol, side: target === 'LONG' ? 'BUY' : 'SELL', quantity: orderQty, reduceOnly: false };
    if (hedge) args.positionSide = target;
    const result = await ops.exchange('create_futures_market_order', args);
    ops.emit('norvane:occasion-scan-completed');
    return { ok: true, result };
  }

  private async language(code: string): Promise<void> {
    const { ops } = this.e;
    ops.setLanguage(code);
    await this.e.sync.writeDeviceData('miniState/settings/language', code).catch((e: unknown) => console.warn('VDS Lang update failed', e));
  }

  /** Saves the settings document to the account service; false (logged) when that failed. */
  private async saveRemote(): Promise<boolean> {
    try {
      await this.e.ops.saveSettings();
      return true;
    } catch (error) {
      console.warn('⚠️ [DataSync] Failed to save settings to remote DB:', error);
      return false;
    }
  }

  /** The opportunity threshold: 5, 8 or 10 (anything else 8), stored, announced and saved. */
  private async occasionThreshold(value: unknown): Promise<number> {
    const { ops } = this.e;
    const level = threshold(value);
    ops.storageSet('norvane_occasion_threshold_level', String(level));
    ops.emit('norvane:threshold-level-changed', { level });
    ops.emit('storage');
    await this.saveRemote();
    return level;
  }

  /** Runs `work` once the traffic coordinator gives `task` the light; releases it `releaseMs` later. */
  private async behindGreenLight(task: string, releaseMs: number, work: () => Promise<void>): Promise<void> {
    const { ops, clock } = this.e;
    let held = false;
    try {
      await ops.greenLight(task);
      held = true;
      await work();
    } catch (error) {
      console.warn(`⚠️ [DataSync] ${task} failed:`, error);
    } finally {
      if (held) clock.setTimeout(() => ops.releaseGreenLight(task), releaseMs);
    }
  }

  private refreshExecutedOrders(c: FlatCommand): Ack {
    const { ops, clock } = this.e;
    if (c.symbols !== undefined && c.symbols !== null && !Array.isArray(c.symbols)) throw new Invalid('invalid_params');
    const requested = (Array.isArray(c.symbols) ? c.symbols : [])
      .map((s) => (typeof s === 'string' ? s.trim().toUpperCase() : ''))
      .filter((s) => SYMBOL_PATTERN.test(s));
    ops.clearInternetRestoredAlert();
    const symbols = ops.executedRefreshSymbols(requested);
    console.log(`🔄 [DataSync] Manual refresh targeted for ${symbols.length} symbols (Requested: ${requested.length}):`, symbols);
    this.refreshing = true;
    ops.tickStatePush(false);
    void this.behindGreenLight(EXECUTED_TASK, EXECUTED_RELEASE_MS, async () => {
      let refreshed = 0;
      for (const symbol of symbols) {
        try {
          if (await ops.refreshExecuted(symbol)) refreshed += 1;
        } catch (error) {
          console.warn(`Failed to refresh trades for ${symbol}`, error);
        }
        await new Promise<void>((resolve) => clock.setTimeout(resolve, EXECUTED_SPACING_MS));
      }
      if (refreshed > 0) ops.tickStatePush(false);
      console.log(`✅ [DataSync] Manual refresh completed for ${symbols.length} targeted assets.`);
    }).finally(() => {
      this.refreshing = false;
      ops.tickStatePush(false);
    });
    return { ok: true, started: true, count: symbols.length };
  }

  /**
   * The phone's "apply" of a refused price: the working order of that asset and side is cancelled
   * (and the cancel confirmed) and what is left of it posted again at the refused price.
   */
  private async applyRefusedOrder(c: FlatCommand, userCode: string): Promise<Ack> {
    const { ops } = this.e;
    const symbol = symbolOf(c.symbol, true);
    const side = c.direction === 'ALIŞ' ? 'BUY' : c.direction === 'SATIŞ' ? 'SELL' : sideOf(c.direction);
    if (side === null) throw new Invalid('invalid_params');
    const price = positive(c.price);
    const order = ops.openOrders().find((o): o is Record<string, unknown> => {
      if (!o || typeof o !== 'object') return false;
      const r = o as Record<string, unknown>;
      const own = typeof r.symbol === 'string' ? r.symbol.trim().toUpperCase() : '';
      return (own.endsWith('USDT') ? own : `${own}USDT`) === symbol && String(r.side ?? '').toUpperCase() === side;
    });
    if (!order) {
      console.warn(`⚠️ [DataSync] applyRefusedOrder: no working ${side} order of ${symbol}`);
      return { ok: false, reason: 'no_matching_order' };
    }
    let orderId: number | null = null;
    try {
      orderId = orderIdOf(order.orderId ?? order.order_id ?? order.id);
    } catch {
      // Left null: refused below.
    }
    const quantity = Number(order.origQty ?? order.orig_qty ?? order.quantity ?? order.qty);
    // Without the order's id or quantity the old order cannot be replaced one for one.
    if (orderId === null || !(quantity > 0)) return { ok: false, reason: 'no_matching_order' };
    const ownSide = String(order.positionSide ?? order.position_side ?? 'BOTH').toUpperCase();
    const cancelled = await ops.cancelAndConfirm(userCode, symbol, orderId);
    if (!cancelled.success) return { ok: false, reason: `Cancel verification failed: ${cancelled.error || 'unknown'}` };
    // Only what is left goes out again: the cancel's answer knows the latest fills, the cache may not.
    const filled = exactDecimal(cancelled.executedQty ?? order.executedQty ?? order.executed_quantity ?? order.executed_qty ?? 0);
    const original = exactDecimal(quantity);
    const rest = original !== null && filled !== null && filled.gte(0) ? Number(original.minus(filled).toString()) : NaN;
    if (!(rest > 0)) return { ok: false, reason: 'order_filled' };
    const direction = side === 'BUY' ? 'ALIŞ' : 'SATIŞ';
    const posted = await ops.safePostOrder({
      symbol,
      direction,
      quantity: rest,
      price,
      positionSide: ownSide !== 'BOTH' ? ownSide : side === 'BUY' ? 'LONG' : 'SHORT',
      source: 'refused-popup-pwa-apply',
      marketType: 'futures',
      force: true,
      mustPost: true,
    });
    if (!posted) return { ok: false, reason: 'post_failed', symbol };
    ops.forgetRefusedPrice(symbol, side);
    return { ok: true, symbol, price, quantity: rest };
  }

  private async applySettings(raw: unknown, userCode: string): Promise<void> {
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) throw new Invalid('invalid_params');
    const settings = raw as Record<string, unknown>;
    const patch: Record<string, number> = {};
    // Checked as a whole first: one bad value refuses the command before anything changes.
    for (const [key, [min, max]] of Object.entries(SETTING_RANGES)) {
      if (!(key in settings)) continue;
      const v = settings[key];
      if (typeof v !== 'number' || !Number.isFinite(v) || v < min || v > max) throw new Invalid('invalid_params');
      patch[key] = v;
    }
    let market: 'futures' | 'spot' | null = null;
    if ('settingsMarket' in settings) market = marketOf(settings.settingsMarket);
    let language: string | null = null;
    if ('language' in settings) {
      if (typeof settings.language !== 'string') throw new Invalid('invalid_params');
      language = settings.language.toUpperCase();
    }
    const { ops } = this.e;
    for (const [key, value] of Object.entries(patch)) {
      ops.storageSet(key, String(value));
      try {
        await ops.saveSetting(key, String(value));
      } catch (error) {
        console.warn(`⚠️ [DataSync] Setting ${key} not kept for ${userCode}:`, error);
      }
    }
    if (Object.keys(patch).length > 0) ops.updateTradingParams(patch);
    if (market) ops.setMarketType(market);
    if (language && LANGUAGES.has(language)) await this.language(language);
    if ('sortOtherByDistance' in settings) {
      ops.storageSet('qiromob_other_assets_sort_by_distance', flag(settings.sortOtherByDistance) ? 'true' : 'false');
      await this.saveRemote();
    }
    if ('occasionThresholdLevel' in settings) await this.occasionThreshold(settings.occasionThresholdLevel);
    ops.emit('remoteSettingsUpdate', { ...patch, ...(market ? { settingsMarket: market } : {}) });
  }

  private async update(c: FlatCommand): Promise<Ack> {
    const { ops } = this.e;
    const raw = typeof c.version === 'string' ? c.version : this.e.state().latestVersion;
    const version = typeof raw === 'string' ? raw.trim() : '';
    if (!version) return { ok: false, reason: 'no_version_available', error: 'No version specified for update' };
    if (!VERSION_PATTERN.test(version)) return { ok: false, reason: 'invalid_version' };
    let exists: unknown;
    try {
      exists = await ops.direct('check_update_file_exists', { version });
    } catch (error) {
      ops.setUpdateInfo({ updateInProgress: false, updateResult: 'update_failed' });
      ops.tickStatePush(false);
      return { ok: false, reason: 'check_failed', error: String(error) };
    }
    if (exists !== true) {
      ops.setUpdateInfo({ updateInProgress: false, updateResult: 'file_not_found' });
      ops.tickStatePush(false);
      return { ok: false, reason: 'file_not_found', version, error: `Update file not found on server (v${version})` };
    }
    ops.setUpdateInfo({ updateInProgress: true, updateResult: 'update_starting' });
    ops.tickStatePush(false);
    // The installer is verified natively, as every update is.
    this.e.clock.setTimeout(() => {
      ops.direct('trigger_app_update', { version }).catch(() => {
        ops.setUpdateInfo({ updateInProgress: false, updateResult: 'update_failed' });
        ops.tickStatePush(false);
      });
    }, 600);
    return { ok: true, status: 'update_starting', version };
  }
}

type EnvOrLazy = ExecutorEnv | (() => ExecutorEnv);

function threshold(value: unknown): number {
  const n = Number(value ?? 8);
  return n === 5 || n === 8 || n === 10 ? n : 8;
}

function longShortOrSide(value: unknown): string {
  if (value === 'LONG' || value === 'SHORT' || value === 'BUY' || value === 'SELL') return value;
  throw new Invalid('invalid_params');
}
