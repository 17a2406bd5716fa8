// Top-level windows visible to other processes of the same user.
//
// Each process that has top-level windows keeps one entry file in a private
// per-user folder ($XDG_RUNTIME_DIR/zavo-windows, else /tmp/zavo-<uid>/windows,
// mode 0700) naming its pid, its start time, its socket and its windows, and
// serves a Unix socket (0600) on a background thread. Other processes read the
// entries to find windows and ask the socket to post, show or activate them.
// Only peers of the same user are served (checked with SO_PEERCRED). Entries
// of processes that are gone are ignored and removed.
#include "internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "win32/codepage.h"

namespace win32 {
namespace user {
namespace {

const int kIoTimeout_ms = 7000;       // bounds every socket read and write
const uint32_t kOwnerCall_ms = 5000;  // how long the server waits for the UI thread

struct RemoteEntry {
  uint32_t pid = 0;
  std::string socketPath;
  struct Win {
    uint32_t number = 0;
    DWORD tid = 0;
    std::wstring className;
    std::wstring title;
  };
  std::vector<Win> windows;
};

struct RemoteState {
  std::mutex mu;  // never held while the window lock is taken
  std::string folderOverride;
  std::string folder;
  bool folderResolved = false;
  bool serverStarted = false;
  bool stopped = false;
  int listenFd = -1;
  int stopFd = -1;
  std::thread server;
  std::string socketPath;
  std::string entryPath;
};

RemoteState& R() {
  static auto* r = new RemoteState();  // never destroyed; stopped at exit
  return *r;
}

// Class names and titles travel as UTF-8; the kernel's converter turns
// invalid input into U+FFFD both ways.
std::string ToUtf8(const std::wstring& s) { return win32::FromWide(s, CP_UTF8); }

std::wstring FromUtf8(const std::string& s) { return win32::ToWide(s, CP_UTF8); }

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

std::string Unhex(const std::string& s) {
  if (s == "-") return std::string();
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out += static_cast<char>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

// A folder only this user may use: created 0700, refused when it is a link,
// belongs to someone else or is open to others.
bool PrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string ResolveFolder_R() {
  RemoteState& r = R();
  if (r.folderResolved) return r.folder;
  r.folderResolved = true;
  r.folder.clear();
  if (!r.folderOverride.empty()) {
    if (PrivateDir(r.folderOverride)) r.folder = r.folderOverride;
    return r.folder;
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (xdg && *xdg && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
    std::string p = std::string(xdg) + "/zavo-windows";
    if (PrivateDir(p)) r.folder = p;
    return r.folder;
  }
  std::string base = "/tmp/zavo-" + std::to_string(getuid());
  if (PrivateDir(base) && PrivateDir(base + "/windows")) r.folder = base + "/windows";
  return r.folder;
}

// The kernel's start time of a process, to tell a live process from a later
// one that reuses its pid. 0 when the process does not exist.
unsigned long long ProcessStartTime(uint32_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields after the name start at 3 (state); the start time is field 22.
  for (int i = 3; i < 22; ++i) rest >> field;
  unsigned long long start = 0;
  rest >> start;
  return start;
}

bool ProcessAlive(uint32_t pid, unsigned long long start) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return ProcessStartTime(pid) == start;
}

void SetIoTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kIoTimeout_ms / 1000;
  tv.tv_usec = (kIoTimeout_ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one line (without its end) of at most 1 KiB.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c;
  while (line->size() < 1024) {
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

bool ParseEntry(const std::string& path, RemoteEntry* e, unsigned long long* start) {
  std::ifstream f(path);
  std::string line, key;
  if (!std::getline(f, line) || line != "zavo-windows 1") return false;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    in >> key;
    if (key == "pid") {
      in >> e->pid;
    } else if (key == "start") {
      in >> *start;
    } else if (key == "socket") {
      std::string hex;
      in >> hex;
      e->socketPath = Unhex(hex);
    } else if (key == "win") {
      RemoteEntry::Win w;
      std::string cls, title;
      in >> w.number >> w.tid >> cls >> title;
      if (!in) continue;
      w.className = FromUtf8(Unhex(cls));
      w.title = FromUtf8(Unhex(title));
      e->windows.push_back(w);
    }
  }
  return e->pid != 0;
}

// Live entries of other processes, in pid order; stale ones are removed.
std::vector<RemoteEntry> ReadEntries() {
  std::string folder;
  {
    std::lock_guard<std::mutex> g(R().mu);
    folder = ResolveFolder_R();
  }
  std::vector<RemoteEntry> out;
  if (folder.empty()) return out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* de = readdir(d)) {
    std::string n = de->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".win") == 0 &&
        n.find_first_not_of("0123456789") == n.size() - 4)
      names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) {
    const std::string path = folder + "/" + n;
    RemoteEntry e;
    unsigned long long start = 0;
    if (!ParseEntry(path, &e, &start)) continue;
    if (e.pid == Pid()) continue;
    if (std::to_string(e.pid) + ".win" != n) continue;
    if (!ProcessAlive(e.pid, start)) {
      unlink(path.c_str());
      const std::string sock = folder + "/" + std::to_string(e.pid) + ".sock";
      unlink(sock.c_str());
      continue;
    }
    // Sockets live beside the entries; anything else is not trusted.
    if (e.socketPath.compare(0, folder.size() + 1, folder + "/") != 0) e.socketPath.clear();
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const RemoteEntry& a, const RemoteEntry& b) { return a.pid < b.pid; });
  return out;
}

bool FindRemote(HWND hwnd, RemoteEntry* entry, RemoteEntry::Win* win) {
  const uint32_t pid = HwndPid(hwnd), number = HwndNumber(hwnd);
  for (auto& e : ReadEntries()) {
    if (e.pid != pid) continue;
    for (auto& w : e.windows) {
      if (w.number != number) continue;
      if (entry) *entry = e;
      if (win) *win = w;
      return true;
    }
  }
  return false;
}

// One request, one reply line; empty on any failure.
std::string Ask(HWND hwnd, const std::string& request) {
  RemoteEntry e;
  if (!FindRemote(hwnd, &e, nullptr) || e.socketPath.empty()) return std::string();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  SetIoTimeouts(fd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (e.socketPath.size() >= sizeof(addr.sun_path)) {
    close(fd);
    return std::string();
  }
  std::memcpy(addr.sun_path, e.socketPath.c_str(), e.socketPath.size() + 1);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      WriteAll(fd, request + "\n")) {
    ReadLine(fd, &reply);
  }
  close(fd);
  return reply;
}

bool ReplyValue(const std::string& reply, long long* value) {
  if (reply.compare(0, 3, "OK ") != 0) return false;
  *value = std::strtoll(reply.c_str() + 3, nullptr, 10);
  return true;
}

// System messages whose parameters may carry pointers (WM_SETTEXT,
// WM_COPYDATA, WM_TIMER with its procedure, ...) cannot be posted from
// another process, where such values mean nothing; as on Windows, only the
// plain ones and the application's own range (WM_USER and above) can.
bool RemotePostAllowed(UINT msg) {
  if (msg >= WM_USER) return true;
  switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE:
      return true;
    default:
      return false;
  }
}

