// libFuzzer target: the plug-in list file (OBPlugin.xml), read from a file
// like the launcher reads it, with a log-switch component to fill.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "PluginXmlReader.h"

namespace {

using namespace IAPP_interface;

class LogConfig : public ILogConfig {
 public:
  LogConfigInfo GetLogConfig(std::wstring) override { return LogConfigInfo(); }
  // Adds up key lengths, not calls: keys of 3 and 5 characters leave 8.
  void SetLogConfig(std::wstring key, bool, int) override { keys += key.size(); }
  size_t keys = 0;
};

class Core : public IAppCore {
 public:
  void* RegisterComponent(const wchar_t*, void*) override { return nullptr; }
  int UnregisterComponent(void*) override { return -1; }
  // Any name but ILogConfig gets -1 and leaves *out untouched. The pointer handed out is to a
  // member, so it is good only while this Core lives.
  int QueryComponent(const wchar_t* name, void** out) override {
    if (std::wcscmp(name, L"ILogConfig") != 0) return -1;
    *out = static_cast<ILogConfig*>(&config);
    return 0;
  }
  int SendEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return -1; }
  int PostEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return -1; }
  LogConfig config;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzutil::TempDir() + "/OBPlugin.xml";
  fuzzutil::WriteFile(path, data, size);
  Core core;
  // Declared after core, so it is destroyed before the object it was given.
  CPluginXmlReader reader(&core);
  std::vector<PluginItem> items;
  // Widens byte by byte, which keeps only an ASCII path intact.
  const std::wstring wpath(path.begin(), path.end());
  reader.Load(wpath, items, L"");
  // Reads the same file with a non-empty last argument, into items as the first load left it.
  reader.Load(wpath, items, L"1.0");
  return 0;
}
