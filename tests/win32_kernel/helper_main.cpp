// The other process of the kernel tests.
//   exit <code>                  exits with the code
//   sleep <ms>                   sleeps, then exits 0
//   mutex <name> <ready-file>    holds the named mutex, writes the creation
//                                error code to ready-file, then sleeps until
//                                killed (at most 60 s)
//   args <out-file> [args...]    writes each argument on its own line (UTF-8)
//   leave <out-file>             starts "sleep 60000" of itself, does not wait
//                                for it, and ends; at its very end (after the
//                                libraries' own ends) it writes the child's
//                                pid and the names of the threads still there
//                                ("thread NAME", or "ending NAME" for one
//                                already ending)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

static std::string g_leaveOut;
static std::string g_leaveChild;

// Whether the thread is past its start of exiting (the kernel's PF_EXITING
// in its flags). A joined thread is: its join returns as soon as it has
// let go of its stack, but it stays listed until the kernel has finished
// ending it, which on a busy machine may be a while later.
static bool Exiting(const std::string& task) {
  std::ifstream stat(task + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');  // the name may hold anything
  if (name_end == std::string::npos) return false;
  std::istringstream fields(line.substr(name_end + 1));
  std::string state, ppid, pgrp, session, tty, tpgid;
  unsigned long flags = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags)) return false;
  const unsigned long kExiting = 0x4;
  return (flags & kExiting) != 0;
}

// Registered before anything of the kernel library is used, so it runs after
// the library's own end. Threads still running are listed as "thread",
// those already ending as "ending".
static void WriteThreadsLeft() {
  std::string text = "child " + g_leaveChild + "\n";
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      std::ifstream comm(task + "/comm");
      std::string name;
      std::getline(comm, name);
      text += (Exiting(task) ? "ending " : "thread ") + name + "\n";
    }
    closedir(d);
  }
  WriteText(g_leaveOut.c_str(), text);
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  if (std::strcmp(argv[1], "leave") == 0 && argc == 3) {
    g_leaveOut = argv[2];
    if (std::atexit(&WriteThreadsLeft) != 0) return 104;
    std::wstring cmd = L"\"" + win32::ToWide(argv[0]) + L"\" sleep 60000";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return 105;
    g_leaveChild = std::to_string(pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
  }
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
