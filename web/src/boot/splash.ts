// Entry of the splash page.
import pkg from '../../package.json';
import { startSplashProgress } from './splashProgress';

console.log('🚀 Splash başlatılıyor...');

function begin(): void {
  console.log('📄 DOM yüklendi, progress başlatılıyor...');
  const fill = document.getElementById('progress-fill');
  const status = document.getElementById('status-text');
  const version = document.getElementById('version-label');
  if (version) version.textContent = `v. ${pkg.version}`;
  // The icon is an asset of the shell, not of the bundle.
  const logo = document.getElementById('splash-logo');
  if (logo instanceof HTMLImageElement) logo.src = 'icons/128x128.png';
  const run = startSplashProgress({
    view: {
      setProgress: (p) => {
        if (fill) fill.style.width = `${p}%`;
      },
      setStatus: (t) => {
        if (status) status.textContent = t;
      },
    },
  });
  window.addEventListener('pagehide', () => run.stop(), { once: true });
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', begin, { once: true });
} else {
  begin();
}
