// The dashboard picture mail as the page runs it: the picture is drawn from the page's own DOM
// by the HTML-to-canvas renderer (loaded only when a picture is taken), the schedule is one
// module-wide instance driven by the credentials form and the window events, and it starts
// itself from the stored settings once the page is ready. Every state change made for the
// picture (a hidden dashboard shown, stacking orders, the scroll position) is undone afterwards.
import { readLocal } from '../shell/storeSlices/support';
import { useAppStore } from '../shell/store';
import { ScreenshotScheduler, sendDashboardScreenshot } from './screenshotSchedule';

type Renderer = (element: HTMLElement, options: Record<string, unknown>) => Promise<HTMLCanvasElement>;

export interface CaptureDeps {
  sleep?: (ms: number) => Promise<void>;
  loadRenderer?: () => Promise<Renderer>;
}

const loadHtml2Canvas = async (): Promise<Renderer> => (await import('html2canvas')).default as unknown as Renderer;

function hidden(el: HTMLElement): boolean {
  const style = window.getComputedStyle(el);
  return style.display === 'none' || style.visibility === 'hidden' || el.getClientRects().length === 0;
}

/**
 * Draws the dashboard into a JPEG and answers its Base64 text (no data-URL prefix). Fails with
 * the reason when the page has no container or header, or the renderer cannot be loaded.
 */
export async function captureDashboard(deps: CaptureDeps = {}): Promise<string> {
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const undo: Array<() => void> = [];
  // Each element's style attribute is put back exactly as it was, present or not.
  const styled = new Set<HTMLElement>();
  const setStyle = (el: HTMLElement, name: 'display' | 'visibility' | 'zIndex', value: string): void => {
    if (!styled.has(el)) {
      styled.add(el);
      const before = el.getAttribute('style');
      undo.push(() => {
        if (before === null) el.removeAttribute('style');
        else el.setAttribute('style', before);
      });
    }
    el.style[name] = value;
  };
  const show = (el: HTMLElement): void => {
    setStyle(el, 'display', '');
    setStyle(el, 'visibility', 'visible');
  };
  let canvas: HTMLCanvasElement | null = null;
  let scrolled: { el: HTMLElement; top: number; left: number } | null = null;
  try {
    window.dispatchEvent(new Event('switch-to-dashboard-for-screenshot'));
    await sleep(500);
    let container: HTMLElement | null = null;
    for (let i = 0; i < 10 && !container; i++) {
      container = document.querySelector<HTMLElement>('.app-container');
      if (!container) await sleep(100);
    }
    if (!container) throw new Error('App container elementi bulunamadı (10 deneme sonrası)');
    if (hidden(container)) {
      show(container);
      await sleep(100);
    }
    const dashboard = document.querySelector<HTMLElement>('.dashboard-container');
    if (dashboard && (dashboard.classList.contains('hidden') || hidden(dashboard))) {
      const hadHidden = dashboard.classList.contains('hidden');
      const hadVisible = dashboard.classList.contains('visible');
      dashboard.classList.remove('hidden');
      dashboard.classList.add('visible');
      undo.push(() => {
        if (hadHidden) dashboard.classList.add('hidden');
        if (!hadVisible) dashboard.classList.remove('visible');
      });
      show(dashboard);
      await sleep(300);
    }
    let render: Renderer;
    try {
      render = await (deps.loadRenderer ?? loadHtml2Canvas)();
    } catch (e) {
      throw new Error(`html2canvas could not be loaded: ${e instanceof Error ? e.message : String(e)}`);
    }
    const header = document.querySelector<HTMLElement>('.header');
    if (!header) throw new Error('Header elementi bulunamadı');
    const sidebar = document.querySelector<HTMLElement>('.sidebar');
    for (const [el, z] of [
      [header, '9999'],
      [sidebar, '9998'],
    ] as const) {
      if (!el) continue;
      if (hidden(el)) show(el);
      const position = window.getComputedStyle(el).position;
      if (position === 'fixed' || position === 'absolute') setStyle(el, 'zIndex', z);
    }
    await sleep(200);
    scrolled = { el: container, top: container.scrollTop, left: container.scrollLeft };
    container.scrollTop = 0;
    container.scrollLeft = 0;
    await sleep(50);
    canvas = await render(container, {
      backgroundColor: '#ffffff',
      scale: 1,
      useCORS: true,
      imageTimeout: 15_000,
      foreignObjectRendering: false,
      logging: false,
    });
    const url = canvas.toDataURL('image/jpeg', 0.6);
    const comma = url.indexOf(',');
    return comma >= 0 && url.startsWith('data:image/') ? url.slice(comma + 1) : '';
  } finally {
    if (scrolled) {
      scrolled.el.scrollTop = scrolled.top;
      scrolled.el.scrollLeft = scrolled.left;
    }
    for (const step of undo.reverse()) step();
    if (canvas) {
      canvas.width = 0;
      canvas.height = 0;
      canvas.remove();
    }
  }
}

