import { describe, expect, it } from 'vitest';
import pkg from '../../package.json';

describe('web project', () => {
  it('carries the program version', () => {
    expect(pkg.version).toBe('9.7.5');
  });
});
