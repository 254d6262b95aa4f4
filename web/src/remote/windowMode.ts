// The native window follows the store's VDS flag: the compact portrait window while it is set,
// the normal maximized one otherwise. Runs at start and on every change of the flag.
import { useEffect } from 'react';
import { invoke } from '../shell/bridge';

export function useVdsWindowMode(vds: boolean): void {
  useEffect(() => {
    let showAssets = true;
    try {
      showAssets = window.localStorage.getItem('vds_show_assets_modal') !== 'false';
    } catch {
      // Storage unavailable: the tall form.
    }
    const args = vds ? { enabled: true, showAssets } : { enabled: false };
    invoke('apply_vds_window_mode', args).catch((e: unknown) => console.warn('⚠️ VDS window mode could not be applied:', e));
  }, [vds]);
}
