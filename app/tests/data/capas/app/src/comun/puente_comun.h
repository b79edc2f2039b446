#pragma once
#include "ventana/puente.h"
