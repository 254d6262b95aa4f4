// The web part's ban end, sent to the native side every 10 s, so a ban the page learned
// of (from an error text, a stream) also holds the native client back. The native side
// ignores an end not later than its own.
import { invoke } from '../shell/bridge';
import { useAppStore, type AppState } from '../shell/store';
import { TimerSet } from './clock';
import type { SupervisionContext } from './context';

export const BAN_MIRROR_PERIOD_MS = 10_000;

function send(banUntil: number | null): void {
  invoke('set_backend_ban_until', { banUntil }).catch((error) =>
    console.error('❌ Backend ban senkronizasyon hatası:', error),
  );
}

export function startBanMirror(ctx: SupervisionContext): () => void {
  const { clock } = ctx;
  const timers = new TimerSet(clock);

  const initialPass = (): void => {
    const end = useAppStore.getState().accountWebSocketBanUntil;
    if (end === null) return send(null);
    if (end > clock.now()) return send(end);
    useAppStore.getState().setAccountWebSocketBanUntil(null, true);
    send(null);
  };
  // The periodic pass never clears the store: the lift routine owns that.
  const periodicPass = (): void => {
    const end = useAppStore.getState().accountWebSocketBanUntil;
    send(end !== null && end - clock.now() > 0 ? end : null);
  };
  const restart = (): void => {
    timers.clear();
    initialPass();
    periodicPass();
    timers.interval(periodicPass, BAN_MIRROR_PERIOD_MS);
  };

  const watched = (s: AppState) => [s.isAuthenticated, s.binanceEnabled, s.autoReconnectEnabled] as const;
  let last = watched(useAppStore.getState());
  const unsubscribe = useAppStore.subscribe((s) => {
    const next = watched(s);
    if (next.every((v, i) => v === last[i])) return;
    last = next;
    restart();
  });
  restart();
  return () => {
    unsubscribe();
    timers.clear();
  };
}
