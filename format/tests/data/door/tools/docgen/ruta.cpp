#include "../../format/src/reader_impl.h"
