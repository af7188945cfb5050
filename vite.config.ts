import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { runnerImport, type Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const web = resolve(import.meta.dirname, 'web');

// Each role gets a module of its own under /assets/, so the host's script hash list
// and the offline shell can name them; the page scripts import them.
const roles: Array<[string, RegExp]> = [
  ['core', /web\/src\/shell\/core/],
  ['event', /web\/src\/shell\/event/],
  // The pages' shared frame loop rides with the engine it drives; on its own it would add a
  // file to the bundle.
  ['engine', /web\/src\/engine\/(?!voice)|web\/src\/pages\/frames\.ts/],
  ['voice', /web\/src\/engine\/voice/],
  ['platform', /web\/src\/platform\/platform/],
  ['android', /web\/src\/platform\/android/],
  ['due', /web\/src\/platform\/due/],
  ['autostart', /web\/src\/shell\/autostart/],
];

// sw.js is copied from public/ untouched, so it cannot know the hashed asset names; after the
// write, the modules and stylesheets the offline shell's pages load are filled into its list,
// and every file of the bundle under assets/ into a second one, so that a new worker can drop
// the hashed files of earlier builds from its cache.
function offlineShell(): Plugin {
  const shellPages = new Set(['mobile', 'settings']);
  return {
    name: 'tabbynap-offline-shell',
    apply: 'build',
    writeBundle(options, bundle) {
      const files = new Set<string>();
      const visit = (fileName: string): void => {
        const chunk = bundle[fileName];
        if (!chunk || chunk.type !== 'chunk' || files.has(fileName)) return;
        files.add(fileName);
        for (const css of chunk.viteMetadata?.importedCss ?? []) files.add(css);
        for (const dep of chunk.imports) visit(dep);
      };
      for (const chunk of Object.values(bundle)) {
        if (chunk.type === 'chunk' && chunk.isEntry && shellPages.has(chunk.name)) visit(chunk.fileName);
      }
      const assets = Object.keys(bundle).filter((f) => f.startsWith('assets/'));
      const sw = resolve(options.dir ?? resolve(web, 'dist'), 'sw.js');
      const source = readFileSync(sw, 'utf8');
      // A worker that silently lost a list would leave the shell broken offline, or drop the
      // current files along with the old ones.
      for (const slot of ['/* built assets */', '/* bundle assets */']) {
        if (!source.includes(slot)) this.error(`sw.js has no "${slot}" slot`);
      }
      const list = (names: Iterable<string>) => [...names].sort().map((f) => `'/${f}'`).join(', ');
      writeFileSync(
        sw,
        source.replace('/* built assets */', list(files)).replace('/* bundle assets */', list(assets)),
      );
    },
  };
}

// The pet's voices rendered into WAV files, for the desktop host to play with no web view at
// rest. Outside assets/, so no page and no offline list takes them in. The renderer is loaded
// through Vite's module runner, as the pages' modules are, rather than bundled into this config.
function voiceFiles(): Plugin {
  return {
    name: 'tabbynap-voice-files',
    apply: 'build',
    async generateBundle() {
      const { module } = await runnerImport<typeof import('./web/src/engine/voice-pcm')>(
        resolve(web, 'src/engine/voice-pcm.ts'),
        { configFile: false, logLevel: 'error' },
      );
      for (const { fileName, bytes } of module.voiceWavFiles()) this.emitFile({ type: 'asset', fileName, source: bytes });
    },
  };
}

export default defineConfig({
  plugins: [offlineShell(), voiceFiles()],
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
        // Earlier roles win: without priorities a module that imports the command client
        // would swallow it into its own chunk.
        codeSplitting: {
          groups: roles.map(([name, test], i) => ({ name, test, priority: roles.length - i })),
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
