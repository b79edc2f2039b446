# What assistive technology is told of the real window while a user walks its menus by keys: it listens to
# the accessibility bus for every change of the focus (the object, its role, name and states) and presses
# keys through the window system (xdotool), then checks what took the focus. In the reader: the export menu
# opened by the down arrow on its button puts the focus on its first item, a menu item; a search hit is named
# by its citation and its passage, apart, and described by the way it was found. In the library: a
# card's collection menu opened the same way puts it on the first collection's item, a check menu item, not
# checked; Space checks it, the focus staying on it; Escape gives the focus back to the menu's button.
#
# Usage: accesible_ventana.py LANGUAGE COLLECTION, with the program starting on a document of the library
# (its reader shown) once this script prints "escuchando". Exits 0 when every step held, 1 naming the step
# that did not. Every wait is bounded.
import re
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

lengua, coleccion = sys.argv[1], sys.argv[2]
T = {
    'es': {'volver': 'Volver a la biblioteca', 'exportar': 'Exportar', 'anadir': 'Añadir a una colección',
           'lexica': 'Léxica', 'semantica': 'Semántica'},
    'en': {'volver': 'Back to the library', 'exportar': 'Export', 'anadir': 'Add to a collection',
           'lexica': 'Lexical', 'semantica': 'Semantic'},
}[lengua]
# A word of the generated document's first unit, which the search finds there.
PALABRA = 'camisa'

# The focus as the bus last told it: (role, name, states, object), and every one told, in order.
vistos = []
# The page's document, once an object of it has taken the focus.
documento = None


def estados(o):
    s = o.get_state_set()
    return {n for n, v in (('checked', Atspi.StateType.CHECKED), ('focused', Atspi.StateType.FOCUSED)) if s.contains(v)}


def visto(o):
    return (o.get_role_name(), o.get_name(), estados(o), o)


def al_foco(e):
    global documento
    if e.detail1 != 1:
        return
    try:
        vistos.append(visto(e.source))
        o = e.source
        while documento is None and o is not None:
            if o.get_role_name() == 'document web':
                documento = o
            o = o.get_parent()
    except GLib.Error:
        pass  # an object already gone


def enfocado():
    """The object of the document that holds the focus now, as the document answers (None when it cannot tell)."""
    if documento is None:
        return None
    try:
        regla = Atspi.MatchRule.new(Atspi.StateSet.new([Atspi.StateType.FOCUSED]), Atspi.CollectionMatchType.ALL, {},
                                    Atspi.CollectionMatchType.NONE, [], Atspi.CollectionMatchType.NONE, [],
                                    Atspi.CollectionMatchType.NONE, False)
        enfocados = documento.get_matches(regla, Atspi.CollectionSortOrder.CANONICAL, 1, True)
        return visto(enfocados[0]) if enfocados else None
    except GLib.Error:
        return None


escucha = Atspi.EventListener.new(al_foco)
escucha.register('object:state-changed:focused')


def atender(segundos):
    """Lets the bus's events in for `segundos`."""
    fin = time.monotonic() + segundos
    contexto = GLib.MainContext.default()
    while time.monotonic() < fin:
        while contexto.pending():
            contexto.iteration(False)
        time.sleep(0.02)


def falla(paso, texto):
    ultimos = ', '.join(f'{r} «{n}»' for r, n, _, _ in vistos[-5:])
    print(f'FAIL: {paso}: {texto} (the focus last told: {ultimos or "none"})', file=sys.stderr)
    sys.exit(1)


def tecla(nombre):
    subprocess.run(['xdotool', 'key', '--clearmodifiers', nombre], check=True, timeout=10)


def foco_hasta(paso, condicion, segundos=15):
    """Waits until the focus meets `condicion`, as the document answers (a late event of the bus may tell of a focus
    already gone), or as the bus told last while the document cannot answer; answers it."""
    fin = time.monotonic() + segundos
    while time.monotonic() < fin:
        atender(0.2)
        f = enfocado()
        if f is None and vistos:
            f = vistos[-1]
        if f and condicion(f):
            if not vistos or vistos[-1][3] != f[3]:
                vistos.append(f)
            return f
    falla(paso, f'not within {segundos} s')


def foco_ahora():
    """What holds the focus now: as the document answers, else as the bus told last (its events may come late,
    after the document has moved the focus on)."""
    f = enfocado()
    return f if f else (vistos[-1] if vistos else None)