// ---- the page's one schedule ----

let lastFocusAt = Date.now();
window.addEventListener('focus', () => {
  lastFocusAt = Date.now();
});

function heap(): { used: number; limit: number } | null {
  const memory = (performance as Performance & { memory?: { usedJSHeapSize?: number; jsHeapSizeLimit?: number } }).memory;
  if (!memory || typeof memory.usedJSHeapSize !== 'number' || typeof memory.jsHeapSizeLimit !== 'number') return null;
  return { used: memory.usedJSHeapSize, limit: memory.jsHeapSizeLimit };
}

/** Captures and mails one picture now (the form's test button). Fails with the reason. */
export function sendDashboardPicture(recipient: string): Promise<void> {
  return sendDashboardScreenshot(recipient, {
    capture: () => captureDashboard(),
    vdsMode: () => readLocal('vds_mode_enabled') === 'true',
    userEmail: () => {
      const email = useAppStore.getState().loggedInUser?.email;
      return typeof email === 'string' && email.trim() !== '' ? email : null;
    },
    intervalHours: () => scheduler.intervalHours,
    activity: () => ({ visible: document.visibilityState !== 'hidden', focused: document.hasFocus(), lastFocusAt }),
    heap,
  });
}

const scheduler = new ScreenshotScheduler((recipient) => sendDashboardPicture(recipient));

export function startScreenshotScheduler(intervalHours: number, email: string, previousHours?: number): void {
  scheduler.start(intervalHours, email, previousHours);
}

export function stopScreenshotScheduler(): void {
  scheduler.stop();
}

declare global {
  interface Window {
    __appReady?: boolean;
    __screenshotSchedulerInitialized?: boolean;
  }
}

type SchedulerEvent = CustomEvent<{ interval?: unknown; email?: unknown }>;
const detailOf = (e: Event): { interval: number; email: string } | null => {
  const d = (e as SchedulerEvent).detail;
  const interval = Number(d?.interval);
  return d && typeof d.email === 'string' && Number.isFinite(interval) ? { interval, email: d.email } : null;
};

/** Starts the schedule from the stored settings when they are complete. */
export function initialiseFromStorage(start: typeof startScreenshotScheduler = startScreenshotScheduler): void {
  try {
    if (readLocal('screenshot_enabled') !== 'true') return;
    const rawInterval = readLocal('screenshot_interval');
    const email = readLocal('screenshot_email');
    if (!rawInterval || !email) return;
    const parsed = Number.parseInt(rawInterval, 10);
    if (!email.includes('@')) return;
    start(Number.isFinite(parsed) ? parsed : 1, email);
    window.__screenshotSchedulerInitialized = true;
  } catch (error) {
    console.error('❌ Screenshot scheduler başlatılamadı:', error);
    try {
      window.localStorage.setItem(
        'screenshot_init_error',
        JSON.stringify({ timestamp: Date.now(), error: String(error), type: 'initialization' }),
      );
    } catch (e) {
      console.error('❌ Error log kaydetme hatası:', e);
    }
  }
}

/**
 * The window events and the start-up initialisation; called once by the page's entry. Answers
 * the stop (for tests).
 */
export function installScreenshotMailer(): () => void {
  const onStart = (e: Event): void => {
    const d = detailOf(e);
    if (d) startScreenshotScheduler(d.interval, d.email);
  };
  const onStop = (): void => stopScreenshotScheduler();
  const onUpdate = (e: Event): void => {
    const d = detailOf(e);
    if (d) scheduler.update(d.interval, d.email);
  };
  window.addEventListener('screenshotSchedulerStart', onStart);
  window.addEventListener('screenshotSchedulerStop', onStop);
  window.addEventListener('screenshotSchedulerUpdate', onUpdate);
  const timers: number[] = [];
  const onReady = (): void => {
    timers.push(window.setTimeout(() => initialiseFromStorage(), 2_000));
  };
  if (window.__appReady === true) onReady();
  else {
    window.addEventListener('app-ready', onReady, { once: true });
    timers.push(
      window.setTimeout(() => {
        if (!window.__screenshotSchedulerInitialized) {
          initialiseFromStorage();
          window.__screenshotSchedulerInitialized = true;
        }
      }, 10_000),
    );
  }
  const onUnload = (): void => stopScreenshotScheduler();
  window.addEventListener('beforeunload', onUnload);
  return () => {
    window.removeEventListener('screenshotSchedulerStart', onStart);
    window.removeEventListener('screenshotSchedulerStop', onStop);
    window.removeEventListener('screenshotSchedulerUpdate', onUpdate);
    window.removeEventListener('app-ready', onReady);
    window.removeEventListener('beforeunload', onUnload);
    for (const t of timers) window.clearTimeout(t);
  };
}
