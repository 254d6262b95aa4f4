import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

// The program's icons (config/icons) under the addresses the pages name: the splash logo, the
// product logo (the same bytes) and the notification icon.
function programIcons(): Plugin {
  const icon = (name: string) => readFileSync(resolve(__dirname, '../config/icons', name));
  return {
    name: 'norvane-program-icons',
    generateBundle() {
      const large = icon('128x128.png');
      this.emitFile({ type: 'asset', fileName: 'icons/128x128.png', source: large });
      this.emitFile({ type: 'asset', fileName: 'assets/norvane-logo-CbDlFxGD.png', source: large });
      this.emitFile({ type: 'asset', fileName: 'icons/32x32.png', source: icon('32x32.png') });
      this.emitFile({ type: 'asset', fileName: 'favicon-32x32.png', source: icon('32x32.png') });
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), programIcons()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        splash: resolve(__dirname, 'splash.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/testSetup.ts'],
  },
});
