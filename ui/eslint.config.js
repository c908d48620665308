// The lint rules for the web interface and for the Node scripts that drive the program in
// the end-to-end tests and benchmarks. `npm run lint` runs them from the repository's top
// folder (so the scripts beside ui/ are in reach) and fails on any warning.
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const uiFolder = fileURLToPath(new URL('.', import.meta.url));
const topFolder = resolve(uiFolder, '..');
const unusedVariables = { argsIgnorePattern: '^_', caughtErrors: 'none' };

export default tseslint.config(
  { ignores: ['**/dist/**', '**/node_modules/**', '**/build*/**'] },
  {
    basePath: uiFolder,
    files: ['src/**/*.{ts,tsx}', 'vite.config.ts'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    languageOptions: { globals: globals.browser },
    rules: {
      // Preact's hooks follow React's: the same call order, the same dependency lists. The
      // plugin's other rules serve the React Compiler, which this bundle does not use: they
      // forbid writing a ref during render, the very way the live views keep their values
      // outside the render cycle.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      // A leading underscore marks an argument that a signature needs and the body does not.
      '@typescript-eslint/no-unused-vars': ['warn', unusedVariables],
    },
  },
  {
    basePath: uiFolder,
    files: ['vite.config.ts', 'eslint.config.js'],
    languageOptions: { globals: globals.node },
  },
  {
    // The end-to-end tests and the benchmarks run in Node and hand functions to the page
    // through WebDriver, so both sets of globals are in scope.
    basePath: topFolder,
    files: ['tests/e2e/**/*.mjs', 'bench/**/*.mjs', 'service/tests/**/*.mjs', 'ui/eslint.config.js'],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: { 'no-unused-vars': ['warn', unusedVariables] },
  },
);
