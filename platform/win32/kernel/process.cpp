// Processes (posix_spawn, pidfd), command lines, process snapshots, the
// shell's open, user rights and system information.
#include "win32/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.h"
#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/module.h"
#include "win32/sync.h"

// Runs and observes Linux processes behind Windows process, snapshot and shell calls.
// CreateProcessW and ShellExecuteExW resolve a file, call Spawn and pass the pid to TrackChild,
// which enters it in children() and starts a Watch thread. That thread reaps the child, and
// MarkFinished publishes the end under SyncLock for those waiting on handles. OpenProcess shares a
// tracked child's object or makes one for a foreign pid. CWatchThreads joins the threads when the
// program ends. Web addresses go to a replaceable opener instead.
extern char** environ;

using win32::detail::CKernelObject;
using win32::detail::ObjectKind;

namespace {

// One object can stand behind several handles. It changes from running to finished once and does
// not go back; its pidfd is closed with the last reference.
class CProcessObject : public CKernelObject {
 public:
  CProcessObject(pid_t pid, bool child, int pidfd)
      : CKernelObject(ObjectKind::en_Process), m_pid(pid), m_child(child), m_pidfd(pidfd) {}
  ~CProcessObject() override {
    if (m_pidfd >= 0) close(m_pidfd);
  }
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return m_finished; }

  const pid_t m_pid;
  const bool m_child;
  const int m_pidfd;
  // Guarded by SyncLock().
  bool m_finished = false;
  DWORD m_exit_code = STILL_ACTIVE;
  // Set by TerminateProcess before the signal is sent, so that MarkFinished reports the code the
  // caller asked for instead of the one derived from the signal.
  bool m_terminated = false;
  DWORD m_terminate_code = 0;
};

// The entries are fixed when the snapshot is made; m_next is the read position, shared by all
// users of the handle.
class CSnapshotObject : public CKernelObject {
 public:
  CSnapshotObject() : CKernelObject(ObjectKind::en_Snapshot) {}
  std::vector<PROCESSENTRY32W> m_entries;
  size_t m_next = 0;
};

// Weak references, so the table does not keep objects alive. A running child is held by its
// watching thread, whether or not a handle exists.
struct Children {
  std::mutex lock;
  std::map<pid_t, std::weak_ptr<CProcessObject>> by_pid;
};

// Allocated once and not destroyed, so watching threads can still lock it while static objects are
// being torn down.
Children& children() {
  static Children* c = new Children();
  return *c;
}

// Returns -1 where pidfds are not available; Watch and TerminateProcess then fall back to the
// plain pid.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// The state is complete before the waiters are woken, so a waiter that looks again finds the
// object signalled.
void MarkFinished(const std::shared_ptr<CProcessObject>& p, DWORD code) {
  {
    std::lock_guard<std::mutex> g(win32::detail::SyncLock());
    p->m_finished = true;
    // A child ended by TerminateProcess with code 5 has a wait status that works out to 137, yet 5
    // is what is stored.
    p->m_exit_code = p->m_terminated ? p->m_terminate_code : code;
  }
  win32::detail::NotifyWaiters();
}

// The threads that watch processes. The program joins them as it ends (a
// started updater, say, may outlive it): none is left running, or half torn
// down, while the program's own end runs. One descriptor wakes them all.
class CWatchThreads {
 public:
  // The pid is kept so that the destructor can tell a forked copy from the process that owns the
  // threads.
  CWatchThreads() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_owner(getpid()) {}
  ~CWatchThreads() {
    // Set before the wake-up is written, so a thread that wakes finds the flag already true.
    m_stopping = true;
    if (getpid() != m_owner) {
      // A forked copy ending: the threads are its parent's, not its own (nor
      // is the lock's state to be trusted).
      for (Entry& e : m_threads) e.thread.detach();
      return;
    }
    if (m_wake >= 0) {
      // The descriptor is written once and not read, so it stays readable: this one write wakes
      // all threads, including those that reach poll later.
      const uint64_t one = 1;
      ssize_t ignored = write(m_wake, &one, sizeof one);
      (void)ignored;
    }
    // The list is taken over under the lock but joined outside it, so a concurrent Start can get
    // the lock, see that the program is stopping, and return.
    std::list<Entry> all;
    {
      std::lock_guard<std::mutex> g(m_lock);
      all.swap(m_threads);
    }
    for (Entry& e : all)
      if (e.thread.joinable()) e.thread.join();
    // Closed after the joins, because the threads poll this descriptor until they end.
    if (m_wake >= 0) close(m_wake);
  }

  bool Stopping() const { return m_stopping.load(); }

