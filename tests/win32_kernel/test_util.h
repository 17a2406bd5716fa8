// Helpers shared by the kernel tests. Every test runs with HOME, the XDG
// folders and ZAVO_MACHINE_DIR inside one temporary folder (test_main.cpp).
#pragma once

#include <string>

#include "windows.h"

namespace kt {

// The temporary root of this test run (the process folders).
const std::string& Root();
// A fresh folder below the root, unique per call.
std::string NewFolder(const std::string& stem);
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

bool WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);

// Waits (polling) until the file exists, at most timeout_ms.
bool WaitForFile(const std::string& path, int timeout_ms);

// The helper program's native path, and its Windows-style name.
std::string HelperPath();
// A name unique to this process and call.
std::wstring UniqueName(const wchar_t* stem);

// Sets an environment variable for the scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::string m_old;
  bool m_had;
};

}  // namespace kt
