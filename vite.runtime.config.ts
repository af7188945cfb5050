// The scripts the host runs in its own script runtime (src/shell/gtk/js_runtime.cc), not in a
// web view: one self-contained classic script per entry, no modules to load, nothing of the
// page bundle's shape. `vite build -c vite.runtime.config.ts --outDir <dir>`.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const web = resolve(import.meta.dirname, 'web');

export default defineConfig({
  root: web,
  publicDir: false,
  build: {
    outDir: resolve(web, 'dist-runtime'),
    emptyOutDir: true,
    target: 'es2022',
    minify: false,
    lib: {
      entry: { overlay: resolve(web, 'src/runtime/overlay.ts') },
      formats: ['iife'],
      name: 'tabbynapOverlay',
      fileName: (_format, name) => `${name}.js`,
    },
  },
});
