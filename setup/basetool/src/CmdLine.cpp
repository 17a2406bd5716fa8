/*
 * Both constructors go through Split, which copies each argument into the object; when the system
 * cannot split the line, the list stays empty.
 */
#include "basetool/CmdLine.h"

#include <windows.h>

namespace basetool {

CCmdLine::CCmdLine() { Split(GetCommandLineW()); }

CCmdLine::CCmdLine(const wchar_t* commandLine) { Split(commandLine); }

void CCmdLine::Split(const wchar_t* commandLine) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine ? commandLine : L"", &argc);
  if (!argv) return;
  for (int i = 0; i < argc; ++i) m_args.emplace_back(argv[i]);
  // The arguments were copied above, so the array can be released.
  LocalFree(argv);
}

std::wstring CCmdLine::GetFirstArg() const {
  return m_args.size() >= 2 ? m_args[1] : std::wstring();
}

}  // namespace basetool
