// Drives the library, start-up, annotation and file commands through the real bridge, as the page calls
// them, compares their answers as exact JSON texts, and reports every discrepancy through the window test
// hook. Runs only under its test program, which supplies "prueba_entorno" and "prueba_fichero".
const informe = window.webkit.messageHandlers.prueba;
const nucleo = window.__nerith;
const fallos = [];
const omitidos = [];

const texto = (valor) => JSON.stringify(valor);
const comprobar = (condicion, mensaje) => {
  if (!condicion) fallos.push(mensaje);
};
const igual = (dado, esperado, caso) =>
  comprobar(texto(dado) === esperado, `${caso}: se esperaba ${esperado} y llegó ${texto(dado)}`);
const rechazo = async (promesa) => {
  try {
    return { resuelta: await promesa };
  } catch (error) {
    return { rechazo: error };
  }
};
const esperarRechazo = async (promesa, esperado, caso) => {
  const r = await rechazo(promesa);
  // A failure with a code arrives as {mensaje, codigo, parametros}; its text is the same as ever.
  const mensaje = typeof r.rechazo === 'object' && r.rechazo !== null ? r.rechazo.mensaje : r.rechazo;
  comprobar(mensaje === esperado, `${caso}: se esperaba el rechazo «${esperado}» y llegó ${texto(r)}`);
};
const invocar = (orden, argumentos = {}) => nucleo.invocar(orden, argumentos);
const fichero = (ruta) => invocar('prueba_fichero', { ruta });
const lineas = async (ruta) => ((await fichero(ruta)).texto ?? '').split('\n').filter((l) => l);
const octetos = (cadena) => Array.from(new TextEncoder().encode(cadena));
const fecha = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/;

// The members of an entry in their order, the optional ones only when the entry has them.
const miembros = ['id', 'source_sha256', 'nombre', 'titulo', 'autores', 'anio', 'tipo', 'version', 'legacy',
  'unidades', 'bytes', 'espacios', 'ruta', 'anadido', 'abierto', 'ultimaUnidad', 'miniatura'];
const opcionales = ['ruta', 'abierto', 'ultimaUnidad', 'miniatura'];
const formaEntrada = (e, caso) => {
  igual(Object.keys(e), texto(miembros.filter((m) => !opcionales.includes(m) || m in e)), `${caso}: miembros`);
  comprobar(fecha.test(e.anadido) && /^[0-9a-f]{64}$/.test(e.id) && e.version === '5.0' && e.legacy === false &&
    e.unidades === 3 && e.bytes > 0 && (e.anio === null || Number.isInteger(e.anio)), `${caso}: ${texto(e)}`);
};

let E; // what the test program made: paths, the data directory, a document's bytes
const ids = {};

async function arranque() {
  comprobar(location.search === '?pruebas', `la página se cargó con la consulta «${location.search}»`);
  const arranque = (pruebas) => '{"plataforma":"linux","capacidades":{"iaLocal":true,"webgpu":false,"llavero":true,' +
    `"escribirEnFichero":true,"pruebas":${pruebas}},"consultas":["uno","dos"],"guion":[{"paso":"esperar","ms":1}],"ilegibles":[],"recuperados":[]}`;
  igual(await invocar('iniciar', { pruebas: true }), arranque(true), 'iniciar en modo pruebas');
  igual(await invocar('iniciar', { pruebas: false }), arranque(false), 'iniciar sin modo pruebas');
  await esperarRechazo(invocar('iniciar', {}),
    'invalid args `pruebas` for command `iniciar`: command iniciar missing required key pruebas', 'iniciar sin argumento');
  await esperarRechazo(invocar('iniciar', { pruebas: 1 }),
    'invalid args `pruebas` for command `iniciar`: invalid type: integer `1`, expected a boolean', 'iniciar con un número');

  const inicios = (await lineas(`${E.raiz}/medidas.jsonl`)).map((l) => JSON.parse(l))
    .filter((m) => m.medida === 'proceso_hasta_nucleo');
  comprobar(inicios.length === 2 && inicios.every((m) => m.ms > 0 && m.detalle === '' && m.plataforma === 'linux'),
    `medidas del arranque: ${texto(inicios)}`);
  igual(await invocar('medida', { nombre: 'prueba_pagina', ms: 12.34, detalle: null }), 'true', 'medida');
  igual((await lineas(`${E.raiz}/medidas.jsonl`)).at(-1),
    texto('{"medida":"prueba_pagina","ms":12.3,"detalle":"","plataforma":"linux"}'), 'la línea de la medida');

  igual(await invocar('ficheros_pendientes'), texto([E.obra, E.segunda, E.obra]), 'ficheros_pendientes');
  igual(await invocar('ficheros_pendientes', { otra: 1 }), '[]', 'ficheros_pendientes otra vez');
  igual(await invocar('biblioteca'), '[]', 'biblioteca vacía');
  igual(await invocar('colecciones'), '[]', 'colecciones vacías');
}

