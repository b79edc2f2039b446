// The page's linter: the recommended JavaScript and typescript-eslint rules and React's hooks rules, over the
// page's sources, its tests, benchmarks and build scripts. `npm test` runs it after the type check.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'public/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      'react-hooks/exhaustive-deps': 'error',
      // The compiler already reports unknown names, with the types in view.
      'no-undef': 'off',
      // A leading underscore marks a value left unused on purpose (a parameter an interface requires, a
      // member taken out of a copy).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
    },
  },
);
