import { describe, expect, it } from 'vitest';
import { APP_STORE_KEY, applyStoredTheme } from './theme';

function storage(value: string | null) {
  return { getItem: (key: string) => (key === APP_STORE_KEY ? value : null) };
}

describe('stored theme', () => {
  it('uses light only for "light", dark otherwise, and leaves unparsable text alone', () => {
    const table: [string | null, string, string][] = [
      [JSON.stringify({ state: { theme: 'light' } }), 'dark', ''],
      [JSON.stringify({ state: { theme: 'dark' } }), '', 'dark'],
      [JSON.stringify({ state: { theme: 'blue' } }), '', 'dark'],
      [JSON.stringify({ state: {} }), '', 'dark'],
      [null, '', 'dark'],
      ['null', '', 'dark'],
      ['{not json', 'dark keep', 'dark keep'],
      ['{not json', 'keep', 'keep'],
    ];
    for (const [stored, before, after] of table) {
      const el = document.createElement('html');
      el.className = before;
      applyStoredTheme(storage(stored), el);
      expect(el.className, `${stored} / ${before}`).toBe(after);
    }
  });
});
