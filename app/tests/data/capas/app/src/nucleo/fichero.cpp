#include "../ia/gemini.h"
#include <gtk/gtk.h>
