#include "tolm/format/table.h"
