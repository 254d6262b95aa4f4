import { describe, expect, it, vi } from 'vitest';

// A table with gaps, which the real one must never have, shows how lookups fall back.
vi.mock('./table', () => ({
  TABLE: {
    only_english: { TR: '', EN: 'English text', RU: '', ZN: '' },
    no_text: { TR: '', EN: '', RU: 'Русский', ZN: '' },
    full: { TR: 'Türkçe', EN: 'English', RU: 'Русский', ZN: '中文' },
  },
}));

const { t } = await import('./index');

describe('t with empty texts', () => {
  it.each([
    ['only_english', 'TR', 'English text'],
    ['only_english', 'ZN', 'English text'],
    ['no_text', 'TR', 'no_text'],
    ['no_text', 'RU', 'Русский'],
    ['no_text', undefined, 'no_text'],
    ['full', 'ZN', '中文'],
  ])('%s in %s gives %j', (key, language, expected) => {
    expect(t(key, language)).toBe(expected);
  });
});
