// The page's linter: the recommended JavaScript and typescript-eslint rules and React's hooks rules, over the
// page's sources, its tests, benchmarks and build scripts, the direction of imports between the folders of
// src/ and the window tests' half (pruebas/), and a core without React. `npm test` runs it after the type check; tests/capas.test.ts runs it over
// files that break each rule.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The folders of the page's code in layers (paths from the page's root), each with the folders it may import
// from besides its own, a folder standing for everything under it; every import points down this table, so no
// two folders import each other. `src/frame/` assembles the screens and may import from every folder of src/
// and the style sheets. `pruebas/`, the page's half of the window tests (built apart from the page, run in it
// only by the window's test mode), reads the page's modules, and no folder of the page imports it.
const CAPAS = {
  'src/core': [],
  'src/drawings': ['src/core'],
  'src/contexto': ['src/core'],
  'src/componentes': ['src/core', 'src/drawings', 'src/contexto'],
  'src/panels': ['src/core', 'src/drawings', 'src/contexto', 'src/componentes'],
  'src/reader': ['src/core', 'src/drawings', 'src/contexto', 'src/componentes', 'src/panels'],
  'src/library': ['src/core', 'src/drawings', 'src/contexto', 'src/componentes', 'src/panels'],
  'src/script': ['src/core'],
  'src/frame': ['src', 'styles'],
  pruebas: ['src'],
};

// The direction of imports as a rule of its own: every relative specifier (static, dynamic or re-exported) is
// resolved against the importing file, so `./../x` and `../own/../x` count for the folder they reach. With
// `sinReact` the folder may neither import React nor hold JSX.
const PAGINA = path.dirname(fileURLToPath(import.meta.url));
const REACT = /^react(?:-dom)?(?:\/|$)/;
/** A folder as the messages list it: those of src/ by their own name. */
const nombre = (carpeta) => `${carpeta.startsWith('src/') ? carpeta.slice(4) : carpeta}/`;
/** Whether the page path `ruta` lies in the folder `carpeta`. */
const dentro = (ruta, carpeta) => ruta === carpeta || ruta.startsWith(`${carpeta}/`);
const capas = {
  rules: {
    direccion: {
      meta: { type: 'problem', schema: [{ type: 'object' }] },
      create(context) {
        const { carpeta, permitidas, sinReact } = context.options[0];
        const mensaje = permitidas.length
          ? `${carpeta}/ imports only from its own folder and ${permitidas.map(nombre).join(', ')}.`
          : `${carpeta}/ imports from no other folder of src/.`;
        const comprobar = (fuente) => {
          if (fuente?.type !== 'Literal' || typeof fuente.value !== 'string') return;
          const especificador = fuente.value;
          if (sinReact && REACT.test(especificador)) {
            context.report({ node: fuente, message: `${carpeta}/ does not use React.` });
            return;
          }
          if (!especificador.startsWith('.')) return;
          const destino = path
            .relative(PAGINA, path.resolve(path.dirname(context.filename), especificador))
            .split(path.sep)
            .join('/');
          if (!dentro(destino, carpeta) && !permitidas.some((c) => dentro(destino, c))) {
            context.report({ node: fuente, message: mensaje });
          }
        };
        const jsx = (nodo) => {
          if (sinReact) context.report({ node: nodo, message: `${carpeta}/ does not use React.` });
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
  files: [`${carpeta}/**/*.{ts,tsx}`],
  plugins: { capas },
  rules: { 'capas/direccion': ['error', { carpeta, permitidas, sinReact: carpeta === 'src/core' }] },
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
