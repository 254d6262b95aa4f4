import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { realClock } from '../supervision/clock';
import {
  checkVersion,
  compareVersions,
  isValidVersion,
  MANDATORY_COUNTDOWN_S,
  runUpdate,
  startVersionFlow,
  VERSION_CHECK_MS,
  versionCheckBase,
  type LockScreen,
  type VersionFlowDeps,
} from './versionCheck';

let shell: FakeShell;
let updateCalls: string[];
let answers: Array<{ status: number; body?: unknown } | 'refused'>;
let requested: string[];

// The account service's version endpoint, as the fake account service would answer it.
const fakeFetch = vi.fn(async (url: string | URL | Request) => {
  requested.push(String(url));
  const next = answers.length > 1 ? answers.shift()! : answers[0];
  if (next === 'refused') throw new TypeError('connection refused');
  return new Response(JSON.stringify(next.body ?? {}), { status: next.status, headers: { 'content-type': 'application/json' } });
}) as unknown as typeof fetch;

let lock: LockScreen;
const alerts: string[] = [];
const deps = (): VersionFlowDeps => ({
  clock: realClock,
  fetch: fakeFetch,
  base: () => 'http://127.0.0.1:9',
  setLockScreen: (s) => {
    lock = s;
  },
  showErrorDialog: async () => undefined,
  alert: (t) => alerts.push(t),
});

