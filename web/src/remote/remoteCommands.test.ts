import { afterEach, describe, expect, it } from 'vitest';
import { guardedInvoke } from '../exchange-guards';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { claimReply, REMOTE_REPLY_TIMEOUT_MS, type Responder } from '../shell/remoteReply';
import { ManualClock } from './clock';
import type { FlatCommand } from './deviceSync';
import { RemoteExecutor, closeQuantity, type ExecutorOps, type ExecutorState } from './remoteCommands';

const OWN = 'USR000001';

/**
 * Who hears the commands the executor hands on as window events: by default an orders panel
 * that acts at once and says so; 'absent' when no panel is mounted; else a function that gets
 * the claimed answer to call when it likes.
 */
type Panel = 'acts' | 'absent' | ((respond: Responder, name: string) => void);

/** What the doubles of the order road and the traffic coordinator answer. */
interface World {
  openOrders: unknown[];
  cancel: { success: boolean; error?: string; executedQty?: string };
  posts: boolean;
  /** When set, the green light waits until the test calls `grant`. */
  holdGreenLight: boolean;
  saveFails: boolean;
  refreshSymbols: string[];
}

function setup(state: Partial<ExecutorState> = {}, panel: Panel = 'acts', worldPatch: Partial<World> = {}, opsPatch: Partial<ExecutorOps> = {}) {
  const world: World = { openOrders: [], cancel: { success: true }, posts: true, holdGreenLight: false, saveFails: false, refreshSymbols: [], ...worldPatch };
  let grant: (() => void) | null = null;
  const clock = new ManualClock();
  const acks: Record<string, Record<string, unknown>> = {};
  const actions: string[] = [];
  const posted: Record<string, unknown>[] = [];
  const exchange: { cmd: string; args: Record<string, unknown> }[] = [];
  const note = (what: string) => () => {
    actions.push(what);
  };
  const ops: ExecutorOps = {
    safePostOrder: async (o) => {
      posted.push(o as unknown as Record<string, unknown>);
      return world.posts;
    },
    clientOrderId: () => 'web_manual_1',
    exchange: async (cmd, args) => {
      exchange.push({ cmd, args });
      if (cmd === 'get_futures_positions') return [{ symbol: 'BTCUSDT', long_qty: 0.003, short_qty: 0 }];
      if (cmd === 'get_futures_orders') return [];
      if (cmd.startsWith('panic')) return 2;
      return { ok: true };
    },
    direct: async (cmd) => (cmd === 'check_update_file_exists' ? true : null),
    modifyOrReplace: async () => ({ success: true, singleCallUsed: true, newOrderId: 9 }),
    closeWithFreeQty: async (a) => {
      actions.push(`close:${String(a.closeQty)}`);
    },
    setPreference: (name, v) => actions.push(`pref:${name}=${v}`),
    updateTradingParams: (p) => actions.push(`params:${JSON.stringify(p)}`),
    setMarketType: (t) => actions.push(`market:${t}`),
    setLanguage: (c) => actions.push(`lang:${c}`),
    openSettings: note('openSettings'),
    saveSettings: async () => {
      actions.push('saveSettings');
      if (world.saveFails) throw new Error('account service down');
    },
    setChecked: (s, c) => actions.push(`checked:${s}=${c}`),
    startOrderUpdateTimer: (force) => void actions.push(`timer2:${force}`),
    updateTimerIntervals: note('retime'),
    saveSetting: (k, v) => void actions.push(`setting:${k}=${v}`),
    greenLight: (task) => {
      actions.push(`green:${task}`);
      if (!world.holdGreenLight) return Promise.resolve();
      return new Promise<void>((resolve) => {
        grant = resolve;
      });
    },
    releaseGreenLight: (task) => void actions.push(`release:${task}`),
    openOrders: () => world.openOrders,
    cancelAndConfirm: async (u, s, id) => {
      actions.push(`cancel:${u}:${s}:${String(id)}`);
      return world.cancel;
    },
    forgetRefusedPrice: (s, side) => void actions.push(`forget:${s}:${side}`),
    executedRefreshSymbols: (requested) => [...requested, ...world.refreshSymbols.filter((x) => !requested.includes(x))],
    refreshExecuted: async (s) => {
      actions.push(`refresh:${s}@${clock.now()}`);
      return true;
    },
    executedRepair: note('repair'),
    clearInternetRestoredAlert: note('clearAlert'),
    setUpdateInfo: (i) => actions.push(`update:${String(i.updateResult)}`),
    reload: note('reload'),
    emit: (name, detail) => {
      actions.push(`event:${name}`);
      if (panel === 'absent') return;
      const respond = claimReply(new CustomEvent(name, { detail }));
      if (!respond) return;
      if (panel === 'acts') respond({ ok: true });
      else panel(respond, name);
    },
    storageGet: () => null,
    storageSet: (k, v) => actions.push(`storage:${k}=${v}`),
    beginUserAction: () => () => undefined,
    tickStatePush: (force) => void actions.push(`tick:${force}`),
    writeSessions: () => actions.push('writeSessions'),
    ...opsPatch,
  };
  const full: ExecutorState = {
    userCode: OWN,
    isBanned: false,
    accountWebSocketBanUntil: null,
    ipRestrictionActive: false,
    isAccountWebSocketConnected: true,
    isListenKeyObtained: true,
    autoAlgoMode: false,
    latestVersion: null,
    language: 'EN',
    ...state,
  };
  const executor = new RemoteExecutor({
    clock,
    sync: {
      writeDeviceData: async (path, value) => {
        if (path.startsWith('commandAcks/')) acks[path.slice(12)] = value as Record<string, unknown>;
        else actions.push(`doc:${path}`);
      },
      triggerImmediatePush: async () => undefined,
      setPwaActiveStatus: (a) => actions.push(`pwa:${a}`),
    },
    state: () => full,
    ops,
  });
  let n = 0;
  const send = async (type: string, payload: Record<string, unknown>, userCode: string | null = OWN) => {
    n += 1;
    const cmd: FlatCommand = { type, cmdId: `c${n}`, ...payload };
    if (userCode !== null) cmd.userCode = userCode;
    await executor.handle(cmd);
    await clock.advance(1_000);
    return acks[`c${n}`];
  };
  return { send, acks, actions, posted, exchange, clock, executor, grant: () => grant?.() };
}

