import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { ipRestrictionMail, repairIpInfo, startIpSupervision } from './ipSupervision';
import { endSupervisionTest, startSupervisionTest, type SupervisionTest } from './testSupport';

let t: SupervisionTest;
let stop: (() => void) | null;
let reconnects: number;
let listenKey: () => unknown;

const user = { userCode: 'u1', email: 'trader@example.test', userName: '<b>Ann</b>' };

beforeEach(() => {
  t = startSupervisionTest();
  reconnects = 0;
  listenKey = () => {
    throw 'Invalid API-key, IP, or permissions for action (-2015)';
  };
  t.shell.onCommand('create_binance_listen_key', () => listenKey());
  t.shell.onCommand('update_user_login_status_in_database', () => ({ oldIp: '10.0.0.1', newIp: '10.0.0.2' }));
  t.shell.onCommand('send_email_alert', () => true);
  useAppStore.setState({ isAuthenticated: false, loggedInUser: user, ipRestrictionActive: false, ipInfo: null });
  localStorage.clear();
  stop = startIpSupervision({ ctx: t.ctx, reconnectAccount: async () => void (reconnects += 1) });
});
afterEach(() => {
  stop?.();
  useAppStore.setState({ isAuthenticated: false, loggedInUser: null, ipRestrictionActive: false, ipInfo: null });
  endSupervisionTest();
});

const restrict = () => useAppStore.setState({ ipRestrictionActive: true, ipRestrictionMessage: 'restricted' });
const mails = () => t.sent('send_email_alert') as { subject: string; message: string }[];

describe('IP-restriction e-mail', () => {
  it('escapes the user name and shows only valid IPv4 addresses', () => {
    const text = ipRestrictionMail('<script>&"', 0, { oldIp: '1.2.3.4<img>', newIp: '256.1.1.1' });
    expect(text).toContain('User: &lt;script&gt;&amp;&quot;');
    expect(text).toContain('Old IP: Unknown');
    expect(text).toContain('New IP: Unknown');
    expect(ipRestrictionMail('a', 0, { oldIp: '1.2.3.4', newIp: '5.6.7.8' })).toContain('Old IP: 1.2.3.4\nNew IP: 5.6.7.8');
  });

  it('fills an unknown old address from the record of the same user only', () => {
    localStorage.setItem('lastKnownOldIpData', JSON.stringify({ userCode: 'other', ip: '9.9.9.9' }));
    expect(repairIpInfo({ oldIp: 'Bilinmiyor', newIp: '5.5.5.5' }, null, 'u1', null).oldIp).toBe('Bilinmiyor');
    localStorage.setItem('lastKnownOldIpData', JSON.stringify({ userCode: 'u1', ip: '9.9.9.9' }));
    expect(repairIpInfo({ oldIp: '5.5.5.5', newIp: '5.5.5.5' }, null, 'u1', '6.6.6.6')).toEqual({ oldIp: '9.9.9.9', newIp: '5.5.5.5' });
    expect(repairIpInfo({ oldIp: null, newIp: null }, { oldIp: '1.1.1.1' }, 'u1', '6.6.6.6')).toEqual({ oldIp: '1.1.1.1', newIp: '6.6.6.6' });
  });

  it('a restriction while logged out starts nothing; the login starts the mail', async () => {
    restrict();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(mails()).toEqual([]);
    useAppStore.setState({ isAuthenticated: true });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(mails()).toHaveLength(1);
    expect(mails()[0].subject).toBe('NORVANE - IP Restriction Warning');
    expect(mails()[0].message).toContain('User: &lt;b&gt;Ann&lt;/b&gt;');
    expect(useAppStore.getState().ipInfo).toEqual({ oldIp: '10.0.0.1', newIp: '10.0.0.2' });
  });
});

describe('IP re-check', () => {
  const endings: { name: string; key: () => unknown; at: number; active: boolean; reconnects: number }[] = [
    { name: 'accepted key', key: () => 'lk', at: 30_000, active: false, reconnects: 1 },
    {
      name: 'unrelated failure',
      key: () => {
        throw 'connection reset';
      },
      at: 30_000,
      active: false,
      reconnects: 0,
    },
  ];
  it.each(endings)('$name ends the re-check at the first run', async ({ key, at, active, reconnects: n }) => {
    listenKey = key;
    useAppStore.setState({ isAuthenticated: true });
    restrict();
    await vi.advanceTimersByTimeAsync(at);
    expect(useAppStore.getState().ipRestrictionActive).toBe(active);
    expect(reconnects).toBe(n);
    await vi.advanceTimersByTimeAsync(5 * 30_000);
    expect(t.sent('create_binance_listen_key')).toHaveLength(1);
  });

  it('a restriction still in force is re-checked 60 times, then the flag is cleared', async () => {
    useAppStore.setState({ isAuthenticated: true });
    restrict();
    await vi.advanceTimersByTimeAsync(59 * 30_000);
    expect(useAppStore.getState().ipRestrictionActive).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(useAppStore.getState().ipRestrictionActive).toBe(false);
    await vi.advanceTimersByTimeAsync(5 * 30_000);
    expect(t.sent('create_binance_listen_key')).toHaveLength(60);
  });
});

describe('connectivity', () => {
  it('offline and back online while logged in: two entries, one address update, one mail, one reconnect', async () => {
    useAppStore.setState({ isAuthenticated: true, isAccountWebSocketConnected: true });
    window.dispatchEvent(new Event('offline'));
    expect(useAppStore.getState()).toMatchObject({ connectionStatus: 'disconnected', isAccountWebSocketConnected: false });
    vi.advanceTimersByTime(100);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(100);
    expect(useAppStore.getState().events.map((e) => e.message)).toEqual(['✅ Internet connection restored', '⚠️ Internet connection lost']);
    expect(t.sent('update_user_login_status_in_database')).toHaveLength(1);
    expect(mails().map((m) => m.subject)).toEqual(['NORVANE - Internet Connection Restored']);
    expect(reconnects).toBe(1);
  });
});
