// Loading the engine module: only on the thread that shows its windows on a
// desktop, so headless runs (tests) never load WebKit.
#include "web/Engine.h"

#include <cwctype>
#include <mutex>
#include <string>

#include "win32/display.h"
#include "win32/module.h"

namespace web {
namespace {

using CreateFn = IEngineView* (*)(IEngineSink*);

CreateFn LoadModule() {
  static std::once_flag once;
  static CreateFn create = nullptr;
  std::call_once(once, [] {
    HMODULE lib = win32::LoadSiblingModule(reinterpret_cast<const void*>(&CreateEngineView),
                                           "zavo_webkit.so");
    if (lib) create = reinterpret_cast<CreateFn>(GetProcAddress(lib, "ZavoWebKitCreate"));
  });
  return create;
}

}  // namespace

bool IsLoadableAddress(const std::wstring& url) {
  const size_t colon = url.find(L':');
  if (colon == std::wstring::npos) return false;
  std::wstring scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<wchar_t>(std::towlower(c));
  return (scheme == L"http" || scheme == L"https") && url.compare(colon, 3, L"://") == 0;
}

IEngineView* CreateEngineView(IEngineSink* sink) {
  if (win32::display::IsHeadless()) return nullptr;
  // The page shows in a window of this thread: it is the display thread.
  if (!win32::display::Attach()) return nullptr;
  CreateFn create = LoadModule();
  return create ? create(sink) : nullptr;
}

}  // namespace web
