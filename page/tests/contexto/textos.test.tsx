import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { ProveedorTextos, useTextos } from '../../src/contexto/ProveedorTextos';
import { FILAS, TABLA_EN, TABLA_ES } from '../../src/contexto/textos-tabla';
import { ATAJOS } from '../../src/componentes/Atajos';
import fs from 'node:fs';
import path from 'node:path';
import {
  acortarRuta,
  CODIGOS_FALLO,
  claveDeCodigo,
  detectarLengua,
  LARGO_RUTA_MOSTRADA,
  nombreDeRuta,
  rellenar,
  textoDeError,
  textoDeFallo,
  textosDe,
} from '../../src/contexto/textos';
import { verFallo } from '../../src/contexto/avisos';
import { FalloNucleo, FalloPropio } from '../../src/core/fallo';
import { FalloCarga } from '../../src/core/trozos';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The keys in table order, by the part of the page they serve.
const GRUPOS: [string, string[]][] = [
  ['common', ['app', 'lema', 'saltar', 'cargando', 'cerrar', 'cancelar', 'aceptar', 'guardar', 'borrar', 'copiar', 'copiado', 'volver', 'error', 'esperandoFichero', 'reintentar', 'importarDeNuevo', 'vistaReiniciada']],
  ['library', ['biblioteca', 'todaBiblioteca', 'colecciones', 'nuevaColeccion', 'nombreColeccion', 'exportarColeccion', 'importarColeccion', 'borrarColeccion', 'anadirAColeccion', 'quitarDeColeccion', 'importar', 'importando', 'importados', 'repetido', 'noImportado', 'soltarAqui', 'ficheroApartado', 'documentoRecuperado', 'ficheroIlegible', 'bibliotecaVacia', 'bibliotecaVaciaTexto', 'bibliotecaVaciaTextoTactil', 'coleccionVacia', 'quitarDocumento', 'confirmarQuitar', 'paginas', 'unidades', 'legado', 'sinVectores', 'ordenar', 'ordenReciente', 'ordenTitulo', 'ordenAutor', 'ordenAnio', 'filtrar', 'almacenTemporal', 'privacidad']],
  ['reader', ['facsimil', 'texto', 'ambos', 'vista', 'paginaAnterior', 'paginaSiguiente', 'irAPagina', 'irA', 'folioNoEncontrado', 'folioVarias', 'pagina', 'paginaFisica', 'sinFolio', 'inferido', 'matter_front', 'matter_back', 'matter_plate', 'matter_cover', 'matter_library', 'matter_blank', 'notas', 'cabecera', 'pie', 'sinImagen', 'sinTexto', 'imagenRemota', 'cargarRemota', 'imagenRemotaFallida', 'ampliar', 'reducir', 'confianza', 'leidoPor']],
  ['contents', ['indice', 'figuras', 'figura', 'sinFiguras', 'verEnPagina', 'descripcion', 'pieFigura', 'transcripcion', 'reproducir', 'pausar', 'irAlSegundo', 'medioNoIncluido', 'medioRemoto', 'posicion', 'seguirLectura']],
  ['citation', ['citar', 'citaCorta', 'copiarCita', 'copiarReferencia', 'referencia', 'estilo', 'apa', 'chicago', 'cslJson', 'bibtex', 'uriAncla', 'citaCopiada', 'copiaFallida', 'citarPasaje', 'citarSeleccion', 'conCita']],
  ['search', ['buscar', 'buscarEn', 'buscarBiblioteca', 'consulta', 'lexica', 'semantica', 'hibrida', 'esteDocumento', 'sinResultados', 'resultados', 'resultado', 'anterior', 'siguiente', 'avisoSinVectores', 'avisoSinModelo', 'avisoIncompatible', 'avisoRed', 'avisoSinClave', 'avisoLexicaSinVectores', 'avisoLexicaSinModelo', 'avisoLexicaIncompatible', 'avisoLexicaRed', 'avisoLexicaSinClave', 'avisoLexicaServicioRechaza', 'avisoFalloDocumentos', 'avisoFalloEn', 'busquedaNoHecha', 'busquedaNoHechaVarios', 'entreComillas', 'avisoServicioRechaza', 'via']],
  ['record', ['ficha', 'contenido', 'metadatos', 'procedencia', 'procedenciaCampo', 'espacios', 'validacion', 'valido', 'invalido', 'avisos', 'errores', 'validar', 'extensiones', 'secciones', 'fases', 'volcado', 'verVolcado', 'derechos', 'fichero', 'version', 'perfil', 'unidadesTitulo', 'generador', 'creado', 'huella', 'tipo', 'nFragmentos', 'nFiguras', 'lengua', 'duracion', 'bytes', 'sinFecha', 'campo', 'valor', 'fuente', 'dimensiones', 'recortadoDe', 'modalidades', 'normalizado', 'compatibleLocal', 'noCompatible']],
  ['export', ['exportar', 'exportarMarkdown', 'exportarAnotaciones', 'importarAnotaciones', 'guardarCopia', 'marcaCopia', 'anotaciones', 'subrayar', 'nota', 'escribirNota', 'sinAnotaciones', 'anotacionesFuera', 'borrarAnotacion', 'anotacionPerdida', 'anotacionesIlegibles']],
  ['revectorising', ['revectorizar', 'revectorizarTitulo', 'revectorizarTexto', 'motor', 'motorLocal', 'motorGemini', 'motorPrueba', 'recorte', 'recorteTexto', 'destino', 'destinoCopia', 'destinoFichero', 'destinoFicheroAviso', 'empezar', 'progresoVectores', 'progresoEscribir', 'revectorizado', 'faltaModelo', 'faltaClave']],
  ['asking', ['preguntar', 'preguntarTitulo', 'preguntarTexto', 'pregunta', 'enviar', 'pensando', 'verificando', 'respaldo', 'descartadas', 'sinRespuesta', 'pasajes', 'motorGenerar', 'irAlPasaje', 'citaLiteral', 'faltaModeloLenguaje', 'enviarFaltaPregunta', 'enviarFaltaModelo', 'enviarSinModelo', 'enviarFaltaClave']],
  ['settings', ['ajustes', 'idioma', 'idiomaSistema', 'tema', 'temaSistema', 'temaClaro', 'temaOscuro', 'tamTexto', 'modelos', 'modelosTexto', 'descargar', 'descargando', 'descargado', 'recomendado', 'licencia', 'claveGemini', 'claveGeminiTexto', 'claveWebMemoria', 'recordarClave', 'guardarLlavero', 'claveGuardada', 'claveMemoria', 'sinClave', 'comprobandoClave', 'privacidadTitulo', 'privacidadTexto', 'acerca', 'acercaTexto', 'atajos', 'instalar', 'actualizar']],
  ['shortcuts', ['atajoPaginas', 'atajoIr', 'atajoBuscar', 'atajoCitar', 'atajoFicha', 'atajoVista', 'atajoResultados', 'atajoAyuda', 'atajoCerrar', 'atajoSeleccionar', 'atajoSeleccionarPalabras', 'atajoBurbuja', 'atajoCerrarBurbuja']],
  ['failures', ['falloPorque', 'falloGuardar', 'falloNoEncontrado', 'falloNoEnBiblioteca', 'falloSoloLectura', 'falloSinPermiso', 'falloSinEspacio', 'falloNombreLargo', 'falloNoEsCarpeta', 'falloEsCarpeta', 'falloNoEsFichero', 'falloYaExiste', 'falloEntradaSalida', 'falloRed', 'falloSinClave', 'falloLlavero', 'falloLlaveroSinRespuesta', 'falloYaEnBiblioteca', 'falloYaTieneEspacio', 'falloEnlaceSimbolico', 'falloFicheroEnlacesEnBucle', 'falloSistema', 'falloInesperado', 'falloQuitadoMientras', 'falloFicheroCambiado', 'falloContenidoNoAdmitido', 'falloCopiaSobreSiMismo', 'falloDatosNoValidos', 'falloOcupado', 'falloDocumentoIlegible', 'falloDocumentoDanado', 'falloDocumentoEnUso', 'falloEnUsoPorOtro', 'falloFicheroEnUsoPorOtro', 'falloDemasiadoGrande', 'falloNoValido', 'falloEscrituraInterrumpida', 'falloDocumentoVacio', 'falloDiarioNoEsFichero', 'falloRutaDemasiadoLarga', 'falloCarpetaDatosHonda', 'falloMotorDesconocido', 'falloMotorPruebas', 'falloSinModeloVectores', 'falloSinModeloLenguaje', 'falloSinModeloJuez', 'falloModeloDesconocido', 'falloModeloNoDescargado', 'falloModeloNoCarga', 'falloInferencia', 'falloNoAdmitido', 'falloDescarga', 'falloSumaNoCoincide', 'falloRespuestaIlegible', 'falloServicioRechaza', 'elServicio', 'falloLeerClave', 'falloLeerModelos', 'falloGuardarClave', 'falloBorrarClave', 'falloDescargarModelo', 'falloBorrarModelo', 'falloAnotacionesIlegibles', 'falloCargaBiblioteca']],
  ['failed actions', ['falloRecargarBiblioteca', 'falloImportarColeccion', 'noEsManifiesto', 'falloRecibirFicheros', 'falloEmpezarGuion', 'falloPasoGuion', 'falloCargaParte', 'falloDibujo', 'falloPasajes', 'falloTranscripcion', 'falloCita', 'falloReferencia', 'falloUriAncla', 'falloLeerAnotaciones', 'falloSubrayar', 'falloGuardarNota', 'falloBorrarAnotacion', 'falloImportarAnotaciones', 'noSonAnotaciones', 'falloFiguras', 'falloFases', 'falloVolcado', 'falloValidar', 'falloJuzgar']],
  ['errors', ['E001', 'E002', 'E020', 'E030', 'E040', 'E060']],
];

