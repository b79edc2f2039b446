#!/usr/bin/python3
"""Makes the handwriting font "Mano" from Debian's Dancing Script (fonts-dancingscript, OFL 1.1).

Keeps the Latin letters and the punctuation that the drawings' notes use, renames the font (the licence
reserves the original name for the unmodified font) and writes WOFF2 to styles/mano.woff2, and the
licence text to public/fuentes/OFL.txt. Needs python3-fonttools and python3-brotli; run it again only
when the font should change (its output is kept in the repository).
"""
import pathlib
import re

from fontTools import subset
from fontTools.ttLib import TTFont

ORIGEN = "/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf"
COPYRIGHT = "/usr/share/doc/fonts-dancingscript/copyright"
PAGINA = pathlib.Path(__file__).resolve().parent.parent

fuente = TTFont(ORIGEN)
opciones = subset.Options()
opciones.flavor = "woff2"
opciones.layout_features = ["kern", "liga", "calt"]
opciones.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14]
opciones.notdef_outline = True
sub = subset.Subsetter(opciones)
sub.populate(unicodes=[*range(0x20, 0x7F), *range(0xA0, 0x100), 0x2013, 0x2014, 0x2018, 0x2019,
                       0x201C, 0x201D, 0x2026])
sub.subset(fuente)

for registro in fuente["name"].names:
    if registro.nameID in (1, 4, 16):
        registro.string = "Mano"
    elif registro.nameID == 6:
        registro.string = "Mano-Regular"
    elif registro.nameID == 3:
        registro.string = "Mano-Regular; derived from Dancing Script"
fuente.flavor = "woff2"
fuente.save(PAGINA / "styles" / "mano.woff2")

# The licence: the copyright file's OFL paragraph, without Debian's leading space and " ." lines.
texto = pathlib.Path(COPYRIGHT).read_text(encoding="utf-8")
bloque = texto.split("License: OFL-1.1\n", 1)[1]
lineas = []
for linea in bloque.splitlines():
    if not linea.startswith(" "):
        break
    lineas.append("" if linea.strip() == "." else linea[1:])
licencia = "\n".join(lineas).strip() + "\n"
licencia = re.sub(r"\n{3,}", "\n\n", licencia)
(PAGINA / "public" / "fuentes" / "OFL.txt").write_text(
    "Mano is a subset of Dancing Script, renamed as the licence asks of modified versions.\n\n" + licencia,
    encoding="utf-8")
