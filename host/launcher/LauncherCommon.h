// Launcher routines shared with the updater and the uninstaller: the
// single-instance lock and the elevation check.
#pragma once

#include <windows.h>

struct SingletonMutex {
  HANDLE mutex = nullptr;
  bool firstInstance = true;
};

// Creates the named single-instance lock, not initially owned. firstInstance
// is false when another holder exists (ERROR_ALREADY_EXISTS); a failed
// creation leaves a null handle and firstInstance true.
SingletonMutex CreateSingletonMutex(const wchar_t* name);
// Releases and closes the handle; safe on an empty record.
void ReleaseSingletonMutex(SingletonMutex& singleton);
// The setup programs' claim: takes the lock into *claimed and gives true for
// the first instance; otherwise posts activateMsg to the running instance's
// window (found by its title), releases the lock and gives false.
bool ClaimSingleInstance(const wchar_t* lockName, const wchar_t* windowTitle, UINT activateMsg,
                         SingletonMutex* claimed);

enum ElevationResult {
  ELEVATION_CONTINUE = 1,
  ELEVATION_CANCELLED = 2,
  ELEVATION_RELAUNCHED = 3,
};

bool IsUserAdmin();
bool IsUacEnabled();

// The three questions the elevation decision asks, replaceable in tests.
struct ElevationChecks {
  bool (*isUserAdmin)();
  bool (*isUacEnabled)();
  // Starts the program again with the verb "runas"; false with the system's
  // error code in *error when the start failed.
  bool (*relaunchElevated)(DWORD* error);
};
ElevationChecks DefaultElevationChecks();
int DecideElevation(const ElevationChecks& checks);

// The program never gains rights by relaunching itself here: the check
// reports that the process may continue.
int RelaunchElevatedIfNeeded();
