// Win32 name of the GDI subset; see gdi/gdi.h.
#pragma once
#include "gdi/gdi.h"
