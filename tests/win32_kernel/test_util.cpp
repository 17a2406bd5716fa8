/*
 * Gives the kernel tests numbered folders and names, UTF-8 conversion, whole-file reads and
 * writes, file polling and environment overrides that undo themselves. NewFolder and UniqueName
 * draw from separate atomic counters. WaitForFile polls Exists.
 */
#include "test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ProcessFolders.h"
#include "Wait.h"

namespace kt {

const std::string& Root() { return zavo_test::ProcessRoot(); }

std::string NewFolder(const std::string& stem) {
  static std::atomic<int> n{0};
  std::string p = Root() + "/" + stem + "-" + std::to_string(++n);
  mkdir(p.c_str(), 0755);
  return p;
}

std::wstring Wide(const std::string& utf8) { return win32::ToWide(utf8, CP_UTF8); }
std::string Utf8(const std::wstring& wide) { return win32::FromWide(wide, CP_UTF8); }

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool WaitForFile(const std::string& path, int timeout_ms) {
  return zavo_test::WaitUntil([&] { return Exists(path); }, timeout_ms);
}

std::string HelperPath() {
  return win32::ToNativePath(win32::ProgramFolder()) + "/win32_kernel_helper";
}

std::wstring UniqueName(const wchar_t* stem) {
  static std::atomic<int> n{0};
  return std::wstring(stem) + L"_" + std::to_wstring(getpid()) + L"_" + std::to_wstring(++n);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  const char* old = getenv(name);
  m_had = old != nullptr;
  // Copied before setenv, which may invalidate the string getenv returned.
  if (old) m_old = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // Tells a variable that was set but empty from one that was unset; m_old is empty in both cases.
  if (m_had)
    setenv(m_name.c_str(), m_old.c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

}  // namespace kt