async function importar() {
  const registros = [];
  const uri = `file://${E.obra.split('/').map(encodeURIComponent).join('/')}`;
  const r = await invocar('importar', {
    rutas: ['content://media/9', uri, E.segunda, E.obra, E.en_cerrada],
    canal: new nucleo.Canal((registro) => registros.push(texto(registro))),
  });
  igual(registros, texto([
    '{"fase":"importar","hecho":0,"total":5}',
    '{"fase":"importar","hecho":1,"total":5,"detalle":"Obra final.tolm"}',
    '{"fase":"importar","hecho":2,"total":5,"detalle":"segunda.tolm"}',
    '{"fase":"importar","hecho":3,"total":5,"detalle":"Obra final.tolm"}',
    '{"fase":"importar","hecho":4,"total":5,"detalle":"guardada.tolm"}',
  ]), 'registros de importar');
  comprobar(r.length === 5, `importar dio ${texto(r)}`);
  igual(r[0], '{"nombre":"content://media/9","ok":false,"error":"URI de contenido no admitido en esta plataforma","codigo":"contenido_no_admitido"}',
    'una URI de contenido');
  for (const [i, nombre, ruta] of [[1, 'Obra final.tolm', E.obra], [2, 'segunda.tolm', E.segunda],
    [4, 'guardada.tolm', E.en_cerrada]]) {
    igual(Object.keys(r[i]), '["nombre","ok","entrada"]', `importar ${nombre}`);
    comprobar(r[i].nombre === nombre && r[i].ok === true && r[i].entrada.ruta === ruta && r[i].entrada.nombre === nombre,
      `importar ${nombre}: ${texto(r[i])}`);
    formaEntrada(r[i].entrada, `entrada de ${nombre}`);
  }
  igual(Object.keys(r[3]), '["nombre","ok","entrada","repetido"]', 'importar otra vez');
  comprobar(r[3].repetido === true && texto(r[3].entrada) === texto(r[1].entrada), `importar otra vez: ${texto(r[3])}`);
  ids.obra = r[1].entrada.id;
  ids.segunda = r[2].entrada.id;
  ids.cerrada = r[4].entrada.id;
  ids.fuente = r[1].entrada.source_sha256;

  const nada = [];
  igual(await invocar('importar', { rutas: [], canal: new nucleo.Canal((x) => nada.push(x)) }), '[]', 'importar nada');
  comprobar(nada.length === 0, `importar nada envió ${texto(nada)}`);
  await esperarRechazo(invocar('importar', { rutas: [], canal: '__CHANNEL__:' }),
    'invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format', 'un canal mal escrito');

  const b = await invocar('importar_bytes', { nombre: 'soltado.tolm', datos: E.tercera });
  comprobar(b.length === 1, `importar_bytes dio ${texto(b)}`);
  igual(Object.keys(b[0]), '["nombre","ok","entrada"]', 'importar_bytes');
  formaEntrada(b[0].entrada, 'entrada soltada');
  comprobar(b[0].entrada.id === E.id_tercera && !('ruta' in b[0].entrada) && b[0].entrada.bytes === E.tercera.length,
    `importar_bytes: ${texto(b[0])}`);
  ids.tercera = b[0].entrada.id;
  igual((await fichero(`${E.raiz}/ficheros/${ids.tercera}.tolm`)).sha256, texto(ids.tercera), 'la copia guardada');
  const vacio = await invocar('importar_bytes', { nombre: 'vacio.tolm', datos: [] });
  comprobar(vacio.length === 1 && texto(Object.keys(vacio[0])) === '["nombre","ok","error","codigo"]' && vacio[0].ok === false
    && vacio[0].codigo === 'documento_vacio', `importar_bytes vacío: ${texto(vacio)}`);
  await esperarRechazo(invocar('importar_bytes', { nombre: 'x', datos: [0, 256] }),
    'invalid args `datos` for command `importar_bytes`: invalid value: integer `256`, expected u8', 'un byte de más');

  const biblioteca = await invocar('biblioteca');
  igual(biblioteca.map((e) => e.id), texto([ids.tercera, ids.cerrada, ids.segunda, ids.obra]), 'orden de la biblioteca');
  // The file keeps each entry as the page has it, and the identity of its document's file besides once that
  // identity is sure (documents written a moment ago keep none yet).
  const guardadas = JSON.parse((await fichero(`${E.raiz}/biblioteca.json`)).texto);
  for (const e of guardadas) {
    if ('fichero' in e) {
      igual(Object.keys(e.fichero), texto(['dispositivo', 'nodo', 'bytes', 'modificado_ns', 'cambiado_ns']),
        `identidad del fichero de ${e.nombre}`);
    }
    delete e.fichero;
  }
  igual(guardadas, texto(biblioteca), 'biblioteca.json');
}

