/*
 * Writes log records as single lines to a file, to an external logger, or to both. A Guard checks
 * its level once when it is made, collects the streamed pieces and hands the whole text to
 * Log::write when it is destroyed. Log::write formats the line before it takes the lock and emits
 * it under the lock, so that records of different threads do not mix. Nothing is logged until
 * initialize has set up at least one of the two outputs.
 */
#include "util/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "util/Redact.h"
#include "util/StringEncoding.h"
#include "win32/files.h"

namespace Util {

namespace {

// Bytes of a record's text a log line keeps.
const size_t kRecordBytes = 64 * 1024;

struct LogState {
  std::mutex lock;  // guards file, path, appName, external
  FILE* file = nullptr;
  std::string path;
  std::string appName;
  int options = 0;
  Log::ExternalLogger* external = nullptr;
  // These two are atomic so that the level check, which runs for every record, needs no lock.
  std::atomic<bool> initialized{false};
  std::atomic<int> level{Log::kDefaultLevel};
};

LogState& state() {
  static LogState* s = new LogState;  // never destroyed: lines may come during exit
  return *s;
}

// Returns a pointer into the given text, without a copy: "src/net/a.cpp" gives "a.cpp". Both kinds
// of slash count.
const char* baseName(const char* file) {
  if (!file) return "";
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

std::string formatLine(int level, const char* module, const char* file, int line,
                       const std::string& text) {
  using namespace std::chrono;
  auto now = system_clock::now();
  time_t secs = system_clock::to_time_t(now);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm tmv;
  // The _r form fills our own struct; plain localtime shares one among all threads.
  localtime_r(&secs, &tmv);
  char head[96];
  snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] ", tmv.tm_year + 1900,
           tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms, level);
  std::string out(head);
  out += '[';
  out += module ? module : "";
  out += "] [t:";
  out += std::to_string(static_cast<long>(syscall(SYS_gettid)));
  out += "] ";
  out += baseName(file);
  out += ':';
  out += std::to_string(line);
  out += ' ';
  // A record is cut at a bound (its length noted) before it is masked, so
  // that no caller's long text costs a masking of all of it.
  out += Redact::Head(text, kRecordBytes);
  // One record per line, whatever the text holds.
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

int Log::initialize(int options, int level, const char* appName, const wchar_t* logPath,
                    ExternalLogger* externalLogger) {
  return initialize(options, level, appName, std::wstring(logPath ? logPath : L""), externalLogger);
}

int Log::initialize(int options, int level, const char* appName, const std::wstring& logPath,
                    ExternalLogger* externalLogger) {
  LogState& s = state();
  std::string path = StringEncoding::unicodeToUtf8(logPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  FILE* file = nullptr;
  int result = 0;
  if (!path.empty()) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
      win32::CreateDirectoryChain(path.substr(0, slash), 0700);
    // The file is opened before the lock is taken, so a slow disk does not hold up threads that
    // are logging.
    int fd = win32::OpenOwnerOnly(path, O_APPEND);
    if (fd >= 0) {
      file = fdopen(fd, "a");
      // On success the FILE owns the descriptor and fclose closes it; on failure it is still ours
      // to close.
      if (!file) close(fd);
    }
    // The call still goes on: the level and the external logger take effect even when -1 is
    // returned. An empty path asks for no file and is no error.
    if (!file) result = -1;
  }
  std::lock_guard<std::mutex> g(s.lock);
  // The old file is closed under the lock, so no writer can be using it.
  if (s.file) fclose(s.file);
  s.file = file;
  s.path = file ? path : std::string();
  s.appName = appName ? appName : "";
  s.options = options;
  s.external = externalLogger;
  s.level.store(level);
  s.initialized.store(file != nullptr || externalLogger != nullptr);
  return result;
}

// A write that passed the level check earlier waits for the lock and then finds no file and no
// external logger, so its record is dropped. Once this returns, the external logger is no longer
// called.
void Log::shutdown() {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.initialized.store(false);
  if (s.file) fclose(s.file);
  s.file = nullptr;
  s.path.clear();
  s.external = nullptr;
  s.level.store(kDefaultLevel);
}

bool Log::isInitialized() { return state().initialized.load(); }

int Log::getLevel() { return state().level.load(); }

std::string Log::getLogFilePath() {
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.path;
}

void Log::write(int level, const char* module, const char* file, int line,
                const std::string& text) {
  if (!genericLogCheckLevel(level)) return;
  std::string formatted = formatLine(level, module, file, line, text);
  LogState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.file) {
    fwrite(formatted.data(), 1, formatted.size(), s.file);
    fputc('\n', s.file);
    // Flushing each record hands it to the system, so it is not lost if the process crashes later.
    fflush(s.file);
  }
  // This runs with the lock held, and the lock is not recursive: an onLogLine that logs an enabled
  // record on the same thread would deadlock.
  if (s.external) s.external->onLogLine(level, formatted);
}

bool genericLogCheckLevel(int level) {
  LogState& s = state();
  // Lower numbers matter more: at level 3, records of levels 1 to 3 pass and 4 is dropped. Zero
  // and negative levels never pass.
  return s.initialized.load() && level > 0 && level <= s.level.load();
}

Log::Guard::Guard(int level, const char* module, const char* file, int line)
    : m_enabled(genericLogCheckLevel(level)),
      m_level(level),
      m_module(module),
      m_file(file),
      m_line(line) {}

Log::Guard::~Guard() {
  // Log::write checks the level again, so a record is dropped if logging was shut down since the
  // Guard was made.
  if (m_enabled) Log::write(m_level, m_module, m_file, m_line, m_stream.str());
}

Log::Guard& Log::Guard::operator<<(const char* text) {
  if (m_enabled) m_stream << (text ? text : "(null)");
  return *this;
}
Log::Guard& Log::Guard::operator<<(const std::string& text) {
  if (m_enabled) m_stream << text;
  return *this;
}
Log::Guard& Log::Guard::operator<<(const wchar_t* text) {
  // A disabled Guard skips the conversion as well as the output.
  if (m_enabled) m_stream << (text ? StringEncoding::unicodeToUtf8(text) : std::string("(null)"));
  return *this;
}
Log::Guard& Log::Guard::operator<<(const std::wstring& text) {
  if (m_enabled) m_stream << StringEncoding::unicodeToUtf8(text);
  return *this;
}
Log::Guard& Log::Guard::operator<<(wchar_t ch) {
  if (m_enabled) m_stream << StringEncoding::unicodeToUtf8(std::wstring(1, ch));
  return *this;
}
Log::Guard& Log::Guard::operator<<(char ch) {
  if (m_enabled) m_stream << ch;
  return *this;
}
Log::Guard& Log::Guard::operator<<(bool value) {
  if (m_enabled) m_stream << (value ? "true" : "false");
  return *this;
}
Log::Guard& Log::Guard::operator<<(const void* pointer) {
  if (m_enabled) {
    char buf[32];
    // Formatted by hand so that null reads "0x0", the same as the nullptr overload below, and not
    // in the library's own form.
    snprintf(buf, sizeof(buf), "0x%llx",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    m_stream << buf;
  }
  return *this;
}
// A literal nullptr converts equally well to several of the pointer overloads, so without this one
// the call would be ambiguous.
Log::Guard& Log::Guard::operator<<(std::nullptr_t) {
  if (m_enabled) m_stream << "0x0";
  return *this;
}

}  // namespace Util
