// The Win32 subset the client calls, implemented on Linux. Each area has its
// own header under win32/; include this one as code written for Windows does.
#pragma once

#include "win32/types.h"
#include "win32/clock.h"

#if __has_include("win32/errors.h")
#include "win32/errors.h"
#endif
#if __has_include("win32/debug.h")
#include "win32/debug.h"
#endif
#if __has_include("win32/codepage.h")
#include "win32/codepage.h"
#endif
#if __has_include("win32/files.h")
#include "win32/files.h"
#endif
#if __has_include("win32/profile.h")
#include "win32/profile.h"
#endif
#if __has_include("win32/registry.h")
#include "win32/registry.h"
#endif
#if __has_include("win32/sync.h")
#include "win32/sync.h"
#endif
#if __has_include("win32/module.h")
#include "win32/module.h"
#endif
#if __has_include("win32/process.h")
#include "win32/process.h"
#endif
#if __has_include("win32/crypt.h")
#include "win32/crypt.h"
#endif
#if __has_include("win32/netinfo.h")
#include "win32/netinfo.h"
#endif
#if __has_include("win32/crt.h")
#include "win32/crt.h"
#endif
#if __has_include("win32/com.h")
#include "win32/com.h"
#endif
#if __has_include("win32/window.h")
#include "win32/window.h"
#endif
// GDI lives in its own stand-in; present when a caller links it.
#if __has_include(<wingdi.h>)
#include <wingdi.h>
#endif