async function posicion() {
  igual(await invocar('recordar_posicion', { id: ids.obra, ord: 3 }), 'null', 'recordar_posicion');
  igual(await invocar('recordar_posicion', { id: 'nadie', ord: -1 }), 'null', 'recordar_posicion de nadie');
  await esperarRechazo(invocar('recordar_posicion', { id: ids.obra, ord: '3' }),
    'invalid args `ord` for command `recordar_posicion`: invalid type: string "3", expected i64', 'una posición en texto');
  const biblioteca = await invocar('biblioteca');
  igual(biblioteca.map((e) => e.id), texto([ids.tercera, ids.cerrada, ids.segunda, ids.obra]), 'el orden tras recordar');
  const obra = biblioteca.at(-1);
  formaEntrada(obra, 'entrada con posición');
  comprobar(obra.ultimaUnidad === 3 && fecha.test(obra.abierto), `la posición recordada: ${texto(obra)}`);
}

async function colecciones() {
  for (const id of ['a', 'b', 'c']) {
    igual(await invocar('guardar_coleccion', { c: { id, nombre: id.toUpperCase(), items: [ids.fuente] } }), 'null',
      `guardar_coleccion ${id}`);
  }
  igual(await invocar('guardar_coleccion', { c: { id: 'b', nombre: 'B2', items: [], color: 'rojo' } }), 'null',
    'guardar_coleccion b otra vez');
  igual(await invocar('guardar_coleccion', { c: ['d', 'D', []] }), 'null', 'guardar_coleccion como lista');
  await esperarRechazo(invocar('guardar_coleccion', { c: { id: 'x', nombre: 'X' } }),
    'invalid args `c` for command `guardar_coleccion`: missing field `items`', 'una colección sin items');
  const a = `{"id":"a","nombre":"A","items":["${ids.fuente}"]}`;
  const c = `{"id":"c","nombre":"C","items":["${ids.fuente}"]}`;
  igual(await invocar('colecciones'), `[${a},${c},{"id":"b","nombre":"B2","items":[]},{"id":"d","nombre":"D","items":[]}]`,
    'colecciones');
  igual(await invocar('borrar_coleccion', { id: 'd' }), 'null', 'borrar_coleccion');
  igual(await invocar('borrar_coleccion', { id: 'nadie' }), 'null', 'borrar_coleccion de nadie');
  const guardadas = `[${a},${c},{"id":"b","nombre":"B2","items":[]}]`;
  igual(await invocar('colecciones'), guardadas, 'colecciones tras borrar');
  igual(JSON.parse((await fichero(`${E.raiz}/colecciones.json`)).texto), guardadas, 'colecciones.json');
}

