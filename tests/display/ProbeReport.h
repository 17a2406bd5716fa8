// What a display probe saw: one line at a time, appended to the file named by
// ZAVO_PROBE_OUT, so the test that started the probe can read it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "UIlib.h"

inline void Report(const std::string& line) {
  const char* path = std::getenv("ZAVO_PROBE_OUT");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

inline void Report(const std::wstring& line) { Report(DuiLib::WideToUtf8(line)); }