  // Waits up to ms for `fd` (none: -1) to be readable; false when the
  // program is ending.
  bool Wait(int fd, int ms) const {
    // Waiting on m_wake as well is what cuts a wait short at program end. The result of poll is
    // not used: a timeout, a ready descriptor and an interrupting signal all mean that the caller
    // checks again.
    pollfd p[2] = {{m_wake, POLLIN, 0}, {fd, POLLIN, 0}};
    poll(p, fd >= 0 ? 2 : 1, ms);
    return !Stopping();
  }

  // Runs `body` on a thread of its own; those that ended are joined here.
  void Start(std::function<void()> body) {
    std::lock_guard<std::mutex> g(m_lock);
    // Checked under the lock. The destructor sets the flag before it takes the lock, so a thread
    // added after this check is still found and joined.
    if (Stopping()) return;
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      // Just threads that have set their flag are joined, so the join does not wait for a process
      // to end. Without this the list would grow by one entry for each process watched.
      if (it->done->load()) {
        it->thread.join();
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      m_threads.push_back(Entry{std::thread([body, done] {
                                  body();
                                  done->store(true);
                                }),
                                done});
    } catch (const std::system_error&) {
      // No thread: the process is not watched, as when it cannot be opened.
    }
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_lock;
  std::list<Entry> m_threads;
  std::atomic<bool> m_stopping{false};
  const int m_wake;
  const pid_t m_owner;
};

// A function-local static: its destructor runs at normal program end and does the joining.
CWatchThreads& watchThreads() {
  static CWatchThreads threads;
  return threads;
}

// Watches one process until it ends (or the program does). Children are
// always reaped (kept alive by a strong reference); others are watched while
// a handle exists.
void Watch(std::shared_ptr<CProcessObject> strong) {
  // The plain values are copied out here because the thread for a foreign process does not keep
  // the object alive.
  std::weak_ptr<CProcessObject> weak = strong;
  const bool child = strong->m_child;
  const pid_t pid = strong->m_pid;
  const int pidfd = strong->m_pidfd;
  // Drops the thread's strong reference for a foreign process, so the watch ends once its last
  // handle is closed. For a child the reference is kept and the child is reaped in any case.
  if (!child) strong.reset();
  CWatchThreads& threads = watchThreads();
  threads.Start([&threads, weak, strong, child, pid, pidfd]() mutable {
    win32::SetCurrentThreadName("w32-procwatch");
    while (!threads.Stopping()) {
      if (child) {
        int status = 0;
        // Asks for this pid alone, so children started by other code are left to them. WNOHANG
        // lets the loop notice the end of the program.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
          // An exit status of 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
          DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                         : static_cast<DWORD>(128 + WTERMSIG(status));
          MarkFinished(strong, code);
          break;
        }
        if (r < 0 && errno != EINTR) {  // reaped elsewhere: the code is lost
          MarkFinished(strong, 0);
          break;
        }
      } else {
        auto p = weak.lock();
        if (!p) break;
        bool gone;
        if (pidfd >= 0) {
          // A pidfd becomes readable when its process ends; the zero timeout makes this a test
          // rather than a wait.
          struct pollfd pfd = {pidfd, POLLIN, 0};
          gone = poll(&pfd, 1, 0) > 0;
        } else {
          // Signal 0 sends nothing. Failure with EPERM means that the process exists but belongs
          // to someone else, so only ESRCH counts as gone.
          gone = kill(pid, 0) != 0 && errno == ESRCH;
        }
        if (gone) {
          // The exit status of a process that is not our child cannot be read, so 0 is reported.
          MarkFinished(p, 0);
          break;
        }
      }
      // With a pidfd the wait ends as soon as the process does, and 250 ms only bounds the other
      // checks. Without one, 50 ms is the polling interval.
      if (!threads.Wait(pidfd, pidfd >= 0 ? 250 : 50)) break;
    }
    if (child) {
      std::lock_guard<std::mutex> g(children().lock);
      auto it = children().by_pid.find(pid);
      if (it != children().by_pid.end() && it->second.expired()) children().by_pid.erase(it);
    }
  });
}

