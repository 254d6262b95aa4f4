// Keeps Tab navigation inside an open dialog: Tab on the last focusable element goes to
// the first, Shift+Tab on the first goes to the last. It neither moves focus into the
// dialog when it opens nor pulls back a focus that sits outside it.
import { useEffect, type RefObject } from 'react';

const FOCUSABLE = 'button, input, select, textarea, [href], [tabindex]:not([tabindex="-1"])';

export function trapTab(container: HTMLElement, event: KeyboardEvent): void {
  if (event.key !== 'Tab') return;
  const items = Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

export function useFocusTrap(containerRef: RefObject<HTMLElement | null>, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    // The container is read at each key press, so a replaced container is followed.
    const onKey = (event: KeyboardEvent): void => {
      const el = containerRef.current;
      if (el) trapTab(el, event);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active, containerRef]);
}
