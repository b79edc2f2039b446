// Below every layer, compiled into a library of its own; reaches GTK through a macro.
#define CABECERA <gdk/gdk.h>
#include CABECERA
