import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureDashboard, initialiseFromStorage } from './screenshotMailer';

const noSleep = () => Promise.resolve();

function page(withHeader = true): { container: HTMLElement; dashboard: HTMLElement; header: HTMLElement | null } {
  document.body.innerHTML = `
    <div class="app-container">
      <aside class="sidebar" style="position: fixed"></aside>
      ${withHeader ? '<header class="header" style="position: absolute; z-index: 3"></header>' : ''}
      <div class="dashboard-container hidden" style="display: none"></div>
    </div>`;
  const container = document.querySelector<HTMLElement>('.app-container')!;
  container.scrollTop = 40;
  return { container, dashboard: document.querySelector<HTMLElement>('.dashboard-container')!, header: document.querySelector<HTMLElement>('.header') };
}

describe('dashboard capture', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('renders the container as JPEG and undoes every change made for the picture', async () => {
    const { container, dashboard, header } = page();
    const switched = vi.fn();
    window.addEventListener('switch-to-dashboard-for-screenshot', switched);
    let seen: { options: Record<string, unknown>; dashboardShown: boolean; headerZ: string; scroll: number } | null = null;
    const canvas = document.createElement('canvas');
    canvas.toDataURL = () => 'data:image/jpeg;base64,QUJD';
    const render = async (el: HTMLElement, options: Record<string, unknown>) => {
      expect(el).toBe(container);
      seen = {
        options,
        dashboardShown: dashboard.classList.contains('visible') && !dashboard.classList.contains('hidden') && dashboard.style.display === '',
        headerZ: header!.style.zIndex,
        scroll: container.scrollTop,
      };
      return canvas;
    };
    expect(await captureDashboard({ sleep: noSleep, loadRenderer: async () => render })).toBe('QUJD');
    window.removeEventListener('switch-to-dashboard-for-screenshot', switched);
    expect(switched).toHaveBeenCalledTimes(1);
    expect(seen).toEqual({
      options: expect.objectContaining({ backgroundColor: '#ffffff', scale: 1, useCORS: true, imageTimeout: 15_000, foreignObjectRendering: false }),
      dashboardShown: true,
      headerZ: '9999',
      scroll: 0,
    });
    expect(dashboard.className).toBe('dashboard-container hidden');
    expect(dashboard.style.display).toBe('none');
    expect(header!.style.zIndex).toBe('3');
    expect(container.scrollTop).toBe(40);
    expect(canvas.width).toBe(0);
  });

  it.each([
    ['no container', (): void => { document.body.innerHTML = ''; }, async () => async () => document.createElement('canvas'), 'App container elementi bulunamadı (10 deneme sonrası)'],
    ['no header', (): void => void page(false), async () => async () => document.createElement('canvas'), 'Header elementi bulunamadı'],
    ['no renderer', (): void => void page(), async () => { throw new Error('chunk missing'); }, 'html2canvas could not be loaded: chunk missing'],
  ] as const)('%s fails with its reason and leaves the page as it was', async (_name, build, loadRenderer, text) => {
    build();
    const before = document.body.innerHTML;
    await expect(captureDashboard({ sleep: noSleep, loadRenderer: loadRenderer as never })).rejects.toThrow(text);
    expect(document.body.innerHTML).toBe(before);
  });
});

describe('start-up from the stored settings', () => {
  beforeEach(() => localStorage.clear());
  it.each([
    [{ screenshot_enabled: 'true', screenshot_interval: '3', screenshot_email: 'a@b.co' }, [3, 'a@b.co']],
    [{ screenshot_enabled: 'true', screenshot_interval: 'x', screenshot_email: 'a@b.co' }, [1, 'a@b.co']],
    [{ screenshot_enabled: 'true', screenshot_interval: '3', screenshot_email: 'nobody' }, null],
    [{ screenshot_enabled: 'false', screenshot_interval: '3', screenshot_email: 'a@b.co' }, null],
    [{ screenshot_enabled: 'true', screenshot_email: 'a@b.co' }, null],
  ])('%o starts %o', (stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const start = vi.fn();
    initialiseFromStorage(start);
    expect(start.mock.calls[0] ?? null).toEqual(expected);
  });
});
