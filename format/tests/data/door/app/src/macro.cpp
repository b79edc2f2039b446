// Includes SQLite's header through a macro instead of naming it directly.
#define CABECERA <sqlite3.h>
#include CABECERA
