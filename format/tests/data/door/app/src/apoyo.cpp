#include "tolm/format/testing/database.h"
