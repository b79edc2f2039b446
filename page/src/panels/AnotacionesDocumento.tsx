// The document panel's annotations tab: the reader's highlights and notes in reading order, each note
// edited in place, with the import and the two exports. An annotation whose words the document's text no
// longer holds (the document changed since it was made) says so. A file that could not be read shows its failure
// with a way to read it again; every action that fails says so.
import { useState } from 'react';
import { VistaError } from '../componentes/Carga';
import { IconoBorrar, IconoExportar, IconoImportar } from '../componentes/iconos';
import { BotonFichero } from '../componentes/BotonFichero';
import { useAvisarFallo } from '../contexto/fallos';
import { useTextos } from '../contexto/ProveedorTextos';
import { ordenarAnotaciones, ordinalDe } from './documento';
import { Vacio, type PropsPanelDocumento } from './documento-comun';

export function PestanaAnotaciones({ resumen, anotaciones, alIr }: PropsPanelDocumento) {
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const [editada, setEditada] = useState<string | null>(null);
  const [texto, setTexto] = useState('');
  const lista = ordenarAnotaciones(anotaciones.lista, resumen);

  // An action that fails says what failed and why; a note not saved keeps its form open.
  const intentar = (accion: () => unknown, que?: string): Promise<boolean> =>
    Promise.resolve()
      .then(accion)
      .then(
        () => true,
        (e: unknown) => {
          avisarFallo(e, que);
          return false;
        },
      );
  const guardar = (idAnotacion: string) =>
    intentar(() => anotaciones.editar(idAnotacion, texto.trim()), t('falloGuardarNota')).then((hecho) => hecho && setEditada(null));

  return (
    <>
      <p className="susurro" style={{ fontSize: 12, textTransform: 'none', letterSpacing: 'normal' }}>
        {t('anotacionesFuera')}
      </p>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, margin: '10px 0 14px' }}>
        <button type="button" className="boton chico" onClick={() => void intentar(() => anotaciones.exportarW3C())}>
          <IconoExportar /> {t('exportarAnotaciones')}
        </button>
        <button type="button" className="boton chico" onClick={() => void intentar(() => anotaciones.exportarMarkdown())}>
          <IconoExportar /> {t('exportarMarkdown')}
        </button>
        <BotonFichero
          className="boton chico"
          accept=".json,.tolma.json,application/ld+json"
          alElegir={(f) =>
            void intentar(() => f.text().then((x) => anotaciones.importar(x)), t('falloImportarAnotaciones', { fichero: f.name }))
          }
        >
          <IconoImportar /> {t('importarAnotaciones')}
        </BotonFichero>
      </div>
      {anotaciones.fallo ? (
        <VistaError fallo={anotaciones.fallo} titulo={t('falloLeerAnotaciones')} alReintentar={() => anotaciones.recargar?.()} />
      ) : lista.length === 0 ? (
        <Vacio texto={t('sinAnotaciones')} />
      ) : (
        <ol className="resultados">
          {lista.map((a) => {
            const ord = a.unidad ? ordinalDe(resumen, a.unidad) : a.ord;
            return (
              <li key={a.id} className="afirmacion">
                <button type="button" className="resultado" style={{ padding: '4px 0 4px 10px' }} onClick={() => alIr(ord)}>
                  <span className="cita">{a.cita}</span> <em className="fragmento">«{a.exacto}»</em>
                  {anotaciones.perdidas?.has(a.id) && (
                    <>
                      {' '}
                      <span>
                        <span className="sello oro">{t('anotacionPerdida')}</span>
                      </span>
                    </>
                  )}
                </button>
                {editada === a.id ? (
                  <form
                    style={{ display: 'flex', flexDirection: 'column', gap: 6 }}
                    onSubmit={(e) => {
                      e.preventDefault();
                      void guardar(a.id);
                    }}
                  >
                    <textarea
                      className="campo"
                      rows={3}
                      autoFocus
                      aria-label={t('escribirNota')}
                      value={texto}
                      onChange={(e) => setTexto(e.currentTarget.value)}
                    />
                    <button type="submit" className="boton tinta chico">
                      {t('guardar')}
                    </button>
                    <button type="button" className="boton chico" onClick={() => setEditada(null)}>
                      {t('cancelar')}
                    </button>
                  </form>
                ) : (
                  <div className="pie-af">
                    {a.nota && <p style={{ flexBasis: '100%' }}>{a.nota}</p>}
                    <button
                      type="button"
                      className="boton fantasma chico"
                      onClick={() => {
                        setEditada(a.id);
                        setTexto(a.nota ?? '');
                      }}
                    >
                      {t('nota')}
                    </button>
                    <button type="button" className="icono" aria-label={t('borrarAnotacion')} onClick={() => void intentar(() => anotaciones.borrar(a.id), t('falloBorrarAnotacion'))}>
                      <IconoBorrar />
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </>
  );
}
