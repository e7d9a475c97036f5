// The page's modules (browser) and their node tests, with eslint's recommended
// rules. Run from the repository root: the paths are relative to it.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    files: ['src/main/resources/ui/**/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals.browser },
  },
  {
    files: ['tests/page/**/*.mjs', 'tests/page/eslint.config.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals.node },
  },
];
