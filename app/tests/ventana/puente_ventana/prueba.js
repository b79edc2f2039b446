// Drives the shell's command bridge, channels, dialogs and `tolm` scheme from the page and reports every
// discrepancy through the window test hook. Runs only under the bridge test program.
const informe = window.webkit.messageHandlers.prueba;
const nucleo = window.__nerith;
const fallos = [];

// What the step under way waits for, named when the step runs out of time.
let esperando = '';
const espera = (que, promesa) => {
  esperando = que;
  return promesa;
};
const igual = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const comprobar = (condicion, texto) => {
  if (!condicion) fallos.push(texto);
};
const rechazo = async (promesa) => {
  try {
    return { resuelta: await promesa };
  } catch (error) {
    return { rechazo: error };
  }
};
const esperarRechazo = async (promesa, esperado, caso) => {
  const r = await rechazo(promesa);
  comprobar(typeof r.rechazo === 'string' && r.rechazo === esperado,
    `${caso}: se esperaba el rechazo «${esperado}» y llegó ${JSON.stringify(r)}`);
};

async function resultadosYFallos() {
  comprobar(igual(await nucleo.invocar('eco', { valor: { a: [1, 'dos', null, true], b: 1.5 } }),
    { a: [1, 'dos', null, true], b: 1.5 }), 'eco no devolvió su valor');
  const r = await rechazo(nucleo.invocar('fallar', { mensaje: 'El documento no se deja leer.' }));
  // A body's failure arrives with its code.
  comprobar(
    r.rechazo?.mensaje === 'El documento no se deja leer.' && r.rechazo?.codigo === 'documento_ilegible',
    `fallar: ${JSON.stringify(r)}`,
  );
  for (const nombre of ['nada', 'Eco', 'eco ', '']) {
    await esperarRechazo(nucleo.invocar(nombre, {}), `Command ${nombre} not found`, `nombre «${nombre}»`);
  }
}

async function argumentos() {
  const base = () => ({
    t: 'a', b: true, e: -1, c: 0, x: 1.5, o: [0, 255], l: ['x'], v: null, m: { id: 'i', items: [] },
    k: '__CHANNEL__:+4000000000',
  });
  const r = await nucleo.invocar('tipos', base());
  comprobar(igual(r, {
    t: 'a', to: null, b: true, e: -1, c: 0, x: 1.5, o: [0, 255], l: ['x'], v: null, vo: null,
    m: { id: 'i', limite: null, items: [] }, k: 4000000000,
  }), `tipos aceptados: ${JSON.stringify(r)}`);
  const r2 = await nucleo.invocar('tipos', { ...base(), to: 'b', vo: { z: 1 }, m: ['j', 5, ['p']], color: 'rojo' });
  comprobar(r2.to === 'b' && igual(r2.vo, { z: 1 }) && igual(r2.m, { id: 'j', limite: 5, items: ['p'] }),
    `tipos con opcionales: ${JSON.stringify(r2)}`);

  const marco = (clave, detalle) => `invalid args \`${clave}\` for command \`tipos\`: ${detalle}`;
  const canalMalo = (texto) => `invalid channel value \`${texto}\`, expected a string in the \`__CHANNEL__:ID\` format`;
  const casos = [
    [{ t: undefined }, marco('t', 'command tipos missing required key t')],
    [{ t: null }, marco('t', 'invalid type: null, expected a string')],
    [{ t: 3 }, marco('t', 'invalid type: integer `3`, expected a string')],
    [{ to: 3 }, marco('to', 'invalid type: integer `3`, expected a string')],
    [{ b: 1 }, marco('b', 'invalid type: integer `1`, expected a boolean')],
    [{ e: 3.5 }, marco('e', 'invalid type: floating point `3.5`, expected i64')],
    [{ e: '3' }, marco('e', 'invalid type: string "3", expected i64')],
    [{ e: 2 ** 63 }, marco('e', 'invalid value: integer `9223372036854776000`, expected i64')],
    [{ e: 2 ** 64 }, marco('e', 'invalid type: floating point `1.8446744073709552e+19`, expected i64')],
    [{ c: -1 }, marco('c', 'invalid value: integer `-1`, expected u64')],
    [{ x: 'x' }, marco('x', 'invalid type: string "x", expected f64')],
    [{ o: [256] }, marco('o', 'invalid value: integer `256`, expected u8')],
    [{ o: [-1] }, marco('o', 'invalid value: integer `-1`, expected u8')],
    [{ o: 'ab' }, marco('o', 'invalid type: string "ab", expected a sequence')],
    [{ l: [1] }, marco('l', 'invalid type: integer `1`, expected a string')],
    [{ l: {} }, marco('l', 'invalid type: map, expected a sequence')],
    [{ v: undefined }, marco('v', 'command tipos missing required key v')],
    [{ m: { id: 'i' } }, marco('m', 'missing field `items`')],
    [{ m: ['i', null] }, marco('m', 'invalid length 2, expected struct Muestra with 3 elements')],
    [{ m: 'x' }, marco('m', 'invalid type: string "x", expected struct Muestra')],
    [{ k: 12 }, marco('k', 'invalid type: integer `12`, expected a string')],
    [{ k: '__CHANNEL__:' }, canalMalo('__CHANNEL__:')],
    [{ k: '__CHANNEL__:-1' }, canalMalo('__CHANNEL__:-1')],
    [{ k: '__CHANNEL__:4294967296' }, canalMalo('__CHANNEL__:4294967296')],
    [{ k: 'canal' }, canalMalo('canal')],
    [{ t: 3, c: -1 }, marco('t', 'invalid type: integer `3`, expected a string')],
  ];
  for (const [cambio, esperado] of casos) {
    await esperarRechazo(nucleo.invocar('tipos', { ...base(), ...cambio }), esperado, `tipos ${JSON.stringify(cambio)}`);
  }
}

