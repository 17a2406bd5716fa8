// What the workers need of the library-wide ObEncoder.
#pragma once

#include "ObEncoder.h"

// The most recently constructed ObEncoder that still exists, or null.
ObEncoder* obCurrentEncoder();
