import { describe, expect, it } from 'vitest';
import { esExterna, esWeb, esWebSinCifrar, hostDe, usoReferencia } from '../../src/core/web';

describe('web references', () => {
  // reference, on the web, plain web, handed to the view unchanged, host shown
  it.each<[string, boolean, boolean, boolean, string]>([
    ['https://imagenes.example.org:8443/a.png', true, false, true, 'imagenes.example.org:8443'],
    ['HTTPS://EJEMPLO.ORG/A.PNG', true, false, true, 'ejemplo.org'],
    // No slashes: the view still reads https://host/x.png.
    ['https:host/x.png', true, false, true, 'host'],
    ['https:/host/x.png', true, false, true, 'host'],
    ['http://ejemplo.org/p.png', true, true, true, 'ejemplo.org'],
    ['Http:host', true, true, true, 'host'],
    ['https:', true, false, true, 'https:'],
    ['data:image/png;base64,AA==', false, false, true, 'data:image/png;base64,AA=='],
    ['blob:img/p 1.png', false, false, false, 'blob:img/p 1.png'],
    ['img/p1.png', false, false, false, 'img/p1.png'],
    ['ftp://ejemplo.org/a.png', false, false, false, 'ejemplo.org'],
    // Anything before the scheme makes it a document key, which the adapter sends to the program.
    [' https://ejemplo.org/a.png', false, false, false, 'ejemplo.org'],
    ['httpsx://ejemplo.org/a.png', false, false, false, 'ejemplo.org'],
  ])('%s', (referencia, web, sinCifrar, externa, host) => {
    expect([esWeb(referencia), esWebSinCifrar(referencia), esExterna(referencia), hostDe(referencia)]).toEqual([web, sinCifrar, externa, host]);
    // One rule for every screen: the plain web is never loaded, the secure web after consent.
    const uso = sinCifrar ? ['vedada', 'vedada'] : web ? ['consentir', 'cargar'] : ['cargar', 'cargar'];
    expect([usoReferencia(referencia, false), usoReferencia(referencia, true)]).toEqual(uso);
  });
});
