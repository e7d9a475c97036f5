// The page's modules (browser) and their node tests, with eslint's recommended
// rules. Run from the repository root: the paths are relative to it.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    // The page runs in the engine's Chromium 87: ES2021 syntax, and none of
    // the later built-ins that node's tests would accept.
    files: ['src/main/resources/ui/**/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2021, sourceType: 'module', globals: globals.browser },
    rules: {
      ...js.configs.recommended.rules,
      'no-restricted-syntax': ['error',
        { selector: "CallExpression[callee.property.name='at']", message: 'Array.prototype.at is newer than the engine (Chromium 87).' },
        { selector: "CallExpression[callee.object.name='Object'][callee.property.name='hasOwn']", message: 'Object.hasOwn is newer than the engine.' },
        { selector: "CallExpression[callee.property.name=/^findLast(Index)?$/]", message: 'findLast is newer than the engine.' },
        { selector: "CallExpression[callee.name='structuredClone']", message: 'structuredClone is newer than the engine.' }],
    },
  },
  {
    files: ['tests/page-script/**/*.mjs', 'tests/page-script/eslint.config.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals.node },
  },
];
