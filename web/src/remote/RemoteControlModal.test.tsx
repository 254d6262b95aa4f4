import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { engineTimers } from '../engine/services';
import { companionAppUrl, RemoteControlModal, TIMER_RESUME_DELAY_MS } from './RemoteControlModal';
import { deviceSync } from './sync';
import { wireEngineTimersForTest } from '../engine/testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const q = (s: string) => document.querySelector(s);
const code = () => q('[data-testid="pairing-code"]')?.textContent ?? '';
const status = () => q('.status-indicator')?.textContent?.trim() ?? '';
const generate = async () => {
  await act(async () => (q('[data-testid="pairing-generate"]') as HTMLElement).click());
};

describe('RemoteControlModal', () => {
  const saved = { ...engineTimers };
  let timerLog: string[];
  let migrate: ReturnType<typeof vi.fn>;
  let onClose: ReturnType<typeof vi.fn<() => void>>;

  const show = async (open = true) => {
    await act(async () => root.render(<RemoteControlModal isOpen={open} onClose={onClose} />));
  };

  beforeEach(async () => {
    const shell = startAppTest();
    shell.onCommand('vds_sync_push_proxy', () => 'Success');
    shell.onCommand('vds_sync_poll_commands_proxy', () => 'Success');
    logIn('USR000001');
    timerLog = [];
    wireEngineTimersForTest({
      stopOrderUpdateTimer: () => void timerLog.push('stop orders'),
      stopFreshnessTimer: () => void timerLog.push('stop freshness'),
      startOrderUpdateTimer: async () => void timerLog.push('start orders'),
      startFreshnessTimer: async () => void timerLog.push('start freshness'),
    });
    migrate = vi.spyOn(deviceSync, 'migrateUserDevice').mockResolvedValue(undefined) as unknown as ReturnType<typeof vi.fn>;
    onClose = vi.fn<() => void>();
    window.localStorage.setItem('norvane_device_id', 'OLD123');
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    await show();
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    wireEngineTimersForTest(saved);
    endAppTest();
  });

  it('opens without an id even when one is stored, and the first code needs no migration', async () => {
    expect(code()).toBe('------');
    expect(q('[data-testid="pairing-qr"]')).toBeNull();
    expect(status()).toBe('Waiting for ID...');
    await generate();
    expect(code()).toMatch(/^[0-9A-Z]{6}$/);
    expect(window.localStorage.getItem('norvane_device_id')).toBe(code());
    const svg = q('[data-testid="pairing-qr"] svg');
    expect(svg?.getAttribute('width')).toBe('180');
    expect(svg?.getAttribute('data-qr-version')).toBe('1');
    expect(q('[data-testid="pairing-generate"]')?.textContent).toBe('Refresh QR (Disconnect)');
    await advance(600);
    expect(migrate).not.toHaveBeenCalled();
  });

  it('moves the first new id to the second when generating twice', async () => {
    await generate();
    const first = code();
    await advance(600);
    await generate();
    const second = code();
    await advance(600);
    expect(second).not.toBe(first);
    expect(migrate).toHaveBeenCalledTimes(1);
    expect(migrate).toHaveBeenCalledWith(first, second, 'USR000001');
  });

  it.each([
    { name: 'the migration succeeds', fails: false },
    { name: 'the migration fails', fails: true },
  ])('pauses the order timers while generating and resumes them 5 s after the background work when $name', async ({ fails }) => {
    await generate();
    await advance(600 + TIMER_RESUME_DELAY_MS);
    timerLog.length = 0;
    if (fails) migrate.mockRejectedValueOnce(new Error('offline'));
    await generate();
    const second = code();
    expect(timerLog).toEqual(['stop orders', 'stop freshness']);
    await advance(600);
    expect(migrate).toHaveBeenCalledTimes(1);
    await advance(TIMER_RESUME_DELAY_MS - 200);
    expect(timerLog).toEqual(['stop orders', 'stop freshness']);
    await advance(400);
    expect(timerLog).toEqual(['stop orders', 'stop freshness', 'start orders', 'start freshness']);
    // A failed migration keeps the new id.
    expect(window.localStorage.getItem('norvane_device_id')).toBe(second);
  });

  it('takes status events only for the shown id', async () => {
    await generate();
    const id = code();
    const send = (detail: object) => act(async () => window.dispatchEvent(new CustomEvent('norvane:firebase-status', { detail })));
    await send({ state: 'device_online_error', deviceId: id, message: 'slow' });
    await send({ state: 'device_online', deviceId: 'ZZZZZZ' });
    expect(status()).toBe('Firebase: slow');
    await send({ state: 'device_online', deviceId: id });
    expect(status()).toBe('Firebase: device record written (online)');
    expect(q('.status-indicator')?.classList.contains('connected')).toBe(true);
    await send({ state: 'device_online_error', deviceId: id, message: 'denied' });
    expect(status()).toBe('Firebase: denied');
    expect(q('.status-indicator')?.classList.contains('connected')).toBe(false);
  });

  it('carries the VDS look itself, being drawn outside the page root', async () => {
    await act(async () => logIn('USR000001', { vdsModeEnabled: false }));
    expect(q('.remote-control-overlay')?.classList.contains('vds-mode')).toBe(false);
    await act(async () => logIn('USR000001', { vdsModeEnabled: true }));
    expect(q('.remote-control-overlay')?.classList.contains('vds-mode')).toBe(true);
  });

  it('forgets the shown id on closing and closes itself while logged out', async () => {
    await generate();
    await act(async () => (q('.remote-actions .vds-btn:last-child') as HTMLElement).click());
    expect(onClose).toHaveBeenCalledTimes(1);
    await show(false);
    await show(true);
    expect(code()).toBe('------');
    await act(async () => logIn('USR000001', { isAuthenticated: false }));
    await settle();
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(q('.RemoteControlModal')).toBeNull();
  });
});

describe('companion app address', () => {
  it.each([
    ['', ''],
    ['  ', ''],
    ['https://m.example.test/app', 'https://m.example.test/app'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080/'],
    ['javascript:alert(1)', ''],
    ['file:///etc/passwd', ''],
    ['not an address', ''],
  ])('%j gives %j', (configured, shown) => {
    expect(companionAppUrl(configured)).toBe(shown);
  });
});
