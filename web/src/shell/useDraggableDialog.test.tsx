import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clampDialogOffset, useDraggableDialog, type DialogBox, type DragOffset } from './useDraggableDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('clampDialogOffset', () => {
  const viewport = { width: 1000, height: 800 };
  const centred: DialogBox = { left: 300, top: 200, width: 400, height: 400 };
  const cases: { name: string; offset: DragOffset; box: DialogBox; want: DragOffset }[] = [
    { name: 'inside stays as wanted', offset: { x: 50, y: -80 }, box: centred, want: { x: 50, y: -80 } },
    { name: 'past the left and top edges stops at them', offset: { x: -900, y: -900 }, box: centred, want: { x: -300, y: -200 } },
    { name: 'past the right and bottom edges stops at them', offset: { x: 900, y: 900 }, box: centred, want: { x: 300, y: 200 } },
    { name: 'exactly at the right edge is allowed', offset: { x: 300, y: 0 }, box: centred, want: { x: 300, y: 0 } },
    {
      name: 'a dialog larger than the window is held at the left and top edges',
      offset: { x: 200, y: 300 },
      box: { left: -100, top: -50, width: 1200, height: 900 },
      want: { x: 100, y: 50 },
    },
    { name: 'a non-finite wish counts as no move', offset: { x: NaN, y: Infinity }, box: centred, want: { x: 0, y: 0 } },
  ];
  it.each(cases)('$name', ({ offset, box, want }) => {
    expect(clampDialogOffset(offset, box, viewport)).toEqual(want);
  });
});

describe('useDraggableDialog', () => {
  let container: HTMLDivElement;
  let root: Root;

  function Dialog() {
    const drag = useDraggableDialog<HTMLDivElement>();
    return (
      <div ref={drag.dialogRef} style={drag.dialogStyle} data-testid="dialog">
        <div className="title" {...drag.handleProps}>
          Title <button type="button">x</button>
        </div>
      </div>
    );
  }

  beforeEach(() => {
    Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    act(() => root.render(<Dialog />));
    const dialog = container.querySelector<HTMLDivElement>('[data-testid=dialog]');
    // Layout places the dialog at 300,200 with a 400 × 400 box; the translation moves it from there.
    dialog!.getBoundingClientRect = () => {
      const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(dialog!.style.transform);
      const x = 300 + (m ? Number(m[1]) : 0);
      const y = 200 + (m ? Number(m[2]) : 0);
      return { left: x, top: y, width: 400, height: 400, right: x + 400, bottom: y + 400, x, y, toJSON: () => ({}) };
    };
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });

  const dialog = (): HTMLDivElement => container.querySelector<HTMLDivElement>('[data-testid=dialog]')!;
  const press = (target: Element, x: number, y: number): void =>
    act(() => {
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: y }));
    });
  const move = (x: number, y: number): void =>
    act(() => {
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y }));
    });
  const release = (): void =>
    act(() => {
      window.dispatchEvent(new MouseEvent('mouseup', {}));
    });

  it('follows the pointer from the title bar, stops at the window edge and ends on release', () => {
    press(container.querySelector('.title')!, 500, 210);
    move(540, 250);
    expect(dialog().style.transform).toBe('translate(40px, 40px)');
    move(2000, 2000);
    expect(dialog().style.transform).toBe('translate(300px, 200px)');
    release();
    move(500, 210);
    expect(dialog().style.transform).toBe('translate(300px, 200px)');
    // A second drag starts from where the first one left the dialog.
    press(container.querySelector('.title')!, 700, 410);
    move(690, 400);
    expect(dialog().style.transform).toBe('translate(290px, 190px)');
    release();
  });

  it('starts no drag from a button in the title bar, nor on another mouse button', () => {
    press(container.querySelector('.title button')!, 500, 210);
    move(540, 250);
    release();
    act(() => {
      container.querySelector('.title')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, clientX: 500, clientY: 210 }));
    });
    move(540, 250);
    release();
    expect(dialog().style.transform).toBe('');
  });

  it('pulls a moved dialog back inside when the window becomes smaller', () => {
    press(container.querySelector('.title')!, 500, 210);
    move(800, 610);
    release();
    expect(dialog().style.transform).toBe('translate(300px, 200px)');
    act(() => {
      Object.assign(window, { innerWidth: 800, innerHeight: 700 });
      window.dispatchEvent(new Event('resize'));
    });
    expect(dialog().style.transform).toBe('translate(100px, 100px)');
  });
});
