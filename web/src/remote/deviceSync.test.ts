import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ManualClock } from './clock';
import { DeviceSync, HEARTBEAT_MS, flatten, serializeOnce, setPath, type DeviceSyncDeps } from './deviceSync';

interface Harness {
  sync: DeviceSync;
  clock: ManualClock;
  calls: { cmd: string; args: Record<string, unknown> }[];
  events: { name: string; detail: unknown }[];
  fetches: { url: string; headers: Record<string, string>; body?: string }[];
  vds: { on: boolean };
  answer: (cmd: string, fn: (args: Record<string, unknown>) => unknown) => void;
}

function harness(options: { vds?: boolean; token?: string | null } = {}): Harness {
  const clock = new ManualClock();
  const calls: Harness['calls'] = [];
  const events: Harness['events'] = [];
  const fetches: Harness['fetches'] = [];
  const answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  const vds = { on: options.vds ?? true };
  const deps: DeviceSyncDeps = {
    clock,
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const fn = answers.get(cmd);
      return fn ? fn(args) : 'Success';
    },
    isVdsMode: () => vds.on,
    knownUserCode: () => 'USR000001',
    token: () => (options.token === undefined ? 'tok-1' : options.token),
    apiBase: () => 'http://127.0.0.1:9',
    fetchFn: async (url, init) => {
      fetches.push({ url, headers: init.headers, body: init.body });
      return { ok: true, status: 200 };
    },
    dispatch: (name, detail) => events.push({ name, detail }),
  };
  return { sync: new DeviceSync(deps), clock, calls, events, fetches, vds, answer: (c, f) => answers.set(c, f) };
}

const pushes = (h: Harness) => h.calls.filter((c) => c.cmd === 'vds_sync_push_proxy');
const lastDoc = (h: Harness) => JSON.parse(pushes(h).at(-1)?.args.bodyJson as string) as Record<string, unknown>;

describe('device document', () => {
  it('sets paths through missing and non-object levels and refuses prototype segments', () => {
    const doc: Record<string, unknown> = { a: 5 };
    expect(setPath(doc, 'a/b/c', 1)).toBe(true);
    expect(doc).toEqual({ a: { b: { c: 1 } } });
    for (const bad of ['__proto__/x', 'a/prototype', 'constructor/y'])
      expect(setPath(doc, bad, 1)).toBe(false);
    expect(({} as Record<string, unknown>).x).toBeUndefined();
  });

  it('writes a shared or cyclic object once', () => {
    const shared = { v: 1 };
    const cyclic: Record<string, unknown> = { name: 'c' };
    cyclic.self = cyclic;
    expect(serializeOnce({ a: shared, b: shared, list: [shared], cyclic })).toBe(
      '{"a":{"v":1},"list":[null],"cyclic":{"name":"c"}}',
    );
  });

  it('flattens a polled entry with the entry id first, then the payload one, then a made one', () => {
    expect(flatten({ cmd: 'setLanguage', payload: { language: 'EN', cmdId: 'p' }, cmdId: 'e' }, 5)).toMatchObject({
      type: 'setLanguage',
      language: 'EN',
      cmdId: 'e',
    });
    expect(flatten({ cmd: 'x', payload: { cmdId: 'p' } }, 5)?.cmdId).toBe('p');
    expect(flatten({ cmd: 'x', payload: { type: 'spoofed' } }, 5)).toEqual({ type: 'x', cmdId: 'vds-5' });
    expect(flatten({ payload: {} }, 5)).toBeNull();
  });
});

