// The engine choice of the screens that run a model: which engines it offers, what each says it lacks.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EstadoClave } from '../../src/core/tipos';
import { avisoClave, ElegirMotor, type EstadoClaveLeido } from '../../src/panels/ElegirMotor';
import { NucleoFalso } from '../falsos/nucleo-falso';
import { montar, pulsar, type Montado } from '../library/montar';

const clave = (estadoClave: EstadoClave, claveSabida = true, falloClave: unknown = null): EstadoClaveLeido => ({ estadoClave, claveSabida, falloClave });

describe('avisoClave', () => {
  it.each<[string, EstadoClaveLeido, string | null]>([
    ['the key store not yet answered', clave('ninguna', false), 'comprobandoClave'],
    ['no key', clave('ninguna'), 'sinClave'],
    ['a key store that failed, which is not "no key"', clave('ninguna', true, 'llavero'), null],
    ['a key kept in the key store', clave('llavero'), null],
    ['a key in memory', clave('memoria'), null],
  ])('%s', (_, leido, esperado) => {
    expect(avisoClave(leido)).toBe(esperado);
  });
});

describe('ElegirMotor', () => {
  let m: Montado | null = null;
  afterEach(() => {
    m?.desmontar();
    m = null;
  });

  // [local models, test mode, the engines offered]
  it.each<[boolean, boolean, string[]]>([
    [true, false, ['local', 'gemini']],
    [false, false, ['gemini']],
    [true, true, ['local', 'gemini', 'prueba']],
    [false, true, ['gemini', 'prueba']],
  ])('with local models %s and test mode %s offers %j, each with its advice', async (iaLocal, pruebas, valores) => {
    const nucleo = new NucleoFalso();
    nucleo.capacidades = { iaLocal, webgpu: false, llavero: true, escribirEnFichero: true, pruebas };
    const alElegir = vi.fn();
    m = await montar(
      nucleo,
      <ElegirMotor nombre="motor-x" motor="gemini" alElegir={alElegir} local={{ texto: 'motorLocal', aviso: '1 GB' }} clave={clave('ninguna')} desactivado />,
    );
    const radios = m.todos<HTMLInputElement>('fieldset input[type=radio]');
    expect(radios.map((r) => [r.name, r.value, r.checked])).toEqual(valores.map((v) => ['motor-x', v, v === 'gemini']));
    expect(m.uno('fieldset').hasAttribute('disabled')).toBe(true);
    const etiquetas = m.todos('label.casilla').map((l) => l.textContent);
    expect(etiquetas).toContain('Gemini, con tu clave · Sin clave.');
    if (iaLocal) expect(etiquetas[0]).toBe('EmbeddingGemma 2, en este equipo · 1 GB');
    m.desmontar();

    m = await montar(nucleo, <ElegirMotor nombre="motor-x" motor="local" alElegir={alElegir} local={{ texto: 'motorGenerar', aviso: null }} clave={clave('memoria')} />);
    expect(m.todos('label.casilla .apagado')).toHaveLength(0);
    await pulsar(m.uno('input[value=gemini]'));
    expect(alElegir).toHaveBeenLastCalledWith('gemini');
  });
});