async function canales() {
  const recibidos = [];
  let alResolver = -1;
  const canal = new nucleo.Canal((registro) => recibidos.push(registro.i));
  const total = await nucleo.invocar('contar', { n: 500, canal });
  alResolver = recibidos.length;
  comprobar(total === 500, `contar devolvió ${total}`);
  comprobar(alResolver === 500, `al resolver habían llegado ${alResolver} registros de 500`);
  comprobar(recibidos.every((i, n) => i === n), 'los registros del canal llegaron desordenados');

  // Several channels at once keep their own order.
  const listas = [[], [], [], []];
  await Promise.all(listas.map((lista) => nucleo.invocar('contar', { n: 200, canal: new nucleo.Canal((r) => lista.push(r.i)) })));
  comprobar(listas.every((l) => l.length === 200 && l.every((i, n) => i === n)), 'canales simultáneos desordenados');

  // A channel whose call is refused gets nothing and the call does not wait for it.
  await esperarRechazo(nucleo.invocar('contar', { n: -1, canal: new nucleo.Canal() }),
    'invalid args `n` for command `contar`: invalid value: integer `-1`, expected u64', 'contar con n negativo');
}

async function concurrencia() {
  const orden = [];
  const larga = nucleo.invocar('dormir', { ms: 4000 }).then(() => orden.push('larga'));
  const cortas = Array.from({ length: 20 }, () => nucleo.invocar('reunir', { n: 20 }).then((v) => {
    orden.push('corta');
    return v;
  }));
  const resultados = await Promise.allSettled(cortas);
  comprobar(resultados.every((r) => r.status === 'fulfilled'),
    `no todas las órdenes simultáneas respondieron: ${JSON.stringify(resultados.filter((r) => r.status !== 'fulfilled'))}`);
  comprobar(igual(resultados.map((r) => r.value).sort((a, b) => a - b), Array.from({ length: 20 }, (_, i) => i + 1)),
    'las órdenes simultáneas no se reunieron todas');
  comprobar(!orden.includes('larga'), 'una orden larga retuvo a las cortas');
  await larga;
}

async function permisos() {
  for (const nombre of ['plugin:dialog|message', 'plugin:dialog|ask', 'plugin:dialog|confirm', 'plugin:fs|read']) {
    await esperarRechazo(nucleo.invocar(nombre, { message: 'hola' }), `Command ${nombre} not allowed`, nombre);
  }
  const dejar = await espera('escuchar', nucleo.escuchar('tolm://abrir', () => fallos.push('llegó un evento')));
  comprobar(typeof dejar === 'function', 'escuchar no devolvió la función que termina la escucha');
  comprobar((await espera('dejar de escuchar', dejar())) === null, 'dejar de escuchar no respondió null');
}