// Turns one request into a call on this process's window.
std::string Serve(const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  uint32_t number = 0;
  in >> verb >> number;
  if (!in || number < 2) return "ERR";
  HWND hwnd = MakeHwnd(Pid(), number);
  {
    // Only published windows may be reached from outside.
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w || w->parent || w->messageOnly) return "ERR";
  }
  if (verb == "POST") {
    unsigned long long msg = 0, wParam = 0;
    long long lParam = 0;
    in >> msg >> wParam >> lParam;
    if (!in || msg > 0xFFFFFFFFull || !RemotePostAllowed(static_cast<UINT>(msg))) return "ERR";
    BOOL ok = PostMessageW(hwnd, static_cast<UINT>(msg), static_cast<WPARAM>(wParam),
                           static_cast<LPARAM>(lParam));
    return "OK " + std::to_string(ok);
  }
  if (verb == "SHOW") {
    int cmd = -1;
    in >> cmd;
    if (!in || cmd < 0 || cmd > SW_FORCEMINIMIZE) return "ERR";
    bool ran = false;
    LRESULT r = RunOnOwnerThread(
        hwnd, [hwnd, cmd]() -> LRESULT { return ShowWindow(hwnd, cmd); }, kOwnerCall_ms, &ran);
    return ran ? "OK " + std::to_string(r) : "ERR";
  }
  if (verb == "FG") {
    bool ran = false;
    LRESULT r = RunOnOwnerThread(
        hwnd, [hwnd]() -> LRESULT { return SetForegroundWindow(hwnd); }, kOwnerCall_ms, &ran);
    return ran ? "OK " + std::to_string(r) : "ERR";
  }
  return "ERR";
}

void ServerLoop(int listenFd, int stopFd) {
  pthread_setname_np(pthread_self(), "win32-remote");
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int n = poll(fds, 2, -1);  // woken by the stop event at shut-down
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SetIoTimeouts(fd);
    ucred cred{};
    socklen_t len = sizeof(cred);
    std::string line;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid() &&
        ReadLine(fd, &line)) {
      WriteAll(fd, Serve(line) + "\n");
    }
    close(fd);
  }
}

void StopServer() {
  RemoteState& r = R();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(r.mu);
    r.stopped = true;
    if (!r.serverStarted) return;
    uint64_t one = 1;
    if (write(r.stopFd, &one, sizeof(one)) < 0) { /* the thread ends with the process */
    }
    t = std::move(r.server);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(r.mu);
  close(r.listenFd);
  close(r.stopFd);
  r.listenFd = r.stopFd = -1;
  r.serverStarted = false;
  unlink(r.socketPath.c_str());
  if (!r.entryPath.empty()) unlink(r.entryPath.c_str());
}

