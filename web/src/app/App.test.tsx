import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { armDebugReport, hideDebugReport, showDebugReport } from '../upkeep/manualRefresh';
import { App } from './App';

import { formatBanMessage } from './formatBanMessage';
import { advance, answerStartCommands, BASE_TIME, endAppTest, logIn, settle, startAppTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;

const q = <E extends Element = Element>(selector: string) => container.querySelector<E>(selector);
const present = (selectors: string[]) => selectors.filter((s) => q(s) !== null);

async function mount(): Promise<void> {
  await act(async () => root.render(<App />));
  await act(async () => settle());
}

const PARTS = ['.vds-dashboard', '.normal-mode-wrapper', '.sidebar', '.header-toolbar', 'header.header', '.ip-restriction-banner', '.notification-tooltip', '.debug-notification', '.logging-out-overlay'];

describe('application root', () => {
  beforeEach(() => {
    shell = startAppTest();
    answerStartCommands(shell);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    hideDebugReport();
    endAppTest();
  });

  it.each([
    {
      name: 'VDS layout: no sidebar, banner, notifications or debug panel; the logging-out overlay still shows',
      vds: true,
      expected: ['.vds-dashboard', '.header-toolbar', '.logging-out-overlay'],
    },
    {
      name: 'desktop layout: sidebar, header, banner, notifications, debug panel and the overlay',
      vds: false,
      expected: ['.normal-mode-wrapper', '.sidebar', 'header.header', '.ip-restriction-banner', '.notification-tooltip', '.debug-notification', '.logging-out-overlay'],
    },
  ])('$name', async ({ vds, expected }) => {
    await mount();
    armDebugReport();
    await act(async () => {
      showDebugReport('report');
      useAppStore.setState({
        vdsModeEnabled: vds,
        isLoggingOut: true,
        ipRestrictionActive: true,
        ipRestrictionMessage: 'blocked',
        events: [{ id: 'e1', type: 'success', message: 'done', timestamp: new Date(BASE_TIME) }],
      });
    });
    expect(present(PARTS)).toEqual(expected);
    expect(q('.app')?.classList.contains('vds-mode')).toBe(vds);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('the debug panel: shown once armed, with the diagnosis first; hidden and disarmed when the pointer leaves', async () => {
    await mount();
    await act(async () => useAppStore.setState({ vdsModeEnabled: false }));
    await act(async () => showDebugReport('before arming'));
    expect(q('.debug-notification')).toBeNull();
    const diagnose = (detail: object) => window.dispatchEvent(new CustomEvent('norvane:firebase-diagnosis', { detail }));
    diagnose({ op: 'write', path: 'devices/d1', hint: 'Permission', message: 'denied', cause: 'rules' });
    armDebugReport();
    await act(async () => showDebugReport('check'));
    expect(q('.debug-notification-title')?.textContent).toBe('🔍 Debug Report');
    expect(q('.debug-notification-close')?.getAttribute('title')).toBe('Close');
    expect(q('.debug-notification-message')?.textContent).toBe(
      `${'━'.repeat(29)}\n🔥 FIREBASE DIAG:\nFirebase: Permission (rules)\n\nop: write\npath: devices/d1\nerror: denied\n\ncheck`,
    );
    // A working status clears the diagnosis and the same one again within 3 s is ignored; a bare one has defaults.
    window.dispatchEvent(new CustomEvent('norvane:firebase-status', { detail: { state: 'db_connected' } }));
    diagnose({ op: 'write', path: 'devices/d1', hint: 'Permission', message: 'denied', cause: 'rules' });
    await act(async () => showDebugReport('again'));
    expect(q('.debug-notification-message')?.textContent).toBe('again');
    diagnose({});
    await act(async () => showDebugReport('bare'));
    expect(q('.debug-notification-message')?.textContent).toBe(
      `${'━'.repeat(29)}\n🔥 FIREBASE DIAG:\nFirebase: Error (unknown)\n\nop: firebase\nerror: unknown\n\nbare`,
    );
    await act(async () => q('.debug-notification')?.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })));
    expect(q('.debug-notification')).toBeNull();
    await act(async () => showDebugReport('after hiding'));
    expect(q('.debug-notification')).toBeNull();
    window.dispatchEvent(new CustomEvent('norvane:firebase-status', { detail: { state: 'device_online' } }));
  });

  it('the sidebar opens out for a user other than the last one seen, and again after a logout', async () => {
    await mount();
    await act(async () => useAppStore.setState({ vdsModeEnabled: false, sidebarCollapsed: true }));
    await act(async () => logIn('USR100001'));
    expect(useAppStore.getState().sidebarCollapsed).toBe(false);
    await act(async () => useAppStore.setState({ sidebarCollapsed: true }));
    await act(async () => logIn('USR100001', { binanceEnabled: true }));
    expect(useAppStore.getState().sidebarCollapsed).toBe(true);
    await act(async () => useAppStore.setState({ isAuthenticated: false, loggedInUser: null }));
    await act(async () => logIn('USR100001'));
    expect(useAppStore.getState().sidebarCollapsed).toBe(false);
  });

  it('page switching keeps the dashboard mounted and titles the control panel', async () => {
    await mount();
    logIn();
    await act(async () => useAppStore.setState({ vdsModeEnabled: false }));
    const dashboard = q('.dashboard-container');
    await act(async () => q<HTMLButtonElement>('.nav-item[aria-label="Control P."]')?.click());
    expect(q('.dashboard-container')).toBe(dashboard);
    expect(dashboard?.className).toContain('hidden');
    expect(q('.page-header h2')?.textContent).toContain('Control Panel');
    await act(async () => {
      window.dispatchEvent(new CustomEvent('norvane:navigate-page', { detail: 'dashboard' }));
    });
    expect(dashboard?.className).toContain('visible');
    expect(q('.page-header')).toBeNull();
  });

  it('the connection indicator shows until the status is "connected"; notifications go after 3 s, in VDS mode too', async () => {
    await mount();
    // The login dialog opens after the connection test and turns the VDS switch on, as it does.
    await act(async () => advance(300));
    await act(async () => {
      useAppStore.setState({
        vdsModeEnabled: false,
        connectionStatus: 'connecting',
        events: [{ id: 'e1', type: 'info', message: 'hello', timestamp: new Date(BASE_TIME) }],
      });
    });
    expect(q('.connection-indicator .connection-text')?.textContent).toBe('Connecting...');
    await act(async () => advance(2_999));
    expect(useAppStore.getState().events).toHaveLength(1);
    await act(async () => advance(1));
    expect(useAppStore.getState().events).toHaveLength(0);
    await act(async () => useAppStore.setState({ connectionStatus: 'connected' }));
    expect(q('.connection-indicator')).toBeNull();
    // The VDS window shows no notifications, yet its entries go after 3 s too.
    await act(async () => {
      useAppStore.setState({ vdsModeEnabled: true, events: [{ id: 'e2', type: 'info', message: 'in vds', timestamp: new Date(BASE_TIME) }] });
    });
    expect(q('.notification-tooltip')).toBeNull();
    await act(async () => advance(3_000));
    expect(useAppStore.getState().events).toHaveLength(0);
  });

  it('opens the login dialog after the connection test, and the popup on "showInternetPopup"', async () => {
    await mount();
    await act(async () => advance(300));
    expect(q('[data-testid="login-dialog"]')).not.toBeNull();
    await act(async () => {
      window.dispatchEvent(new CustomEvent('showInternetPopup', { detail: {} }));
    });
    expect(q('.internet-popup-card')?.textContent).toContain('This action requires an internet connection.');
    expect([...container.querySelectorAll('.internet-popup-buttons button')].map((b) => b.textContent)).toEqual([
      '🔄 Retry',
      '🚪 Close Application',
    ]);
  });

  it('the exit control opens the exit dialog; a logged-in session is not reset by the start-up load', async () => {
    logIn('demo');
    await mount();
    await act(async () => advance(6_000));
    expect(useAppStore.getState().isAuthenticated).toBe(true);
    await act(async () => (q('[aria-label="Exit Application"]') as HTMLButtonElement).click());
    expect(q('.exit-dialog-title')?.textContent).toBe('Log out or close the application...');
  });
});

describe('ban text', () => {
  const now = new Date(2026, 0, 5, 15, 45, 0).getTime();
  it.each([
    ['banned until 1767627912 by the exchange', /^banned until \d\d:\d\d:\d\d [AP]M by the exchange$/],
    ['banned until 1767627912000.', /^banned until \d\d:\d\d:\d\d [AP]M\.$/],
    ['Way too many requests. Remaining time: 12 seconds', /^Way too many requests\. Remaining time: 12s \(Until: \d\d:\d\d:\d\d [AP]M\)$/],
    ['plain failure', /^plain failure$/],
  ])('%s', (text, pattern) => {
    expect(formatBanMessage(text, now)).toMatch(pattern);
  });
});