// Native dialogs: cancelling the open dialog gives null; the save dialog gives the chosen path. A save dialog
// starts in the documents folder, not the working folder, and after a save in the folder saved to.
async function dialogos() {
  const abrir = nucleo.dialogo.abrir({ multiple: true, filters: [{ name: 'TOLM', extensions: ['tolm', 'gz'] }] });
  comprobar((await espera('la respuesta al diálogo de abrir', nucleo.invocar('responder_dialogo', {}))) === true,
    'no apareció el diálogo de abrir');
  comprobar((await espera('el diálogo de abrir cancelado', abrir)) === null, 'el diálogo de abrir cancelado no dio null');
  const { documentos, otra } = await nucleo.invocar('carpetas_prueba', {});
  const destino = `${otra}/notas.md`;
  const guardar = nucleo.dialogo.guardar({ defaultPath: 'notas.md', filters: [{ name: 'md', extensions: ['md'] }] });
  const inicio = await espera('la respuesta al diálogo de guardar',
    nucleo.invocar('responder_dialogo', { ruta: destino, carpeta: documentos }));
  comprobar(igual(inicio, { carpeta: documentos, nombre: 'notas.md' }),
    `el diálogo de guardar empezó en ${JSON.stringify(inicio)}, no en los documentos`);
  const ruta = await espera('el diálogo de guardar aceptado', guardar);
  comprobar(ruta === destino, `el diálogo de guardar dio ${JSON.stringify(ruta)}`);
  const otraVez = nucleo.dialogo.guardar({ defaultPath: 'cita.bib' });
  const despues = await espera('la respuesta al segundo diálogo de guardar',
    nucleo.invocar('responder_dialogo', { carpeta: otra }));
  comprobar(igual(despues, { carpeta: otra, nombre: 'cita.bib' }),
    `tras guardar, el diálogo empezó en ${JSON.stringify(despues)}, no donde se guardó`);
  comprobar((await espera('el segundo diálogo de guardar cancelado', otraVez)) === null, 'cancelar no dio null');
  await esperarRechazo(nucleo.dialogo.abrir({ multiple: 'sí' }),
    'invalid args `options` for command `plugin:dialog|open`: invalid type: string "sí", expected a boolean',
    'opciones de diálogo inválidas');
}

// Frames: one of another origin and one of the page's own origin, both given the page's scripts by the
// test program, must be refused; a document from the `tolm` scheme never loads in a frame.
async function marcos() {
  const mensajes = [];
  const oir = (evento) => mensajes.push(evento.data);
  window.addEventListener('message', oir);
  const ajeno = document.createElement('iframe');
  ajeno.sandbox = 'allow-scripts';
  ajeno.src = '/ajeno.html?aislado';
  const propio = document.createElement('iframe');
  propio.src = '/ajeno.html?propio';
  const documento = document.createElement('iframe');
  documento.src = nucleo.convertirRuta('doc/pagina.html');
  document.body.append(ajeno, propio, documento);
  for (let i = 0; i < 100 && mensajes.length < 2; i += 1) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => setTimeout(r, 300));
  window.removeEventListener('message', oir);
  const informes = mensajes.filter((m) => m !== 'documento').map((m) => JSON.parse(m));
  const deAjeno = informes.find((i) => i.origen === 'null');
  const dePropio = informes.find((i) => i.origen === 'nerith://main');
  comprobar(deAjeno?.eco === 'Command eco not allowed from origin null',
    `la llamada de otro origen no se rechazó: ${JSON.stringify(deAjeno)}`);
  comprobar(dePropio?.eco === 'Command eco not allowed from a frame',
    `la llamada de un marco no se rechazó: ${JSON.stringify(dePropio)}`);
  comprobar(informes.every((i) => !i.manejador), 'un marco ve el manejador del puente en su propio mundo');
  comprobar(!mensajes.includes('documento'), 'un documento del esquema tolm se cargó en un marco');
  let enMarco = 'inaccesible';
  try {
    enMarco = documento.contentWindow.location.href;
  } catch {}
  comprobar(enMarco === 'about:blank', `el marco del esquema tolm navegó a ${enMarco}`);
  for (const m of [ajeno, propio, documento]) m.remove();
}