const marcadores = (texto: string) => [...texto.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('the text table', () => {
  it('holds the 380 keys in table order, the same in both languages, and singulars only beside a key', () => {
    const claves = GRUPOS.flatMap(([, c]) => c);
    expect(claves).toHaveLength(380);
    const propias = (tabla: Record<string, string>) => Object.keys(tabla).filter((k) => !k.includes('.'));
    expect(propias(TABLA_ES)).toEqual(claves);
    expect(propias(TABLA_EN)).toEqual(claves);
    const formas = Object.keys(TABLA_ES).filter((k) => k.includes('.'));
    expect(Object.keys(TABLA_EN).filter((k) => k.includes('.'))).toEqual(formas);
    for (const f of formas) {
      const [base, categoria] = f.split('.');
      expect(claves, f).toContain(base);
      expect(categoria, f).toBe('one');
    }
  });

  it.each<[string, 'es' | 'en', string, Record<string, number>, string]>([
    ['one result', 'es', 'resultados', { n: 1, ms: 3 }, '1 resultado en 3 ms'],
    ['two results', 'es', 'resultados', { n: 2, ms: 3 }, '2 resultados en 3 ms'],
    ['no result', 'es', 'resultados', { n: 0, ms: 3 }, '0 resultados en 3 ms'],
    ['one result', 'en', 'resultados', { n: 1, ms: 3 }, '1 result in 3 ms'],
    ['no result', 'en', 'resultados', { n: 0, ms: 3 }, '0 results in 3 ms'],
    ['one unit', 'es', 'unidades', { n: 1 }, '1 unidad'],
    ['one unit', 'en', 'unidades', { n: 1 }, '1 unit'],
    ['one page', 'es', 'paginas', { n: 1 }, '1 p.'],
    ['one claim dropped', 'en', 'descartadas', { n: 1 }, '1 claim dropped for lack of support'],
    ['one fragment in all, by its total', 'es', 'progresoVectores', { hecho: 0, total: 1 }, 'Vectorizando 0 de 1 fragmento…'],
    ['a key without a singular keeps its form', 'es', 'paginaFisica', { n: 1, total: 9 }, 'Página física 1 de 9'],
  ])('agrees with its count: %s (%s)', (_, lengua, clave, valores, esperado) => {
    expect(textosDe(lengua)(clave, valores)).toBe(esperado);
  });

  it('words every row of the shortcuts list, and holds no shortcut text that the list leaves out', () => {
    const atajos = GRUPOS.find(([g]) => g === 'shortcuts')![1];
    expect(ATAJOS.map(([, clave]) => clave).sort()).toEqual([...atajos].sort());
  });

  // One thing, one word: the desktop's store of secrets is the system keychain in every text, never another
  // name for it that a reader would take for something else.
  it.each<[string, 1 | 2, RegExp, RegExp]>([
    ['es', 1, /llavero/i, /almac[eé]n de claves/i],
    ['en', 2, /keychain/i, /key ?store|keyring|secret service/i],
  ])('names the key store one way in %s', (_, columna, nombre, otros) => {
    const con = (r: RegExp) => FILAS.filter((f) => r.test(f[columna])).map((f) => f[0]);
    expect(con(otros)).toEqual([]);
    expect(con(nombre)).toEqual(expect.arrayContaining(['guardarLlavero', 'claveGuardada', 'comprobandoClave', 'falloLlavero', 'falloLlaveroSinRespuesta']));
  });

  it('gives every key a non-empty text in each language, with the same placeholders', () => {
    for (const [clave, es, en] of FILAS) {
      expect(es.trim(), clave).not.toBe('');
      expect(en.trim(), clave).not.toBe('');
      expect(marcadores(en), clave).toEqual(marcadores(es));
    }
  });

  it('quotes names «» in Spanish and “” in English, and writes percentages "{p} %"', () => {
    for (const [clave, es, en] of FILAS) {
      expect(/[“”]/.test(es), clave).toBe(false);
      expect(/[«»]/.test(en), clave).toBe(false);
      for (const texto of [es, en]) if (texto.includes('{p}')) expect(texto, clave).toContain('{p} %');
    }
  });

  it.each([
    ['app', 'Nerith TOLM', 'TOLM Reader'],
    ['importando', 'Importando {n} de {total}…', 'Importing {n} of {total}…'],
    ['repetido', '«{nombre}» ya estaba en la biblioteca', '“{nombre}” was already in the library'],
    ['confirmarQuitar', '¿Quitar «{titulo}» de la biblioteca? El fichero original no se borra.', 'Remove “{titulo}” from the library? The original file is not deleted.'],
    ['resultados', '{n} resultados en {ms} ms', '{n} results in {ms} ms'],
    ['E001', 'No es un fichero TOLM (no es SQLite).', 'Not a TOLM file (not SQLite).'],
  ])('keeps the fixed wording of %s', (clave, es, en) => {
    expect(TABLA_ES[clave]).toBe(es);
    expect(TABLA_EN[clave]).toBe(en);
  });

  it('writes "a TOLM", never "an TOLM", in English', () => {
    for (const [clave, , en] of FILAS) expect(en, clave).not.toMatch(/\ban TOLM\b/);
  });

  // The script driver finds controls by these words.
  it.each([
    ['exportar', /^Exportar$/, /./],
    ['revectorizar', /^Revectorizar$/, /./],
    ['buscar', /^Buscar$/, /./],
    ['preguntar', /^Preguntar$/, /^Ask$/],
    ['cerrar', /^Cerrar$/, /^Close$/],
    ['empezar', /^Empezar$/, /^Start$/],
    ['lexica', /Léxica/, /Lexical/],
    ['semantica', /Semántica/, /Semantic/],
    ['hibrida', /Híbrida/, /Hybrid/],
    ['motorLocal', /en este equipo/, /on this device/],
    ['motorLocal', /EmbeddingGemma 2/, /EmbeddingGemma 2/],
    ['motorGemini', /Gemini/, /Gemini/],
    ['motorPrueba', /pruebas|Test model/, /pruebas|Test model/],
    ['motorGenerar', /Gemma 4/, /Gemma 4/],
    ['sinRespuesta', /no contiene nada/, /contains nothing/],
  ])('keeps the words the script driver matches in %s', (clave, es, en) => {
    expect(TABLA_ES[clave]).toMatch(es);
    expect(TABLA_EN[clave]).toMatch(en);
  });

  it('writes the status line the script driver reads', () => {
    expect(textosDe('es')('resultados', { n: 12, ms: 40 })).toMatch(/^\d+ resultados/);
    expect(textosDe('en')('resultados', { n: 12, ms: 40 })).toMatch(/^\d+ results/);
  });
});

describe('t', () => {
  it.each([
    ['es', 'importando', { n: 0, total: 3 }, 'Importando 0 de 3…'],
    ['en', 'importando', { n: 0, total: 3 }, 'Importing 0 of 3…'],
    ['en', 'no-existe', undefined, 'no-existe'],
    ['fr', 'cerrar', undefined, 'Cerrar'],
    ['en', 'paginaFisica', { n: 4 }, 'Physical page 4 of {total}'],
    ['es', 'legado', { v: '4.2', x: 'y' }, 'legado 4.2'],
    ['es', 'cargarRemota', { host: '{otro}', otro: 'ejemplo.org' }, 'Cargar desde ejemplo.org'],
  ] as const)('%s %s %j gives %s', (lengua, clave, valores, esperado) => {
    expect(textosDe(lengua)(clave, valores)).toBe(esperado);
  });

  it('leaves other braces alone and fills every occurrence', () => {
    expect(rellenar('{a} {b} {a} {{a}}', { a: 1 })).toBe('1 {b} 1 {1}');
  });
});

describe('detectarLengua', () => {
  it.each([
    [['ca-ES', 'en-US'], undefined, 'es'],
    [['fr-FR', 'en-GB'], undefined, 'en'],
    [['fr-FR'], undefined, 'en'],
    [['gl'], undefined, 'es'],
    [['EU-es'], undefined, 'es'],
    [['de', 'ES-mx'], undefined, 'es'],
    [[], 'es-AR', 'es'],
    [undefined, 'en', 'en'],
    [undefined, undefined, 'en'],
  ] as const)('%j (language %s) gives %s', (languages, language, esperado) => {
    expect(detectarLengua({ languages, language })).toBe(esperado);
  });
});

describe('textoDeError', () => {
  const es = textosDe('es');
  const en = textosDe('en');
  const refusado = 'unsafe schema: trigger t_ai';
  it.each([
    // Each code the table words gives its text in the language.
    [es, 'not an SQLite database: /a/b.tolm does not start with the SQLite header', 'E001', TABLA_ES.E001],
    [en, 'not a supported TOLM file: SQLite database without the TOLM schema', 'E002', TABLA_EN.E002],
    [es, refusado, 'E020', TABLA_ES.E020],
    [en, refusado, 'E020', TABLA_EN.E020],
    [es, 'unknown required extension: x-nube', 'E060', TABLA_ES.E060],
    // Without a code, or with one the table has no text for, an unexpected error; the core's message is never
    // the wording, whatever it reads (it is shown as a detail: `verFallo`).
    [es, 'No encuentro el fichero: /a/b.tolm', undefined, 'Ocurrió un error inesperado.'],
    [en, 'falló E020 al abrir', null, 'An unexpected error occurred.'],
    [es, 'vector error: dims', 'E999', 'Ocurrió un error inesperado.'],
    [en, 'vector error: dims', 'E030', TABLA_EN.E030],
    // A condition's code is worded as a sentence in the language, whatever the core's message said.
    [es, 'El fichero de anotaciones no se lee.', 'anotaciones_ilegibles', 'El fichero de anotaciones que ya existe no es JSON válido.'],
    [en, 'El documento ya no está en la biblioteca.', 'no_en_biblioteca', 'The document is no longer in the library.'],
    [en, 'Read-only file system (os error 30)', 'solo_lectura', 'The folder is read-only.'],
  ])('%#: %s (%s)', (t, _mensaje, codigo, esperado) => {
    expect(textoDeError(codigo, t)).toBe(esperado);
  });
});

describe('the failure codes', () => {
  // The codes the program gives: the list its failure header declares (`kCodigos`), the format's opening
  // refusals among them.
  const cabecera = fs.readFileSync(path.join(__dirname, '../../../app/src/fallo.h'), 'utf8');
  const lista = /kCodigos\[\] = \{([^}]*)\};/.exec(cabecera)?.[1] ?? '';
  const delPrograma = [...lista.matchAll(/^\s*"(\w+)",/gm)].map((m) => m[1]);

  it('words every code of the program, and only those, in both languages', () => {
    expect(delPrograma.length).toBeGreaterThan(40);
    expect(delPrograma).toEqual(expect.arrayContaining(['E001', 'E002', 'E020', 'E030', 'E040', 'E060']));
    expect([...CODIGOS_FALLO]).toEqual(delPrograma);
    for (const codigo of CODIGOS_FALLO) {
      const clave = /^E\d{3}$/.test(codigo) ? codigo : claveDeCodigo(codigo);
      expect(TABLA_ES[clave], codigo).toBeTruthy();
      expect(TABLA_EN[clave], codigo).toBeTruthy();
      expect(TABLA_EN[clave], codigo).not.toBe(TABLA_ES[clave]);
    }
  });

  it.each([
    // A save the core names by its parameters says what failed and why, in the window's language.
    ['es', 'solo_lectura', { accion: 'guardar', ruta: '/mnt/ro/refs.bib' }, undefined, 'No se pudo guardar «refs.bib»: la carpeta es de solo lectura'],
    ['en', 'solo_lectura', { accion: 'guardar', ruta: '/mnt/ro/refs.bib' }, undefined, 'Could not save “refs.bib”: the folder is read-only'],
    ['en', 'sin_espacio', { accion: 'guardar', ruta: 'C:\\notas\\a.md' }, undefined, 'Could not save “a.md”: there is no space left on the disk'],
    // What failed given by the caller; a failure without a code says an unexpected error happened.
    ['es', null, {}, 'No se pudo cargar la biblioteca', 'No se pudo cargar la biblioteca: ocurrió un error inesperado'],
    // Neither: the cause alone, as a sentence.
    ['es', 'red', {}, undefined, 'No se pudo contactar con el servicio.'],
    ['en', null, {}, undefined, 'An unexpected error occurred.'],
  ] as const)('%s %s %j %s', (lengua, codigo, parametros, que, esperado) => {
    expect(textoDeFallo(codigo, textosDe(lengua), parametros, que)).toBe(esperado);
  });

  // The failures of the command bodies' roads (each made real by the core's tests), worded in both
  // languages from their code and parameters, never from the core's text; under the words only what they
  // cannot say (a service's reason, the key store's), never the core's own sentence, in either language.
  it.each([
    ['es', 'sin_modelo_vectores', 'No hay modelo de vectores descargado.', {}, 'No hay modelo de vectores descargado.', null],
    ['en', 'sin_modelo_vectores', 'No hay modelo de vectores descargado.', {}, 'No embedding model is downloaded.', null],
    ['es', 'motor_desconocido', 'Motor desconocido: lokal.', { motor: 'lokal' }, 'El motor «lokal» no existe.', null],
    ['en', 'motor_desconocido', 'Motor desconocido: lokal.', { motor: 'lokal' }, 'There is no engine “lokal”.', null],
    ['es', 'motor_pruebas', 'El modelo de pruebas solo existe en modo pruebas.', {}, 'El modelo de pruebas solo existe en modo pruebas.', null],
    ['en', 'motor_pruebas', 'El modelo de pruebas solo existe en modo pruebas.', {}, 'The test model exists only in test mode.', null],
    [
      'es',
      'fichero_cambiado',
      'El fichero cambió en el disco desde que se abrió.',
      { ruta: '/home/ana/Libro.tolm' },
      'El fichero del documento cambió en el disco desde que se abrió; vuelve a importarlo para leer la versión nueva.',
      null,
    ],
    [
      'en',
      'fichero_cambiado',
      'El fichero cambió en el disco desde que se abrió.',
      { ruta: '/home/ana/Libro.tolm' },
      'The document’s file changed on disk since it was opened; import it again to read the new version.',
      null,
    ],
    ['es', 'sin_espacio', 'No space left on device (os error 28)', {}, 'No queda espacio en el disco.', null],
    ['en', 'sin_espacio', 'No space left on device (os error 28)', {}, 'There is no space left on the disk.', null],
    // The service named by the failure, else "the service"; its reason under the words, without the name.
    ['es', 'red', 'Gemini: Couldn\'t connect to server', { servicio: 'Gemini' }, 'No se pudo contactar con Gemini.', 'Couldn\'t connect to server'],
    ['en', 'red', 'Gemini: Couldn\'t connect to server', { servicio: 'Gemini' }, 'Gemini could not be reached.', 'Couldn\'t connect to server'],
    ['en', 'red', 'error sending request: dns error', {}, 'The service could not be reached.', 'error sending request: dns error'],
    ['es', 'servicio_rechaza', 'Gemini: API key not valid.', { servicio: 'Gemini', estado: '400' }, 'Gemini rechazó la petición: comprueba la clave.', 'API key not valid.'],
    ['es', 'servicio_rechaza', 'Gemini: API key not valid.', { estado: '400' }, 'El servicio rechazó la petición: comprueba la clave.', 'API key not valid.'],
    ['en', 'servicio_rechaza', 'Gemini: API key not valid.', { estado: '400' }, 'The service refused the request: check the key.', 'API key not valid.'],
    ['es', 'sin_clave', 'Falta la clave de Gemini.', {}, 'Falta la clave de Gemini.', null],
    ['en', 'sin_clave', 'Falta la clave de Gemini.', {}, 'The Gemini key is missing.', null],
    ['es', 'llavero', 'llavero: Couldn\'t access platform secure storage: no bus', {}, 'El llavero del sistema no está disponible.', 'Couldn\'t access platform secure storage: no bus'],
    ['en', 'llavero_sin_respuesta', 'llavero: Timeout was reached', {}, 'The system keychain did not answer.', null],
    [
      'en',
      'no_valido',
      'El fichero revectorizado no es válido: E030, E041',
      { codigos: 'E030, E041' },
      'The resulting file is not valid (E030, E041).',
      null,
    ],
    ['en', 'E040', 'invalid anchor: x', {}, 'An anchor in the file is not valid.', null],
  ] as const)('%s %s', (lengua, codigo, mensaje, parametros, texto, detalle) => {
    expect(verFallo(new FalloNucleo(mensaje, codigo, parametros), textosDe(lengua))).toEqual({ texto, detalle });
  });
});

