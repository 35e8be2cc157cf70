// The console input lives in src/input/ so that the editing code and both front ends
// can use it; this name remains for sources that still include it from here.
#pragma once

#include "input/input.h"
