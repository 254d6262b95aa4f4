// Dragging a dialog by its title bar. The dialog moves by a translation of its laid-out place,
// and the translation is always clamped so the whole dialog (or, when it is larger than the
// window, its top-left corner with the title bar) stays inside the window: a dialog can never be
// dropped where its buttons cannot be reached.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';

export interface DragOffset {
  x: number;
  y: number;
}

/** The dialog's box where layout puts it, before any drag. */
export interface DialogBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface ViewportSize {
  width: number;
  height: number;
}

function clampAxis(offset: number, start: number, size: number, room: number): number {
  const low = -start;
  const high = Math.max(low, room - size - start);
  const wanted = Number.isFinite(offset) ? offset : 0;
  return Math.min(high, Math.max(low, wanted));
}

/**
 * The nearest offset to the wanted one that keeps the dialog inside the viewport. A dialog wider
 * or taller than the viewport is held at the left or top edge, so its title bar stays reachable.
 */
export function clampDialogOffset(offset: DragOffset, box: DialogBox, viewport: ViewportSize): DragOffset {
  return {
    x: clampAxis(offset.x, box.left, box.width, viewport.width),
    y: clampAxis(offset.y, box.top, box.height, viewport.height),
  };
}

// Presses on these start no drag: the title bar may hold buttons or fields of its own.
const NO_DRAG = 'button, input, select, textarea, a, [data-no-drag]';

export interface DraggableDialog<T extends HTMLElement> {
  /** The callback ref of the element that moves (the dialog box, not its overlay). */
  dialogRef: (node: T | null) => void;
  /** Merge into the moving element's style. */
  dialogStyle: CSSProperties;
  /** Spread onto the title bar. */
  handleProps: { onMouseDown: (e: ReactMouseEvent) => void; style: CSSProperties };
  offset: DragOffset;
  /** Back to where layout puts the dialog (a dialog that forgets its place when it closes); stable across renders. */
  reset: () => void;
}

function viewport(): ViewportSize {
  return { width: window.innerWidth, height: window.innerHeight };
}

export function useDraggableDialog<T extends HTMLElement = HTMLDivElement>(): DraggableDialog<T> {
  const element = useRef<T | null>(null);
  const dialogRef = useCallback((node: T | null): void => {
    element.current = node;
  }, []);
  const [offset, setOffsetState] = useState<DragOffset>({ x: 0, y: 0 });
  const offsetRef = useRef(offset);
  const setOffset = useCallback((next: DragOffset): void => {
    offsetRef.current = next;
    setOffsetState(next);
  }, []);
  const stopRef = useRef<(() => void) | null>(null);
  // The offset the dialog is drawn with now: its box minus this is where layout puts it.
  const drawnRef = useRef(offset);
  useLayoutEffect(() => {
    drawnRef.current = offset;
  }, [offset]);

  // The box at offset zero, read from where the dialog is drawn now.
  const baseBox = useCallback((): DialogBox | null => {
    const el = element.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const o = drawnRef.current;
    return { left: r.left - o.x, top: r.top - o.y, width: r.width, height: r.height };
  }, []);

  const onMouseDown = useCallback(
    (e: ReactMouseEvent): void => {
      if (e.button !== 0) return;
      if (e.target instanceof Element && e.target.closest(NO_DRAG)) return;
      if (!baseBox()) return;
      e.preventDefault();
      stopRef.current?.();
      const startX = e.clientX;
      const startY = e.clientY;
      const from = offsetRef.current;
      // Layout may move the dialog's place while it is dragged (the window settling, content
      // growing): the box is read again at every step.
      const move = (m: MouseEvent): void => {
        const box = baseBox();
        if (box) setOffset(clampDialogOffset({ x: from.x + m.clientX - startX, y: from.y + m.clientY - startY }, box, viewport()));
      };
      const stop = (): void => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', stop);
        stopRef.current = null;
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', stop);
      stopRef.current = stop;
    },
    [baseBox, setOffset],
  );

  // A smaller window pulls a moved dialog back inside; a drag in progress ends with the dialog.
  useEffect(() => {
    const resized = (): void => {
      const box = baseBox();
      if (box) setOffset(clampDialogOffset(offsetRef.current, box, viewport()));
    };
    window.addEventListener('resize', resized);
    // So does a dialog that grows (content loading) and with it moves its centred place.
    const observer = typeof ResizeObserver === 'function' && element.current ? new ResizeObserver(resized) : null;
    if (observer && element.current) observer.observe(element.current);
    return () => {
      window.removeEventListener('resize', resized);
      observer?.disconnect();
      stopRef.current?.();
    };
  }, [baseBox, setOffset]);

  const reset = useCallback((): void => setOffset({ x: 0, y: 0 }), [setOffset]);

  return {
    dialogRef,
    dialogStyle: offset.x === 0 && offset.y === 0 ? {} : { transform: `translate(${offset.x}px, ${offset.y}px)` },
    handleProps: { onMouseDown, style: { cursor: 'move', userSelect: 'none' } },
    offset,
    reset,
  };
}
