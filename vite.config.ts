import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

const web = resolve(import.meta.dirname, 'web');

// Each role gets a module of its own under /assets/, so the host's script hash list
// and the offline shell can name them; the page scripts import them.
const roles: Array<[string, RegExp]> = [
  ['engine', /web\/src\/engine\/(?!voice)/],
  ['voice', /web\/src\/engine\/voice/],
  ['platform', /web\/src\/platform\/platform/],
  ['android', /web\/src\/platform\/android/],
  ['due', /web\/src\/platform\/due/],
  ['core', /web\/src\/shell\/core/],
  ['event', /web\/src\/shell\/event/],
  ['autostart', /web\/src\/shell\/autostart/],
];

export default defineConfig({
  root: web,
  base: '/',
  publicDir: resolve(web, 'public'),
  build: {
    outDir: resolve(web, 'dist'),
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: 'es2022',
    rollupOptions: {
      input: {
        index: resolve(web, 'index.html'),
        settings: resolve(web, 'settings.html'),
        mobile: resolve(web, 'mobile.html'),
        float: resolve(web, 'float.html'),
      },
      output: {
        manualChunks(id: string) {
          for (const [name, pattern] of roles) if (pattern.test(id)) return name;
          return undefined;
        },
      },
    },
  },
  test: {
    root: import.meta.dirname,
    projects: [
      {
        extends: true,
        test: { name: 'unit', include: ['web/src/**/*.test.ts', 'tools/**/*.test.ts'] },
      },
      {
        // Built pages in Debian's Chromium, served on loopback.
        extends: true,
        test: {
          name: 'e2e',
          include: ['tests/e2e/**/*.test.ts'],
          testTimeout: 120_000,
          hookTimeout: 120_000,
          fileParallelism: false,
        },
      },
      {
        // The real executable under Xvfb, a session bus and a compositor.
        extends: true,
        test: {
          name: 'desktop',
          include: ['tests/desktop/**/*.test.ts'],
          testTimeout: 180_000,
          hookTimeout: 120_000,
          fileParallelism: false,
        },
      },
    ],
  },
});