describe('a document that is incomplete or damaged', () => {
  // A cut download (its header SQLite's, its pages short of what the header says) or a file with pages
  // overwritten: the cause in the reader's language, and nothing of SQLite's English sentence under it.
  it.each([
    ['es', 'SQLite error: database disk image is malformed', 'El fichero del documento está incompleto o dañado (una descarga o una copia a medias, por ejemplo); vuelve a descargarlo o a copiarlo.'],
    ['en', 'SQLite error: database disk image is malformed', 'The document’s file is incomplete or damaged (a download or a copy that stopped halfway, for example); download or copy it again.'],
    ['es', 'not an SQLite database: database disk image is malformed', 'El fichero del documento está incompleto o dañado (una descarga o una copia a medias, por ejemplo); vuelve a descargarlo o a copiarlo.'],
    ['en', 'not an SQLite database: file is not a database', 'The document’s file is incomplete or damaged (a download or a copy that stopped halfway, for example); download or copy it again.'],
  ] as const)('is told as such in %s (%s)', (lengua, mensaje, texto) => {
    const fallo = new FalloNucleo(mensaje, 'documento_danado', { ruta: '/home/ana/Obra.tolm' });
    expect(verFallo(fallo, textosDe(lengua))).toEqual({ texto, detalle: null });
    const que = lengua === 'es' ? 'No se pudo importar «Obra.tolm»' : 'Could not import “Obra.tolm”';
    expect(verFallo(fallo, textosDe(lengua), que).texto).toBe(`${que}: ${texto.charAt(0).toLocaleLowerCase()}${texto.slice(1, -1)}`);
  });

  // A data folder too deep for what the program keeps in it names the folder as the cause, not a document.
  it.each([
    ['es', 'La carpeta de datos del programa está tan honda que su base de datos (SQLite) no puede abrir lo que guarda en ella; usa una carpeta de datos de ruta más corta.'],
    ['en', 'The program’s data folder lies so deep that its database layer (SQLite) cannot open what it keeps there; use a data folder with a shorter path.'],
  ] as const)('names a data folder too deep in %s', (lengua, texto) => {
    const ruta = `/home/ana/${'muy-honda/'.repeat(50)}datos/inflados`;
    const fallo = new FalloNucleo(`${ruta} lies too deep`, 'ruta_demasiado_larga', { ruta, lugar: 'datos' });
    expect(verFallo(fallo, textosDe(lengua))).toEqual({ texto, detalle: acortarRuta(ruta) });
  });

});

