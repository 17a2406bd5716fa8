/*
 * Writes log lines to a file and, when echo is on, to the debugger output. A line is begun with a
 * time stamp, grown piece by piece in one shared fixed buffer, then redacted and written as a
 * whole. The mutex therefore stays locked from the beginning of a line to its end, either through
 * a CLogLine object or through a Begin and End pair, so lines of different threads do not mix.
 */
#include "LogFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChatText.h"

#include <windows.h>

#include "util/Redact.h"

namespace {

// Creates every missing folder of the path with owner-only rights.
bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" creates "/a" first and then "/a/b".
    size_t next = folder.find('/', pos + 1);
    partial = folder.substr(0, next);
    if (!partial.empty() && partial != "/") {
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    pos = next;
  }
  struct stat st;
  // mkdir also reports EEXIST for a plain file of that name, so the end result is checked to be a
  // directory.
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CLogFile& CLogFile::Instance() {
  // Never destroyed: threads may still log while the process unwinds.
  static CLogFile* instance = new CLogFile();
  return *instance;
}

CLogFile::CLogFile() {
  m_line[0] = 0;
  m_time[0] = 0;
}

bool CLogFile::Open(const wchar_t* path) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (path == nullptr) return false;
  std::string p = WideToUtf8(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(p.substr(0, slash));
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The mode given to open applies just to a newly created file; this also narrows the rights of
  // one that already existed.
  if (fd >= 0) fchmod(fd, 0600);
  // The previous file is closed even when the new one could not be opened. A null path returns
  // earlier and leaves it in use.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;  // on failure lines still go to the debugger output
  return m_fd >= 0;
}

bool CLogFile::IsOpen() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fd >= 0;
}

// The caller must hold m_lock, since this resets the shared line buffer and its length.
void CLogFile::BeginLocked(const char* sourceFile, int line) {
  m_length = 0;
  m_line[0] = 0;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%.4d.%.2d.%.2d %.2d:%.2d:%.2d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  snprintf(m_time, sizeof m_time, "%.31s", stamp);
  if (m_location)
    AppendFormatted("%s [%s] : %s(%d) ", m_time, "  INFO  ", sourceFile ? sourceFile : "", line);
  else
    AppendFormatted("%s [%s] : ", m_time, "  INFO  ");
}

void CLogFile::Begin(const char* sourceFile, int line) {
  // The lock outlives this call and is released by End, which must follow on the same thread.
  m_lock.lock();
  BeginLocked(sourceFile, line);
}

void CLogFile::AppendFormatted(const char* fmt, ...) {
  // Room below 4095 bytes; a fragment that does not fit is cut.
  if (m_length >= LINE_BYTES - 1) return;
  // One byte is set aside for the terminator and handed back to vsnprintf as room + 1.
  size_t room = LINE_BYTES - 1 - m_length;
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(m_line + m_length, room + 1, fmt, args);
  va_end(args);
  if (n < 0) {
    m_line[m_length] = 0;
    return;
  }
  // vsnprintf returns the length it wanted, not what it stored. With a room of 10, a 25-character
  // fragment adds 10.
  m_length += (static_cast<size_t>(n) < room) ? static_cast<size_t>(n) : room;
}

void CLogFile::Append(const char* text) { AppendFormatted("%s", text ? text : "(null)"); }
void CLogFile::Append(int value) { AppendFormatted("%d", value); }
void CLogFile::Append(unsigned value) { AppendFormatted("%u", value); }
void CLogFile::Append(int64_t value) { AppendFormatted("%lld", static_cast<long long>(value)); }

void CLogFile::EndLocked() {
  const char* text = m_line;
  size_t length = m_length;
  // Secrets never reach the file or the debugger output, whoever logged them.
  std::string safe = Util::Redact::Text(std::string(m_line, m_length));
  text = safe.c_str();
  length = safe.size();
  if (m_echo) OutputDebugStringA(text);
  if (m_fd >= 0) {
    const char* p = text;
    size_t left = length;
    while (left > 0) {
      ssize_t n = ::write(m_fd, p, left);
      // An interrupted write is repeated. After a partial one, say 60 of 100 bytes, the loop goes
      // on with the remaining 40.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a write failure is ignored
      p += n;
      left -= static_cast<size_t>(n);
    }
    // write() hands every line to the system at once (no user-space buffer),
    // so the log survives a crash of the process up to its last line.
  }
  // The redacted text is what LastLine later returns.
  m_lastLine.assign(text, length);
}

void CLogFile::End() {
  EndLocked();
  m_lock.unlock();
}

std::string CLogFile::LastLine() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastLine;
}

// Takes the lock for the whole life of the object, normally one log statement. The same thread
// must not start another line meanwhile: std::mutex is not recursive and it would block on itself.
CLogLine::CLogLine(const char* sourceFile, int line)
    : m_log(CLogFile::Instance()), m_guard(m_log.m_lock) {
  m_log.BeginLocked(sourceFile, line);
}

// Completes and writes the line while the lock is still held; m_guard releases it after this body.
CLogLine::~CLogLine() {
  m_log.Append("\r\n");
  m_log.EndLocked();
}

CLogLine& CLogLine::operator<<(const char* text) {
  m_log.Append(text);
  return *this;
}
CLogLine& CLogLine::operator<<(const std::string& text) {
  // Passing a C string means the text ends at its first zero byte.
  m_log.Append(text.c_str());
  return *this;
}
CLogLine& CLogLine::operator<<(int value) {
  m_log.Append(value);
  return *this;
}
CLogLine& CLogLine::operator<<(unsigned value) {
  m_log.Append(value);
  return *this;
}
CLogLine& CLogLine::operator<<(int64_t value) {
  m_log.Append(value);
  return *this;
}
