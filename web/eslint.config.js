// The front end's lint: the React hooks rules, and the order of the folders of src/, which import only
// from their own folder and from the folders below them. TypeScript is read through Babel's parser, as
// the type checker (TypeScript 7) has no JavaScript API for typescript-eslint to stand on.
import babelParser from '@babel/eslint-parser';
import reactHooks from 'eslint-plugin-react-hooks';

import { folderOrder } from './eslint-folder-order.js';

const typescript = (tsx) => ({
  parser: babelParser,
  parserOptions: {
    requireConfigFile: false,
    babelOptions: {
      babelrc: false,
      configFile: false,
      presets: [['@babel/preset-typescript', { isTSX: tsx, allExtensions: true }], ...(tsx ? [['@babel/preset-react', { runtime: 'automatic' }]] : [])],
    },
  },
});

export default [
  { ignores: ['node_modules/**', 'tests/e2e/scratch/**'] },
  { files: ['**/*.ts'], languageOptions: typescript(false) },
  { files: ['**/*.tsx'], languageOptions: typescript(true) },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: { 'react-hooks/rules-of-hooks': 'error', 'react-hooks/exhaustive-deps': 'error' },
  },
  // A test may put together layers above the module it tests; the program itself may not.
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}'],
    plugins: { zamrel: { rules: { 'folder-order': folderOrder } } },
    rules: { 'zamrel/folder-order': 'error' },
  },
];
