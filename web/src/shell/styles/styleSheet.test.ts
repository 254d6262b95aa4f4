// @vitest-environment node
// The built style sheet of the main page, from a real production build of the web part.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { build, type Rollup } from 'vite';

const WEB_ROOT = resolve(__dirname, '../../..');

const KEYFRAMES = [
  'tooltipFadeIn', 'slideIn', 'notificationSlideIn', 'updateFlickerYellow', 'updateFlickerRed', 'vdsLangFadeIn',
  'vdsLangPopIn', 'login-flicker', 'slideUp', 'fadeIn', 'api-warning-flicker', 'header-pulse-green',
  'header-pulse-yellow', 'header-pulse-orange', 'tooltip-fadein', 'fadeInUp', 'fadeInDown', 'pulse', 'ci-spin-anim',
  'news-spin', 'spin', 'vdsSpin', 'pulse-green', 'pulse-green-dark', 'pause-bars-pulse', 'tooltipSlideIn', 'flicking',
  'dialogSlideIn', 'scaleUp', 'warningSlideIn', 'glowIn', 'toastSlideIn', 'slideInLeft', 'modalFadeIn', 'modalScaleUp',
  'popupFadeIn', 'bounce', 'fadeInOverlay', 'slideInModal', 'vdsListboxFlicker', 'symbolTextFlicker', 'vdsModalFadeIn',
  'vdsModalPopIn', 'vdsUpdateFlickerYellow', 'vdsUpdateFlickerRed', 'slideInRight', 'smoothFadeIn', 'overlayFullCycle',
  'fadeInSmooth', 'toastSlideInLeft', 'toastOrderFlicking', 'ping',
];

// The palette: family, then step=value pairs.
const PALETTE = `
slate 100=f1f5f9 200=e2e8f0 300=cbd5e1 400=94a3b8 500=64748b 600=475569 700=334155 800=1e293b 900=0f172a 950=020617
gray 50=f9fafb 100=f3f4f6 200=e5e7eb 300=d1d5db 400=9ca3af 500=6b7280 600=4b5563 700=374151 800=1f2937 900=111827
neutral 100=f5f5f5 700=404040 800=262626
red 50=fef2f2 300=fca5a5 400=f87171 500=ef4444 600=dc2626 700=b91c1c 950=450a0a
rose 400=fb7185 500=f43f5e 600=e11d48 700=be123c 950=4c0519
orange 400=fb923c 500=f97316 600=ea580c
amber 400=fbbf24 500=f59e0b
yellow 100=fef9c3 200=fef08a 300=fde047 400=facc15 500=eab308 600=ca8a04 700=a16207 800=854d0e
green 50=f0fdf4 300=86efac 400=4ade80 500=22c55e 600=16a34a 950=052e16
emerald 400=34d399 500=10b981 950=022c22
teal 400=2dd4bf 500=14b8a6
cyan 400=22d3ee
blue 50=eff6ff 100=dbeafe 300=93c5fd 400=60a5fa 500=3b82f6 600=2563eb 700=1d4ed8 800=1e40af 900=1e3a8a
purple 400=c084fc 500=a855f7 600=9333ea 700=7e22ce`
  .trim()
  .split('\n')
  .flatMap((line) => {
    const [family, ...steps] = line.split(' ');
    return steps.map((s) => {
      const [step, hex] = s.split('=');
      return [`--color-${family}-${step}`, `#${hex}`] as const;
    });
  });

