// The roads a chart's "Force Apply" takes: the confirmed cancel and the one order road, both on
// the futures market. The cancel goes through the guarded road, which records it with the
// weight limiter once.
import { cancelAndConfirmOrder, safePostOrder } from '../order-entry';
import { addDebugMessage } from '../shell/debugLog';
import { useAppStore } from '../shell/store';
import type { ForceApplyPorts } from './refusedPrices';

/** The ports of a Force Apply on `symbol` (a full USDT symbol) for the logged-in user. */
export function chartForceApplyPorts(userCode: string, symbol: string): ForceApplyPorts {
  return {
    cancel: (orderId) => cancelAndConfirmOrder(userCode, symbol, orderId, 'futures'),
    post: (o) =>
      safePostOrder({
        symbol,
        direction: o.side === 'BUY' ? 'ALIŞ' : 'SATIŞ',
        quantity: o.quantity,
        price: o.price,
        source: 'refused-popup-force-apply',
        marketType: 'futures',
        force: true,
        mustPost: true,
      }),
    debug: (m) => addDebugMessage('error', m),
    event: (m) => useAppStore.getState().addEvent({ type: 'error', message: m }),
  };
}
