// Test support: checks that class names the style sheet gives a look to have their rules in a
// source style sheet and are put on an element by a component, and that the exceptions listed for
// a group really are exceptions. Each group of names keeps its own test file and calls this.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../..');

export interface NamedClassGroups {
  /** The names, by the group of the style sheet they belong to. */
  named: Record<string, string[]>;
  /** Names a component builds from a value, with the template that builds them. */
  built?: Record<string, string>;
  /** Names no component puts on an element, with why. */
  notUsed?: Record<string, string>;
  /** Names that have no rules, with why. */
  notStyled?: Record<string, string>;
}

function files(dir: string, keep: (name: string) => boolean): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return files(path, keep);
    return keep(entry.name) ? [readFileSync(path, 'utf8')] : [];
  });
}

let sources: { css: string; components: string } | null = null;
function read(): { css: string; components: string } {
  sources ??= {
    css: files(SRC, (n) => n.endsWith('.css')).join('\n'),
    components: files(SRC, (n) => /\.tsx?$/.test(n) && !/\.test\.tsx?$/.test(n)).join('\n'),
  };
  return sources;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const styledIn = (css: string, n: string) => new RegExp(`\\.${escape(n)}(?![\\w-])`).test(css);

export function describeNamedClasses(title: string, groups: NamedClassGroups): void {
  const { named, built = {}, notUsed = {}, notStyled = {} } = groups;
  describe(title, () => {
    const all = [...new Set(Object.values(named).flat())];

    it('each has its rules in a style sheet', () => {
      const { css } = read();
      expect(all.filter((n) => !(n in notStyled) && !styledIn(css, n))).toEqual([]);
    });

    it('each is put on an element by a component', () => {
      const { components } = read();
      const missing = all.filter((n) => {
        if (n in notUsed) return false;
        if (n in built) return !components.includes(built[n]);
        return !new RegExp(`(?<![\\w$-])${escape(n)}(?![\\w-])`).test(components);
      });
      expect(missing).toEqual([]);
    });

    it('lists as exceptions only names that really are not styled or not used', () => {
      const { css, components } = read();
      const onElement = (n: string) => new RegExp(`className=\\{?["'\`][^"'\`]*(?<![\\w-])${escape(n)}(?![\\w-])`);
      for (const n of Object.keys(notUsed)) expect(onElement(n).test(components), n).toBe(false);
      for (const n of Object.keys(notStyled)) expect(styledIn(css, n), n).toBe(false);
    });
  });
}
