// Dragging a dialog by its "drag-handle" header: the box follows the pointer in fixed position;
// the document listeners exist only while a drag runs.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';

export interface DragState {
  position: { x: number; y: number } | null;
  dragging: boolean;
  onMouseDown: (e: ReactMouseEvent<HTMLElement>) => void;
  reset: () => void;
}

export function useDrag(): DragState {
  const [position, setPosition] = useState<{ x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const offset = useRef({ x: 0, y: 0 });

  const onMouseDown = useCallback((e: ReactMouseEvent<HTMLElement>) => {
    const target = e.target as HTMLElement;
    const box = e.currentTarget;
    if (!target.closest('.drag-handle')) return;
    const rect = box.getBoundingClientRect();
    offset.current = { x: e.clientX - rect.left, y: e.clientY - rect.top };
    setDragging(true);
  }, []);

  useEffect(() => {
    if (!dragging) return undefined;
    const move = (e: MouseEvent): void => setPosition({ x: e.clientX - offset.current.x, y: e.clientY - offset.current.y });
    const up = (): void => setDragging(false);
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
    return () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
  }, [dragging]);

  const reset = useCallback(() => {
    setPosition(null);
    setDragging(false);
  }, []);
  return { position, dragging, onMouseDown, reset };
}

/** The box's inline style once it has been moved. */
export function dragStyle(drag: DragState): React.CSSProperties | undefined {
  if (!drag.position && !drag.dragging) return undefined;
  return {
    ...(drag.position ? { position: 'fixed', left: drag.position.x, top: drag.position.y, margin: 0 } : {}),
    ...(drag.dragging ? { cursor: 'grabbing' } : {}),
  };
}