interface Row {
  type: string;
  payload: Record<string, unknown>;
  /** What the acknowledgement must hold. */
  ack: Record<string, unknown>;
  /** An action the command takes, '' for none expected. */
  acts: string;
}

const valid: Row[] = [
  { type: 'createOrder', payload: { asset: 'btc', direction: 'BUY', price: 100, quantity: 0.01, positionSide: 'LONG' }, ack: { ok: true, success: true, symbol: 'BTCUSDT' }, acts: 'post' },
  { type: 'createOrder', payload: { asset: 'ETH', direction: 'SELL' }, ack: { ok: true, direction: 'SELL', asset: 'ETHUSDT' }, acts: 'event:remoteCreateOrder' },
  { type: 'cancelOrder', payload: { symbol: 'btcusdt', orderId: 42 }, ack: { ok: true }, acts: 'cancel_futures_order' },
  { type: 'editOrder', payload: { symbol: 'BTCUSDT', orderId: 7, price: 1, quantity: 2, side: 'SELL' }, ack: { ok: true, newOrderId: 9 }, acts: '' },
  { type: 'closePositionByPwa', payload: { symbol: 'BTCUSDT', side: 'LONG', ratio: 0.5 }, ack: { ok: true }, acts: 'close:0.001' },
  { type: 'panicAction', payload: { actionType: 'orders', marketType: 'futures' }, ack: { ok: true, count: 2 }, acts: 'panic_close_all_orders' },
  { type: 'setAssetSkip', payload: { symbol: 'SOLUSDT', skipped: true }, ack: { ok: true, symbol: 'SOLUSDT' }, acts: 'doc:settings/skippedAssets/SOLUSDT' },
  { type: 'updateSettings', payload: { settings: { pnlPercentage: 9, settingsMarket: 'spot' } }, ack: { ok: true }, acts: 'params:{"pnlPercentage":9}' },
  { type: 'setLanguage', payload: { language: 'en' }, ack: { ok: true }, acts: 'lang:EN' },
  { type: 'triggerUpdate', payload: { version: '9.8.0' }, ack: { ok: true, status: 'update_starting' }, acts: 'update:update_starting' },
];

