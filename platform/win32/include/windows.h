// The Win32 subset the client calls, implemented on Linux. Each area has its
// own header under win32/; include this one as code written for Windows does.
#pragma once

#include "win32/types.h"
#include "win32/clock.h"

#include "win32/errors.h"
#include "win32/debug.h"
#include "win32/codepage.h"
#include "win32/files.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/module.h"
#include "win32/process.h"
#include "win32/crypt.h"
#include "win32/netinfo.h"
#include "win32/crt.h"
#include "win32/com.h"
#include "win32/window.h"
// GDI's declarations, as on Windows; its code is linked by those that draw (zavo_gdi).
#include <wingdi.h>
