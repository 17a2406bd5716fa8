// What the library does to the process when it is loaded and unloaded, and
// the Flash-player check the live room makes before it enters a room.
#include "GiftAnimation.h"

#include <wingdi.h>

namespace {

DWORD g_attachThread = 0;  // the thread that loaded the library
bool g_oleReady = false;

// The loading thread (the UI thread) hosts the Flash windows, so it gets OLE.
__attribute__((constructor)) void SparkwellAttach() {
  const HRESULT hr = OleInitialize(nullptr);
  g_oleReady = SUCCEEDED(hr);
  g_attachThread = GetCurrentThreadId();
  // Colour depth: the effects draw 32-bit images with per-pixel alpha. A
  // display of another depth is not worked around by patching the system's
  // GetDeviceCaps for the whole process; our GDI answers 32 in any case.
  (void)GetDeviceCaps(nullptr, BITSPIXEL);
}

__attribute__((destructor)) void SparkwellDetach() {
  // OLE counts per thread: only the loading thread's count is ours to undo.
  if (g_oleReady && GetCurrentThreadId() == g_attachThread) OleUninitialize();
  g_oleReady = false;
}

}  // namespace

namespace _gift2014 {

bool Utils::AdobeFlashPlayerIsInstalled() {
  wchar_t folder[MAX_PATH] = {0};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring path(folder, n);
  path += L"\\FlashPlayerApp.exe";
  return PathFileExistsW(path.c_str()) == TRUE;
}

}  // namespace _gift2014
