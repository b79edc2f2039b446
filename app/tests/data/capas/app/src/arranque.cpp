#include "ventana/shell.h"
#include <gtk/gtk.h>
