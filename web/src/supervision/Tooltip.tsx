// A hint bubble shown after the pointer rests on an element or it takes focus. Its look
// and placement per side come from the style sheet.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import './tooltip.css';

export interface TooltipProps {
  content: ReactNode;
  children: ReactNode;
  position?: 'top' | 'bottom' | 'left' | 'right';
  delay?: number;
  disabled?: boolean;
  autoHideMs?: number;
}

export function Tooltip({ content, children, position = 'right', delay = 300, disabled = false, autoHideMs }: TooltipProps) {
  const [visible, setVisible] = useState(false);
  const showTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearTimers = useCallback(() => {
    if (showTimer.current !== null) clearTimeout(showTimer.current);
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    showTimer.current = null;
    hideTimer.current = null;
  }, []);

  const requestShow = useCallback(() => {
    if (disabled) return;
    if (showTimer.current !== null) clearTimeout(showTimer.current);
    showTimer.current = setTimeout(() => {
      showTimer.current = null;
      setVisible(true);
    }, delay);
  }, [delay, disabled]);

  const hide = useCallback(() => {
    clearTimers();
    setVisible(false);
  }, [clearTimers]);

  useEffect(() => {
    if (!visible || !(autoHideMs !== undefined && autoHideMs > 0)) return;
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      setVisible(false);
    }, autoHideMs);
  }, [visible, autoHideMs]);

  useEffect(() => {
    // A press anywhere hides the bubble, seen before any element handles it.
    const onDown = (): void => setVisible(false);
    document.addEventListener('mousedown', onDown, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      clearTimers();
    };
  }, [clearTimers]);

  const shown = visible && !disabled;
  useEffect(() => {
    if (disabled) clearTimers();
  }, [disabled, clearTimers]);

  return (
    <span className="tooltip-trigger" onMouseEnter={requestShow} onMouseLeave={hide} onFocus={requestShow} onBlur={hide} onMouseDown={hide}>
      {children}
      {shown && <span className={`tooltip tooltip-${position}`}>{content}</span>}
    </span>
  );
}