// Needed for each child that is started, since its thread is what reaps it. The pidfd is opened
// before that thread runs, while the unreaped child still holds its pid.
std::shared_ptr<CProcessObject> TrackChild(pid_t pid) {
  auto p = std::make_shared<CProcessObject>(pid, true, PidfdOpen(pid));
  {
    std::lock_guard<std::mutex> g(children().lock);
    children().by_pid[pid] = p;
  }
  Watch(p);
  return p;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits by the Windows argument rules: "C:\my app\a.exe" "x y" b\"c gives C:\my app\a.exe, then x
// y, then b"c. The result has at least one element even for an empty line, and callers rely on
// that.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  size_t i = 0, n = line.size();
  // The program name: quoted up to the next quote, else up to a blank; no
  // escapes.
  std::wstring first;
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(line[i])) first += line[i++];
  }
  args.push_back(first);
  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes; a quote that is not closed runs to the end of
    // the line.
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == L'\\') {
        size_t k = 0;
        while (i < n && line[i] == L'\\') {
          ++k;
          ++i;
        }
        if (i < n && line[i] == L'"') {
          // Before a quote, two backslashes stand for one. Three and a quote give one backslash
          // and a literal quote; two and a quote give one backslash, and the quote is left for the
          // next round, where it opens or closes quoting.
          arg.append(k / 2, L'\\');
          if (k % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quote stand for themselves, so C:\dir\x comes through
          // unchanged.
          arg.append(k, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Added even when empty, so a bare pair of quotes yields an empty argument.
    args.push_back(arg);
  }
  return args;
}

// Directories can carry the execute permission too, hence the test for a regular file.
bool IsExecutableFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// Starts program directly with argv; returns the child's pid or -1 with the
// last error set.
pid_t Spawn(const std::string& program, const std::vector<std::string>& argv, char* const* envp,
            const std::string& directory) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child changes folder before the program is started, so a relative program path would be
  // looked up from the new folder.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&fa, directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask, defaults;
  // Blocked and ignored signals are inherited across exec. The empty mask and the default actions
  // keep this program's signal setup from reaching the child.
  sigemptyset(&mask);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, s);
  }
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  // These pointers lead into argv, which outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), envp ? envp : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code instead of setting errno.
  if (rc != 0) {
    DWORD e = win32::ErrnoToWin32(rc);
    // The callers pass a program they have already found, so a missing file is put down to the
    // working directory when one was given.
    if (rc == ENOENT && !directory.empty()) e = ERROR_DIRECTORY;
    SetLastError(e);
    return -1;
  }
  return pid;
}

std::vector<std::string> ToNativeArgs(const std::vector<std::wstring>& args) {
  std::vector<std::string> out;
  for (const std::wstring& a : args) out.push_back(win32::detail::WideToUtf8(a));
  return out;
}

// The opener of addresses; the default hands them to xdg-open.
std::mutex g_opener_lock;
// Null stands for DefaultOpener. Opener and context are replaced together under g_opener_lock, so
// one is not used with the other's predecessor.
win32::BrowserOpener g_opener = nullptr;
void* g_opener_context = nullptr;

// Pages that hand an address on: "open-*.html" in "<runtime folder>/zavo-open".
const char kRedirectFolder[] = "zavo-open";
// Long enough for the slowest browser start to have read its page.
const time_t kRedirectPageLifeSeconds = 10 * 60;

// Escapes both kinds of quote as well, so the result fits inside a quoted attribute and between
// tags; WriteRedirectPage uses it for both.
std::string HtmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds a quoted script literal from a list of permitted characters. An ampersand becomes \x26,
// and the two bytes C3 A9 become %C3%A9. The less-than sign is not on the list, so a closing
// script tag cannot appear in the output.
std::string ScriptString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == ':' || c == '.' || c == '?' || c == '=' || c == '-' ||
        c == '_' || c == '%' || c == '~' || c == ',' || c == '+' || c == '#' || c == '@' ||
        c == '!' || c == '*' || c == '(' || c == ')' || c == '$' || c == ';' || c == '[' ||
        c == ']') {
      out += static_cast<char>(c);
    } else {
      // Bytes of a UTF-8 character are percent-encoded (the same address to
      // the browser); other characters become escapes, so nothing in the
      // address can end the string or the script.
      char hex[8];
      snprintf(hex, sizeof hex, c >= 0x80 ? "%%%02X" : "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

// Earlier pages past their life are removed; only our own names, and never
// through a link.
void PruneRedirectPages(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The prefix and the suffix take five characters each; the minimum of ten keeps them from
    // overlapping.
    if (name.compare(0, 5, "open-") != 0 || name.size() < 10 ||
        name.compare(name.size() - 5, 5, ".html") != 0)
      continue;
    struct stat st;
    // Looks names up through the open folder, and judges age by the modification time, which is
    // when the page was written.
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        now - st.st_mtime > kRedirectPageLifeSeconds)
      unlinkat(dirfd(d), name.c_str(), 0);
  }
  closedir(d);
}

