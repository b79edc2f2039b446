// The page's linter: the recommended JavaScript and typescript-eslint rules and React's hooks rules, over the
// page's sources, its tests, benchmarks and build scripts, the direction of imports between the folders of
// src/, and a core without React. `npm test` runs it after the type check; tests/capas.test.ts runs it over
// files that break each rule.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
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

// The direction of imports as a rule of its own: every relative specifier (static, dynamic or re-exported) is
// resolved against the importing file, so `./../x` and `../own/../x` count for the folder they reach. With
// `sinReact` the folder may neither import React nor hold JSX.
const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), 'src');
const REACT = /^react(?:-dom)?(?:\/|$)/;
const capas = {
  rules: {
    direccion: {
      meta: { type: 'problem', schema: [{ type: 'object' }] },
      create(context) {
        const { carpeta, permitidas, sinReact } = context.options[0];
        const mensaje = permitidas.length
          ? `src/${carpeta}/ imports only from its own folder and ${permitidas.map((c) => `${c}/`).join(', ')}.`
          : `src/${carpeta}/ imports from no other folder of src/.`;
        const comprobar = (fuente) => {
          if (fuente?.type !== 'Literal' || typeof fuente.value !== 'string') return;
          const especificador = fuente.value;
          if (sinReact && REACT.test(especificador)) {
            context.report({ node: fuente, message: `src/${carpeta}/ does not use React.` });
            return;
          }
          if (!especificador.startsWith('.')) return;
          const destino = path.relative(SRC, path.resolve(path.dirname(context.filename), especificador));
          const [primera] = destino.split(path.sep);
          if (primera !== carpeta && !permitidas.includes(primera)) context.report({ node: fuente, message: mensaje });
        };
        const jsx = (nodo) => {
          if (sinReact) context.report({ node: nodo, message: `src/${carpeta}/ does not use React.` });
        };
        return {
          ImportDeclaration: (nodo) => comprobar(nodo.source),
          ExportNamedDeclaration: (nodo) => comprobar(nodo.source),
          ExportAllDeclaration: (nodo) => comprobar(nodo.source),
          ImportExpression: (nodo) => comprobar(nodo.source),
          JSXElement: jsx,
          JSXFragment: jsx,
        };
      },
    },
  },
};

const reglasDeCapa = Object.entries(CAPAS).map(([carpeta, permitidas]) => ({
  files: [`src/${carpeta}/**/*.{ts,tsx}`],
  plugins: { capas },
  rules: { 'capas/direccion': ['error', { carpeta, permitidas, sinReact: carpeta === 'core' }] },
}));

export default tseslint.config(
  { ignores: ['dist/', 'dist-pruebas/', 'node_modules/', 'public/'] },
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