async function anotaciones() {
  const notas = texto({ '@context': 'http://www.w3.org/ns/anno.jsonld', items: [{ nota: 'ñandú "x"\n' }] });
  igual(await invocar('leer_anotaciones', { id: ids.obra }), 'null', 'leer_anotaciones sin fichero');
  igual(await invocar('guardar_anotaciones', { id: ids.obra, json: notas }), 'null', 'guardar_anotaciones');
  igual(await invocar('leer_anotaciones', { id: ids.obra }), texto(notas), 'leer_anotaciones');
  igual((await fichero(`${E.docs}/Obra final.tolma.json`)).texto, texto(notas), 'el fichero hermano');
  igual(await invocar('guardar_anotaciones', { id: ids.obra, json: '' }), 'null', 'guardar_anotaciones vacías');
  igual(await invocar('leer_anotaciones', { id: ids.obra }), '""', 'leer_anotaciones vacías');
  igual(await invocar('guardar_anotaciones', { id: ids.obra, json: notas }), 'null', 'guardar_anotaciones otra vez');

  // A folder that takes no new file: the annotations go to the data directory.
  if (E.cerrada) {
    igual(await invocar('guardar_anotaciones', { id: ids.cerrada, json: '{}' }), 'null', 'guardar en carpeta cerrada');
    igual((await fichero(`${E.raiz}/anotaciones/${ids.cerrada}.tolma.json`)).texto, '"{}"', 'las anotaciones apartadas');
    igual((await fichero(E.en_cerrada.replace(/\.tolm$/, '.tolma.json'))).existe, 'false', 'nada en la carpeta cerrada');
    igual(await invocar('leer_anotaciones', { id: ids.cerrada }), '"{}"', 'leer de la carpeta cerrada');
  } else {
    omitidos.push('carpeta cerrada: este sistema no deja cerrar una carpeta');
  }

  // A sidecar the page could not read is never replaced.
  const hermano = `${E.docs}/segunda.tolma.json`;
  igual(await invocar('escribir_fichero', { ruta: hermano, datos: octetos('notas a mano') }), 'null', 'notas a mano');
  // The refusal carries its code and the file it concerns beside the message.
  const ilegibles = JSON.stringify({
    mensaje: `El fichero de anotaciones que ya existe no es JSON válido y no se sobrescribe: ${hermano}`,
    codigo: 'anotaciones_ilegibles',
    parametros: { ruta: hermano },
  });
  igual((await rechazo(invocar('guardar_anotaciones', { id: ids.segunda, json: '{}' }))).rechazo, ilegibles,
    'anotaciones ilegibles');
  // Read, it is refused the same way, so the page tells the user at once.
  igual((await rechazo(invocar('leer_anotaciones', { id: ids.segunda }))).rechazo, ilegibles, 'leer anotaciones ilegibles');
  igual((await fichero(hermano)).texto, '"notas a mano"', 'las notas a mano siguen');

  for (const orden of ['leer_anotaciones', 'guardar_anotaciones', 'copiar_fichero']) {
    await esperarRechazo(invocar(orden, { id: 'nadie', json: '{}', destino: `${E.fuera}/nadie` }),
      'El documento ya no está en la biblioteca.', `${orden} de nadie`);
  }
  await esperarRechazo(invocar('guardar_anotaciones', { id: ids.obra, json: null }),
    'invalid args `json` for command `guardar_anotaciones`: invalid type: null, expected a string', 'json nulo');
}

