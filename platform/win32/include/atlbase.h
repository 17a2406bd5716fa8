// ATL's base header. The Win32 subset comes first, as on Windows; ATL parts
// that other areas provide (win32/atl.h) are pulled in when they exist.
#pragma once

#include <windows.h>

#if __has_include("win32/atl.h")
#include "win32/atl.h"
#endif
