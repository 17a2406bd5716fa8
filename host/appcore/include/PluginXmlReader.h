// Reader of the plug-in list "OBPlugin.xml": the plug-in items in start order
// and the log switches, which go to the "ILogConfig" component.
#pragma once

#include <string>
#include <vector>

#include "IAppCore.h"
#include "ILogConfig.h"

namespace IAPP_interface {

struct PluginItem {
  std::wstring version;  // "version" of "appplugin", the same in every item
  std::wstring type;
  std::wstring name;
  std::wstring file;  // library file name in the program folder (a plain name)
};

// Whether a library name stays in the program folder: no folder part
// ("/", "\\"), no drive, not "." or "..". An empty name names nothing.
bool IsPlainLibraryName(const std::wstring& name);

class CPluginXmlReader {
 public:
  // The list is a small hand-written file; anything larger is refused.
  static const size_t kMaxFileBytes = 1024 * 1024;

  // Looks up "ILogConfig" once; without it the log switches are skipped.
  explicit CPluginXmlReader(IAppCore* core);

  // False for an empty path, an unreadable, oversized, too deeply nested
  // or invalid file, a missing "appplugin" or "item", an item whose library
  // is not a plain name (it would load code from outside the program
  // folder), or a version other than the required one (compared regardless
  // of case; an empty required version accepts any).
  bool Load(const std::wstring& path, std::vector<PluginItem>& items,
            const std::wstring& requiredVersion);
  // Why the last Load failed, in one line ("is not a regular file", ...),
  // for the start's failure message; empty after a Load that succeeded.
  const std::string& Error() const { return m_error; }

 private:
  bool Fail(const std::string& why);

  IAppCore* m_core;
  ILogConfig* m_logConfig = nullptr;
  std::vector<PluginItem> m_items;
  std::string m_error;
};

}  // namespace IAPP_interface
