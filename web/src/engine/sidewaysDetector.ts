// The sideways-market detector in the least form the fill handling needs: it stamps the
// time of the last fill, which ends a running sideways period. Detecting the periods
// themselves belongs to the engine and is not built yet.
import { baseAsset, writeLocal } from './internal';

export const SIDEWAYS_LAST_FILLED_KEY = 'sideways_last_filled_time';

class SidewaysDetector {
  lastFilledAt = 0;
  isSideways = false;
  /** Bases whose order filled, per market; the asset categories read it once they exist. */
  readonly filledAssets: Record<'futures' | 'spot', Set<string>> = { futures: new Set(), spot: new Set() };

  recordFilledOrder(symbol?: string, marketType = 'futures'): void {
    this.lastFilledAt = Date.now();
    writeLocal(SIDEWAYS_LAST_FILLED_KEY, String(this.lastFilledAt));
    this.isSideways = false;
    if (symbol === undefined) return;
    const market = marketType === 'spot' ? 'spot' : 'futures';
    const base = baseAsset(symbol);
    if (!base) return;
    this.filledAssets[market].add(base);
  }
}

export const sidewaysDetector = new SidewaysDetector();