const invalid: { type: string; payload: Record<string, unknown>; reason: string }[] = [
  { type: 'createOrder', payload: { asset: 'BTC;rm', direction: 'BUY', price: 1, quantity: 1 }, reason: 'invalid_params' },
  { type: 'createOrder', payload: { asset: 'BTC', direction: 'HOLD', price: 1, quantity: 1 }, reason: 'invalid_params' },
  { type: 'createOrder', payload: { asset: 'BTC', direction: 'BUY', price: -1, quantity: 1 }, reason: 'invalid_params' },
  { type: 'createOrder', payload: { asset: 'BTC', direction: 'BUY', price: 1, quantity: 'Infinity' }, reason: 'invalid_params' },
  { type: 'createOrder', payload: { asset: 'BTC', direction: 'BUY', price: 1, quantity: 1, positionSide: 'UP' }, reason: 'invalid_params' },
  { type: 'cancelOrder', payload: { symbol: 'BTCUSDT', orderId: 1.5 }, reason: 'invalid_params' },
  { type: 'cancelOrder', payload: { symbol: 'BTCUSDT', orderId: -3 }, reason: 'invalid_params' },
  { type: 'editOrder', payload: { symbol: 'BTCUSDT', orderId: 7, price: 1, quantity: 2, marketType: 'margin' }, reason: 'invalid_params' },
  { type: 'closePositionByPwa', payload: { symbol: 'BTCUSDT', side: 'LONG', ratio: 1.5 }, reason: 'invalid_params' },
  { type: 'closePositionByPwa', payload: { symbol: 'BTCUSDT', side: 'LONG', ratio: 0 }, reason: 'invalid_params' },
  { type: 'reversePositionByPwa', payload: { symbol: 'BTCUSDT', targetSide: 'LONG', orderQty: NaN }, reason: 'missing_or_invalid_params' },
  { type: 'panicAction', payload: { actionType: 'orders', marketType: 'margin' }, reason: 'invalid_params' },
  { type: 'updateSettings', payload: { settings: { pnlPercentage: 31 } }, reason: 'invalid_params' },
  { type: 'updateSettings', payload: { settings: { freshnessDuration: '6' } }, reason: 'invalid_params' },
  { type: 'setAssetSkip', payload: { symbol: '../x', skipped: true }, reason: 'invalid_params' },
  { type: 'triggerUpdate', payload: { version: '9.8.0; curl x' }, reason: 'invalid_version' },
  { type: 'cancelAllOrders', payload: {}, reason: 'unhandled_cmd' },
];

