// Unit 138 of the Spanish Debian Reference (debian-reference-es.tolm) as the reader receives it: a page whose
// passages belong to three sections (5.5.1, 5.5.2 and 5.6), the first of which its own anchor names. Its
// text and its passages' anchors are the manual's own; each passage's text is the range its anchor names.
import type { Fragment, Unit } from '../../src/core/tipos';

const DIRECCION = 'https://www.debian.org/doc/manuals/debian-reference/ch05.es.html#';
const CAPITULO = ['Capítulo 5. Configuración de red'];

/** The unit's sections: the anchor of each, as its passages hold it, without paragraph and range. */
export const SECCIONES = [
  { type: 'web', url: `${DIRECCION}_finding_optimal_mtu`, path: [...CAPITULO, '5.5. Optimización de la red', '5.5.1. Encontrando la MTU óptima'] },
  { type: 'web', url: `${DIRECCION}_wan_tcp_optimization`, path: [...CAPITULO, '5.5. Optimización de la red', '5.5.2. Optimización TCP en redes WAN'] },
  { type: 'web', url: `${DIRECCION}_netfilter_infrastructure`, path: [...CAPITULO, '5.6. Infraestructura Netfilter'] },
] as const;

// Its nineteen paragraphs, one passage each.
export const TEXTO = [
  'Esto proceso puede ser automatizado por descubrimiento de la ruta MtU (Path MTU, PMTU) (RFC1191) y la orden tracepath(8).',
  'Tabla 5.6. Guía básica para una MTU óptima',
  'entorno de red | MTU | razonamiento',
  'Enlace por red telefónica conmutada (IP: PPP) | 576 | estándar',
  'Enlace Ethernet (IP: DHCp o fijo) | 1500 | estándar y por defecto',
  'In addition to these basic guide lines, you should know the following.',
  'El uso de cualquier método de «tunneling« (VPN etc.) puede reducir más la MTU óptima por la sobrecarga.',
  'El valor de la MTU no debería ser mayor que el valor PMTU determinado de forma empírica.',
  'El valor de MTU mayor es generalmente mejor cuando se cumplen las otras limitaciones.',
  'El tamaño máximo del segment (maximum segment size) (MSS) se utiliza como una medida alternatica de la medida del tamaño del paquete. La relación entre MSS y MTU es la siguiente:',
  'MSS = MTU - 40 en el caso de IPv4',
  'MSS = MTU - 60 en el caso de IPv6',
  'La optimización basada en iptables(8) (consulte Sección 5.6, “Infraestructura Netfilter”) puede fijar el tamaño del paquete por el MSS y puede ser útil para el encaminador. Consulte «TCPMSS« en iptables(8).',
  'El rendimiento TCP puede ser maximizado ajustando los parámetros del tamaño del buffer TCP según se describe en «TCP Tuning Guide« y «TCP tuning« para una red moderna WAN de banda ancha y de alta latencia. Hasta cierto punto, la configuración por defecto de Debian es correcta para mi LAN conectada al veloz servicio FTTP de 1G bps.',
  'Netfilter aporta la infraestructura de uncortafuegos con estado y traducción de direcciones de red (NAT) por medio de módulos del núcleo de Linux (consulte Sección 3.8.1, “La inicialización del módulo del núcleo”).',
  'Tabla 5.7. Relación de herramientas de cortafuegos',
  'paquetes | popularidad | tamaño | descripción',
  'iptables | V:315, I:889 | 2408 | herramientas de administración de netfilter (iptables(8) para IPv4, ip6tables(8) para IPv6)',
  'arptables | V:0, I:2 | 100 | herramientas de administración de netfilter (arptables(8) para ARP)',
].join('\n\n');

export const UNIDAD: Unit = {
  id: 'u0138',
  document: 'debian-reference-es',
  ord: 138,
  anchor: { ...SECCIONES[0], path: [...SECCIONES[0].path] },
  text: TEXTO,
  notes: null,
  header: 'Capítulo 5. Configuración de red',
  footer: null,
  image: null,
  thumbnail: null,
  reader: 'html',
  confidence: 1,
  printed: null,
  t0: null,
  t1: null,
  words: null,
};

/** [n, id, section (index in SECCIONES), paragraph, [from, to] in code points of the unit's text]. */
const PASAJES: [number, string, number, number, [number, number]][] = [
  [2213, 'u0138-p1', 0, 4, [0, 121]],
  [2214, 'u0138-p2', 0, 5, [123, 165]],
  [2215, 'u0138-p3', 0, 6, [167, 202]],
  [2216, 'u0138-p4', 0, 7, [204, 266]],
  [2217, 'u0138-p5', 0, 8, [268, 333]],
  [2218, 'u0138-p6', 0, 9, [335, 405]],
  [2219, 'u0138-p7', 0, 10, [407, 510]],
  [2220, 'u0138-p8', 0, 11, [512, 600]],
  [2221, 'u0138-p9', 0, 12, [602, 687]],
  [2222, 'u0138-p10', 0, 13, [689, 867]],
  [2223, 'u0138-p11', 0, 14, [869, 902]],
  [2224, 'u0138-p12', 0, 15, [904, 937]],
  [2225, 'u0138-p13', 0, 16, [939, 1145]],
  [2226, 'u0138-p14', 1, 1, [1147, 1479]],
  [2227, 'u0138-p15', 2, 1, [1481, 1695]],
  [2228, 'u0138-p16', 2, 2, [1697, 1747]],
  [2229, 'u0138-p17', 2, 3, [1749, 1794]],
  [2230, 'u0138-p18', 2, 4, [1796, 1920]],
  [2231, 'u0138-p19', 2, 5, [1922, 2018]],
];

export const FRAGMENTOS: Fragment[] = PASAJES.map(([n, id, s, paragraph, chars]) => {
  const seccion = SECCIONES[s]!;
  const text = [...TEXTO].slice(chars[0], chars[1]).join('');
  return {
    n,
    id,
    document: UNIDAD.document,
    unit: UNIDAD.id,
    ord: UNIDAD.ord,
    text,
    context: '',
    section: [...seccion.path],
    anchor: { ...seccion, path: [...seccion.path], paragraph, chars },
    anchor_end: null,
    search_text: null,
  };
});
