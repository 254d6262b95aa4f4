// Subscriptions to native events that can be dropped before the shell has answered them.
import { hasShell, listen } from '../shell/bridge';

export type NativeHandler = (payload: unknown) => void;

/**
 * Subscribes every handler; the returned function removes them all, also those whose
 * subscription is still under way. Without the native shell nothing is subscribed.
 */
export function subscribeNative(handlers: Record<string, NativeHandler>, failureLog: string): () => void {
  let stopped = false;
  const held: (() => void)[] = [];
  if (!hasShell()) return () => undefined;
  for (const [event, handler] of Object.entries(handlers)) {
    listen(event, (e) => {
      if (stopped) return;
      try {
        handler(e.payload);
      } catch (error) {
        console.error(`❌ Handler of ${event} failed:`, error);
      }
    })
      .then((unlisten) => {
        if (stopped) unlisten();
        else held.push(unlisten);
      })
      .catch((error) => console.error(failureLog, error));
  }
  return () => {
    stopped = true;
    for (const unlisten of held.splice(0)) {
      try {
        unlisten();
      } catch {
        // A listener the shell already dropped needs no removal.
      }
    }
  };
}

export function record(payload: unknown): Record<string, unknown> {
  return payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
}
