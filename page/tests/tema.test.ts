// @vitest-environment node
// The theme script of the page document, run as the web view runs it, against stand-ins of the storage,
// the media queries and the root element.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const guion = fs.readFileSync(path.join(__dirname, '../public/tema.js'), 'utf8');

interface Caso {
  caso: string;
  guardado?: string | null | Error;
  oscuroSistema?: boolean;
  menosMovimiento?: boolean;
  sinMedios?: boolean;
  clases: string[];
}

function ejecutar(c: Caso): string[] {
  const clases = new Set<string>();
  const localStorage = {
    getItem: (clave: string) => {
      if (c.guardado instanceof Error) throw c.guardado;
      return clave === 'tolm-nerith:prefs' ? (c.guardado ?? null) : null;
    },
  };
  const matchMedia = c.sinMedios
    ? undefined
    : (q: string) => ({
        matches:
          (q === '(prefers-color-scheme: dark)' && !!c.oscuroSistema) ||
          (q === '(prefers-reduced-motion: reduce)' && !!c.menosMovimiento),
      });
  const document = { documentElement: { classList: { add: (n: string) => clases.add(n) } } };
  new Function('localStorage', 'matchMedia', 'document', guion)(localStorage, matchMedia, document);
  return [...clases].sort();
}

const casos: Caso[] = [
  { caso: 'dark record, light system', guardado: '{"tema":"oscuro"}', clases: ['anima', 'oscuro'] },
  { caso: 'light record, dark system', guardado: '{"tema":"claro"}', oscuroSistema: true, clases: ['anima'] },
  { caso: 'system record, dark system', guardado: '{"tema":"sistema"}', oscuroSistema: true, clases: ['anima', 'oscuro'] },
  { caso: 'system record, light system', guardado: '{"tema":"sistema"}', clases: ['anima'] },
  { caso: 'no record, dark system', guardado: null, oscuroSistema: true, clases: ['anima', 'oscuro'] },
  { caso: 'no record, light system', guardado: null, clases: ['anima'] },
  { caso: 'a record without tema, dark system', guardado: '{"idioma":"en"}', oscuroSistema: true, clases: ['anima', 'oscuro'] },
  { caso: 'an empty tema, dark system', guardado: '{"tema":""}', oscuroSistema: true, clases: ['anima', 'oscuro'] },
  { caso: 'an unknown tema, dark system', guardado: '{"tema":"sepia"}', oscuroSistema: true, clases: ['anima'] },
  { caso: 'text that is not JSON, dark system', guardado: '{tema:oscuro', oscuroSistema: true, clases: [] },
  { caso: 'storage that cannot be read', guardado: new Error('SecurityError'), oscuroSistema: true, clases: [] },
  { caso: 'reduced motion, dark record', guardado: '{"tema":"oscuro"}', menosMovimiento: true, clases: ['oscuro'] },
  { caso: 'reduced motion, light system', guardado: null, menosMovimiento: true, clases: [] },
  { caso: 'no media queries, dark record', guardado: '{"tema":"oscuro"}', sinMedios: true, clases: ['oscuro'] },
  { caso: 'no media queries, no record', guardado: null, sinMedios: true, clases: [] },
];

describe('tema.js', () => {
  it.each(casos)('$caso', (c) => {
    expect(ejecutar(c)).toEqual(c.clases);
  });

  it('is a classic script of a few hundred bytes', () => {
    expect(guion).not.toMatch(/\b(import|export)\b/);
    expect(Buffer.byteLength(guion)).toBeLessThan(1024);
  });
});
