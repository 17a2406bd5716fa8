// ATL's base header: the Win32 subset, as on Windows.
#pragma once

#include <windows.h>