describe('verFallo', () => {
  // The one road of every failure shown: the wording, and the text it came with only as a detail.
  it.each<[string, unknown, string | undefined, string, string | null]>([
    // A code the page words fully: the system's text of the same condition is not said again.
    ['a coded failure', new FalloNucleo('Read-only file system (os error 30)', 'solo_lectura'), undefined, 'The folder is read-only.', null],
    // One it cannot: what the system, the format library or the key store said goes under it.
    ['an error of the system', new FalloNucleo('Operation not supported (os error 95)', 'sistema', { errno: '95' }), undefined, 'The system reported an error.', 'Operation not supported (os error 95)'],
    ['a record that does not read', new FalloNucleo('SQLite error: malformed database schema', 'documento_ilegible'), undefined, 'The document could not be read.', 'SQLite error: malformed database schema'],
    ['with what failed', new FalloNucleo('llavero: no bus', 'llavero'), 'Could not forget the key', 'Could not forget the key: the system keychain is not available', 'no bus'],
    ['a text alone', 'Broken pipe', undefined, 'An unexpected error occurred.', 'Broken pipe'],
    ['an error of the page', new TypeError('x is undefined'), 'The dump could not be made', 'The dump could not be made: an unexpected error occurred', 'x is undefined'],
    ['a chunk not loaded', new FalloCarga(new TypeError('Importing a module script failed.')), undefined, 'This part of the window could not be loaded.', null],
    ['found by the page', new FalloPropio('noSonAnotaciones'), 'The annotations could not be imported', 'The annotations could not be imported: it is not an annotation file', null],
    ['a text that is the wording', new FalloNucleo('The Gemini key is missing.', 'sin_clave'), undefined, 'The Gemini key is missing.', null],
    ['nothing', undefined, undefined, 'An unexpected error occurred.', null],
  ])('%s', (_, fallo, que, texto, detalle) => {
    expect(verFallo(fallo, textosDe('en'), que)).toEqual({ texto, detalle });
  });

  // A refusal the page words itself is said once, in the window's language: the core's Spanish sentence never
  // goes under it, in Spanish (where it repeats the cause) or in English.
  it.each([
    ['es', 'No se pudo guardar «Libro.tolm»: el destino es el propio fichero del documento'],
    ['en', 'Could not save “Libro.tolm”: the destination is the document’s own file'],
  ] as const)('words a copy over the document itself once in %s', (lengua, texto) => {
    const fallo = new FalloNucleo('El destino es el propio fichero del documento.', 'copia_sobre_si_mismo', {
      accion: 'guardar',
      ruta: '/home/ana/Libro.tolm',
    });
    expect(verFallo(fallo, textosDe(lengua))).toEqual({ texto, detalle: null });
  });

  // A path too long to open: the words give the cause; under them the path, cut in its middle, instead of the
  // format library's English sentence that holds it whole.
  it.each(['es', 'en'] as const)('shows a path too long shortened in %s', (lengua) => {
    const ruta = `/tmp/${'carpeta-muy-larga-'.repeat(30)}/Obra.tolm`;
    const fallo = new FalloNucleo(`${ruta} is too long a path for SQLite's file layer: 557 bytes`, 'ruta_demasiado_larga', { ruta });
    const { texto, detalle } = verFallo(fallo, textosDe(lengua), lengua === 'es' ? 'No se pudo abrir «Obra.tolm»' : undefined);
    expect(texto).toContain(lengua === 'es' ? 'más corta' : 'shorter path');
    expect(detalle).toBe(acortarRuta(ruta));
    expect(detalle).toMatch(/^\/tmp\/carpeta-muy-larga-[^…]*…[^…]*-\/Obra\.tolm$/);
    expect(Array.from(detalle!).length).toBe(LARGO_RUTA_MOSTRADA);
  });
});