describe('remote command executor', () => {
  it.each(valid)('$type with a valid payload from the own user acts and acknowledges', async (row) => {
    const t = setup();
    const ack = await t.send(row.type, row.payload);
    expect(ack).toMatchObject(row.ack);
    expect(ack.type).toBe(row.type);
    if (row.acts === 'post') expect(t.posted).toHaveLength(1);
    else if (row.acts) expect([...t.actions, ...t.exchange.map((e) => e.cmd)]).toContain(row.acts);
  });

  it.each([...valid.map((r) => ({ ...r, user: 'USR000002' })), ...valid.map((r) => ({ ...r, user: null }))])(
    '$type carrying another user code ($user) is acknowledged unauthorised and changes nothing',
    async (row) => {
      const t = setup();
      const ack = await t.send(row.type, row.payload, row.user);
      expect(ack).toMatchObject({ ok: false, reason: 'unauthorised', type: row.type });
      expect(t.posted).toHaveLength(0);
      expect(t.exchange).toHaveLength(0);
      expect(t.actions).toEqual([]);
    },
  );

  it.each(invalid)('$type with a bad payload is refused with $reason before it acts', async (row) => {
    const t = setup();
    const ack = await t.send(row.type, row.payload);
    expect(ack).toMatchObject({ ok: false, reason: row.reason });
    expect(t.posted).toHaveLength(0);
    expect(t.exchange).toHaveLength(0);
    expect(t.actions.filter((a) => !a.startsWith('pwa:'))).toEqual([]);
  });

  it('sends the phone order through safePostOrder with the manual flags', async () => {
    const t = setup();
    await t.send('createOrder', { symbol: 'BTC', side: 'BUY', price: '100.5', quantity: 0.002 });
    expect(t.posted[0]).toMatchObject({
      symbol: 'BTCUSDT', direction: 'BUY', price: 100.5, quantity: 0.002, marketType: 'futures',
      source: 'pwaConfirmOrder', force: true, isManual: true, skipQuantityRecalc: true, clientOrderId: 'web_manual_1',
    });
  });

  it('acknowledges a rapid duplicate once and carries it out once', async () => {
    const t = setup();
    const command = { type: 'createOrder', asset: 'BTC', direction: 'BUY', price: 1, quantity: 1, userCode: OWN };
    await t.executor.handle({ ...command, cmdId: 'a' });
    await t.executor.handle({ ...command, cmdId: 'a' });
    expect(t.posted).toHaveLength(1);
    // Same id within 500 ms: the one acknowledgement stands.
    expect(t.acks.a).toMatchObject({ ok: true, success: true });

  });

  it('refuses order commands while banned or without the account stream, but not skips', async () => {
    const banned = setup({ accountWebSocketBanUntil: Date.UTC(2027, 0, 1) });
    expect(await banned.send('createOrder', { asset: 'BTC', direction: 'BUY', price: 1, quantity: 1 })).toMatchObject({ ok: false, reason: 'account_banned' });
    expect(await banned.send('setAssetSkip', { symbol: 'BTCUSDT', skipped: false })).toMatchObject({ ok: true });
    const down = setup({ isListenKeyObtained: false });
    expect(await down.send('resume_sync', {})).toMatchObject({ ok: false, reason: 'ws_not_connected' });
    expect(down.actions).toContain('pwa:true');
    const up = setup();
    expect(await up.send('resume_sync', {})).toMatchObject({ ok: true, state: 'resumed' });
    expect(up.actions).toEqual(expect.arrayContaining(['pwa:true', 'writeSessions']));
  });

  it.each([
    { type: 'createOrder', payload: { asset: 'ETH', direction: 'SELL' }, event: 'remoteCreateOrder' },
    { type: 'deleteOrder', payload: { asset: 'ETH', direction: 'SELL' }, event: 'remoteDeleteOrder' },
    { type: 'toggleAutoRefresh', payload: {}, event: 'remoteToggleAutoRefresh' },
  ])('$type handed to the orders panel is acknowledged only once the panel answered', async ({ type, payload, event }) => {
    let answer: Responder | null = null;
    const t = setup({}, (respond, name) => {
      expect(name).toBe(event);
      answer = respond;
    });
    const handled = t.executor.handle({ type, cmdId: 'k', userCode: OWN, ...payload });
    await t.clock.advance(10_000);
    expect(t.acks.k).toBeUndefined();
    answer!({ ok: false, reason: 'post_failed', symbol: 'ETHUSDT' });
    await handled;
    expect(t.acks.k).toMatchObject({ ok: false, reason: 'post_failed', type });
  });

  it.each([
    { name: 'no panel is mounted', panel: 'absent' as Panel, wait: 0, reason: 'no_handler' },
    { name: 'the panel never answers', panel: (() => undefined) as Panel, wait: REMOTE_REPLY_TIMEOUT_MS, reason: 'timeout' },
  ])('a panel command is refused when $name', async ({ panel, wait, reason }) => {
    const t = setup({}, panel);
    const handled = t.executor.handle({ type: 'deleteOrder', cmdId: 'n', userCode: OWN, direction: 'BUY' });
    await t.clock.advance(wait);
    await handled;
    expect(t.acks.n).toMatchObject({ ok: false, reason, direction: 'BUY' });
  });

  it('refuses an update without any version', async () => {
    const t = setup();
    expect(await t.send('triggerAppUpdate', {})).toMatchObject({ ok: false, reason: 'no_version_available' });
  });

  it('floors the closing share to the quantity decimals', () => {
    expect(closeQuantity(0.003, 0.5)).toBe(0.001);
    expect(closeQuantity(1, 0.5)).toBe(1);
    expect(closeQuantity(10, 0.25)).toBe(2);
  });
});