const TOKENS: (readonly [string, string])[] = [
  ...PALETTE,
  ['--color-white', '#ffffff'],
  ['--color-black', '#000000'],
  ['--color-dark-border', '#2d2d44'],
  ['--color-dark-card', '#1a1a2e'],
  ['--color-dark-text', '#e8e8e8'],
  ['--color-dark-text-secondary', '#a0a0a0'],
  ['--color-trading-green', '#00d4aa'],
  ['--color-trading-yellow', '#ffd93d'],
  ['--neon-emerald', '#10b981'],
  ['--neon-rose', '#f43f5e'],
  ['--neon-blue', '#3b82f6'],
  ['--spacing', '.25rem'],
  ['--text-xs', '.75rem'],
  ['--text-xs--line-height', '1rem'],
  ['--text-2xl', '1.5rem'],
  ['--text-2xl--line-height', '2rem'],
  ['--font-weight-black', '900'],
  ['--leading-relaxed', '1.625'],
  ['--tracking-tight', '-.025em'],
  ['--radius', '.25rem'],
  ['--radius-md', '.375rem'],
  ['--radius-3xl', '1.5rem'],
  ['--radius-full', '9999px'],
  ['--blur', '8px'],
  ['--backdrop-blur-sm', '4px'],
  ['--backdrop-blur-md', '12px'],
  ['--breakpoint-md', '768px'],
  ['--breakpoint-xl', '1280px'],
  ['--default-transition-duration', '.15s'],
  ['--animate-spin', 'spin 1s linear infinite'],
  ['--animate-fade-in', 'fadeIn .5s ease-in-out'],
  ['--animate-slide-up', 'slideUp .3s ease-out'],
];

/** A colour in six-digit lower-case hex when it is one; other values unchanged. */
function normalise(value: string): string {
  const v = value.trim().toLowerCase();
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(v);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  if (v === '#fff' || v === 'white') return '#ffffff';
  if (v === '#000' || v === 'black') return '#000000';
  return v.replace(/^0\./, '.').replace(/(\s)0\./g, '$1.').replace(/150ms$/, '.15s');
}

let css = '';

beforeAll(async () => {
  const out = (await build({
    root: WEB_ROOT,
    configFile: resolve(WEB_ROOT, 'vite.config.ts'),
    logLevel: 'silent',
    build: { write: false, emptyOutDir: false },
  })) as Rollup.RollupOutput | Rollup.RollupOutput[];
  const outputs = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output);
  css = outputs
    .filter((o): o is Rollup.OutputAsset => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => String(o.source))
    .join('\n');
}, 120_000);

/** Every style sheet under src, as path → text. */
function sourceSheets(dir = resolve(WEB_ROOT, 'src')): [string, string][] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceSheets(path);
    return entry.name.endsWith('.css') ? [[path, readFileSync(path, 'utf8')] as [string, string]] : [];
  });
}

describe('source style sheets', () => {
  it('define each keyframe name once, in one file or another, never twice', () => {
    const seen = new Map<string, string[]>();
    for (const [path, text] of sourceSheets()) {
      for (const m of text.matchAll(/@keyframes\s+([\w-]+)/g)) seen.set(m[1], [...(seen.get(m[1]) ?? []), path]);
    }
    const twice = [...seen].filter(([, where]) => where.length > 1).map(([name]) => name);
    expect(twice).toEqual([]);
    for (const name of KEYFRAMES) expect(seen.has(name), name).toBe(true);
  });

  it('take every z-index of the stacking table from its token', () => {
    const tokens = new Map<string, string>();
    const all = sourceSheets();
    for (const [, text] of all) for (const m of text.matchAll(/(--z-[\w-]+):\s*(\d+)/g)) tokens.set(m[2], m[1]);
    expect(tokens.size).toBeGreaterThan(15);
    const literal = all.flatMap(([path, text]) =>
      [...text.matchAll(/z-index:\s*(-?\d+)/g)].filter((m) => tokens.has(m[1])).map((m) => `${path}: ${m[0]}`),
    );
    expect(literal).toEqual([]);
  });
});

// Endless animations that change what the main thread lays out or paints, each redrawing the
// page on every frame while it runs; only these, each shown rarely, may. Every other endless
// animation changes opacity or transforms only, which the compositor runs on a thread of its own.
const PAINTED_ENDLESS: Record<string, string> = {
  updateFlickerYellow: 'the update buttons, while an update is offered',
  updateFlickerRed: 'the update buttons, while a required update is offered',
  vdsUpdateFlickerYellow: "the VDS window's update button, while an update is offered",
  vdsUpdateFlickerRed: "the VDS window's update button, while a required update is offered",
  'api-warning-flicker': "the header's API warning, while the request count is near the exchange's limit",
  symbolTextFlicker: "a ribbon symbol whose position stands at its take-profit target",
  vdsListboxFlicker: "the VDS window's list, for symbols that reached their target",
};
const COMPOSITED = new Set(['opacity', 'transform', 'translate', 'scale', 'rotate']);

