import { describe, expect, it } from 'vitest';
import { tituloDocumento } from '../../src/core/titulo';
import type { ResumenDocumento } from '../../src/core/tipos';
import { entradaDePrueba, resumenDePrueba } from '../falsos/nucleo-falso';

describe('tituloDocumento', () => {
  const entrada = { ...entradaDePrueba(1), titulo: 'De la biblioteca' };
  const resumen = (metadata: unknown, title: string | null): ResumenDocumento => {
    const r = resumenDePrueba(entrada, []);
    return { ...r, document: { ...r.document, metadata: metadata as ResumenDocumento['document']['metadata'], title } as ResumenDocumento['document'] };
  };
  // summary (metadata, document title) or none, library entry title or none, expected
  it.each<[string, ResumenDocumento | null, boolean, string]>([
    ['the metadata title first', resumen({ type: 'book', title: 'De los metadatos' }, 'Del documento'), true, 'De los metadatos'],
    ['then the document’s own', resumen({ type: 'book' }, 'Del documento'), true, 'Del documento'],
    ['an empty or non-text metadata title is passed over', resumen({ title: '' }, 'Del documento'), true, 'Del documento'],
    ['a metadata title that is no text', resumen({ title: 7 }, 'Del documento'), true, 'Del documento'],
    ['metadata that is not an object', resumen('De los metadatos', 'Del documento'), true, 'Del documento'],
    ['then the library entry’s', resumen(null, ''), true, 'De la biblioteca'],
    ['no document summary yet', null, true, 'De la biblioteca'],
    ['nothing at all', resumen(null, null), false, ''],
  ])('%s', (_caso, r, conEntrada, esperado) => {
    expect(tituloDocumento(r, conEntrada ? entrada : undefined)).toBe(esperado);
  });
});
