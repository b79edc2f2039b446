#include <string>
#include "fallo.h"
