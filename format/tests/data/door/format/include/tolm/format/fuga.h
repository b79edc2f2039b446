#pragma once
#include "tolm/format/error.h"
#include "sqlite.h"
