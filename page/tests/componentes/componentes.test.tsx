import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BarraProgreso } from '../../src/componentes/BarraProgreso';
import { Dialogo } from '../../src/componentes/Dialogo';
import { contenido } from '../../src/componentes/foco';
import { copiarAlPortapapeles } from '../../src/componentes/portapapeles';
import { PuenteFalso } from '../falsos/puente-falso';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let raiz: HTMLElement;
let interfaz: Root;
beforeEach(() => {
  raiz = document.createElement('div');
  document.body.append(raiz);
  interfaz = createRoot(raiz);
});
afterEach(() => {
  act(() => interfaz.unmount());
  raiz.remove();
});

describe('BarraProgreso', () => {
  it.each([
    [{ hecho: 5, total: 4 }, 'progreso', '100', '100%'],
    [{ hecho: 1, total: 3 }, 'progreso', '33', `${100 / 3}%`],
    [{ hecho: 2, total: 0 }, 'progreso indeterminado', null, ''],
    [{}, 'progreso indeterminado', null, ''],
  ])('%j', (props, clase, valor, ancho) => {
    act(() => interfaz.render(<BarraProgreso {...props} />));
    const barra = raiz.firstElementChild as HTMLElement;
    expect(barra.className).toBe(clase);
    expect(barra.getAttribute('role')).toBe('progressbar');
    expect([barra.getAttribute('aria-valuemin'), barra.getAttribute('aria-valuemax')]).toEqual(['0', '100']);
    expect(barra.getAttribute('aria-valuenow')).toBe(valor);
    expect((barra.firstElementChild as HTMLElement).style.width).toBe(ancho);
  });
});

