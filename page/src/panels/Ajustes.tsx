// The settings screen: the interface language, the look (theme and reading size), the local models with
// their downloads, the Gemini key, and the privacy note, the keyboard shortcuts and the about line.
// Preferences are the frame's; this screen only changes them. The key field is write-only: a stored key
// never comes back into the page, only whether there is one and where it is kept.
import { useState, type FormEvent } from 'react';
import { porcentaje } from '../core/progreso';
import type { EstadoClave, FilaModelo, Progreso } from '../core/tipos';
import { ATAJOS, ListaAtajos } from '../componentes/Atajos';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { GrupoRadio } from '../componentes/GrupoRadio';
import { formatoTamano } from '../componentes/formatos';
import { IconoBorrar, IconoVolver } from '../componentes/iconos';
import { TextoFallo } from '../componentes/TextoFallo';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import type { Idioma, Tema } from '../contexto/preferencias';
import { useModelosYClave } from './modelos';
import { useAvisarFallo } from '../contexto/fallos';

/** The reading size's bounds, in pixels. */
export const TAM_MINIMO = 15;
export const TAM_MAXIMO = 28;

/** The version the about line names. */
export const VERSION = '0.1.0';

/** The window shell the program draws the page in, named in the about line. */
const SHELL = 'GTK 3 · WebKitGTK';

/** The first letters of every Gemini API key, shown as the field's example. */
const MUESTRA_CLAVE = 'AIza…';

/** A slider position as a reading size: a whole number from 15 to 28. */
export const acotarTam = (n: number): number => Math.min(TAM_MAXIMO, Math.max(TAM_MINIMO, Math.round(Number.isFinite(n) ? n : TAM_MINIMO)));

const IDIOMAS: readonly [Idioma, string | null, string][] = [
  ['sistema', null, 'idiomaSistema'],
  ['es', 'es', 'Español'],
  ['en', 'en', 'English'],
];
const TEMAS: readonly [Tema, string][] = [
  ['sistema', 'temaSistema'],
  ['claro', 'temaClaro'],
  ['oscuro', 'temaOscuro'],
];
const ATAJOS_AJUSTES = ATAJOS.filter(([, texto]) => texto !== 'atajoCerrar');
// The key state's line says itself when the key store fails; a failed model list is posted.
const AVISOS_AJUSTES = { filas: true, clave: false } as const;
const ESTADOS_CLAVE: Record<EstadoClave, string> = { llavero: 'claveGuardada', memoria: 'claveMemoria', ninguna: 'sinClave' };

