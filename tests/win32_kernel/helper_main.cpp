// The other process of the kernel tests.
//   exit <code>                  exits with the code
//   sleep <ms>                   sleeps, then exits 0
//   mutex <name> <ready-file>    holds the named mutex, writes the creation
//                                error code to ready-file, then sleeps until
//                                killed (at most 60 s)
//   args <out-file> [args...]    writes each argument on its own line (UTF-8)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

static bool WriteText(const char* path, const std::string& text) {
  std::string tmp = std::string(path) + ".part";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return rename(tmp.c_str(), path) == 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return atoi(argv[2]);
  if (mode == "sleep" && argc == 3) {
    Sleep(static_cast<DWORD>(atoi(argv[2])));
    return 0;
  }
  if (mode == "mutex" && argc == 4) {
    std::wstring name = win32::ToWide(argv[2]);
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    DWORD e = GetLastError();
    if (!h) return 101;
    if (!WriteText(argv[3], std::to_string(e))) return 102;
    Sleep(60000);
    return 0;
  }
  if (mode == "args" && argc >= 3) {
    std::string text;
    for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\n";
    return WriteText(argv[2], text) ? 0 : 103;
  }
  return 100;
}