// The address can carry the login token (the login redirect): on xdg-open's
// command line, and the browser's after it, every local user could read it
// (/proc/PID/cmdline). The browser gets a page instead that only this user
// may read, in the user's own runtime folder, and the page sends it on.
std::string WriteRedirectPage(const std::string& address) {
  const std::string runtime = win32::RuntimeFolder();
  // Without a runtime folder there is no page, and DefaultOpener fails rather than putting the
  // address on a command line.
  if (runtime.empty()) return std::string();
  const std::string folder = runtime + "/" + kRedirectFolder;
  // An existing folder is accepted here and examined next: lstat reports a link as a link, and the
  // folder must belong to this user with no rights for others.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0)
    return std::string();
  PruneRedirectPages(folder);
  std::string path = folder + "/open-XXXXXX.html";
  // The six X characters are replaced in place, so path then holds the real name; 5 is the length
  // of ".html".
  const int fd = mkstemps(&path[0], 5);  // 0600, made new
  if (fd < 0) return std::string();
  const std::string attr = HtmlAttribute(address);
  // The address appears as a refresh, a script and a link, so the page still works with scripts
  // turned off. Each place needs its own escaping: HtmlAttribute for the markup, ScriptString for
  // the script.
  const std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"referrer\" content=\"no-referrer\">"
      "<meta http-equiv=\"refresh\" content=\"0; url=" +
      attr +
      "\"><title></title></head>\n"
      "<body><script>location.replace(" +
      ScriptString(address) +
      ");</script>"
      "<a href=\"" +
      attr + "\">" + attr + "</a></body></html>\n";
  size_t done = 0;
  while (done < page.size()) {
    const ssize_t n = write(fd, page.data() + done, page.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // A page that was not written in full is removed, so the browser is not handed a cut address.
  if (done != page.size()) {
    unlink(path.c_str());
    return std::string();
  }
  return path;
}

// True means that xdg-open was started, not that a page was shown. The redirect page stays on disk
// until a later call finds it past its life.
bool DefaultOpener(const std::wstring& address, void*) {
  const std::string page = WriteRedirectPage(win32::detail::WideToUtf8(address));
  if (page.empty()) return false;
  std::vector<std::string> argv = {"xdg-open", page};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args.data(), environ) != 0) return false;
  TrackChild(pid);  // reaped when it ends
  return true;
}

bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
  size_t n = wcslen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (win32::detail::FoldCase(s[i]) != win32::detail::FoldCase(prefix[i])) return false;
  }
  return true;
}

// "mailto:x" has a scheme. "C:\a" has none, as its colon is at index 1, and "dir/a:b" has none, as
// the slash ends the search before the colon.
bool HasScheme(const std::wstring& s) {
  if (s.empty() || !iswalpha(s[0])) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L':') return i > 1;  // "C:" would be a drive, not a scheme
    if (!(iswalnum(c) || c == L'+' || c == L'-' || c == L'.')) return false;
  }
  return false;
}

// Characters no Windows file name holds. An address with its query
// ("/x?platform=2&vid=...") is not a program path: a file planted under such
// a name on this system must not be run as one.
bool HasCharacterNoFileNameHolds(const std::wstring& s) {
  for (wchar_t c : s) {
    if (c < 0x20 || c == L'?' || c == L'*' || c == L'"' || c == L'<' || c == L'>' || c == L'|')
      return true;
  }
  return false;
}

// These codes follow the ShellExecute convention that values up to 32 mean failure. Errors without
// a code of their own, such as ERROR_INVALID_NAME, become SE_ERR_NOASSOC.
INT_PTR ShellErrorCode(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;
  }
}

std::string ReadSmallFile(const std::string& path) {
  std::string s;
  win32::ReadWholeFile(path, &s);
  return s;
}

// The kernel adds " (deleted)" once the running file has been removed or replaced; cutting it
// gives the path the program was started from. On failure the errno of readlink is what
// GetProcessImagePath goes by.
std::string ExeLink(pid_t pid) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string p(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (p.size() > deleted.size() &&
      p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0) {
    p.resize(p.size() - deleted.size());
  }
  return p;
}

std::string BaseName(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// What a PSID points to here. CheckTokenMembership and FreeSid cast back to this type, so they may
// be given only a SID from AllocateAndInitializeSid.
struct SidRecord {
  SID_IDENTIFIER_AUTHORITY authority;
  BYTE count;
  DWORD sub[8];
};

}  // namespace

// ---------------------------------------------------------------- memory

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A request for zero bytes is raised to one, because malloc(0) may return null and that would
  // read as a failure.
  void* p = (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<HLOCAL>(p);
}

// Null is accepted, and the null result means success. Blocks from CommandLineToArgvW are released
// through here too.
HLOCAL LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

// ---------------------------------------------------------------- processes

BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION process_information) {
  // Either string is enough. The application name decides which file runs, while the command line
  // supplies the arguments including the first; when one is missing, the other fills both roles.
  if ((!application_name || !*application_name) && (!command_line || !*command_line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::wstring> args;
  std::wstring program;
  if (command_line && *command_line) args = SplitCommandLine(command_line);
  if (application_name && *application_name) {
    program = application_name;
    if (args.empty()) args.push_back(program);
  } else {
    program = args[0];
  }
  // Relative names are looked up from the program's folder, and a Windows name such as "tool.exe"
  // may resolve to "tool".
  std::string path = win32::ResolveSystemFile(program.c_str(), true);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!IsExecutableFile(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  if (environment) {
    if (creation_flags & CREATE_UNICODE_ENVIRONMENT) {
      // The block is a run of terminated strings closed by an empty one: A=1, B=2 and an empty
      // string give two entries.
      for (const wchar_t* e = static_cast<const wchar_t*>(environment); *e; e += wcslen(e) + 1) {
        env_storage.push_back(win32::detail::WideToUtf8(e));
      }
    } else {
      for (const char* e = static_cast<const char*>(environment); *e; e += strlen(e) + 1) {
        env_storage.push_back(win32::detail::WideToUtf8(win32::ToWide(e, CP_ACP)));
      }
    }
    // The pointers are taken after env_storage is complete; collecting them earlier would leave
    // them dangling when the vector grows.
    for (auto& e : env_storage) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  std::string dir = current_directory ? win32::ToNativePath(current_directory) : std::string();
  pid_t pid = Spawn(path, ToNativeArgs(args), environment ? envp.data() : nullptr, dir);
  if (pid < 0) return FALSE;
  auto p = TrackChild(pid);
  if (process_information) {
    // Both handles refer to the same object, so waiting on the thread handle also ends when the
    // process does. The caller has two handles to close.
    process_information->hProcess = win32::detail::InsertHandle(p);
    process_information->hThread = win32::detail::InsertHandle(p);
    process_information->dwProcessId = static_cast<DWORD>(pid);
    process_information->dwThreadId = static_cast<DWORD>(pid);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD process_id) {
  if (process_id == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pid_t pid = static_cast<pid_t>(process_id);
  {
    // Sharing a tracked child's object keeps its real exit code available; an object made for a
    // foreign process would report 0.
    std::lock_guard<std::mutex> g(children().lock);
    auto it = children().by_pid.find(pid);
    if (it != children().by_pid.end()) {
      if (auto p = it->second.lock()) return win32::detail::InsertHandle(p);
    }
  }
  // Other failures, such as EPERM, still mean that the process exists, so it can be opened and
  // watched.
  if (kill(pid, 0) != 0 && errno == ESRCH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<CProcessObject>(pid, false, PidfdOpen(pid));
  HANDLE h = win32::detail::InsertHandle(p);
  Watch(p);
  return h;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A process that can ask about itself is still running.
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto p = win32::detail::LookupAs<CProcessObject>(process, ObjectKind::en_Process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The flag and the code are read under one lock, so the pair is consistent with what
  // MarkFinished stored.
  std::lock_guard<std::mutex> g(win32::detail::SyncLock());
  *exit_code = p->m_finished ? p->m_exit_code : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (process == GetCurrentProcess()) {
    // _exit skips exit handlers and static destructors, and with them the flushing of stdio
    // buffers, so that is done by hand first.
    fflush(nullptr);
    _exit(static_cast<int>(exit_code));
  }
  auto p = win32::detail::LookupAs<CProcessObject>(process, ObjectKind::en_Process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(win32::detail::SyncLock());
    if (p->m_finished) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Recorded before the signal is sent, because the watching thread may reap the child before
    // this call returns.
    p->m_terminated = true;
    p->m_terminate_code = exit_code;
  }
  int rc;
#ifdef SYS_pidfd_send_signal
  if (p->m_pidfd >= 0) {
    // Through the pidfd: never hits a new process that reused the id.
    rc = static_cast<int>(syscall(SYS_pidfd_send_signal, p->m_pidfd, SIGKILL, nullptr, 0));
  } else {
    rc = kill(p->m_pid, SIGKILL);
  }
#else
  rc = kill(p->m_pid, SIGKILL);
#endif
  // ESRCH means that the process ended on its own in the meantime, which counts as success.
  if (rc != 0 && errno != ESRCH) {
    win32::SetLastErrorFromErrno();
    std::lock_guard<std::mutex> g(win32::detail::SyncLock());
    // Taken back after a failed signal; otherwise a later normal exit would be reported with the
    // code given here.
    p->m_terminated = false;
    return FALSE;
  }
  // The signal has been sent, but the process may not have ended yet; a caller who needs that must
  // wait on the handle.
  return TRUE;
}

HANDLE GetCurrentProcess() { return win32::detail::CurrentProcessPseudoHandle(); }

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  auto p = win32::detail::LookupAs<CProcessObject>(process, ObjectKind::en_Process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(p->m_pid);
}

// Unlike TerminateProcess on itself, exit runs static destructors, and so the joining in
// CWatchThreads.
void ExitProcess(UINT exit_code) { exit(static_cast<int>(exit_code)); }

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exe_name, PDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD pid = GetProcessId(process);
  std::wstring path;
  if (!pid || !win32::GetProcessImagePath(pid, &path)) {
    if (!GetLastError()) SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The size counts characters and must leave room for the terminator: a path of 10 needs 11, and
  // 10 is reported back. A buffer that is too small leaves *size unchanged.
  if (!exe_name || *size <= path.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  wmemcpy(exe_name, path.c_str(), path.size() + 1);
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}

// ---------------------------------------------------------------- command line

LPWSTR GetCommandLineW() {
  // Built once and kept for the life of the program, since callers hold on to the returned
  // pointer.
  static std::once_flag once;
  static std::wstring* line = nullptr;
  std::call_once(once, [] {
    std::string raw = ReadSmallFile("/proc/self/cmdline");
    std::wstring out;
    size_t start = 0;
    while (start < raw.size()) {
      // The kernel separates arguments with NUL. The arguments /opt/my app, a b and an empty one
      // give "/opt/my app" "a b" "", which SplitCommandLine takes apart again.
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      std::wstring arg = win32::detail::Utf8ToWide(raw.substr(start, end - start));
      if (!out.empty()) out += L' ';
      // The program name is quoted only when needed, without escapes.
      if (start == 0) {
        out += arg.find_first_of(L" \t") == std::wstring::npos && !arg.empty()
                   ? arg
                   : L"\"" + arg + L"\"";
      } else {
        out += win32::QuoteArgument(arg);
      }
      start = end + 1;
    }
    line = new std::wstring(out);
  });
  return const_cast<LPWSTR>(line->c_str());
}

// Returns a single block with the pointers first, a null pointer after them and the text behind,
// so one LocalFree releases it all. An empty command line yields the program's own path.
LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* argc) {
  if (!argc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  if (!command_line || !*command_line) {
    args.push_back(win32::ProgramPath());
  } else {
    args = SplitCommandLine(command_line);
  }
  size_t chars = 0;
  for (auto& a : args) chars += a.size() + 1;
  // For ab and c that is three pointers and five characters, 3 * 8 + 5 * 4 = 44 bytes on 64-bit
  // Linux.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR) + chars * sizeof(wchar_t);
  auto** block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
  if (!block) return nullptr;
  auto* text = reinterpret_cast<wchar_t*>(block + args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    block[i] = text;
    wmemcpy(text, args[i].c_str(), args[i].size() + 1);
    text += args[i].size() + 1;
  }
  block[args.size()] = nullptr;
  *argc = static_cast<int>(args.size());
  return block;
}

// ---------------------------------------------------------------- snapshots

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto snap = std::make_shared<CSnapshotObject>();
  DIR* d = opendir("/proc");
  if (!d) {
    win32::SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    // The whole name must be a positive number, which leaves out entries such as "self" and "sys".
    if (!end || *end || pid <= 0) continue;
    std::string base = "/proc/" + std::string(e->d_name);
    std::string stat = ReadSmallFile(base + "/stat");
    // The process name stands in parentheses and may itself contain blanks and parentheses, so the
    // fields are counted from the last closing one.
    size_t close_paren = stat.rfind(')');
    if (stat.empty() || close_paren == std::string::npos) continue;  // gone meanwhile
    char state = 0;
    int ppid = 0;
    long threads = 0;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime cutime cstime priority nice threads.
    sscanf(stat.c_str() + close_paren + 1,
           " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld", &state, &ppid,
           &threads);
    // The exe link gives the full name but may be unreadable for other users' processes. Then the
    // first argument is tried, and last the name in stat, which the kernel cuts to 15 characters
    // and which kernel threads have too.
    std::string name = BaseName(ExeLink(static_cast<pid_t>(pid)));
    if (name.empty()) {
      std::string cmd = ReadSmallFile(base + "/cmdline");
      name = BaseName(cmd.substr(0, cmd.find('\0')));
    }
    if (name.empty()) {
      name = stat.substr(stat.find('(') + 1, close_paren - stat.find('(') - 1);
    }
    PROCESSENTRY32W entry = PROCESSENTRY32W();
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = static_cast<DWORD>(pid);
    entry.th32ParentProcessID = static_cast<DWORD>(ppid);
    entry.cntThreads = static_cast<DWORD>(threads);
    entry.pcPriClassBase = 8;
    // The suffix is added to each name, so callers can compare with Windows program names;
    // ResolveSystemFile maps the other way.
    std::wstring exe = win32::FromNativePath(name) + L".exe";
    // The entry starts zeroed, so a name that is cut still ends in a terminator.
    wcsncpy(entry.szExeFile, exe.c_str(), MAX_PATH - 1);
    snap->m_entries.push_back(entry);
  }
  closedir(d);
  SetLastError(ERROR_SUCCESS);
  return win32::detail::InsertHandle(snap);
}

// The caller must set dwSize before the call. The first form rewinds the position, so a snapshot
// can be read again; the end is reported as ERROR_NO_MORE_FILES.
static BOOL NextEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  auto snap = win32::detail::LookupAs<CSnapshotObject>(snapshot, ObjectKind::en_Snapshot);
  if (!snap || !entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (entry->dwSize < sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (first) snap->m_next = 0;
  if (snap->m_next >= snap->m_entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = snap->m_entries[snap->m_next++];
  return TRUE;
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextEntry(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextEntry(snapshot, entry, false);
}

// ---------------------------------------------------------------- shell

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  // Failures go through here so that the last error and hInstApp agree; ShellExecuteW returns
  // nothing but the latter.
  auto fail = [info](DWORD error) {
    SetLastError(error);
    info->hInstApp = reinterpret_cast<HINSTANCE>(ShellErrorCode(error));
    return FALSE;
  };
  std::wstring verb = info->lpVerb ? win32::detail::LowerWide(info->lpVerb) : std::wstring();
  if (verb == L"runas") {
    // Never elevate; "not supported" rather than "cancelled", so a caller
    // that treats other failures as "carry on unelevated" does so.
    return fail(ERROR_NOT_SUPPORTED);
  }
  if (!verb.empty() && verb != L"open") return fail(ERROR_NO_ASSOCIATION);
  if (!info->lpFile || !*info->lpFile) return fail(ERROR_FILE_NOT_FOUND);
  std::wstring file = info->lpFile;
  // Must come before the scheme test below, which would refuse web addresses as well.
  if (StartsWithNoCase(file, L"http://") || StartsWithNoCase(file, L"https://")) {
    win32::BrowserOpener opener;
    void* context;
    {
      // The pair is copied under the lock and called after its release, so an opener may itself
      // call SetBrowserOpener without a deadlock.
      std::lock_guard<std::mutex> g(g_opener_lock);
      opener = g_opener ? g_opener : DefaultOpener;
      context = g_opener_context;
    }
    if (!opener(file, context)) return fail(ERROR_NO_ASSOCIATION);
    // A value above 32 is how ShellExecute reports success.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // Any other scheme (file:, javascript:, ...) is never opened.
  if (HasScheme(file)) return fail(ERROR_NO_ASSOCIATION);
  if (HasCharacterNoFileNameHolds(file)) return fail(ERROR_INVALID_NAME);
  std::string path = win32::ResolveSystemFile(file.c_str(), true);
  if (path.empty()) return fail(ERROR_FILE_NOT_FOUND);
  if (!IsExecutableFile(path)) return fail(ERROR_NO_ASSOCIATION);  // documents are not opened
  std::vector<std::wstring> args = {file};
  if (info->lpParameters && *info->lpParameters) {
    // SplitCommandLine reads the first word as a program name, without escapes. The "x" takes that
    // place and is dropped again, so the real parameters follow the full argument rules.
    std::vector<std::wstring> more = SplitCommandLine(std::wstring(L"x ") + info->lpParameters);
    args.insert(args.end(), more.begin() + 1, more.end());
  }
  std::string dir = info->lpDirectory && *info->lpDirectory ? win32::ToNativePath(info->lpDirectory)
                                                            : std::string();
  pid_t pid = Spawn(path, ToNativeArgs(args), nullptr, dir);
  if (pid < 0) return fail(GetLastError());
  auto p = TrackChild(pid);
  // The handle is given out only on request; the child is tracked and reaped either way.
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = win32::detail::InsertHandle(p);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show) {
  SHELLEXECUTEINFOW info = SHELLEXECUTEINFOW();
  info.cbSize = sizeof info;
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  ShellExecuteExW(&info);
  return info.hInstApp;
}

// ---------------------------------------------------------------- rights

BOOL IsUserAnAdmin() { return geteuid() == 0 ? TRUE : FALSE; }

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
  // SidRecord has room for eight parts. All eight are stored, and count tells how many belong to
  // the SID.
  if (!authority || !sid || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* r = new SidRecord();
  r->authority = *authority;
  r->count = count;
  DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  for (int i = 0; i < 8; ++i) r->sub[i] = subs[i];
  *sid = r;
  return TRUE;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member) {
  if (!sid || !is_member) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a null token, meaning the caller itself, is supported.
  if (token) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto* r = static_cast<SidRecord*>(sid);
  static const BYTE nt[6] = {0, 0, 0, 0, 0, 5};
  // Just the built-in administrators group is recognised, and its members are those running as
  // effective user 0. Any other SID succeeds with *is_member set to FALSE.
  bool admins = memcmp(r->authority.Value, nt, 6) == 0 && r->count == 2 &&
                r->sub[0] == SECURITY_BUILTIN_DOMAIN_RID && r->sub[1] == DOMAIN_ALIAS_RID_ADMINS;
  *is_member = admins && geteuid() == 0 ? TRUE : FALSE;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  delete static_cast<SidRecord*>(sid);
  return nullptr;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *descriptor = SECURITY_DESCRIPTOR();
  descriptor->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL, PVOID dacl, BOOL) {
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the pointer is kept, so the list must live as long as the descriptor is in use.
  descriptor->Dacl = dacl;
  return TRUE;
}

// ---------------------------------------------------------------- system

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  // The size field tells which of two structures the caller passed, so it must be set beforehand.
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // A fixed version, whatever system this runs on.
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  // The longer structure begins with the fields of the shorter one, so only its additional members
  // are left to fill in.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = 1;  // workstation
  }
  return TRUE;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo si;
  if (sysinfo(&si) != 0) {
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  // sysinfo counts in blocks of mem_unit bytes; a unit of 0 is taken as 1.
  uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  status->ullTotalPhys = si.totalram * unit;
  status->ullAvailPhys = si.freeram * unit;
  status->ullTotalPageFile = (si.totalram + si.totalswap) * unit;
  status->ullAvailPageFile = (si.freeram + si.freeswap) * unit;
  status->ullTotalVirtual = 0x7FFFFFFFFFFFULL;
  status->ullAvailVirtual = 0x7FFFFFFFFFFFULL;
  status->ullAvailExtendedVirtual = 0;
  // The share in use: with 8000 total and 2000 free, 100 - 25 = 75. Linux does not count its file
  // cache as free, so the figure includes it.
  status->dwMemoryLoad =
      si.totalram ? static_cast<DWORD>(100 - (si.freeram * 100) / si.totalram) : 0;
  return TRUE;
}

namespace win32 {

// A null opener brings back the default. The context is passed on as it is and must stay valid
// while the opener is set.
void SetBrowserOpener(BrowserOpener opener, void* context) {
  std::lock_guard<std::mutex> g(g_opener_lock);
  g_opener = opener;
  g_opener_context = context;
}

bool GetProcessImagePath(DWORD process_id, std::wstring* path) {
  std::string p = ExeLink(static_cast<pid_t>(process_id));
  if (p.empty()) {
    // ENOENT means that there is no such process; other failures are reported as missing rights.
    // This reads the errno left behind by ExeLink.
    SetLastError(errno == ENOENT ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return false;
  }
  if (path) *path = FromNativePath(p);
  return true;
}

// Goes by the owner of the process's folder in /proc. A process that has ended gives false.
bool IsProcessOfCurrentUser(DWORD process_id) {
  struct stat st;
  const std::string proc = "/proc/" + std::to_string(process_id);
  return stat(proc.c_str(), &st) == 0 && st.st_uid == geteuid();
}

std::wstring ProcessorNameFromCpuInfo(const std::string& text) {
  // In order of preference; the first processor's entry is taken.
  static const char* const kKeys[] = {"model name", "Hardware", "Processor", "cpu model", "cpu"};
  // The keys form the outer loop, so the whole text is searched for a better key before a lesser
  // one is tried.
  for (const char* key : kKeys) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      // The whole key must match: "cpu family" is not taken for "cpu", nor "model" for "model
      // name".
      if (name != key) continue;
      std::string value = line.substr(colon + 1);
      const size_t first = value.find_first_not_of(" \t");
      const size_t last = value.find_last_not_of(" \t\r");
      if (first == std::string::npos) continue;
      value = value.substr(first, last - first + 1);
      if (value.size() > 255) value.resize(255);
      return FromNativePath(value);
    }
  }
  return std::wstring();
}

std::wstring ProcessorName() {
  std::ifstream in("/proc/cpuinfo");
  std::ostringstream text;
  text << in.rdbuf();
  std::wstring result = ProcessorNameFromCpuInfo(text.str());
  // Reached when /proc/cpuinfo cannot be read or holds none of the keys; the machine name, such as
  // "aarch64", then stands in.
  if (result.empty()) {
    struct utsname name {};
    if (uname(&name) == 0) result = FromNativePath(name.machine);
  }
  return result;
}

// Quotes an argument so that SplitCommandLine gives it back unchanged. Arguments without blanks or
// quotes pass through as they are; an empty one needs the quotes to survive at all.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote: x\"y gets three
      // backslashes before its quote, which read back as one backslash and a quote.
      out.append(backslashes * 2 + 1, L'\\');
      out += L'"';
      backslashes = 0;
      continue;
    } else {
      // Backslashes before an ordinary character have no special meaning and are written as they
      // came.
      out.append(backslashes, L'\\');
      backslashes = 0;
      out += c;
      continue;
    }
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace win32
