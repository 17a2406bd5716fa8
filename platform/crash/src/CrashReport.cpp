#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "CrashInternal.h"
#include "crash/CrashReport.h"
#include "util/FilePathUtil.h"
#include "util/Log.h"
#include "util/Redact.h"
#include "util/StringEncoding.h"
#include "util/UtilVersion.h"

namespace crash {

namespace {
const char kModule[] = "CrashRpt";
}

const char kReportPrefix[] = "zavo-crash-";
const char kReportSuffix[] = ".txt";

std::string NativePath(const wchar_t* path) {
  std::string out = Util::StringEncoding::unicodeToUtf8(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

int OpenReportFolder(const std::string& folder, bool tighten) {
  std::string path = folder;
  // A trailing slash would make the open follow a link.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error != ENOENT) {
      ORBO_LOG(3, kModule) << "report folder refused | not a folder (or a link): " << path;
    }
    errno = error;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    ORBO_LOG(3, kModule) << "report folder refused | not owned by this user: " << path;
    close(fd);
    errno = EPERM;
    return -1;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (!tighten || fchmod(fd, st.st_mode & 0700) != 0)) {
    ORBO_LOG(3, kModule) << "report folder refused | writable by others: " << path;
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int OpenReport(int folderFd, const std::string& name, size_t maxBytes, std::string* body) {
  int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CRASH_E_FOLDER;
  struct stat st {};
  // Only a file of ours that no other name reaches: a link, a FIFO, a
  // device or another user's file planted under a report's name is not read.
  const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                    st.st_nlink == 1 && st.st_size >= 0 &&
                    static_cast<unsigned long long>(st.st_size) <= maxBytes;
  if (!ours) {
    close(fd);
    return CRASH_E_FOLDER;
  }
  body->assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < body->size()) {
    const ssize_t n = read(fd, &(*body)[got], body->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == body->size() ? CRASH_OK : CRASH_E_SYSTEM;
}

std::vector<std::string> ListReports(int folderFd) {
  std::vector<std::string> names;
  const int listFd = dup(folderFd);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    return names;
  }
  const size_t prefixLen = strlen(kReportPrefix), suffixLen = strlen(kReportSuffix);
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > prefixLen + suffixLen && name.compare(0, prefixLen, kReportPrefix) == 0 &&
        name.compare(name.size() - suffixLen, suffixLen, kReportSuffix) == 0)
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace crash

namespace {

const int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
const char kModule[] = "CrashRpt";

// Everything the handler reads is prepared before a crash: the handler only
// formats numbers and calls write(2), openat(2), renameat(2), backtrace.
struct Prepared {
  char folder[4096];                // ends with '/'; for the path handed back
  std::atomic<int> folderFd{-1};    // the folder opened at install: reports go
                                    // where it was checked, whatever the path names later
  std::atomic<const char*> header;  // the report's fixed part
};

Prepared g_prepared;
std::atomic<bool> g_installed{false};
std::atomic<int> g_inHandler{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
struct sigaction g_previous[kSignalCount];
stack_t g_previousStack;
char* g_altStack = nullptr;

std::mutex g_lock;  // guards the fields below and header rebuilds
std::string g_appName, g_appVersion, g_uploadUrl, g_restart, g_screenshot;
std::map<std::string, std::string> g_properties;
// Every header ever published, kept alive for good: the handler may still read
// one. Held from a pointer that is never destroyed, so the copies stay
// reachable to the end and leak checkers do not count them.
std::vector<const char*>* const g_oldHeaders = new std::vector<const char*>();
std::thread g_uploadThread;
std::atomic<bool> g_stopUpload{false};

// ---- async-signal-safe helpers ---------------------------------------------

size_t sLen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void sWrite(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void sPuts(int fd, const char* s) { sWrite(fd, s, sLen(s)); }

// Appends to buf (capacity cap, always terminated).
void sAppend(char* buf, size_t cap, const char* s) {
  size_t n = sLen(buf);
  while (*s && n + 1 < cap) buf[n++] = *s++;
  buf[n] = '\0';
}

void sAppendNum(char* buf, size_t cap, unsigned long long v, unsigned base, int minDigits) {
  char tmp[32];
  int i = 0;
  do {
    tmp[i++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v && i < 31);
  while (i < minDigits && i < 31) tmp[i++] = '0';
  char out[33];
  int j = 0;
  while (i > 0) out[j++] = tmp[--i];
  out[j] = '\0';
  sAppend(buf, cap, out);
}

// UTC "YYYYMMDD-HHMMSS" without the C library's time functions.
void sAppendUtc(char* buf, size_t cap, time_t t, bool compact) {
  long long secs = static_cast<long long>(t);
  long long days = secs / 86400;
  long long rem = secs % 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  sAppendNum(buf, cap, static_cast<unsigned long long>(y), 10, 4);
  if (!compact) sAppend(buf, cap, "-");
  sAppendNum(buf, cap, static_cast<unsigned long long>(m), 10, 2);
  if (!compact) sAppend(buf, cap, "-");
  sAppendNum(buf, cap, static_cast<unsigned long long>(d), 10, 2);
  sAppend(buf, cap, compact ? "-" : " ");
  sAppendNum(buf, cap, static_cast<unsigned long long>(rem / 3600), 10, 2);
  if (!compact) sAppend(buf, cap, ":");
  sAppendNum(buf, cap, static_cast<unsigned long long>(rem / 60 % 60), 10, 2);
  if (!compact) sAppend(buf, cap, ":");
  sAppendNum(buf, cap, static_cast<unsigned long long>(rem % 60), 10, 2);
  if (!compact) sAppend(buf, cap, " UTC");
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case 0:
      return "requested";
    default:
      return "signal";
  }
}

// Writes one report. Async-signal-safe. Returns 0 and the final path.
int writeReport(int sig, const void* faultAddress, char* pathOut, size_t pathOutSize) {
  const char* header = g_prepared.header.load();
  const int folderFd = g_prepared.folderFd.load();
  if (!header || folderFd < 0) return CRASH_E_STATE;
  time_t now = time(nullptr);
  char base[256];
  base[0] = '\0';
  sAppend(base, sizeof(base), crash::kReportPrefix);
  sAppendUtc(base, sizeof(base), now, true);
  sAppend(base, sizeof(base), "-");
  sAppendNum(base, sizeof(base), static_cast<unsigned long long>(getpid()), 10, 1);
  char tmp[300], final[300];
  tmp[0] = final[0] = '\0';
  int fd = -1;
  // Two reports in the same second of the same process get a counter.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    final[0] = '\0';
    sAppend(final, sizeof(final), base);
    if (attempt > 0) {
      sAppend(final, sizeof(final), "-");
      sAppendNum(final, sizeof(final), static_cast<unsigned long long>(attempt), 10, 1);
    }
    sAppend(final, sizeof(final), crash::kReportSuffix);
    struct stat taken;
    if (fstatat(folderFd, final, &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    tmp[0] = '\0';
    sAppend(tmp, sizeof(tmp), final);
    sAppend(tmp, sizeof(tmp), ".tmp");
    fd = openat(folderFd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return CRASH_E_FOLDER;
  }
  if (fd < 0) return CRASH_E_FOLDER;

  sPuts(fd, header);
  char line[256];
  line[0] = '\0';
  sAppend(line, sizeof(line), "Time: ");
  sAppendUtc(line, sizeof(line), now, false);
  sAppend(line, sizeof(line), "\nProcess: ");
  sAppendNum(line, sizeof(line), static_cast<unsigned long long>(getpid()), 10, 1);
  sAppend(line, sizeof(line), "\nSignal: ");
  sAppendNum(line, sizeof(line), static_cast<unsigned long long>(sig), 10, 1);
  sAppend(line, sizeof(line), " (");
  sAppend(line, sizeof(line), signalName(sig));
  sAppend(line, sizeof(line), ")\nFault address: 0x");
  sAppendNum(line, sizeof(line), reinterpret_cast<uintptr_t>(faultAddress), 16, 1);
  sAppend(line, sizeof(line), "\nBacktrace:\n");
  sPuts(fd, line);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, fd);
  sPuts(fd, "End of report\n");
  fsync(fd);
  close(fd);
  if (renameat(folderFd, tmp, folderFd, final) != 0) return CRASH_E_FOLDER;
  if (pathOut && pathOutSize > 0) {
    pathOut[0] = '\0';
    sAppend(pathOut, pathOutSize, g_prepared.folder);
    sAppend(pathOut, pathOutSize, final);
  }
  return CRASH_OK;
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  // Only the first crashing thread writes; a crash while writing goes straight
  // to the default action.
  if (g_inHandler.exchange(1) == 0) {
    writeReport(sig, info ? info->si_addr : nullptr, nullptr, 0);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// ---- preparation (normal context) -------------------------------------------

std::string redacted(const std::wstring& text) {
  std::string utf8 = Util::Redact::Text(Util::StringEncoding::unicodeToUtf8(text));
  // One value per line.
  std::replace(utf8.begin(), utf8.end(), '\n', ' ');
  std::replace(utf8.begin(), utf8.end(), '\r', ' ');
  return utf8;
}

// Rebuilds the header under g_lock. Old headers are kept, never freed: the
// handler of another thread may be reading one.
void rebuildHeaderLocked() {
  std::string h = "Zavo crash report\n";
  h += "Application: " + g_appName + "\n";
  h += "Version: " + g_appVersion + "\n";
  h += "Build: " + Util::StringEncoding::unicodeToUtf8(Util::UtilVersion::GetBuildVersion()) +
       " (" __DATE__ " " __TIME__ ")\n";
  if (!g_restart.empty()) h += "Restart command: " + g_restart + "\n";
  if (!g_screenshot.empty()) h += "Screenshot: " + g_screenshot + "\n";
  for (const auto& p : g_properties) h += "Property " + p.first + ": " + p.second + "\n";
  char* copy = new char[h.size() + 1];
  memcpy(copy, h.c_str(), h.size() + 1);
  g_oldHeaders->push_back(copy);
  g_prepared.header.store(copy);
}

void uploadPendingInBackground(std::wstring folder, std::wstring url) {
  pthread_setname_np(pthread_self(), "CrashUpload");
  CrashUploadResult result{};
  crash::UploadPending(folder.c_str(), url.c_str(), 0, 0, &result, &g_stopUpload);
}

}  // namespace

extern "C" {

int crash_rpt_install(const CrashInstallInfo* info) {
  if (!info || info->cb != CRASH_INSTALL_INFO_SIZE || !info->reportFolder || !*info->reportFolder)
    return CRASH_E_ARGUMENT;
  std::lock_guard<std::mutex> g(g_lock);
  if (g_installed.load()) return CRASH_E_STATE;

  std::wstring folder = info->reportFolder;
  if (!Util::WinFile::CreateDirectoryUtil(folder)) return CRASH_E_FOLDER;
  std::string native = crash::NativePath(folder.c_str());
  if (native.back() != '/') native += '/';
  if (native.size() + 1 > sizeof(g_prepared.folder)) return CRASH_E_ARGUMENT;
  // Reports never go into a link, another user's folder or one others may
  // write; the folder checked is the one written to.
  const int folderFd = crash::OpenReportFolder(native, true);
  if (folderFd < 0) return CRASH_E_FOLDER;
  memcpy(g_prepared.folder, native.c_str(), native.size() + 1);
  const int oldFd = g_prepared.folderFd.exchange(folderFd);
  if (oldFd >= 0) close(oldFd);

  g_appName = redacted(info->appName ? info->appName : L"");
  g_appVersion = redacted(info->appVersion ? info->appVersion : L"");
  g_restart = redacted(info->restartCmdLine ? info->restartCmdLine : L"");
  g_uploadUrl.clear();
  g_screenshot.clear();
  g_properties.clear();
  rebuildHeaderLocked();

  // backtrace() loads its unwinder on first use, which allocates: do it now,
  // not inside the handler.
  void* warm[2];
  backtrace(warm, 2);

  // Own stack, so that a stack overflow can still be reported.
  const size_t stackSize = 64 * 1024;
  if (!g_altStack) g_altStack = new char[stackSize];
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = stackSize;
  sigaltstack(&ss, &g_previousStack);

  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
      for (int k = 0; k < i; ++k) sigaction(kSignals[k], &g_previous[k], nullptr);
      sigaltstack(&g_previousStack, nullptr);
      close(g_prepared.folderFd.exchange(-1));
      return CRASH_E_SYSTEM;
    }
  }
  g_inHandler.store(0);
  g_installed.store(true);

  // Reports saved by an earlier run go out now, without holding up the start.
  bool upload = info->uploadUrl && *info->uploadUrl && info->transportPriorities[0] > 0;
  if (upload) {
    g_uploadUrl = Util::StringEncoding::unicodeToUtf8(info->uploadUrl);
    if (g_uploadThread.joinable()) g_uploadThread.join();
    g_stopUpload.store(false);
    g_uploadThread = std::thread(uploadPendingInBackground, folder, std::wstring(info->uploadUrl));
  }
  ORBO_LOG(7, kModule) << "crash_rpt_install | folder: " << native
                       << " upload: " << (upload ? "yes" : "no");
  return CRASH_OK;
}

int crash_rpt_uninstall(void) {
  std::thread upload;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_installed.load()) return CRASH_E_STATE;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    sigaltstack(&g_previousStack, nullptr);
    const int folderFd = g_prepared.folderFd.exchange(-1);
    if (folderFd >= 0) close(folderFd);
    g_installed.store(false);
    upload.swap(g_uploadThread);
  }
  // A running upload stops at its next progress check; what it did not send
  // stays for the next start.
  g_stopUpload.store(true);
  if (upload.joinable()) upload.join();
  ORBO_LOG(7, kModule) << "crash_rpt_uninstall";
  return CRASH_OK;
}

int crash_rpt_add_property(const wchar_t* name, const wchar_t* value) {
  if (!name || !*name) return CRASH_E_ARGUMENT;
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_installed.load()) return CRASH_E_STATE;
  std::string key = redacted(name);
  std::wstring wvalue = value ? value : L"";
  // The value is masked as a whole when the property's own name is secret.
  std::string v =
      Util::Redact::IsSecretKey(Util::StringEncoding::unicodeToUtf8(name)) && !wvalue.empty()
          ? std::string(Util::Redact::kMask)
          : redacted(wvalue);
  g_properties[key] = v;
  rebuildHeaderLocked();
  return CRASH_OK;
}

int crash_rpt_add_screenshot(unsigned int flags, int jpegQuality) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_installed.load()) return CRASH_E_STATE;
  char text[128];
  snprintf(text, sizeof(text), "requested (flags %u, quality %d), not taken", flags, jpegQuality);
  g_screenshot = text;
  rebuildHeaderLocked();
  return CRASH_OK;
}

int crash_rpt_is_installed(void) { return g_installed.load() ? 1 : 0; }

int crash_rpt_write_report(int signalNumber, char* pathOut, size_t pathOutSize) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_installed.load()) return CRASH_E_STATE;
  return writeReport(signalNumber, nullptr, pathOut, pathOutSize);
}

}  // extern "C"
