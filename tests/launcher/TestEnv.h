// Per-process isolation of the user's and the machine's folders: every
// variable the win32 layer maps folders from points into a fresh temporary
// folder, set before anything reads them.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

// A fresh folder below $TMPDIR (else /tmp); the caller removes it.
inline std::string MakeTempDir(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  char* made = mkdtemp(&tmpl[0]);
  return made ? std::string(made) : std::string();
}

inline void IsolateFolders(const std::string& root) {
  const char* names[][2] = {{"HOME", "home"},          {"XDG_DATA_HOME", "home/.local/share"},
                            {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_CACHE_HOME", "home/.cache"},
                            {"XDG_RUNTIME_DIR", "run"},    {"ZAVO_MACHINE_DIR", "machine"}};
  for (auto& n : names) {
    const std::string path = root + "/" + n[1];
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
    setenv(n[0], path.c_str(), 1);
  }
}
