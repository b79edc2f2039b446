import { describe, expect, it } from 'vitest';
import { esOscuro, leerPrefs, prefsIniciales } from '../../src/contexto/preferencias';

describe('leerPrefs', () => {
  it.each([
    ['nothing stored', null, prefsIniciales()],
    ['a dark theme', '{"tema":"oscuro"}', { tema: 'oscuro', idioma: 'sistema', tamTexto: 19, vista: 'ambos' }],
    ['every field', '{"tema":"claro","idioma":"en","tamTexto":24,"vista":"texto"}', { tema: 'claro', idioma: 'en', tamTexto: 24, vista: 'texto' }],
    ['text that is not JSON', '{tema', prefsIniciales()],
    ['a JSON list', '[1,2]', prefsIniciales()],
    ['JSON null', 'null', prefsIniciales()],
  ])('%s', (_, texto, esperado) => {
    expect(leerPrefs(texto)).toEqual(esperado);
  });
});

describe('esOscuro', () => {
  it.each([
    ['oscuro', false, true],
    ['oscuro', true, true],
    ['claro', true, false],
    ['sistema', true, true],
    ['sistema', false, false],
  ] as const)('%s with a dark system %s gives %s', (tema, sistema, esperado) => {
    expect(esOscuro(tema, sistema)).toBe(esperado);
  });
});
