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
  // The reader also loads the CSL styles and locales kept in the repository's csl/ (an import.meta.glob).
  'src/reader': ['src/core', 'src/drawings', 'src/contexto', 'src/componentes', 'src/panels', '../csl'],
  'src/library': ['src/core', 'src/drawings', 'src/contexto', 'src/componentes', 'src/panels'],
  'src/script': ['src/core'],
  'src/frame': ['src', 'styles'],
  pruebas: ['src'],
};

// The direction of imports as a rule of its own: every relative specifier (static, dynamic, re-exported, a
// type's `import('…')`, the folder a dynamic import built from a template or a sum starts in, or the one an
// `import.meta.glob` pattern starts in) is resolved against the importing file, so `./../x` and `../own/../x`
// count for the folder they reach; it holds in module files of every extension. With `sinReact` the folder
// may neither import React (its types included, by `import('react')` or the global `React` and `JSX`
// namespaces) nor hold JSX. A second rule, `lugar`, keeps every file of src/ inside one of the folders of the
// table, so that no file escapes the rules by lying beside them.
const PAGINA = path.dirname(fileURLToPath(import.meta.url));
const REACT = /^react(?:-dom)?(?:\/|$)/;
/** A folder as the messages list it: those of src/ by their own name. */
const nombre = (carpeta) => `${carpeta.startsWith('src/') ? carpeta.slice(4) : carpeta}/`;
/** Whether the page path `ruta` lies in the folder `carpeta`. */
const dentro = (ruta, carpeta) => ruta === carpeta || ruta.startsWith(`${carpeta}/`);
/**
 * What an import's specifier says of the module it reaches: a string literal's value; for one built at run
 * time, a template literal (`../reader/${n}.tsx`) or a sum whose first term is a string ('../reader/' + n), the
 * folder its fixed start names, as the bundler reads it; null for an address computed from nothing fixed.
 */
function fijoDe(nodo) {
  if (nodo?.type === 'Literal') return typeof nodo.value === 'string' ? nodo.value : null;
  if (nodo?.type === 'TemplateLiteral') {
    const inicio = nodo.quasis[0]?.value.cooked ?? '';
    if (nodo.expressions.length === 0) return inicio;
    return carpetaDe(inicio);
  }
  if (nodo?.type === 'BinaryExpression' && nodo.operator === '+') {
    const izquierda = fijoDe(nodo.left);
    return izquierda === null ? null : carpetaDe(izquierda);
  }
  return null;
}
/** The folder that a specifier's fixed start names, up to its last "/" (all of it without one); null when empty. */
const carpetaDe = (inicio) => (inicio ? inicio.slice(0, inicio.lastIndexOf('/') + 1) || inicio : null);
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
          const especificador = fijoDe(fuente);
          if (especificador === null) return;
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
        /** `import.meta.glob(pattern | patterns, …)`: each pattern counts for the folder its fixed start names. */
        const glob = (nodo) => {
          const llamado = nodo.callee;
          if (
            llamado.type !== 'MemberExpression' ||
            llamado.object.type !== 'MetaProperty' ||
            llamado.object.meta.name !== 'import' ||
            llamado.property.name !== 'glob'
          ) {
            return;
          }
          const [patrones] = nodo.arguments;
          const literales = patrones?.type === 'ArrayExpression' ? patrones.elements : [patrones];
          for (const literal of literales) {
            if (literal?.type !== 'Literal' || typeof literal.value !== 'string') continue;
            let patron = literal.value.replace(/^!/, '');
            // A pattern from the page's root ("/src/…") counts as the relative path to it.
            if (patron.startsWith('/')) {
              patron = `./${path.relative(path.dirname(context.filename), path.join(PAGINA, patron)).split(path.sep).join('/')}`;
            }
            const fijo = patron.slice(0, patron.search(/[*?{[]|$/));
            comprobar({ ...literal, value: fijo.slice(0, fijo.lastIndexOf('/') + 1) || '.' });
          }
        };
        /** The global namespaces of React's types. */
        const espacioReact = (nodo) => {
          if (sinReact && nodo.type === 'Identifier' && (nodo.name === 'React' || nodo.name === 'JSX')) {
            context.report({ node: nodo, message: `${carpeta}/ does not use React.` });
          }
        };
        return {
          ImportDeclaration: (nodo) => comprobar(nodo.source),
          ExportNamedDeclaration: (nodo) => comprobar(nodo.source),
          ExportAllDeclaration: (nodo) => comprobar(nodo.source),
          ImportExpression: (nodo) => comprobar(nodo.source),
          // `typeof import('…')` and `import('…').T` in a type.
          TSImportType: (nodo) => comprobar(nodo.source ?? nodo.argument?.literal),
          CallExpression: glob,
          TSQualifiedName: (nodo) => espacioReact(nodo.left),
          MemberExpression: (nodo) => espacioReact(nodo.object),
          JSXElement: jsx,
          JSXFragment: jsx,
        };
      },
    },
    lugar: {
      meta: { type: 'problem', schema: [] },
      create(context) {
        const ruta = path.relative(PAGINA, context.filename).split(path.sep).join('/');
        const carpetas = Object.keys(CAPAS).filter((c) => c.startsWith('src/'));
        return {
          Program: (nodo) => {
            if (!carpetas.some((c) => dentro(ruta, c))) {
              context.report({
                node: nodo,
                message: `${ruta} lies in no folder of src/ (${carpetas.map(nombre).join(', ')}).`,
              });
            }
          },
        };
      },
    },
  },
};

// Every kind of module file, so that none escapes the rules by its extension.
const EXTENSIONES = 'ts,tsx,mts,cts,js,jsx,mjs,cjs';
const reglasDeCapa = Object.entries(CAPAS).map(([carpeta, permitidas]) => ({
  files: [`${carpeta}/**/*.{${EXTENSIONES}}`],
  plugins: { capas },
  rules: { 'capas/direccion': ['error', { carpeta, permitidas, sinReact: carpeta === 'src/core' }] },
}));
const reglaDeLugar = {
  files: [`src/**/*.{${EXTENSIONES}}`],
  plugins: { capas },
  rules: { 'capas/lugar': 'error' },
};

export default tseslint.config(
  { ignores: ['dist/', 'dist-pruebas/', 'node_modules/', 'public/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,mts,cts}'],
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
  reglaDeLugar,
);
