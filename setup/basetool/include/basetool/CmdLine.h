// The process's arguments, split by the system's command-line rules.
#pragma once

#include <string>
#include <vector>

namespace basetool {

class CCmdLine {
 public:
  CCmdLine();  // this process's command line
  explicit CCmdLine(const wchar_t* commandLine);

  int Count() const { return static_cast<int>(m_args.size()); }
  const std::vector<std::wstring>& Args() const { return m_args; }
  // argv[1], or empty with fewer than two arguments.
  std::wstring GetFirstArg() const;

 private:
  void Split(const wchar_t* commandLine);
  std::vector<std::wstring> m_args;
};

}  // namespace basetool