def tab_hasta(paso, nombre, veces=40):
    """Tab until the focus is on the control named `nombre`, each Tab once the last one has moved the focus."""
    for _ in range(veces):
        antes = foco_ahora()
        if antes and antes[1] == nombre:
            return
        tecla('Tab')
        fin = time.monotonic() + 15
        while time.monotonic() < fin:
            atender(0.1)
            ahora = foco_ahora()
            if ahora and (not antes or ahora[3] != antes[3]):
                break
        else:
            falla(paso, f'Tab did not move the focus on from «{antes[1] if antes else "none"}» within 15 s')
    f = foco_ahora()
    if not (f and f[1] == nombre):
        falla(paso, f'Tab never reached «{nombre}»')
    vistos.append(f)


print('escuchando', flush=True)
atender(0.5)

# The program's window shown, with the keyboard's focus: the reader's main content takes it once it opens.
fin = time.monotonic() + 60
ventana = ''
while time.monotonic() < fin and not ventana:
    r = subprocess.run(['xdotool', 'search', '--onlyvisible', '--class', 'nerith'], capture_output=True, text=True, timeout=10)
    ventana = r.stdout.split('\n')[0].strip()
    atender(0.5)
if not ventana:
    falla('the window', 'no window of the program within 60 s')
subprocess.run(['xdotool', 'windowfocus', '--sync', ventana], timeout=10)
foco_hasta('the reader', lambda f: f[0] == 'landmark' or f[1] == T['volver'], 60)

paso = 'the export menu'
tab_hasta(paso, T['exportar'])
tecla('Down')
rol, nombre, est, _ = foco_hasta(paso, lambda f: f[1] != T['exportar'])
if rol != 'menu item':
    falla(paso, f'the focus is on {rol} «{nombre}», not a menu item')
print(f'{paso}: {rol} «{nombre}»')
tecla('Escape')
foco_hasta(paso, lambda f: f[1] == T['exportar'])

paso = 'a search hit'
# The search panel, opened by its key, takes the focus in its field; its first hit is named by its citation
# and its passage, apart, and described by the way it was found: never the mode run into the passage.
tecla('slash')
foco_hasta(paso, lambda f: f[0] == 'entry')
subprocess.run(['xdotool', 'type', '--delay', '20', PALABRA], check=True, timeout=20)
tecla('Return')
atender(1)
for _ in range(30):
    tecla('Tab')
    rol, nombre, _, objeto = foco_hasta(paso, lambda f: True)
    if rol == 'push button' and PALABRA in (nombre or ''):
        break
else:
    falla(paso, f'Tab never reached a hit holding «{PALABRA}»')
descripcion = objeto.get_description() or ''
print(f'{paso}: {rol} «{nombre}», described as «{descripcion}»')
if re.search(rf'{T["lexica"]}|{T["semantica"]}', nombre):
    falla(paso, f'the name «{nombre}» holds the way the hit was found')
cita = re.match(r'(\(.*?, p\. \d+\)) (.+)$', nombre)
if not cita or PALABRA not in cita.group(2):
    falla(paso, f'the name «{nombre}» is not the citation, a space and the passage')
if not descripcion.startswith(T['lexica']):
    falla(paso, f'the description «{descripcion}» does not begin with «{T["lexica"]}»')
tecla('Escape')
atender(1)

paso = 'back to the library'
tab_hasta(paso, T['volver'])
tecla('Return')
atender(1)

paso = 'the collection menu'
tab_hasta(paso, T['anadir'])
tecla('Down')
rol, nombre, est, objeto = foco_hasta(paso, lambda f: f[1] != T['anadir'])
if (rol, nombre) != ('check menu item', coleccion) or 'checked' in est:
    falla(paso, f'the focus is on {rol} «{nombre}» {sorted(est)}, not the check menu item «{coleccion}», unchecked')
print(f'{paso}: {rol} «{nombre}»')

paso = 'the collection checked by Space'
tecla('space')


def marcado(f):
    # The item as the web view tells it now (saved, the collection may move in the list: a new object then
    # takes the focus).
    try:
        return f[0] == 'check menu item' and f[1] == coleccion and {'checked', 'focused'} <= estados(f[3])
    except GLib.Error:
        return False


rol, nombre, _, objeto = foco_hasta(paso, lambda f: marcado(f) or marcado((rol, nombre, est, objeto)))
print(f'{paso}: {rol} «{nombre}» {sorted(estados(objeto))}')

paso = 'the menu closed by Escape'
tecla('Escape')
rol, nombre, _, _ = foco_hasta(paso, lambda f: f[1] == T['anadir'])
print(f'{paso}: {rol} «{nombre}»')
print('every menu told its items')
