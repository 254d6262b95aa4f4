// Supervision of the native side's streams, bans and address checks, and the alerts the
// trader relies on. The application root calls `startSupervision` once at start-up and the
// returned `stop` when it unmounts; logouts are followed through the store by itself.
import { startAccountSupervision, type AccountStreamPort } from './accountSupervision';
import { startBanEvents } from './banEvents';
import { startBanMirror } from './banMirror';
import { playBeep } from './beepSounds';
import { makeContext, type SupervisionDeps } from './context';
import { startHoldings } from './holdings';
import { startIpSupervision } from './ipSupervision';
import { startMarketSupervision, type InterestInputs, type MarketStreamPort } from './marketSupervision';
import { startSignals } from './signals';
import { MARKS, markTime, setMark } from './windowMarks';

export interface StartSupervisionDeps extends SupervisionDeps {
  accountStream?: AccountStreamPort;
  marketStream?: MarketStreamPort;
}

export interface Supervision {
  /** The account-stream reconnect routine (also `window.__reconnectAccountWebSocket`). */
  reconnectAccount: () => Promise<void>;
  /** The market stream's forced reconnect (after a ban, after login). */
  forceMarketReconnect: () => Promise<void>;
  /** The header's reconnect action; true when a reconnect ran and succeeded. */
  handleReconnect: () => Promise<boolean>;
  /** Symbols that became interesting (hover, chart popup, holdings, orders, signals). */
  noteInterest: (inputs: InterestInputs) => void;
  stop: () => void;
}

export function startSupervision(deps: StartSupervisionDeps = {}): Supervision {
  const ctx = makeContext(deps);
  if (markTime(MARKS.appStartTime) === 0) setMark(MARKS.appStartTime, ctx.clock.now());
  const market = startMarketSupervision(ctx, deps.marketStream);
  const account = startAccountSupervision(ctx, deps.accountStream);
  const stops = [
    market.stop,
    account.stop,
    startBanEvents({ ctx, forceMarketReconnect: market.forceReconnect, playBeep }).stop,
    startBanMirror(ctx),
    startIpSupervision({ ctx, reconnectAccount: account.reconnect }),
    startHoldings(ctx),
    startSignals({ ctx }),
  ];
  return {
    reconnectAccount: account.reconnect,
    forceMarketReconnect: market.forceReconnect,
    handleReconnect: market.handleReconnect,
    noteInterest: market.noteInterest,
    stop: () => {
      for (const stop of stops.splice(0).reverse()) {
        try {
          stop();
        } catch (error) {
          console.warn('Supervision stop failed:', error);
        }
      }
    },
  };
}

export { formatBanMessage } from './formatBanMessage';
export { beepSounds, armBeepAudioContext, isSoundEnabled, playBeep, playFilledOrderBeep, playOpportunitySignalAlert, playProximityBeep, playTakeProfitAlert } from './beepSounds';
export { Tooltip, type TooltipProps } from './Tooltip';
export { useFocusTrap } from './useFocusTrap';
export { SignalToaster, type SignalToasterProps } from './SignalToaster';
export { useHoldingsStore, fetchPortfolio, cancelSignalOrder, type Holding, type OpenOrder } from './holdings';
export { useSignalsStore, invalidateOpportunityScan, runScan, raiseSignal, removeSignal, assetPopupPosition, assetPopupLayer, type Signal } from './signals';
export { ipRestrictionText } from './accountSupervision';
export { supervisionSlots, type SupervisionServices, type SupervisionSettings } from './context';
export type { InterestInputs } from './marketSupervision';
