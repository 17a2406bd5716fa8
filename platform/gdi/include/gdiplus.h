// Win32 name of the GDI+ subset; see gdi/gdiplus.h.
#pragma once
#include "gdi/gdiplus.h"
