// Device sync: the desktop's side of the account service's device-synchronisation interface.
// One JSON document per paired desktop is kept in memory, written by slash-separated paths and
// pushed whole; the phone's commands are polled from the service's queue. Every call goes
// through the native proxies with the session token; a failed push falls back to a direct call
// to the configured account-service base, never to a built-in address.
import type { RemoteClock } from './clock';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: unknown };

/** One queued command as the handler gets it: `type`, the payload's keys, `cmdId`. */
export interface FlatCommand {
  type: string;
  cmdId: string;
  [key: string]: unknown;
}

export interface CommandAck {
  ok: boolean;
  type: string | null;
  at: number;
  [key: string]: unknown;
}

export interface DeviceSyncDeps {
  clock: RemoteClock;
  /** The native bridge for the five sync proxies. */
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  /** "vds_mode_enabled" is "true" in browser storage, or the store's flag. */
  isVdsMode: () => boolean;
  /** The logged-in user's code, else the stored last one; null when none is known. */
  knownUserCode: () => string | null;
  token: () => string | null;
  /** The configured account-service base without a trailing "/", null when none. */
  apiBase: () => string | null;
  fetchFn: (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => Promise<{ ok: boolean; status: number }>;
  dispatch: (name: string, detail: unknown) => void;
}

export const HEARTBEAT_MS = 8_000;
export const PWA_TIMEOUT_MS = 120_000;
export const PWA_SCREEN_MS = 45_000;
export const OPPORTUNITY_GAP_MS = 5_000;
const ACK_LIMIT = 30;
const ACK_KEEP = 20;
const FORBIDDEN_SEGMENTS = new Set(['__proto__', 'prototype', 'constructor']);

type Mode = 'LIVE' | 'IDLE';

function isObject(v: unknown): v is JsonObject {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** JSON text of a document, each object written once: a repeat (or a cycle) is left out. */
export function serializeOnce(value: unknown): string {
  const seen = new WeakSet<object>();
  const walk = (v: unknown): unknown => {
    if (typeof v !== 'object' || v === null) return v;
    if (seen.has(v)) return undefined;
    seen.add(v);
    if (Array.isArray(v)) return v.map((e) => { const w = walk(e); return w === undefined ? null : w; });
    const out: JsonObject = {};
    for (const [k, e] of Object.entries(v)) {
      const w = walk(e);
      if (w !== undefined) out[k] = w;
    }
    return out;
  };
  return JSON.stringify(walk(value) ?? null);
}

/** Sets `path` ("a/b/c") in `doc`; refuses (false) a path with a prototype-reaching segment. */
export function setPath(doc: JsonObject, path: string, value: unknown): boolean {
  const parts = path.split('/');
  if (parts.some((p) => FORBIDDEN_SEGMENTS.has(p))) return false;
  let node = doc;
  for (const part of parts.slice(0, -1)) {
    const next = node[part];
    if (!isObject(next)) node[part] = {};
    node = node[part] as JsonObject;
  }
  node[parts[parts.length - 1]] = value;
  return true;
}

export class DeviceSync {
  private deviceId = '';
  private userCode = '';
  private doc: JsonObject = {};
  private invalidated = false;
  private mode: Mode = 'LIVE';
  private lastActivity = 0;
  private screenVisibleAt = 0;
  private lastPush = 0;
  private pushTimer: unknown = null;
  private heartbeat: unknown = null;
  private pollTimer: unknown = null;
  private pollHook: (() => void) | null = null;
  private pollInFlight = false;
  private emptyPolls = 0;
  private readonly opportunities: { opportunity: JsonObject; resolve: (v: boolean) => void }[] = [];
  private draining = false;

  constructor(private readonly deps: DeviceSyncDeps) {}

  get currentDeviceId(): string {
    return this.deviceId;
  }
  get document(): JsonObject {
    return this.doc;
  }
  get trafficMode(): Mode {
    return this.mode;
  }
  get isInvalidated(): boolean {
    return this.invalidated;
  }

  initFirebase(deviceId: string): void {
    const { clock } = this.deps;
    this.deviceId = deviceId;
    this.invalidated = false;
    this.mode = 'LIVE';
    this.screenVisibleAt = 0;
    this.lastActivity = clock.now();
    this.doc.status = 'online';
    if (this.deps.isVdsMode()) this.doc.vdsModeEnabled = true;
    console.log('✅ [VDS Sync] Initialized for device:', deviceId);
    if (!this.userCode) {
      const code = this.deps.knownUserCode();
      if (code) {
        this.userCode = code;
        this.doc.userCode = code;
        console.log('🔑 [VDS Sync] Eagerly resolved userCode:', code);
      }
    }
    void this.setOnlineStatus();
    if (this.heartbeat !== null) clock.clearTimeout(this.heartbeat);
    this.scheduleHeartbeat();
  }

  private scheduleHeartbeat(): void {
    this.heartbeat = this.deps.clock.setTimeout(() => {
      if (this.deviceId && !this.invalidated) {
        if (this.deps.isVdsMode()) this.doc.vdsModeEnabled = true;
        this.doc.status = 'online';
        this.doc.deviceInfo = { lastSeen: this.deps.clock.now(), platform: 'desktop' };
        this.push().catch(() => undefined);
      }
      this.scheduleHeartbeat();
    }, HEARTBEAT_MS);
  }

  resetStore(): void {
    if (this.heartbeat !== null) this.deps.clock.clearTimeout(this.heartbeat);
    if (this.pushTimer !== null) this.deps.clock.clearTimeout(this.pushTimer);
    this.heartbeat = null;
    this.pushTimer = null;
    this.doc = {};
    this.deviceId = '';
    this.userCode = '';
    this.invalidated = false;
    this.screenVisibleAt = 0;
    console.log('🧹 [VDS Sync] Store reset complete.');
  }

  setDeviceUserCode(code: string): void {
    this.userCode = code;
    if (code) this.doc.userCode = code;
  }

  async writeDeviceData(path: string, value: unknown): Promise<void> {
    if (!this.deviceId || this.invalidated) return;
    if (!this.userCode) this.userCode = this.deps.knownUserCode() ?? '';
    if (!setPath(this.doc, path, value)) return;
    if (this.userCode) this.doc.userCode = this.userCode;
    const vds = this.deps.isVdsMode();
    if (!vds && this.mode === 'IDLE' && path !== 'status' && path !== 'deviceInfo') return;
    const { clock } = this.deps;
    if (path === 'status' || path === 'deviceInfo' || path.startsWith('commandAcks')) {
      this.pushNow();
      return;
    }
    const interval = vds ? 4_000 : 2_000;
    const cap = vds ? 2_000 : 1_000;
    const since = clock.now() - this.lastPush;
    if (since >= interval) {
      this.pushNow();
    } else if (this.pushTimer === null) {
      this.pushTimer = clock.setTimeout(() => {
        this.pushTimer = null;
        this.push().catch(() => undefined);
      }, Math.min(cap, Math.max(100, interval - since)));
    }
  }

  syncData(path: string, value: unknown): Promise<void> {
    return this.writeDeviceData(path, value);
  }

  private pushNow(): void {
    if (this.pushTimer !== null) {
      this.deps.clock.clearTimeout(this.pushTimer);
      this.pushTimer = null;
    }
    this.push().catch(() => undefined);
  }

  triggerImmediatePush(): Promise<void> {
    if (this.pushTimer !== null) {
      this.deps.clock.clearTimeout(this.pushTimer);
      this.pushTimer = null;
    }
    return this.push();
  }

  async setOnlineStatus(): Promise<void> {
    try {
      await this.writeDeviceData('status', 'online');
      await this.writeDeviceData('deviceInfo', { lastSeen: this.deps.clock.now(), platform: 'desktop' });
    } catch {
      // The next heartbeat says the same.
    }
  }

  private pruneAcks(): void {
    const acks = this.doc.commandAcks;
    if (!isObject(acks)) return;
    const entries = Object.entries(acks);
    if (entries.length <= ACK_LIMIT) return;
    const at = (v: unknown): number => (isObject(v) && typeof v.at === 'number' ? v.at : 0);
    entries.sort((a, b) => at(b[1]) - at(a[1]));
    for (const [key] of entries.slice(ACK_KEEP)) delete acks[key];
  }

  private directHeaders(): Record<string, string> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    const token = this.deps.token();
    if (token && !/[\r\n]/.test(token)) headers.Authorization = token.startsWith('Bearer ') ? token : `Bearer ${token}`;
    return headers;
  }

  private async direct(op: string, body: string): Promise<void> {
    const base = this.deps.apiBase();
    if (!base) throw new Error('no account service configured');
    const url = `${base}/api/sync?op=${encodeURIComponent(op)}&deviceId=${encodeURIComponent(this.deviceId)}`;
    const response = await this.deps.fetchFn(url, { method: 'POST', headers: this.directHeaders(), body });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
  }

  async push(): Promise<void> {
    if (!this.deviceId) return;
    const { clock } = this.deps;
    const deviceId = this.deviceId;
    this.lastPush = clock.now();
    this.doc._updated = this.lastPush;
    if (!this.invalidated) this.doc.status = 'online';
    if (this.deps.isVdsMode()) this.doc.vdsModeEnabled = true;
    this.pruneAcks();
    const bodyJson = serializeOnce(this.doc);
    try {
      await this.deps.invoke('vds_sync_push_proxy', { deviceId, token: this.deps.token() ?? '', bodyJson });
      this.deps.dispatch('norvane:firebase-status', { state: 'device_online', message: 'VDS Synced', deviceId });
      return;
    } catch (proxyError) {
      console.warn('⚠️ [VDS Sync] Rust proxy push failed, attempting web fetch fallback...');
      try {
        await this.direct('push', bodyJson);
        this.deps.dispatch('norvane:firebase-status', { state: 'device_online', message: 'VDS Synced', deviceId });
      } catch (fallbackError) {
        console.error('❌ [VDS Sync] Failed to push data via all channels:', fallbackError);
        const message = fallbackError instanceof Error ? fallbackError.message : String(proxyError);
        this.deps.dispatch('norvane:firebase-status', {
          state: 'device_online_error',
          message: `Sync Failed (${message})`,
          deviceId,
        });
      }
    }
  }

  setPwaScreenVisibility(visible: boolean): void {
    this.screenVisibleAt = visible ? this.deps.clock.now() : 0;
    console.log(`📱 [PWA Screen State] Foreground: ${visible}`);
  }

  isPwaScreenActive(): boolean {
    return this.screenVisibleAt > 0 && this.deps.clock.now() - this.screenVisibleAt < PWA_SCREEN_MS;
  }

  setPwaActiveStatus(active: boolean): void {
    this.setPwaScreenVisibility(active);
    const now = this.deps.clock.now();
    if (this.deps.isVdsMode()) {
      this.mode = 'LIVE';
      this.lastActivity = now;
      return;
    }
    if (active) this.lastActivity = now;
    const next: Mode = active ? 'LIVE' : 'IDLE';
    if (next !== this.mode) {
      this.mode = next;
      console.log(`📡 [VDS Sync] Traffic Mode: ${next === 'LIVE' ? '🟢 LIVE (Sending Data)' : '🔴 IDLE (Paused)'}`);
      if (next === 'LIVE') this.pollHook?.();
    }
  }

  /** Starts the poll loop; the answer stops it. */
  onCommandReceived(handler: (command: FlatCommand, extra: null) => void): () => void {
    const { clock } = this.deps;
    let stopped = false;
    const schedule = (): void => {
      if (stopped) return;
      const vds = this.deps.isVdsMode();
      let delay = 3_000;
      if (this.mode === 'LIVE') delay = vds ? (this.emptyPolls > 20 ? 2_000 : this.emptyPolls > 5 ? 1_000 : 500) : 500;
      this.pollTimer = clock.setTimeout(() => void poll(), delay);
    };
    const poll = async (): Promise<void> => {
      this.pollTimer = null;
      if (stopped) return;
      if (!this.deps.isVdsMode() && this.mode === 'LIVE' && clock.now() - this.lastActivity > PWA_TIMEOUT_MS) {
        console.log('📡 [VDS Sync] PWA activity timeout (120s). Reverting to IDLE (Paused) mode.');
        this.setPwaActiveStatus(false);
      }
      if (!this.deviceId || this.pollInFlight) {
        schedule();
        return;
      }
      this.pollInFlight = true;
      try {
        const text = await this.deps.invoke('vds_sync_poll_commands_proxy', {
          deviceId: this.deviceId,
          token: this.deps.token() ?? '',
        });
        const answer: unknown = typeof text === 'string' ? JSON.parse(text) : text;
        const commands = isObject(answer) && answer.success === true && Array.isArray(answer.commands) ? answer.commands : [];
        if (commands.length > 0) {
          this.lastActivity = clock.now();
          this.emptyPolls = 0;
          for (const entry of commands) {
            if (stopped) break;
            const flat = flatten(entry, clock.now());
            if (!flat) continue;
            console.log('⚡ [VDS] Command received:', flat.type);
            try {
              handler(flat, null);
            } catch (error) {
              console.error('❌ [VDS Sync] Command handler failed:', error);
            }
          }
        } else {
          this.emptyPolls += 1;
        }
      } catch {
        // A failed poll is silent; the cadence stays.
      } finally {
        this.pollInFlight = false;
      }
      schedule();
    };
    this.pollHook = () => {
      if (this.pollTimer !== null) clock.clearTimeout(this.pollTimer);
      void poll();
    };
    void poll();
    return () => {
      stopped = true;
      this.pollHook = null;
      if (this.pollTimer !== null) clock.clearTimeout(this.pollTimer);
      this.pollTimer = null;
    };
  }

  async deleteDeviceData(deviceId: string, userCode?: string | null): Promise<void> {
    if (!deviceId) return;
    const code = userCode || this.userCode || null;
    try {
      await this.deps.invoke('vds_sync_delete_proxy', { deviceId, token: this.deps.token() ?? '', userCode: code });
      console.log(`🗑️ [VDS Sync] Deleted device data for ID: ${deviceId} (User: ${code ?? 'unknown'})`);
    } catch (error) {
      console.warn('Delete failure:', error);
    }
  }

  async migrateUserDevice(oldId: string, newId: string, userCode?: string | null): Promise<void> {
    if (!newId) return;
    const code = userCode || this.userCode;
    if (!code) {
      console.warn('⚠️ [VDS Sync] Cannot migrate device without UserCode.');
      return;
    }
    const body = {
      userCode: code,
      oldDeviceId: oldId,
      newDeviceId: newId,
      timestamp: this.deps.clock.now(),
      action: 'deduplicate_and_update',
      keepStrategy: 'latest_updated',
    };
    try {
      await this.deps.invoke('vds_sync_migrate_proxy', {
        deviceId: oldId || newId,
        token: this.deps.token() ?? '',
        bodyJson: JSON.stringify(body),
      });
    } catch (error) {
      console.warn('Migration failure:', error);
      throw error;
    }
    this.deviceId = newId;
    console.log(`♻️ [VDS Sync] Migrated User ${code} session: ${oldId} -> ${newId}`);
  }

  async invalidateDeviceById(deviceId: string, reason: string): Promise<void> {
    if (!deviceId) return;
    this.doc.status = 'offline';
    this.invalidated = true;
    const body: JsonObject = { _updated: this.deps.clock.now(), status: 'offline', reason };
    if (this.userCode) body.userCode = this.userCode;
    try {
      await this.deps.invoke('vds_sync_push_proxy', {
        deviceId,
        token: this.deps.token() ?? '',
        bodyJson: serializeOnce(body),
      });
      console.log(`🗑️ [VDS Sync] Invalidated device: ${deviceId} (${reason}) - UserCode preserved`);
    } catch (error) {
      console.warn('Invalidate failure:', error);
    }
  }

  sendOpportunityPushNotification(opportunity: JsonObject): Promise<boolean> {
    return new Promise((resolve) => {
      this.opportunities.push({ opportunity, resolve });
      if (!this.draining) void this.drain();
    });
  }

  private async drain(): Promise<void> {
    this.draining = true;
    let first = true;
    while (this.opportunities.length > 0) {
      if (!first) await new Promise<void>((r) => this.deps.clock.setTimeout(r, OPPORTUNITY_GAP_MS));
      first = false;
      const next = this.opportunities.shift();
      if (next) next.resolve(await this.sendOpportunity(next.opportunity));
    }
    this.draining = false;
  }

  private async sendOpportunity(opportunity: JsonObject): Promise<boolean> {
    if (!this.deviceId) {
      console.warn('⚠️ [Push] Cannot send opportunity push notification: _deviceId is missing');
      return false;
    }
    if (this.isPwaScreenActive()) {
      const symbol = typeof opportunity.symbol === 'string' ? opportunity.symbol : 'coin';
      console.log(
        `📱 [Push Bypass] Qiromob PWA is currently open in foreground on mobile. Bypassing push notification for ${symbol}.`,
      );
      return false;
    }
    const bodyJson = JSON.stringify({ opportunity });
    try {
      await this.deps.invoke('vds_sync_custom_push_proxy', {
        deviceId: this.deviceId,
        op: 'sendOpportunityPush',
        token: this.deps.token() ?? '',
        bodyJson,
      });
      return true;
    } catch {
      try {
        await this.direct('sendOpportunityPush', bodyJson);
        return true;
      } catch (error) {
        console.warn('⚠️ [Push] Opportunity push failed:', error);
        return false;
      }
    }
  }

  setFuturesDirectionCommand(_direction: string): void {
    // The direction reaches the phone with the state push.
  }
}

/** A poll entry as the handler gets it; null for an entry that is no command. */
export function flatten(entry: unknown, now: number): FlatCommand | null {
  if (!isObject(entry) || typeof entry.cmd !== 'string') return null;
  const payload = isObject(entry.payload) ? entry.payload : {};
  const flat: FlatCommand = { type: entry.cmd, cmdId: '' };
  for (const [k, v] of Object.entries(payload)) {
    if (FORBIDDEN_SEGMENTS.has(k)) continue;
    flat[k] = v;
  }
  flat.type = entry.cmd;
  const id = typeof entry.cmdId === 'string' && entry.cmdId ? entry.cmdId : typeof payload.cmdId === 'string' && payload.cmdId ? payload.cmdId : `vds-${now}`;
  flat.cmdId = id;
  return flat;
}