async function esquema() {
  const direccion = nucleo.convertirRuta(`ab12/${encodeURIComponent('img/p 1.png')}`);
  comprobar(direccion === 'tolm://localhost/ab12%2Fimg%252Fp%25201.png', `convertirRuta dio ${direccion}`);
  let n = 0;
  const unica = (ruta) => `${nucleo.convertirRuta(ruta)}?n=${(n += 1)}`;
  const pedir = async (ruta, rango) => {
    const uri = unica(ruta);
    const r = await espera(`la respuesta de ${uri}`, fetch(uri, rango ? { headers: { Range: rango } } : {}));
    const cuerpo = await espera(`el cuerpo de ${uri}`, r.text());
    return {
      uri, estado: r.status, cuerpo, tipo: r.headers.get('content-type'), largo: r.headers.get('content-length'),
      cache: r.headers.get('cache-control'),
    };
  };
  const fijas = [['accept-ranges', 'bytes'], ['access-control-allow-origin', '*'],
    ['cache-control', 'max-age=31536000, immutable']];
  const esperadas = new Map();
  const casos = [
    ['doc/diez', null, 200, '0123456789', null],
    ['doc/diez', 'bytes=2-4', 206, '234', 'bytes 2-4/10'],
    ['doc/diez', 'bytes=0-', 206, '0123456789', 'bytes 0-9/10'],
    ['doc/diez', 'bytes=2-100', 206, '23456789', 'bytes 2-9/10'],
    ['doc/diez', 'bytes=+2-+4', 206, '234', 'bytes 2-4/10'],
    ['doc/diez', 'bytes=10-', 200, '0123456789', null],
    ['doc/diez', 'bytes=-3', 200, '0123456789', null],
    ['doc/diez', 'bytes=0-1,4-5', 200, '0123456789', null],
    ['doc/vacio', 'bytes=0-', 200, '', null],
  ];
  for (const [ruta, rango, estado, cuerpo, contenido] of casos) {
    const r = await pedir(ruta, rango);
    const tipo = ruta === 'doc/diez' ? 'text/plain' : 'application/octet-stream';
    comprobar(r.estado === estado && r.cuerpo === cuerpo && r.tipo === tipo && r.largo === String(cuerpo.length) &&
      r.cache === 'max-age=31536000, immutable', `tolm ${ruta} ${rango}: ${JSON.stringify(r)}`);
    const cabeceras = [['content-type', tipo], ...fijas];
    if (contenido) cabeceras.push(['content-range', contenido]);
    cabeceras.push(['content-length', String(cuerpo.length)]);
    esperadas.set(r.uri, { estado, cabeceras, cuerpo });
  }
  const cargar = (uri) => espera(`la imagen ${uri}`, new Promise((resolver) => {
    const imagen = new Image();
    imagen.onload = () => resolver(imagen.naturalWidth);
    imagen.onerror = () => resolver('error');
    imagen.src = uri;
  }));
  const imagen = unica(`ab12/${encodeURIComponent('img/p 1.png')}`);
  comprobar((await cargar(imagen)) === 1, 'la imagen servida por el esquema tolm no cargó');
  esperadas.set(imagen, { estado: 200, cabeceras: [['content-type', 'image/png'], ...fijas, ['content-length', '70']], cuerpo: '' });
  const texto = [['content-type', 'text/plain; charset=utf-8']];
  for (const [ruta, estado, cuerpo] of [['sinbarra', 400, 'ruta'], ['doc/nada', 404, 'no está'], ['otro/diez', 404, 'no está']]) {
    const uri = unica(ruta);
    comprobar((await cargar(uri)) === 'error', `tolm ${ruta} no falló al cargar`);
    esperadas.set(uri, { estado, cabeceras: texto, cuerpo });
  }

  const dadas = new Map((await espera('respuestas_tolm', nucleo.invocar('respuestas_tolm', {}))).map((r) => [r.uri, r]));
  for (const [uri, esperada] of esperadas) {
    const dada = dadas.get(uri);
    comprobar(dada && dada.estado === esperada.estado && igual(dada.cabeceras, esperada.cabeceras) &&
      dada.cuerpo === esperada.cuerpo && dada.hilo_propio, `respuesta tolm de ${uri}: ${JSON.stringify(dada)}`);
  }
}

const pasos = [resultadosYFallos, argumentos, canales, concurrencia, permisos, dialogos, marcos, esquema];
// A step's time at the most: one that runs out fails, naming what it waited for, and the next one starts, so
// the verdict comes well within the program's own limit.
const PLAZO_PASO = 40000;
(async () => {
  for (const paso of pasos) {
    // Written to the test's output, so that the run names the step it is in.
    console.log(`puente: ${paso.name}`);
    esperando = '';
    let reloj;
    const plazo = new Promise((_, rechazar) => {
      reloj = setTimeout(() => rechazar(new Error(
        `no terminó en ${PLAZO_PASO / 1000} s${esperando ? ` (esperaba ${esperando})` : ''}`)), PLAZO_PASO);
    });
    try {
      await Promise.race([paso(), plazo]);
    } catch (error) {
      fallos.push(`${paso.name}: ${error?.stack ?? error}`);
    } finally {
      clearTimeout(reloj);
    }
  }
  document.getElementById('estado').textContent = fallos.length ? 'Fallos.' : 'Puente correcto.';
  informe.postMessage(JSON.stringify({ estado: fallos.length ? 1 : 0, mensaje: fallos.join('\n') || 'puente correcto' }));
})();
