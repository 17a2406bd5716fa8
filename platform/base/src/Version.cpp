/*
 * Answers version queries from a text fixed at build time: Read checks at most that the named path
 * is a regular file, never its contents, and GetVersionString hands the text out only after a
 * successful Read.
 */
#include <sys/stat.h>

#include <atomic>

#include "util/StringEncoding.h"
#include "util/UtilVersion.h"
#include "win32/clock.h"

#ifndef ZAVO_VERSION_TEXT
#error "ZAVO_VERSION_TEXT must come from the build"
#endif

namespace Util {

namespace {
// Linux is newer than every Windows the ordinal names; 10 is a modern system.
const int kLinuxShellType = 10;
std::atomic<int> g_shellTypeOverride{0};
}  // namespace

UtilVersion::UtilVersion() : m_read(false) {}

bool UtilVersion::Read(const wchar_t* modulePath) {
  m_read = false;
  // A null or empty path skips the file check and succeeds.
  if (modulePath && *modulePath) {
    std::string path = StringEncoding::unicodeToUtf8(modulePath);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  m_read = true;
  return true;
}

std::wstring UtilVersion::GetVersionString(int index) const {
  if (!m_read || index != -1) return std::wstring();
  return GetBuildVersion();
}

std::wstring UtilVersion::GetBuildVersion() {
  return StringEncoding::utf8ToUnicode(ZAVO_VERSION_TEXT);
}

int UtilVersion::GetShellType() {
  int forced = g_shellTypeOverride.load();
  return forced > 0 ? forced : kLinuxShellType;
}

// Zero or a negative value clears the override, so GetShellType returns 10 again.
void UtilVersion::SetShellTypeOverride(int shellType) {
  g_shellTypeOverride.store(shellType > 0 ? shellType : 0);
}

unsigned long long TimeUtil::getTimeMs() { return win32::GetClock()->NowMs(); }

}  // namespace Util
