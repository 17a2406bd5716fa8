/*
 * Writes one log line at a time into a buffer shared by all threads and appends it to a file. A
 * CLogLine takes the singleton's lock in its constructor and gives it back in its destructor, so
 * the pieces streamed with operator<< in between end up in one unbroken line. Begin puts the time
 * and level first, AppendFormatted adds the pieces, and End writes the result and keeps it for
 * LastLine. Open, IsOpen and LastLine take the same plain mutex, so a thread that still has a
 * CLogLine alive must not call them.
 */
#include "basetool/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "basetool/CodePage.h"
#include "basetool/Misc.h"

namespace basetool {

const char* const LOG_INFO = "  INFO  ";
const char* const LOG_ERROR = "  ERROR ";
const char* const LOG_WARNING = " WARNING";

namespace {

// Every missing folder of the chain, owner-only.
bool MakeFolders(const std::string& folder) {
  // Grows the path one slash at a time: "/srv/a/b" tries "/srv", then "/srv/a", then "/srv/a/b"
  // when no further slash is found and next is npos.
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = folder.find('/', pos + 1);
    std::string partial = folder.substr(0, next);
    if (!partial.empty() && partial != "/" && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    pos = next;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so this last look decides
  // whether a folder is really there.
  struct stat st;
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

bool CLogFile::Open(const wchar_t* path, const wchar_t* base) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!path) return false;
  std::string p = win32::ToNativePath(path);
  // Below base, the folders on the way are checked before they are made and
  // again before the file is opened: a link among them would move the log.
  auto onTheWay = [&] { return !base || CMisc::NoLinkBelow(base, path); };
  size_t slash = p.rfind('/');
  if (onTheWay() && slash != std::string::npos && slash > 0) MakeFolders(p.substr(0, slash));
  int fd = onTheWay() ? ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    struct stat st;
    // Only a regular file of ours is written to.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      ::close(fd);
      fd = -1;
    } else {
      // The mode given to open counts only when the file is created; a log left by an earlier run
      // gets its rights narrowed here.
      fchmod(fd, 0600);
    }
  }
  // The earlier file is closed even when the new one could not be opened, so after such a failure
  // no line goes to the old place.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  return m_fd >= 0;
}

bool CLogFile::IsOpen() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fd >= 0;
}

std::string CLogFile::LastLine() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastLine;
}

void CLogFile::Begin(const char* level) {
  m_length = 0;
  m_line[0] = 0;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%.4d.%.2d.%.2d %.2d:%.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  snprintf(m_time, sizeof m_time, "%.31s", stamp);
  AppendFormatted("%s [%s] : ", m_time, level ? level : LOG_INFO);
}

void CLogFile::AppendFormatted(const char* fmt, ...) {
  // Room below 4095 bytes; a piece that does not fit is cut.
  if (m_length >= LINE_BYTES - 1) return;
  size_t room = LINE_BYTES - 1 - m_length;
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the length the whole text would have had, not what it stored. With room for
  // 10 bytes and a piece of 25, 10 are stored and m_length must grow by 10, hence the cap below.
  int n = vsnprintf(m_line + m_length, room + 1, fmt, args);
  va_end(args);
  if (n < 0) {
    m_line[m_length] = 0;
    return;
  }
  m_length += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
}

void CLogFile::End() {
  if (m_echo) OutputDebugStringA(m_line);
  if (m_fd >= 0) {
    const char* p = m_line;
    size_t left = m_length;
    // write may take only part of the line, so the rest is offered again until nothing is left.
    while (left > 0) {
      ssize_t n = ::write(m_fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a write failure is ignored
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  m_lastLine.assign(m_line, m_length);
}

CLogLine::CLogLine(const char* level) : m_log(CLogFile::Instance()) {
  m_log.m_lock.lock();
  m_log.Begin(level);
}

CLogLine::~CLogLine() {
  m_log.End();
  m_log.m_lock.unlock();
}

CLogLine& CLogLine::operator<<(const char* text) {
  // Passed as an argument and not as the format, so a percent sign in a path is printed as it
  // stands.
  m_log.AppendFormatted("%s", text ? text : "");
  return *this;
}
CLogLine& CLogLine::operator<<(const std::string& text) { return *this << text.c_str(); }
CLogLine& CLogLine::operator<<(const wchar_t* text) {
  return *this << UnicodeToAnsi(text ? std::wstring(text) : std::wstring());
}
CLogLine& CLogLine::operator<<(const std::wstring& text) { return *this << UnicodeToAnsi(text); }
CLogLine& CLogLine::operator<<(int v) { m_log.AppendFormatted("%d", v); return *this; }
CLogLine& CLogLine::operator<<(unsigned v) { m_log.AppendFormatted("%u", v); return *this; }
CLogLine& CLogLine::operator<<(long v) { m_log.AppendFormatted("%ld", v); return *this; }
CLogLine& CLogLine::operator<<(unsigned long v) { m_log.AppendFormatted("%lu", v); return *this; }
CLogLine& CLogLine::operator<<(long long v) { m_log.AppendFormatted("%lld", v); return *this; }
CLogLine& CLogLine::operator<<(unsigned long long v) { m_log.AppendFormatted("%llu", v); return *this; }

}  // namespace basetool
