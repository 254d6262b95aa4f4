// Routines that keep the display in step with the store: the two transition flags the window
// events raise for a fixed time, the chart symbol that follows the selected grid session, and
// the shell's resize notice written to the console.
import { useEffect, useState } from 'react';
import { useGridBotStore } from '../grid/gridStore';
import { listen } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { realClock, type Clock } from '../supervision/clock';

export const DISPLAY_TRANSITION_MS = 800;
export const MAXIMIZE_TRANSITION_MS = 1_000;

export interface TransitionFlags {
  display: boolean;
  maximize: boolean;
}

const FLAGS: ReadonlyArray<{ event: string; flag: keyof TransitionFlags; ms: number }> = [
  { event: 'displayModeTransitionStart', flag: 'display', ms: DISPLAY_TRANSITION_MS },
  { event: 'startMaximizeTransition', flag: 'maximize', ms: MAXIMIZE_TRANSITION_MS },
];

/**
 * Raises a flag on its window event and clears it a fixed time after it was raised; an event
 * while the flag is up does not prolong it. Answers the stop.
 */
export function watchTransitions(onChange: (flags: TransitionFlags) => void, clock: Clock = realClock): () => void {
  const flags: TransitionFlags = { display: false, maximize: false };
  const timers = new Map<keyof TransitionFlags, unknown>();
  const removers = FLAGS.map(({ event, flag, ms }) => {
    const onEvent = (): void => {
      if (flags[flag]) return;
      flags[flag] = true;
      onChange({ ...flags });
      timers.set(
        flag,
        clock.setTimeout(() => {
          timers.delete(flag);
          flags[flag] = false;
          onChange({ ...flags });
        }, ms),
      );
    };
    window.addEventListener(event, onEvent);
    return () => window.removeEventListener(event, onEvent);
  });
  return () => {
    for (const remove of removers) remove();
    for (const handle of timers.values()) clock.clearTimeout(handle);
    timers.clear();
  };
}

export function useTransitionFlags(): TransitionFlags {
  const [flags, setFlags] = useState<TransitionFlags>({ display: false, maximize: false });
  useEffect(() => watchTransitions(setFlags), []);
  return flags;
}

/** Keeps the store's current symbol on the selected grid session's symbol. Answers the stop. */
export function startSymbolFollow(): () => void {
  const follow = (): void => {
    const symbol = useGridBotStore.getState().currentSession?.params?.symbol;
    if (typeof symbol !== 'string' || symbol === '') return;
    if (useAppStore.getState().currentSymbol !== symbol) useAppStore.getState().setCurrentSymbol(symbol);
  };
  const offGrid = useGridBotStore.subscribe((s, p) => {
    if (s.currentSession !== p.currentSession) follow();
  });
  const offApp = useAppStore.subscribe((s, p) => {
    if (s.currentSymbol !== p.currentSymbol) follow();
  });
  follow();
  return () => {
    offGrid();
    offApp();
  };
}

/** Writes the shell's resize notices with the display mode to the console. Answers the stop. */
export function startResizeNotice(): () => void {
  let unlisten: (() => void) | null = null;
  let stopped = false;
  listen<{ width?: unknown; height?: unknown }>('norvane://resize', (e) => {
    const { width, height } = e.payload ?? {};
    console.log(`📐 Window resized: ${String(width)}x${String(height)} (display mode ${useAppStore.getState().displayMode})`);
  }).then(
    (off) => {
      if (stopped) off();
      else unlisten = off;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
