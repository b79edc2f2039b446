// The page's linter: the recommended JavaScript and typescript-eslint rules and React's hooks rules, over the
// page's sources, its tests, benchmarks and build scripts, and the direction of imports between the folders
// of src/. `npm test` runs it after the type check.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The folders of src/ in layers, each with the folders it may import from besides its own; every import
// points down this table, so no two folders import each other. `frame/` assembles the screens and may
// import from every folder.
const CAPAS = {
  core: [],
  drawings: ['core'],
  contexto: ['core'],
  componentes: ['core', 'drawings', 'contexto'],
  panels: ['core', 'drawings', 'contexto', 'componentes'],
  reader: ['core', 'drawings', 'contexto', 'componentes', 'panels'],
  library: ['core', 'drawings', 'contexto', 'componentes', 'panels'],
  script: ['core'],
};

// A static import is held by no-restricted-imports, a dynamic `import()` by a syntax rule on the same pattern.
const reglasDeCapa = Object.entries(CAPAS).map(([carpeta, permitidas]) => {
  const patron = `^\\.\\.\\/(?!(${[carpeta, ...permitidas].join('|')})\\/)`;
  const mensaje = permitidas.length
    ? `src/${carpeta}/ imports only from its own folder and ${permitidas.map((c) => `${c}/`).join(', ')}.`
    : `src/${carpeta}/ imports from no other folder of src/.`;
  return {
    files: [`src/${carpeta}/**/*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': ['error', { patterns: [{ regex: patron, message: mensaje }] }],
      'no-restricted-syntax': ['error', { selector: `ImportExpression[source.value=/${patron}/]`, message: mensaje }],
    },
  };
});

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
  ...reglasDeCapa,
);