async function ficheros() {
  igual(await invocar('copiar_fichero', { id: ids.obra, destino: `${E.fuera}/copia.tolm` }), 'null', 'copiar_fichero');
  igual((await fichero(`${E.fuera}/copia.tolm`)).sha256, texto(ids.obra), 'la copia');
  await esperarRechazo(invocar('copiar_fichero', { id: ids.obra, destino: E.obra }),
    'El destino es el propio fichero del documento.', 'copiar sobre sí mismo');
  igual((await fichero(E.obra)).sha256, texto(ids.obra), 'el documento tras copiarlo sobre sí mismo');
  await esperarRechazo(invocar('copiar_fichero', { id: ids.obra, destino: `${E.fuera}/no/x.tolm` }),
    'No such file or directory (os error 2)', 'copiar a una carpeta que no existe');

  const notas = `${E.fuera}/notas.md`;
  igual(await invocar('escribir_fichero', { ruta: notas, datos: octetos('hola ñandú') }), 'null', 'escribir_fichero');
  igual(await invocar('escribir_fichero', { ruta: notas, datos: octetos('x') }), 'null', 'escribir_fichero más corto');
  igual((await fichero(notas)).texto, '"x"', 'el fichero escrito');
  await esperarRechazo(invocar('escribir_fichero', { ruta: `${E.fuera}/no/x.md`, datos: [1] }),
    'No such file or directory (os error 2)', 'escribir en una carpeta que no existe');
  await esperarRechazo(invocar('escribir_fichero', { ruta: `${E.fuera}/a\u0000b`, datos: [1] }),
    'file name contained an unexpected NUL byte', 'una ruta con NUL');
  await esperarRechazo(invocar('escribir_fichero', { ruta: `${E.fuera}/nunca.md`, datos: [1, 256] }),
    'invalid args `datos` for command `escribir_fichero`: invalid value: integer `256`, expected u8', 'un byte de más');
  for (const ruta of [`${E.fuera}/a`, `${E.fuera}/nunca.md`]) {
    igual((await fichero(ruta)).existe, 'false', `nada escrito en ${ruta}`);
  }
}

async function quitar() {
  igual(await invocar('quitar', { id: ids.tercera }), 'null', 'quitar la copia guardada');
  igual((await fichero(`${E.raiz}/ficheros/${ids.tercera}.tolm`)).existe, 'false', 'la copia guardada se borró');
  igual(await invocar('quitar', { id: ids.obra }), 'null', 'quitar un documento en su sitio');
  igual((await fichero(E.obra)).sha256, texto(ids.obra), 'el documento del usuario sigue');
  igual((await fichero(`${E.docs}/Obra final.tolma.json`)).existe, 'true', 'sus anotaciones siguen');
  igual(await invocar('quitar', { id: 'nadie' }), 'null', 'quitar a nadie');
  await esperarRechazo(invocar('quitar', {}),
    'invalid args `id` for command `quitar`: command quitar missing required key id', 'quitar sin id');
  igual((await invocar('biblioteca')).map((e) => e.id), texto([ids.cerrada, ids.segunda]), 'la biblioteca tras quitar');
  await esperarRechazo(invocar('abrir', { id: ids.obra }), 'El documento ya no está en la biblioteca.', 'abrir lo quitado');
}

const pasos = [arranque, importar, posicion, colecciones, anotaciones, ficheros, quitar];
(async () => {
  try {
    E = await invocar('prueba_entorno');
    for (const paso of pasos) {
      try {
        await paso();
      } catch (error) {
        fallos.push(`${paso.name}: ${error?.stack ?? error}`);
      }
    }
  } catch (error) {
    fallos.push(String(error?.stack ?? error));
  }
  document.getElementById('estado').textContent = fallos.length ? 'Fallos.' : 'Órdenes correctas.';
  const mensaje = fallos.join('\n') || ['órdenes correctas', ...omitidos.map((o) => `omitido: ${o}`)].join('; ');
  informe.postMessage(JSON.stringify({ estado: fallos.length ? 1 : 0, mensaje }));
})();
