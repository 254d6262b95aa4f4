// The root's screen set-up at mount: size-dependent parts hear of every body resize, the main
// window is maximized unless VDS mode is on, and the screen size is checked. Changing the screen
// mode is for platforms that can; here the check only reports what it found.
import { invoke } from '../shell/bridge';
import { useAppStore } from '../shell/store';

export const RESOLUTION_CHECK_LIMIT_MS = 3_000;
export const RESIZE_NUDGES_MS = [500, 1_500] as const;
export const LAYOUT_REBUILD_MS = 2_500;

declare global {
  interface Window {
    __restoreResolution?: () => Promise<void>;
  }
}

function nudgeResize(): void {
  window.dispatchEvent(new Event('resize'));
}

/** Starts the check; `onLayoutRebuild` is called once the maximized window has settled. */
export function startScreenSetup(onLayoutRebuild: () => void): () => void {
  const timers: ReturnType<typeof setTimeout>[] = [];
  let observer: ResizeObserver | undefined;
  if (typeof ResizeObserver !== 'undefined' && document.body) {
    observer = new ResizeObserver(() => nudgeResize());
    observer.observe(document.body);
  }
  // Only a platform that can change the screen mode has a resolution to put back.
  window.__restoreResolution = async () => undefined;

  let finished = false;
  const limit = setTimeout(() => {
    if (!finished) console.warn('⚠️ Çözünürlük kontrolü timeout, normal başlatılıyor');
  }, RESOLUTION_CHECK_LIMIT_MS);
  timers.push(limit);

  (async () => {
    try {
      let platform = useAppStore.getState().platform;
      if (platform === 'unknown') {
        const answer = await invoke('get_platform');
        platform = typeof answer === 'string' ? answer : 'unknown';
      }
      const width = window.screen?.width ?? 0;
      const height = window.screen?.height ?? 0;
      console.log(`🖥️ Ekran çözünürlüğü: ${width}x${height}`);
      if (!useAppStore.getState().vdsModeEnabled) {
        try {
          await invoke('set_window_maximizable', { maximizable: true });
          await invoke('maximize_window');
          for (const ms of RESIZE_NUDGES_MS) timers.push(setTimeout(nudgeResize, ms));
          timers.push(setTimeout(onLayoutRebuild, LAYOUT_REBUILD_MS));
        } catch (error) {
          console.warn('⚠️ Aggressive maximize failed:', error);
        }
      }
      if (width >= 1920 && height >= 1080) console.log('✅ Yüksek çözünürlük algılandı');
      else console.log(`ℹ️ Düşük çözünürlük (${width}x${height}), but on ${platform} skipping auto-change dialog`);
    } catch (error) {
      console.error('Çözünürlük kontrolü hatası:', error);
    } finally {
      finished = true;
      clearTimeout(limit);
    }
  })();

  return () => {
    observer?.disconnect();
    for (const t of timers) clearTimeout(t);
  };
}