describe('an acknowledgement says what was done', () => {
  const buyOrder = { symbol: 'BTCUSDT', side: 'BUY', orderId: 11, origQty: '0.01', positionSide: 'LONG', price: '100' };

  it.each([
    {
      name: 'the working order is cancelled, confirmed and posted again at the refused price',
      world: { openOrders: [buyOrder] },
      ack: { ok: true, symbol: 'BTCUSDT', price: 95, quantity: 0.01 },
      acts: ['cancel:USR000001:BTCUSDT:11', 'forget:BTCUSDT:BUY'],
      posts: 1,
    },
    {
      name: 'a partly filled order posts again only what is left',
      world: { openOrders: [{ ...buyOrder, origQty: '0.010', executedQty: '0.004' }] },
      ack: { ok: true, symbol: 'BTCUSDT', price: 95, quantity: 0.006 },
      acts: ['cancel:USR000001:BTCUSDT:11', 'forget:BTCUSDT:BUY'],
      posts: 1,
    },
    {
      name: "the cancel answer's fills win over the cache's older figure",
      world: { openOrders: [{ ...buyOrder, executedQty: '0.004' }], cancel: { success: true, executedQty: '0.007' } },
      ack: { ok: true, symbol: 'BTCUSDT', price: 95, quantity: 0.003 },
      acts: ['cancel:USR000001:BTCUSDT:11', 'forget:BTCUSDT:BUY'],
      posts: 1,
    },
    {
      name: 'an order found filled by its cancel posts nothing',
      world: { openOrders: [buyOrder], cancel: { success: true, executedQty: '0.01' } },
      ack: { ok: false, reason: 'order_filled' },
      acts: ['cancel:USR000001:BTCUSDT:11'],
      posts: 0,
    },
    {
      name: 'an unconfirmed cancel posts nothing',
      world: { openOrders: [buyOrder], cancel: { success: false, error: 'Order was filled' } },
      ack: { ok: false, reason: 'Cancel verification failed: Order was filled' },
      acts: ['cancel:USR000001:BTCUSDT:11'],
      posts: 0,
    },
    {
      name: 'a post the guards refuse keeps the refused price',
      world: { openOrders: [buyOrder], posts: false },
      ack: { ok: false, reason: 'post_failed' },
      acts: ['cancel:USR000001:BTCUSDT:11'],
      posts: 1,
    },
    {
      name: 'without a working order of that side nothing is touched',
      world: { openOrders: [{ ...buyOrder, side: 'SELL' }] },
      ack: { ok: false, reason: 'no_matching_order' },
      acts: [],
      posts: 0,
    },
  ])('applyRefusedOrder: $name', async ({ world, ack, acts, posts }) => {
    const t = setup({}, 'acts', world);
    expect(await t.send('applyRefusedOrder', { symbol: 'btc', direction: 'BUY', price: 95 })).toMatchObject(ack);
    const touched = t.actions.filter((a) => a.startsWith('cancel:') || a.startsWith('forget:'));
    expect(touched).toEqual(acts);
    expect(t.posted).toHaveLength(posts);
    if (posts > 0) {
      expect(t.posted[0]).toMatchObject({
        symbol: 'BTCUSDT', direction: 'ALIŞ', quantity: 'quantity' in ack ? ack.quantity : 0.01, price: 95, positionSide: 'LONG',
        source: 'refused-popup-pwa-apply', marketType: 'futures', force: true, mustPost: true,
      });
    }
  });

  it('refreshExecutedOrders starts at once, reads each asset in turn behind the green light and reports the flag', async () => {
    const t = setup({}, 'acts', { refreshSymbols: ['ETHUSDT'], holdGreenLight: true });
    const ack = await t.send('refreshExecutedOrders', { symbols: ['solusdt', 'bad/one'] });
    expect(ack).toMatchObject({ ok: true, started: true, count: 2 });
    expect(t.actions).toEqual(expect.arrayContaining(['clearAlert', 'green:PWA-RefreshExecutedOrders']));
    // Nothing is read before the light is green; the flag says a refresh runs.
    expect(t.actions.filter((a) => a.startsWith('refresh:'))).toEqual([]);
    expect(t.executor.refreshingOrders).toBe(true);
    const start = t.clock.now();
    t.grant();
    await t.clock.advance(0);
    await t.clock.advance(1_000);
    expect(t.actions.filter((a) => a.startsWith('refresh:'))).toEqual([`refresh:SOLUSDT@${start}`, `refresh:ETHUSDT@${start + 200}`]);
    expect(t.executor.refreshingOrders).toBe(false);
    expect(t.actions).not.toContain('release:PWA-RefreshExecutedOrders');
    await t.clock.advance(2_000);
    expect(t.actions).toContain('release:PWA-RefreshExecutedOrders');
  });

  it('refreshOnchainData asks the page to reload only once the traffic coordinator gives the light', async () => {
    const t = setup({}, 'acts', { holdGreenLight: true });
    expect(await t.send('refreshOnchainData', {})).toMatchObject({ ok: true, started: true });
    expect(t.actions).toContain('green:PWA-RefreshOnchain');
    expect(t.actions).not.toContain('event:requestOnchainDataRefresh');
    t.grant();
    await t.clock.advance(0);
    await t.clock.advance(999);
    expect(t.actions).toContain('event:requestOnchainDataRefresh');
    expect(t.actions).not.toContain('release:PWA-RefreshOnchain');
    await t.clock.advance(1);
    expect(t.actions).toContain('release:PWA-RefreshOnchain');
  });

  it.each([
    { type: 'toggleCheckedSymbol', payload: { symbol: 'sol', checked: true }, ack: { ok: true, checked: true }, acts: ['checked:SOLUSDT=true', 'timer2:true'], not: [] },
    { type: 'toggleCheckedSymbol', payload: { symbol: 'sol', checked: false }, ack: { ok: true, checked: false }, acts: ['checked:SOLUSDT=false'], not: ['timer2:true'] },
    { type: 'saveSettings', payload: {}, ack: { ok: true, saved: true }, acts: ['saveSettings', 'retime', 'event:remoteSettingsSave'], not: [] },
    { type: 'updateSettings', payload: { settings: { sortOtherByDistance: false } }, ack: { ok: true }, acts: ['storage:qiromob_other_assets_sort_by_distance=false', 'saveSettings'], not: [] },
    { type: 'updateSettings', payload: { settings: { occasionThresholdLevel: 7 } }, ack: { ok: true }, acts: ['storage:norvane_occasion_threshold_level=8', 'saveSettings'], not: ['event:norvane:trigger-occasion-scan'] },
    { type: 'updateSettings', payload: { settings: { pnlPercentage: 9 } }, ack: { ok: true }, acts: ['setting:pnlPercentage=9'], not: [] },
    { type: 'resume_sync', payload: {}, ack: { ok: true, state: 'resumed' }, acts: ['repair', 'writeSessions', 'tick:true'], not: [] },
  ])('$type $payload carries out its whole effect', async ({ type, payload, ack, acts, not }) => {
    const t = setup();
    expect(await t.send(type, payload)).toMatchObject(ack);
    expect(t.actions).toEqual(expect.arrayContaining(acts));
    for (const a of not) expect(t.actions).not.toContain(a);
  });

  it('saveSettings says when the account service did not keep the settings', async () => {
    const t = setup({}, 'acts', { saveFails: true });
    expect(await t.send('saveSettings', {})).toMatchObject({ ok: true, saved: false });
    expect(t.actions).toContain('retime');
  });

  it('the default direction of the order commands follows the orders panel\'s side choice', async () => {
    const t = setup();
    const target = new EventTarget();
    const unfollow = t.executor.followDirection(target);
    target.dispatchEvent(new CustomEvent('futuresDirectionChanged', { detail: { direction: 'SELL' } }));
    expect(await t.send('deleteOrder', {})).toMatchObject({ ok: true, direction: 'SELL' });
    target.dispatchEvent(new CustomEvent('futuresDirectionChanged', { detail: { direction: 'HOLD' } }));
    expect(t.executor.chosenDirection).toBe('SELL');
    unfollow();
    target.dispatchEvent(new CustomEvent('futuresDirectionChanged', { detail: { direction: 'BUY' } }));
    expect(t.executor.chosenDirection).toBe('SELL');
  });

  it('keeps the phone-visible flag the state push follows', async () => {
    const t = setup();
    expect(t.executor.phoneVisible).toBe(true);
    await t.send('pause_sync', {});
    expect(t.executor.phoneVisible).toBe(false);
    await t.send('setPwaVisibility', { visible: true });
    expect(t.executor.phoneVisible).toBe(true);
    await t.send('setPwaVisibility', { visible: false });
    expect(t.executor.phoneVisible).toBe(false);
    // Any command of the phone shows it is there.
    await t.send('toggleAutoRefresh', {});
    expect(t.executor.phoneVisible).toBe(true);
    // A command from another user does not.
    await t.send('pause_sync', {});
    await t.send('resume_sync', {}, 'USR000002');
    expect(t.executor.phoneVisible).toBe(false);
  });
});

