// The splash page's progress walk and its hand-over to the main window.
import { hasShell, invoke } from '../shell/bridge';
import { navigateTo } from './pageReload';

export const SPLASH_STATUS_TEXTS = [
  'Starting application',
  'Loading shell interface',
  'Preparing components',
  'Loading settings',
  'Establishing connections',
  'Completing...',
] as const;

export interface SplashView {
  setProgress(percent: number): void;
  setStatus(text: string): void;
}

export interface SplashOptions {
  view: SplashView;
  /** In [0, 1), as Math.random. */
  random?: () => number;
  transition?: () => void | Promise<void>;
}

export interface SplashRun {
  /** Stops the walk and any pending transition (the page is going away). */
  stop(): void;
}

/** The status index a step moves to, or null when no change applies. */
export function nextStatusIndex(progress: number, index: number): number | null {
  if (progress > 15 && index < 1) return 1;
  if (progress > 30 && index < 2) return 2;
  if (progress > 50 && index < 3) return 3;
  if (progress > 70 && index < 4) return 4;
  if (progress >= 100 && index < 5) return 5;
  return null;
}

export function startSplashProgress(options: SplashOptions): SplashRun {
  const random = options.random ?? Math.random;
  const transition = options.transition ?? tryTransition;
  const { view } = options;
  let progress = 0;
  let index = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;

  view.setProgress(0);
  view.setStatus(SPLASH_STATUS_TEXTS[0]);

  const step = (): void => {
    if (stopped) return;
    progress = Math.min(100, progress + 2.5 + random() * 5);
    view.setProgress(progress);
    const next = nextStatusIndex(progress, index);
    if (next !== null) {
      index = next;
      view.setStatus(SPLASH_STATUS_TEXTS[index]);
    }
    if (progress >= 100) {
      timer = setTimeout(() => {
        if (!stopped) void transition();
      }, 500);
      return;
    }
    timer = setTimeout(step, 300 + random() * 400);
  };
  step();

  return {
    stop() {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
    },
  };
}

/** Shows and maximises the main window and closes the splash; outside the shell opens the main page here. */
export async function tryTransition(): Promise<void> {
  console.log('tryTransition çağrıldı');
  if (!hasShell()) {
    console.log('🌐 Browser ortamı transition');
    navigateTo('index.html');
    return;
  }
  try {
    await invoke('show_main_window');
    console.log('✅ Ana pencere gösterildi');
    await invoke('maximize_window');
    console.log('✅ Pencere maximize edildi');
    await invoke('close_splash_window');
    console.log('✅ Splash kapatıldı');
  } catch (e) {
    console.error('❌ Splash geçişi başarısız:', e);
  }
}
