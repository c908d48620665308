import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

const root = fileURLToPath(new URL('.', import.meta.url));
const packageVersion = (JSON.parse(readFileSync(resolve(root, 'package.json'), 'utf8')) as { version: string }).version;

export default defineConfig(({ mode }) => ({
  root,
  // The shell serves the bundle from its own scheme, so every URL stays relative.
  base: './',
  plugins: [preact()],
  define: {
    // Views count their renders only in tests, so a test can prove that level
    // updates never rebuild a view. Builds drop the counting code.
    __QUOM_COUNT_RENDERS__: JSON.stringify(mode === 'test'),
    // Picks the table of platform words ("System default", the Super key cap).
    __QUOM_PLATFORM__: JSON.stringify(process.env.QUOM_PLATFORM ?? 'linux'),
    // The version comes from package.json, which the native build checks against its own.
    __QUOM_VERSION__: JSON.stringify(packageVersion),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts and images must be files: the pages' policy allows fonts from the
    // bundle itself only, not data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(root, 'index.html'),
        toast: resolve(root, 'toast.html'),
      },
      output: {
        // One module shared by both pages: bridge, widgets, formatting, libraries.
        manualChunks: (id) => (id.includes('/src/shared/') || id.includes('/node_modules/') ? 'shared' : undefined),
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Style sheets stay out of the tests, except as text (`import sheet from '….css?raw'`)
    // for the tests that ask how something looks (src/test/styles.ts).
    css: { include: [/\.css\?raw$/] },
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
}));