describe('a present but unreadable asset', () => {
  it.each([
    ['deleteOrder', 'BTC-USDT'],
    ['deleteOrder', 42],
    ['deleteOrder', ''],
    ['createOrder', 'BTC-USDT'],
    ['createOrder', 7],
  ])('%s with the asset %o is refused with the error back and does nothing', async (type, asset) => {
    const t = setup();
    const ack = await t.send(type, { direction: 'BUY', asset });
    expect(ack).toMatchObject({ ok: false, reason: 'invalid_params', error: expect.stringContaining('Unreadable asset') });
    expect(t.actions.filter((a) => a.startsWith('event:'))).toEqual([]);
    expect(t.exchange).toEqual([]);
    expect(t.posted).toEqual([]);
  });

  it('a delete without an asset, or with a null one, is for every asset', async () => {
    const t = setup();
    expect(await t.send('deleteOrder', { direction: 'BUY', asset: null })).toMatchObject({ ok: true, asset: null });
    expect(t.actions).toContain('event:remoteDeleteOrder');
  });
});

describe('the phone in paper mode', () => {
  afterEach(() => {
    localStorage.removeItem('paper_trading_mode');
    FakeShell.uninstall();
  });

  // The exchange operation is the real exchange road here, over a fake native side.
  it.each([
    ['reversePositionByPwa', { symbol: 'BTCUSDT', targetSide: 'SHORT', orderQty: 0.01, cancelOrders: true }],
    ['closePositionByPwa', { symbol: 'BTCUSDT', side: 'LONG', ratio: 0.5, cancelOrders: true }],
    ['panicAction', { actionType: 'orders', marketType: 'futures' }],
    ['panicClosePositions', { marketType: 'futures' }],
    ['cancelOrder', { symbol: 'BTCUSDT', orderId: 42 }],
  ])('%s is refused "paper_mode" and sends nothing that changes the account, nor the reads before it', async (type, payload) => {
    localStorage.setItem('paper_trading_mode', 'true');
    const shell = installFakeShell();
    const exchange = (cmd: string, args: Record<string, unknown>) =>
      (guardedInvoke as unknown as (c: string, a: Record<string, unknown>, o: { priority: boolean }) => Promise<unknown>)(cmd, args, { priority: true });
    const t = setup({}, 'acts', {}, { exchange });
    const ack = await t.send(type, payload);
    expect(ack).toMatchObject({ ok: false, reason: 'paper_mode', error: expect.stringContaining('PAPER GATE') });
    expect(shell.commands.map((c) => c.cmd)).toEqual([]);
  });
});