describe('acortarRuta', () => {
  const largo = 24;
  it.each([
    ['a short path stays whole', '/home/ana/Obra.tolm', '/home/ana/Obra.tolm'],
    ['a path of the length stays whole', '/abcdefghijklm/Obra.tolm', '/abcdefghijklm/Obra.tolm'],
    ['long folders are cut in their middle', '/home/ana/documentos/viejos/Obra.tolm', '/home/a…viejos/Obra.tolm'],
    ['a long file name is kept whole', '/home/ana/un-nombre-de-fichero-muy-largo.tolm', '…/un-nombre-de-fichero-muy-largo.tolm'],
    ['a name without folders stays whole', 'un-nombre-de-fichero-muy-largo.tolm', 'un-nombre-de-fichero-muy-largo.tolm'],
    ['a character outside the BMP is never cut in half', `/${'𝄞'.repeat(30)}/Obra.tolm`, `/${'𝄞'.repeat(6)}…${'𝄞'.repeat(6)}/Obra.tolm`],
    ['a path of Windows', 'C:\\Usuarios\\ana\\Documentos\\Obra.tolm', 'C:\\Usua…mentos\\Obra.tolm'],
  ])('%s', (_, ruta, esperada) => {
    const corta = acortarRuta(ruta, largo);
    expect(corta).toBe(esperada);
    // Never longer than the limit but for the file's name, and never a lone half of a surrogate pair.
    const nombre = nombreDeRuta(ruta);
    expect(Array.from(corta).length).toBeLessThanOrEqual(Math.max(largo, nombre.length + 2));
    expect(corta).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
    expect(corta.endsWith(nombre)).toBe(true);
  });
});

describe('ProveedorTextos', () => {
  function Muestra() {
    const { lengua, t } = useTextos();
    return <p>{`${lengua}: ${t('cerrar')}`}</p>;
  }

  it('gives Spanish outside any provider and the provider language inside one', () => {
    const raiz = document.createElement('div');
    const interfaz = createRoot(raiz);
    act(() => interfaz.render(<Muestra />));
    expect(raiz.textContent).toBe('es: Cerrar');
    act(() =>
      interfaz.render(
        <ProveedorTextos lengua="en">
          <Muestra />
        </ProveedorTextos>,
      ),
    );
    expect(raiz.textContent).toBe('en: Close');
    act(() => interfaz.unmount());
  });
});