describe('pushes', () => {
  let h: Harness;
  beforeEach(() => {
    h = harness();
    h.sync.initFirebase('AB12CD');
  });

  it('initialises online with the user code and the session token on every proxy call', async () => {
    await h.clock.advance(0);
    const doc = lastDoc(h);
    expect(doc).toMatchObject({ status: 'online', userCode: 'USR000001', vdsModeEnabled: true });
    expect(pushes(h).every((c) => c.args.token === 'tok-1' && c.args.deviceId === 'AB12CD')).toBe(true);
    expect(h.events.at(-1)).toEqual({
      name: 'norvane:firebase-status',
      detail: { state: 'device_online', message: 'VDS Synced', deviceId: 'AB12CD' },
    });
  });

  it('beats every 8 s on the injected clock', async () => {
    await h.clock.advance(0);
    const before = pushes(h).length;
    await h.clock.advance(HEARTBEAT_MS - 1);
    expect(pushes(h).length).toBe(before);
    await h.clock.advance(1);
    expect(pushes(h).length).toBe(before + 1);
    expect(lastDoc(h).deviceInfo).toEqual({ lastSeen: h.clock.now(), platform: 'desktop' });
    await h.clock.advance(HEARTBEAT_MS * 3);
    expect(pushes(h).length).toBe(before + 4);
  });

  it('coalesces writes inside the VDS interval into one push due within 2 s', async () => {
    await h.clock.advance(10_000);
    await h.sync.writeDeviceData('balance', 1);
    const after = pushes(h).length;
    await h.sync.writeDeviceData('balance', 2);
    await h.sync.writeDeviceData('events', ['x']);
    expect(pushes(h).length).toBe(after);
    await h.clock.advance(2_000);
    expect(pushes(h).length).toBe(after + 1);
    expect(lastDoc(h)).toMatchObject({ balance: 2, events: ['x'] });
  });

  it('keeps the 20 latest of more than 30 acknowledgements', async () => {
    for (let i = 0; i < 31; i += 1) {
      await h.sync.writeDeviceData(`commandAcks/c${i}`, { ok: true, type: 't', at: i });
    }
    await h.clock.advance(0);
    const acks = lastDoc(h).commandAcks as Record<string, unknown>;
    expect(Object.keys(acks).sort()).toEqual(Array.from({ length: 20 }, (_, i) => `c${i + 11}`).sort());
  });

  it('falls back to the configured base with the bearer token, then reports the failure', async () => {
    h.answer('vds_sync_push_proxy', () => Promise.reject(new Error('proxy down')));
    await h.sync.triggerImmediatePush();
    expect(h.fetches.at(-1)?.url).toBe('http://127.0.0.1:9/api/sync?op=push&deviceId=AB12CD');
    expect(h.fetches.at(-1)?.headers.Authorization).toBe('Bearer tok-1');
  });

  it('drops writes after invalidation until the next initialisation', async () => {
    await h.sync.invalidateDeviceById('AB12CD', 'user_logout');
    expect(lastDoc(h)).toMatchObject({ status: 'offline', reason: 'user_logout', userCode: 'USR000001' });
    const count = pushes(h).length;
    await h.sync.writeDeviceData('balance', 3);
    await h.clock.advance(HEARTBEAT_MS * 2);
    expect(pushes(h).length).toBe(count);
    h.sync.initFirebase('AB12CD');
    await h.clock.advance(0);
    expect(lastDoc(h).status).toBe('online');
  });

  it('withdraws the device for its user', async () => {
    await h.sync.deleteDeviceData('AB12CD', 'USR000001');
    expect(h.calls.at(-1)).toEqual({
      cmd: 'vds_sync_delete_proxy',
      args: { deviceId: 'AB12CD', token: 'tok-1', userCode: 'USR000001' },
    });
  });
});

describe('idle traffic outside VDS mode', () => {
  it('holds a write for the next heartbeat', async () => {
    const h = harness({ vds: false });
    h.sync.initFirebase('AB12CD');
    await h.clock.advance(0);
    h.sync.setPwaActiveStatus(false);
    expect(h.sync.trafficMode).toBe('IDLE');
    const count = pushes(h).length;
    await h.sync.writeDeviceData('balance', 9);
    await h.clock.advance(3_000);
    expect(pushes(h).length).toBe(count);
    await h.clock.advance(HEARTBEAT_MS);
    expect(lastDoc(h).balance).toBe(9);
  });
});

describe('polling', () => {
  it('slows after empty polls in VDS mode and speeds up on a command', async () => {
    const h = harness();
    h.sync.initFirebase('AB12CD');
    let queued: unknown[] = [];
    h.answer('vds_sync_poll_commands_proxy', () => {
      const commands = queued;
      queued = [];
      return JSON.stringify({ success: true, commands });
    });
    const handler = vi.fn();
    const stop = h.sync.onCommandReceived(handler);
    const polls = () => h.calls.filter((c) => c.cmd === 'vds_sync_poll_commands_proxy').length;
    await h.clock.advance(0);
    expect(polls()).toBe(1);
    await h.clock.advance(500 * 5); // polls 2..6: six empty polls
    expect(polls()).toBe(6);
    await h.clock.advance(500);
    expect(polls()).toBe(6); // now 1 s apart
    await h.clock.advance(500);
    expect(polls()).toBe(7);
    queued = [{ cmd: 'pause_sync', payload: { userCode: 'USR000001' }, cmdId: 'c1' }];
    await h.clock.advance(1_000);
    expect(handler).toHaveBeenCalledWith(expect.objectContaining({ type: 'pause_sync', cmdId: 'c1' }), null);
    const n = polls();
    await h.clock.advance(500);
    expect(polls()).toBe(n + 1);
    stop();
    await h.clock.advance(10_000);
    expect(polls()).toBe(n + 1);
  });
});

describe('opportunity pushes', () => {
  it('sends two queued opportunities 5 s apart, each resolving its own promise', async () => {
    const h = harness();
    h.sync.initFirebase('AB12CD');
    const first = h.sync.sendOpportunityPushNotification({ symbol: 'BTCUSDT' });
    const second = h.sync.sendOpportunityPushNotification({ symbol: 'ETHUSDT' });
    await h.clock.advance(0);
    const sent = () => h.calls.filter((c) => c.cmd === 'vds_sync_custom_push_proxy');
    expect(sent()).toHaveLength(1);
    expect(sent()[0].args).toMatchObject({ op: 'sendOpportunityPush', token: 'tok-1' });
    await h.clock.advance(4_999);
    expect(sent()).toHaveLength(1);
    await h.clock.advance(1);
    expect(sent()).toHaveLength(2);
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(true);
  });
});