export function Ajustes() {
  const { prefs, cambiarPrefs, nucleo, ir, lengua } = useApp();
  const { t } = useTextos();
  const { filas, cargarFilas, estadoClave, claveSabida, refrescarClave, claveOlvidada, falloClave } = useModelosYClave(nucleo, AVISOS_AJUSTES);
  const avisarFallo = useAvisarFallo();
  const [descargas, setDescargas] = useState<Readonly<Record<string, Progreso>>>({});
  const [clave, setClave] = useState('');
  const [persistir, setPersistir] = useState(true);

  const descargar = async (f: FilaModelo) => {
    const quitarProgreso = (d: Readonly<Record<string, Progreso>>) => {
      const resto = { ...d };
      delete resto[f.id];
      return resto;
    };
    setDescargas((d) => ({ ...d, [f.id]: { fase: 'descargar', hecho: 0, total: f.bytes } }));
    try {
      // A record that arrives after the end (the channel and the answer travel apart) brings nothing back.
      await nucleo.descargarModelo(f.id, (p) => setDescargas((d) => (f.id in d ? { ...d, [f.id]: p } : d)));
      await cargarFilas();
    } catch (e) {
      avisarFallo(e, t('falloDescargarModelo', { modelo: f.nombre }));
    } finally {
      setDescargas(quitarProgreso);
    }
  };

  const borrarModelo = async (f: FilaModelo) => {
    try {
      await nucleo.borrarModelo(f.id);
    } catch (e) {
      avisarFallo(e, t('falloBorrarModelo', { modelo: f.nombre }));
      return;
    }
    await cargarFilas();
  };

  const guardarClave = async (e: FormEvent) => {
    e.preventDefault();
    const limpia = clave.trim();
    if (!limpia) return;
    try {
      await nucleo.guardarClave(limpia, persistir);
    } catch (fallo) {
      avisarFallo(fallo, t('falloGuardarClave')); // the field keeps its text, the state stays
      return;
    }
    setClave('');
    refrescarClave();
  };

  const borrarClave = async () => {
    try {
      await nucleo.borrarClave();
    } catch (e) {
      avisarFallo(e, t('falloBorrarClave')); // the core changed nothing: the state shown stays true
      return;
    }
    claveOlvidada();
  };
  // Only a key the core said it holds can be forgotten; a state that could not be read offers nothing.
  const hayClave = claveSabida && !falloClave && estadoClave !== 'ninguna';

  const fila = (f: FilaModelo) => {
    const progreso = descargas[f.id];
    const tam = formatoTamano(f.bytes, lengua);
    return (
      <div className="modelo" key={f.id}>
        <div>
          <strong style={{ fontWeight: 'normal', fontSize: 17 }}>{f.nombre}</strong>
          <div className="datos" style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: '4px 12px', marginTop: 4 }}>
            <span className="sello">{f.tipo}</span>
            <span className="mono apagado">{tam}</span>
            <span className="mono apagado">{t('licencia', { l: f.licencia })}</span>
            <span className="mono apagado">{f.motor}</span>
            {f.recomendado && <span className="sello azul">{t('recomendado')}</span>}
          </div>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          {f.descargado ? (
            <>
              <span className="sello azul">{t('descargado')}</span>
              <button type="button" className="icono" aria-label={`${t('borrar')} ${f.nombre}`} title={t('borrar')} onClick={() => void borrarModelo(f)}>
                <IconoBorrar />
              </button>
            </>
          ) : (
            <button type="button" className="boton chico" disabled={progreso !== undefined} onClick={() => void descargar(f)}>
              {t('descargar', { tam })}
            </button>
          )}
        </div>
        {progreso && (
          <div style={{ gridColumn: '1 / -1', display: 'flex', flexDirection: 'column', gap: 4 }}>
            <BarraProgreso hecho={progreso.hecho} total={progreso.total} />
            <span className="mono apagado">{t('descargando', { p: porcentaje(progreso) })}</span>
          </div>
        )}
      </div>
    );
  };

  return (
    <>
      <header className="barra">
        <button type="button" className="icono" aria-label={t('volver')} title={t('volver')} onClick={() => ir({ vista: 'biblioteca' })}>
          <IconoVolver />
        </button>
        <span className="separa" />
      </header>
      <main className="ajustes" id="contenido">
        <h1>{t('ajustes')}</h1>

        <section>
          <h2>{t('idioma')}</h2>
          <div>
            <GrupoRadio
              etiqueta={t('idioma')}
              opciones={IDIOMAS.map(([valor, lang, texto]) => ({ valor, lang: lang ?? undefined, texto: lang ? texto : t(texto) }))}
              valor={prefs.idioma}
              alElegir={(idioma) => cambiarPrefs({ idioma })}
            />
          </div>
        </section>

        <section>
          <h2>{t('tema')}</h2>
          <div>
            <GrupoRadio
              etiqueta={t('tema')}
              opciones={TEMAS.map(([valor, texto]) => ({ valor, texto: t(texto) }))}
              valor={prefs.tema}
              alElegir={(tema) => cambiarPrefs({ tema })}
            />
            <label className="etiqueta" htmlFor="tam" style={{ display: 'block', marginTop: 8 }}>
              {t('tamTexto')}: {prefs.tamTexto} px
            </label>
            <input
              id="tam"
              type="range"
              min={TAM_MINIMO}
              max={TAM_MAXIMO}
              step={1}
              value={prefs.tamTexto}
              style={{ accentColor: 'var(--rojo)', width: '100%', maxWidth: 320 }}
              onChange={(e) => cambiarPrefs({ tamTexto: acotarTam(e.currentTarget.valueAsNumber) })}
            />
          </div>
        </section>

        <section>
          <h2>{t('modelos')}</h2>
          <div>
            <p>{t('modelosTexto')}</p>
            {filas === null ? <BarraProgreso /> : filas.map(fila)}
          </div>
        </section>

        <section>
          <h2>{t('claveGemini')}</h2>
          <form onSubmit={(e) => void guardarClave(e)} style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            <p>{t('claveGeminiTexto')}</p>
            <label className="oculto-visual" htmlFor="clave">
              {t('claveGemini')}
            </label>
            <input
              id="clave"
              className="campo"
              type="password"
              autoComplete="off"
              spellCheck={false}
              placeholder={MUESTRA_CLAVE}
              style={{ maxWidth: 420 }}
              value={clave}
              onChange={(e) => setClave(e.currentTarget.value)}
            />
            {nucleo.capacidades.llavero && (
              <label className="casilla">
                <input type="checkbox" checked={persistir} onChange={(e) => setPersistir(e.currentTarget.checked)} />
                {t('guardarLlavero')}
              </label>
            )}
            <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 8 }}>
              <button type="submit" className="boton tinta" disabled={clave.trim() === ''}>
                {t('guardar')}
              </button>
              {hayClave && (
                <button type="button" className="boton" onClick={() => void borrarClave()}>
                  {t('borrar')}
                </button>
              )}
              <span className="mono apagado" role="status">
                {!claveSabida
                  ? t('comprobandoClave')
                  : falloClave
                    ? <TextoFallo fallo={falloClave} que={t('falloLeerClave')} />
                    : t(ESTADOS_CLAVE[estadoClave] ?? 'sinClave')}
              </span>
            </div>
          </form>
        </section>

        <section>
          <h2>{t('privacidadTitulo')}</h2>
          <p>{t('privacidadTexto')}</p>
        </section>

        <section>
          <h2>{t('atajos')}</h2>
          <ListaAtajos atajos={ATAJOS_AJUSTES} />
        </section>

        <section>
          <h2>{t('acerca')}</h2>
          <div>
            <p>{t('acercaTexto', { v: VERSION })}</p>
            <p className="mono apagado">
              {nucleo.plataforma} · {SHELL}
            </p>
          </div>
        </section>
      </main>
    </>
  );
}
