// Paper mode as the panel sees it: the stored switch or the simulator's own flag.
import { VirtualTradingManager } from '../order-entry';

export function isPaperModeForPanel(): boolean {
  try {
    if (window.localStorage.getItem('paper_trading_mode') === 'true') return true;
  } catch {
    // Storage unreadable: ask the simulator.
  }
  return VirtualTradingManager.isPaperTradingMode();
}