describe('built style sheet', () => {
  it('runs every endless animation on the compositor, but the few listed', () => {
    const keyframes = new Map<string, Set<string>>();
    for (const m of css.matchAll(/@keyframes\s+([\w-]+)\s*\{((?:[^{}]*\{[^{}]*\})*)[^{}]*\}/g)) {
      const props = new Set([...m[2].matchAll(/([\w-]+)\s*:/g)].map((p) => p[1]));
      keyframes.set(m[1], props);
    }
    const endless = new Set<string>();
    for (const m of css.matchAll(/animation(-name)?:([^;}]+)/g)) {
      if (!m[1] && !m[2].includes('infinite')) continue;
      for (const word of m[2].split(/[\s,!]+/)) if (keyframes.has(word)) endless.add(word);
    }
    expect(endless.has('pause-bars-pulse') && endless.has('glow-fade-in')).toBe(true);
    const painted = [...endless].filter((name) => [...keyframes.get(name)!].some((p) => !COMPOSITED.has(p)));
    expect(painted.sort()).toEqual(Object.keys(PAINTED_ENDLESS).sort());
  });

  it('holds each of the 52 keyframes exactly once', () => {
    const defined = [...css.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1]);
    expect(KEYFRAMES).toHaveLength(52);
    for (const name of KEYFRAMES) expect(defined.filter((d) => d === name), name).toHaveLength(1);
  });

  it("holds the theme's token values", () => {
    const declared = new Map<string, string>();
    for (const m of css.matchAll(/(--[\w-]+):([^;}]+)/g)) if (!declared.has(m[1])) declared.set(m[1], m[2]);
    for (const [token, value] of TOKENS) expect(normalise(declared.get(token) ?? '(absent)'), token).toBe(normalise(value));
    // Only the palette's colours exist: no family or step beyond it.
    const colours = [...declared.keys()].filter((k) => k.startsWith('--color-'));
    expect(colours.sort()).toEqual(TOKENS.map(([k]) => k).filter((k) => k.startsWith('--color-')).sort());
  });

  it('emits the utilities a component uses and none that no component uses', () => {
    const source = readFileSync(resolve(WEB_ROOT, 'src/boot/App.tsx'), 'utf8');
    for (const used of ['text-2xl', 'tracking-wider', 'font-semibold', 'min-h-screen']) {
      expect(source, used).toContain(used);
      expect(css, used).toMatch(new RegExp(`\\.${used}\\{`));
    }
    for (const unused of ['bg-rose-950', 'text-cyan-400', 'animate-bounce', 'shadow-2xl', 'grid-cols-3']) {
      expect(css, unused).not.toMatch(new RegExp(`\\.${unused}\\{`));
    }
  });

  /** The declarations of the first rule with exactly this selector, as property → value. */
  function rule(selector: string): Record<string, string> {
    const at = css.indexOf(`}${selector}{`);
    if (at < 0) return {};
    const body = css.slice(at + selector.length + 2, css.indexOf('}', at + 1));
    return Object.fromEntries(body.split(';').map((d) => d.split(':').map((x) => x.trim())));
  }

  it('puts the dark page colours and the 6 px scroll bars in the base layer', () => {
    expect(rule('html,body')).toEqual({ color: '#fff', background: '#0f0f23!important' });
    expect(rule('.dark .app')).toEqual({ color: '#f9fafb', 'background-color': '#1f2937' });
    expect(rule('::-webkit-scrollbar')).toEqual({ width: '6px', height: '6px' });
    expect(rule('::-webkit-scrollbar-track')).toEqual({ background: '#1f2937' });
    expect(rule('::-webkit-scrollbar-thumb')).toEqual({ background: '#4b5563', 'border-radius': '9999px' });
    for (const media of ['prefers-reduced-motion:reduce', 'prefers-contrast:more']) expect(css).toContain(`@media (${media})`);
    expect(css).toContain('@media print');
  });
});
