// Loading the engine module: only on the thread that shows its windows on a
// desktop, so headless runs (tests) never load WebKit.
#include "web/Engine.h"

#include <dlfcn.h>

#include <cwctype>
#include <mutex>
#include <string>

#include "win32/display.h"

namespace web {
namespace {

using CreateFn = IEngineView* (*)(IEngineSink*);

std::string ModuleDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CreateEngineView), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

CreateFn LoadModule() {
  static std::once_flag once;
  static CreateFn create = nullptr;
  std::call_once(once, [] {
    void* lib = dlopen((ModuleDir() + "/zavo_webkit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("zavo_webkit.so", RTLD_NOW | RTLD_LOCAL);
    if (lib) create = reinterpret_cast<CreateFn>(dlsym(lib, "ZavoWebKitCreate"));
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
