// Version information. Our modules carry no Windows version resource; every
// module of the build has the build's version (PROJECT_VERSION plus the build
// number), e.g. "3.1.0.0".
#pragma once

#include <string>

namespace Util {

class UtilVersion {
 public:
  UtilVersion();
  // Reads the version of a module: null or empty means the running program.
  // False when the module file does not exist.
  bool Read(const wchar_t* modulePath = nullptr);
  // With -1: the whole version "major.minor.build.revision"; empty before a
  // successful Read and for other indexes.
  std::wstring GetVersionString(int index = -1) const;

  // The build's version text, available without Read.
  static std::wstring GetBuildVersion();

  // An ordinal of the operating system in which 7 stands for Windows XP and
  // 8 for the next newer system; on Linux it reports a modern system (10).
  static int GetShellType();
  // Tests replace the answer; 0 restores the real one.
  static void SetShellTypeOverride(int shellType);

 private:
  bool m_read;
};

class TimeUtil {
 public:
  // Milliseconds of the process clock (win32::GetClock, replaceable in tests).
  static unsigned long long getTimeMs();
};

}  // namespace Util
