#pragma once
#include "tolm/format/error.h"
