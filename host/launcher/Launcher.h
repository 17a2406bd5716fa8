// The launcher's start-up and shut-down.
#pragma once

#include <string>

#include <windows.h>

// Exit codes: 1 for another instance, refused elevation, a missing core, an
// unreadable plug-in list or a plug-in that failed to start; 0 when COM
// cannot be initialised; otherwise the quit message's code.
int LauncherMain(HINSTANCE instance);

// Deletes "gifts" below the picture cache; only below a non-empty absolute
// cache path, and never through a symbolic link. Returns whether it ran.
bool DeleteGiftCache(const std::wstring& pictureCachePath);