describe('Dialogo', () => {
  // An owner that closes the dialog when asked, unless `ignorar`; counts the calls of alCerrar.
  let cierres = 0;
  let abrir: (v: boolean) => void = () => {};
  function Dueno({ ignorar = false, bloqueado = false, ancho }: { ignorar?: boolean; bloqueado?: boolean; ancho?: number }) {
    const [abierto, setAbierto] = useState(true);
    abrir = setAbierto;
    return (
      <Dialogo
        titulo="Citar"
        abierto={abierto}
        bloqueado={bloqueado}
        ancho={ancho}
        alCerrar={() => {
          cierres += 1;
          if (!ignorar) setAbierto(false);
        }}
        pie={<button type="button">Copiar</button>}
      >
        <p className="dentro">cuerpo</p>
      </Dialogo>
    );
  }
  beforeEach(() => {
    cierres = 0;
  });
  const dialogo = () => raiz.querySelector('dialog')!;
  const escape = () => act(() => void dialogo().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
  const fondo = () => act(() => dialogo().dispatchEvent(new MouseEvent('click', { bubbles: true })));
  const boton = () => act(() => (raiz.querySelector('.dialogo-cabeza button') as HTMLButtonElement).click());

  it('opens modal with its head, body and foot, labelled by its title', () => {
    act(() => interfaz.render(<Dueno ancho={500} />));
    const d = dialogo();
    expect(d.open).toBe(true);
    expect(d.getAttribute('aria-labelledby')).toBe('dialogo-titulo');
    expect(d.querySelector('.dialogo-cabeza h2#dialogo-titulo')!.textContent).toBe('Citar');
    const cerrar = d.querySelector('.dialogo-cabeza button.icono')!;
    expect(cerrar.getAttribute('aria-label')).toBe('Cerrar');
    expect(d.querySelector('.dialogo-cuerpo .dentro')).not.toBeNull();
    expect(d.querySelector('.dialogo-pie button')!.textContent).toBe('Copiar');
    // (jsdom's style parser spaces the comma oddly)
    expect(d.style.width.replace(/[\s*]/g, '')).toBe('min(500px,calc(100vw-32px))');
  });

  it.each([
    ['the Escape key', escape],
    ['a click on the backdrop', fondo],
    ['the close button', boton],
  ])('closes with %s, calling alCerrar once, and its content goes', (_, accion) => {
    act(() => interfaz.render(<Dueno />));
    accion();
    expect(cierres).toBe(1);
    expect(dialogo().open).toBe(false);
    expect(dialogo().childElementCount).toBe(0);
  });

  it('gives the focus to the field of its content marked data-autofoco once open, not to its close button', () => {
    function ConCampo() {
      return (
        <Dialogo titulo="Nota" abierto alCerrar={() => {}}>
          <textarea id="texto" data-autofoco />
        </Dialogo>
      );
    }
    act(() => interfaz.render(<ConCampo />));
    expect(dialogo().open).toBe(true);
    expect(document.activeElement?.id).toBe('texto');
  });

  // An owner with the button that opens the dialog; `quitar` takes the dialog away with its owner's state,
  // `sinBoton` takes the button away while the dialog is open.
  function ConBoton({ quitar = false }: { quitar?: boolean }) {
    const [abierto, setAbierto] = useState(false);
    const [boton, setBoton] = useState(true);
    abrir = setAbierto;
    quitarBoton = () => setBoton(false);
    const dialogo = (
      <Dialogo titulo="Citar" abierto={quitar || abierto} alCerrar={() => setAbierto(false)}>
        <button type="button" className="dentro">
          x
        </button>
      </Dialogo>
    );
    return (
      <main id="contenido">
        {boton && (
          <button type="button" id="abre" onClick={() => setAbierto(true)}>
            Abrir
          </button>
        )}
        {quitar ? abierto && dialogo : dialogo}
      </main>
    );
  }
  let quitarBoton = () => {};
  const abrirConBoton = () => {
    const b = raiz.querySelector<HTMLButtonElement>('#abre')!;
    b.focus();
    act(() => b.click());
    (raiz.querySelector('.dentro') as HTMLElement).focus();
    expect(document.activeElement?.className).toBe('dentro');
  };

  it.each([
    ['the Escape key', escape],
    ['a click on the backdrop', fondo],
    ['the close button', boton],
    ['its owner', () => act(() => abrir(false))],
  ])('gives the focus back to what opened it when closed by %s', (_, accion) => {
    act(() => interfaz.render(<ConBoton />));
    abrirConBoton();
    accion();
    expect(document.activeElement?.id).toBe('abre');
  });

  it('gives the focus back when its owner takes it away, and to the main content when the opener is gone', () => {
    act(() => interfaz.render(<ConBoton quitar />));
    abrirConBoton();
    act(() => abrir(false));
    expect(raiz.querySelector('dialog')).toBeNull();
    expect(document.activeElement?.id).toBe('abre');
    abrirConBoton();
    act(() => quitarBoton());
    act(() => abrir(false));
    expect(document.activeElement?.id).toBe('contenido');
  });

  it('gives the focus to the place its owner names when what opened it goes with the opening (the bubble)', () => {
    function Burbuja() {
      const [abierto, setAbierto] = useState(true);
      abrir = setAbierto;
      return (
        <main id="contenido">
          <Dialogo titulo="Nota" abierto={abierto} alCerrar={() => setAbierto(false)} volverA={contenido}>
            <textarea data-autofoco />
          </Dialogo>
        </main>
      );
    }
    act(() => interfaz.render(<Burbuja />));
    escape();
    expect(document.activeElement?.id).toBe('contenido');
  });

  it('does not close on a click inside its content', () => {
    act(() => interfaz.render(<Dueno />));
    act(() => (raiz.querySelector('.dentro') as HTMLElement).click());
    expect(cierres).toBe(0);
    expect(dialogo().open).toBe(true);
  });

  it.each([
    ['the Escape key', escape],
    ['a click on the backdrop', fondo],
    ['the close button', boton],
  ])('refuses %s while locked, and closes by it once unlocked', (_, accion) => {
    act(() => interfaz.render(<Dueno bloqueado />));
    accion();
    expect(cierres).toBe(0);
    expect(dialogo().open).toBe(true);
    expect((raiz.querySelector('.dialogo-cabeza button') as HTMLButtonElement).disabled).toBe(true);
    act(() => interfaz.render(<Dueno />));
    accion();
    expect(cierres).toBe(1);
    expect(dialogo().open).toBe(false);
  });

  it('refuses the web view own cancel request while locked', () => {
    act(() => interfaz.render(<Dueno bloqueado />));
    const cancel = new Event('cancel', { cancelable: true });
    act(() => void dialogo().dispatchEvent(cancel));
    expect(cancel.defaultPrevented).toBe(true);
    expect(dialogo().open).toBe(true);
  });

  it('stays closed for an owner that ignores the close, until abierto turns false and true again', () => {
    act(() => interfaz.render(<Dueno ignorar />));
    escape();
    expect(cierres).toBe(1);
    expect(dialogo().open).toBe(false);
    act(() => abrir(false));
    expect(dialogo().open).toBe(false);
    act(() => abrir(true));
    expect(dialogo().open).toBe(true);
    expect(cierres).toBe(1);
  });

  it('calls alCerrar when the owner closes it', () => {
    act(() => interfaz.render(<Dueno ignorar />));
    act(() => abrir(false));
    expect(cierres).toBe(1);
    expect(dialogo().open).toBe(false);
  });
});

describe('copiarAlPortapapeles', () => {
  afterEach(() => vi.restoreAllMocks());

  it('writes the plain text', async () => {
    expect(await copiarAlPortapapeles('cita')).toBe(true);
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('cita');
  });

  it.each([
    ['copies', true],
    ['fails', false],
  ])('falls back to the copy command when the clipboard refuses; the command %s', async (_, resultado) => {
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValueOnce(new Error('no'));
    let copiado = '';
    document.execCommand = vi.fn((orden: string) => {
      const area = document.querySelector('textarea')!;
      copiado = `${orden}:${area.value}:${area.getAttribute('style')}`;
      return resultado;
    });
    expect(await copiarAlPortapapeles('cita')).toBe(resultado);
    expect(copiado).toBe('copy:cita:position:fixed;opacity:0;top:0');
    expect(document.querySelector('textarea')).toBeNull();
  });
});

describe('copiarAlPortapapeles in the program', () => {
  afterEach(() => vi.restoreAllMocks());

  it('writes through the program, with the HTML form when given, and needs no gesture of the web view', async () => {
    const puente = new PuenteFalso();
    const pedidos: unknown[] = [];
    puente.manejadores['plugin:clipboard|write'] = (inv) => void pedidos.push(inv.argumentos);
    const web = vi.spyOn(navigator.clipboard, 'writeText');
    expect(await copiarAlPortapapeles('«a» p. 1', '<blockquote>a</blockquote><p>p. 1</p>')).toBe(true);
    expect(await copiarAlPortapapeles('p. 2')).toBe(true);
    expect(pedidos).toEqual([{ text: '«a» p. 1', html: '<blockquote>a</blockquote><p>p. 1</p>' }, { text: 'p. 2' }]);
    expect(web).not.toHaveBeenCalled();
  });

  it('falls back to the web view when the program refuses', async () => {
    const puente = new PuenteFalso();
    puente.manejadores['plugin:clipboard|write'] = () => {
      throw 'no clipboard';
    };
    const web = vi.spyOn(navigator.clipboard, 'writeText').mockResolvedValue(undefined);
    expect(await copiarAlPortapapeles('cita')).toBe(true);
    expect(web).toHaveBeenCalledWith('cita');
  });
});
