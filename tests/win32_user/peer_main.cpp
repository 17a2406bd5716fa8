// Plays another process of the same user for the cross-process window
// tests. Exit code 0 means every step worked; others name the failed step.
//   find  CLASS            : exit 0 when a window of CLASS is found, 2 when not
//   poke  CLASS MSG TITLE  : find, check, post MSG (7, -9), restore, foreground
//   orphan CLASS           : create a top-level window and die without cleaning up
#include <windows.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Arguments are UTF-8 (window titles may be Chinese).
std::wstring Wide(const char* s) {
  std::wstring w;
  while (*s) {
    unsigned char b = static_cast<unsigned char>(*s++);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t c = extra ? (b & (0x3F >> extra)) : b;
    for (int i = 0; i < extra && *s; ++i) c = (c << 6) | (static_cast<unsigned char>(*s++) & 0x3F);
    w += static_cast<wchar_t>(c);
  }
  return w;
}

int Poke(const std::wstring& cls, UINT msg, const std::wstring& title) {
  if (!FindWindowW(cls.c_str(), nullptr)) return 2;
  HWND h = FindWindowW(cls.c_str(), title.c_str());
  if (!h) return 6;
  if (!IsWindow(h)) return 3;
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(h, &pid) || pid != static_cast<DWORD>(getppid())) return 4;
  wchar_t text[64];
  GetWindowTextW(h, text, 64);
  if (title != text) return 5;
  if (!PostMessageW(h, msg, 7, -9)) return 7;
  if (PostMessageW(h, WM_SETTEXT, 0, 12345)) return 8;  // pointer-carrying: refused
  ShowWindow(h, SW_RESTORE);
  if (!SetForegroundWindow(h)) return 9;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string mode = argv[1];
  const std::wstring cls = Wide(argv[2]);
  if (mode == "find") return FindWindowW(cls.c_str(), nullptr) ? 0 : 2;
  if (mode == "poke" && argc >= 5)
    return Poke(cls, static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)), Wide(argv[4]));
  if (mode == "orphan") {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = cls.c_str();
    if (!RegisterClassExW(&wc)) return 10;
    if (!CreateWindowExW(0, cls.c_str(), L"orphan", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                         nullptr, nullptr))
      return 11;
    _exit(0);  // as if it crashed: the entry stays behind
  }
  return 64;
}