describe('version check and update flow', () => {
  beforeEach(() => {
    shell = startAppTest();
    updateCalls = [];
    requested = [];
    alerts.length = 0;
    lock = 'none';
    answers = [{ status: 200, body: { latestVersion: '9.7.5', minVersion: '9.7.0' } }];
    shell.onCommand('get_app_version', () => '9.7.5');
    shell.onCommand('check_update_file_exists', (a) => {
      updateCalls.push(`exists ${String(a.version)}`);
      return true;
    });
    shell.onCommand('trigger_app_update', (a) => {
      updateCalls.push(`trigger ${String(a.version)}`);
      return null;
    });
  });
  afterEach(() => endAppTest());

  it.each([
    ['9.7.5', '9.7.10', -1],
    ['9.8', '9.7.5', 1],
    ['9.7.5', '9.7.5.0', 0],
    ['', '1.0.0', 0],
  ])('compare %s with %s', (a, b, r) => expect(compareVersions(a, b)).toBe(r));

  it.each([
    ['9.7.10', 'optional', '9.7.0'],
    ['9.8.0', 'mandatory', '9.8.0'],
    ['9.8', 'optional', '9.7.5'],
    ['9.8', 'mandatory', '9.8.0'],
    ['9.8.0.1', 'optional', '9.7.5'],
    ['9.8.0.1', 'mandatory', '9.7.5.1'],
    ['9.7.5.0', 'none', '9.7'],
    ['9.7.5', 'none', '9.7.0'],
    ['9.7.4', 'none', '9.7.0'],
  ])('latest %s, running 9.7.5: %s', async (latest, type, min) => {
    logIn();
    answers = [{ status: 200, body: { latestVersion: latest, minVersion: min } }];
    await checkVersion(deps());
    expect(useAppStore.getState().versionUpdateInfo.updateType).toBe(type);
    expect(requested[0]).toBe('http://127.0.0.1:9/api/app/check-version?currentVersion=9.7.5');
    expect(updateCalls).toEqual([]);
  });

  it('only a newer minimum counts as the latest and mandatory; a logged-in user gets the 5-minute countdown', async () => {
    logIn();
    answers = [{ status: 200, body: { latestVersion: '', minVersion: '9.8.1' } }];
    await checkVersion(deps());
    expect(useAppStore.getState().versionUpdateInfo).toMatchObject({
      latestVersion: '9.8.1',
      updateType: 'mandatory',
      timerActive: true,
      countdown: MANDATORY_COUNTDOWN_S,
    });
  });

  it.each([
    ['a script in the latest version', { latestVersion: '9.9.9;rm -rf /', minVersion: '9.7.0' }],
    ['a path in the minimum', { latestVersion: '', minVersion: '../../9.9.9' }],
    ['one piece', { latestVersion: '10', minVersion: '9.7.0' }],
    ['five pieces', { latestVersion: '9.9.0.0.1', minVersion: '9.7.0' }],
    ['an empty piece', { latestVersion: '9..9', minVersion: '9.7.0' }],
    ['a number', { latestVersion: 10, minVersion: '9.7.0' }],
  ])('malformed (%s): the store keeps "none" and no update command is sent, even logged out', async (_n, body) => {
    answers = [{ status: 200, body }];
    await checkVersion(deps());
    await settle();
    expect(useAppStore.getState().versionUpdateInfo.updateType).toBe('none');
    expect(updateCalls).toEqual([]);
  });

  it('a malformed version in the store never reaches the updater', async () => {
    useAppStore.getState().setVersionUpdateInfo({ latestVersion: '1.2.3 --force', updateType: 'optional' });
    await runUpdate(true, deps());
    expect(updateCalls).toEqual([]);
    expect(isValidVersion('1.2.3')).toBe(true);
    expect(useAppStore.getState().versionUpdateInfo.updateInProgress).toBe(false);
  });

  it.each(['9.7.6', '9.8', '9.8.0.1'])('logged out, a newer version %s found at start is installed at once', async (v) => {
    answers = [{ status: 200, body: { latestVersion: v, minVersion: '9.7.0' } }];
    await checkVersion(deps());
    expect(updateCalls).toEqual([`exists ${v}`, `trigger ${v}`]);
  });

  it('a 503 is retried at once, three attempts in all; a refused connection waits 1.5 s between attempts', async () => {
    logIn();
    answers = [{ status: 503 }];
    await checkVersion(deps());
    expect(requested.length).toBe(3);
    requested = [];
    answers = ['refused', 'refused', { status: 200, body: { latestVersion: '9.7.9', minVersion: '9.7.0' } }];
    const run = checkVersion(deps());
    await settle();
    expect(requested.length).toBe(1);
    await advance(1_499);
    expect(requested.length).toBe(1);
    await advance(1);
    expect(requested.length).toBe(2);
    await advance(1_500);
    await run;
    expect(requested.length).toBe(3);
    expect(useAppStore.getState().versionUpdateInfo.updateType).toBe('optional');
  });

  it('the schedule: now, then every minute, and once more at each login change', async () => {
    logIn();
    const stop = startVersionFlow(deps());
    await settle(20);
    expect(requested.length).toBe(1);
    await advance(VERSION_CHECK_MS - 1);
    expect(requested.length).toBe(1);
    await advance(1);
    expect(requested.length).toBe(2);
    useAppStore.setState({ isAuthenticated: false });
    await settle(20);
    expect(requested.length).toBe(3);
    await advance(VERSION_CHECK_MS);
    expect(requested.length).toBe(4);
    stop();
    await advance(VERSION_CHECK_MS * 3);
    expect(requested.length).toBe(4);
  });

  it('a mandatory countdown updates by itself when it reaches the end', async () => {
    logIn();
    answers = [{ status: 200, body: { latestVersion: '9.8.0', minVersion: '9.8.0' } }];
    const stop = startVersionFlow(deps());
    await settle(20);
    expect(useAppStore.getState().versionUpdateInfo.countdown).toBe(300);
    await advance(10_000);
    expect(useAppStore.getState().versionUpdateInfo.countdown).toBe(290);
    expect(updateCalls).toEqual([]);
    await advance(290_000);
    expect(updateCalls).toEqual(['exists 9.8.0', 'trigger 9.8.0']);
    stop();
  });

  it('failure paths: a missing package restarts the countdown and tells a user who asked; a failed start locks a mandatory update', async () => {
    logIn();
    useAppStore.getState().setVersionUpdateInfo({ latestVersion: '9.8.0', updateType: 'mandatory', countdown: 0, timerActive: false });
    shell.onCommand('check_update_file_exists', () => false);
    await runUpdate(true, deps());
    expect(useAppStore.getState().versionUpdateInfo).toMatchObject({ updateInProgress: false, timerActive: true, countdown: 300 });
    expect(useAppStore.getState().events[0]?.type).toBe('error');
    expect(lock).toBe('none');

    shell.onCommand('check_update_file_exists', () => true);
    shell.onCommand('trigger_app_update', () => Promise.reject(new Error('Failed to download file: 404')));
    await runUpdate(true, deps());
    expect(lock).toBe('update_failed');
    expect(alerts.length).toBe(1);

    // An optional update that fails only logs and notifies.
    lock = 'none';
    useAppStore.getState().setVersionUpdateInfo({ updateType: 'optional' });
    await runUpdate(false, deps());
    expect(lock).toBe('none');
  });

  it('two presses while an update runs start one update', async () => {
    let release: (v: boolean) => void = () => undefined;
    shell.onCommand('check_update_file_exists', () => new Promise<boolean>((r) => (release = r)));
    useAppStore.getState().setVersionUpdateInfo({ latestVersion: '9.8.0', updateType: 'optional' });
    const stop = startVersionFlow({ ...deps(), fetch: (async () => new Response('{}', { status: 500 })) as typeof fetch });
    window.dispatchEvent(new CustomEvent('triggerQiroUpdate'));
    window.dispatchEvent(new CustomEvent('triggerQiroUpdate'));
    await settle();
    release(true);
    await settle(20);
    expect(shell.commands.filter((c) => c.cmd === 'trigger_app_update').length).toBe(1);
    stop();
  });

  it('the base is https outside loopback', () => {
    expect(versionCheckBase('https://accounts.example')).toBe('https://accounts.example');
    expect(versionCheckBase('http://accounts.example')).toBeNull();
    expect(versionCheckBase('http://127.0.0.1:8080/')).toBe('http://127.0.0.1:8080');
    expect(versionCheckBase(null)).toBeNull();
  });
});