bool StartServer_R(const std::string& folder) {
  RemoteState& r = R();
  if (r.serverStarted) return true;
  if (r.stopped) return false;
  std::string path = folder + "/" + std::to_string(Pid()) + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  r.listenFd = fd;
  r.stopFd = stopFd;
  r.socketPath = path;
  r.server = std::thread(ServerLoop, fd, stopFd);
  r.serverStarted = true;
  std::atexit(StopServer);
  return true;
}

}  // namespace

void PublishWindows() {
  struct Item {
    uint32_t number;
    DWORD tid;
    std::wstring cls, title;
  };
  std::vector<Item> items;
  {
    auto lk = Lock();
    for (HWND h : S().topLevel) {
      auto w = FindWindow_L(h);
      if (!w || w->messageOnly || w->destroying) continue;
      items.push_back(Item{HwndNumber(h), w->tid, w->cls ? w->cls->name : std::wstring(), w->text});
    }
  }
  RemoteState& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  if (r.stopped) return;
  const std::string folder = ResolveFolder_R();
  if (folder.empty()) return;
  const std::string entry = folder + "/" + std::to_string(Pid()) + ".win";
  if (!r.entryPath.empty() && r.entryPath != entry) unlink(r.entryPath.c_str());
  if (items.empty()) {
    unlink(entry.c_str());
    r.entryPath.clear();
    return;
  }
  if (!StartServer_R(folder)) return;
  std::ostringstream out;
  out << "zavo-windows 1\n"
      << "pid " << Pid() << "\n"
      << "start " << ProcessStartTime(Pid()) << "\n"
      << "socket " << Hex(r.socketPath) << "\n";
  for (auto& it : items)
    out << "win " << it.number << " " << it.tid << " " << Hex(ToUtf8(it.cls)) << " "
        << Hex(ToUtf8(it.title)) << "\n";
  // Written whole and renamed, so readers never see half an entry.
  const std::string tmp = entry + ".tmp";
  int fd = win32::OpenOwnerOnly(tmp, O_TRUNC);
  if (fd < 0) return;
  const std::string data = out.str();
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), entry.c_str()) != 0) {
    unlink(tmp.c_str());
    return;
  }
  r.entryPath = entry;
}

HWND RemoteFind(LPCWSTR className, LPCWSTR title, HWND after) {
  bool passed = after == nullptr;
  const std::wstring cls = className ? Lower(className) : std::wstring();
  for (auto& e : ReadEntries()) {
    for (auto& w : e.windows) {
      HWND h = MakeHwnd(e.pid, w.number);
      if (!passed) {
        if (h == after) passed = true;
        continue;
      }
      if (className && Lower(w.className) != cls) continue;
      if (title && w.title != title) continue;
      return h;
    }
  }
  return nullptr;
}

bool RemoteIsWindow(HWND hwnd) { return FindRemote(hwnd, nullptr, nullptr); }

DWORD RemoteThreadId(HWND hwnd) {
  RemoteEntry::Win w;
  return FindRemote(hwnd, nullptr, &w) ? w.tid : 0;
}

bool RemoteTexts(HWND hwnd, std::wstring* className, std::wstring* title) {
  RemoteEntry::Win w;
  if (!FindRemote(hwnd, nullptr, &w)) return false;
  if (className) *className = w.className;
  if (title) *title = w.title;
  return true;
}

bool RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  long long v = 0;
  std::ostringstream req;
  req << "POST " << HwndNumber(hwnd) << " " << msg << " " << static_cast<unsigned long long>(wParam)
      << " " << static_cast<long long>(lParam);
  return ReplyValue(Ask(hwnd, req.str()), &v) && v != 0;
}

BOOL RemoteShow(HWND hwnd, int cmd) {
  long long v = 0;
  std::ostringstream req;
  req << "SHOW " << HwndNumber(hwnd) << " " << cmd;
  return ReplyValue(Ask(hwnd, req.str()), &v) && v != 0 ? TRUE : FALSE;
}

BOOL RemoteForeground(HWND hwnd) {
  long long v = 0;
  std::ostringstream req;
  req << "FG " << HwndNumber(hwnd);
  return ReplyValue(Ask(hwnd, req.str()), &v) && v != 0 ? TRUE : FALSE;
}

}  // namespace user

void SetWindowRegistryFolder(const std::string& folder) {
  {
    std::lock_guard<std::mutex> g(user::R().mu);
    user::R().folderOverride = folder;
    user::R().folderResolved = false;
  }
  user::PublishWindows();
}

std::string GetWindowRegistryFolder() {
  std::lock_guard<std::mutex> g(user::R().mu);
  return user::ResolveFolder_R();
}

}  // namespace win32
