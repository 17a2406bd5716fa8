#include "util/LineLog.h"

#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "util/Redact.h"
#include "util/StringEncoding.h"

namespace Util {

LineLog::LineLog() { m_line[0] = 0; }

bool LineLog::Open(const wchar_t* path, const wchar_t* base) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!path) return false;
  const std::string p = win32::ToNativePath(path);
  // Below base, the folders on the way are checked before they are made and
  // again before the file is opened: a link among them would move the log.
  auto onTheWay = [&] { return !base || win32::NoLinkBelow(win32::ToNativePath(base), p); };
  size_t slash = p.rfind('/');
  if (onTheWay() && slash != std::string::npos && slash > 0)
    win32::CreateDirectoryChain(p.substr(0, slash), 0700);
  int fd = onTheWay() ? win32::OpenOwnerOnly(p, O_APPEND) : -1;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  return m_fd >= 0;
}

bool LineLog::IsOpen() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fd >= 0;
}

std::string LineLog::LastLine() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastLine;
}

void LineLog::Begin(const char* level) {
  m_length = 0;
  m_line[0] = 0;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  AppendFormatted("%.4d.%.2d.%.2d %.2d:%.2d:%.2d [%s] : ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, level ? level : kInfo);
}

void LineLog::AppendFormatted(const char* fmt, ...) {
  // Room below LINE_BYTES - 1 bytes; a piece that does not fit is cut.
  if (m_length >= LINE_BYTES - 1) return;
  size_t room = LINE_BYTES - 1 - m_length;
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(m_line + m_length, room + 1, fmt, args);
  va_end(args);
  if (n < 0) {
    m_line[m_length] = 0;
    return;
  }
  m_length += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
}

void LineLog::End() {
  // Secrets never reach the file or the debugger output, whoever logged them.
  const std::string text = Redact::Text(std::string(m_line, m_length));
  OutputDebugStringA(text.c_str());
  if (m_fd >= 0) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(m_fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a write failure is ignored
      p += n;
      left -= static_cast<size_t>(n);
    }
    // write() hands every line to the system at once (no user-space buffer),
    // so the log survives a crash of the process up to its last line.
  }
  m_lastLine = text;
}

LineLog::Line::Line(LineLog& log, const char* level, const char* end)
    : m_log(log), m_guard(log.m_lock), m_end(end) {
  m_log.Begin(level);
}

LineLog::Line::~Line() {
  if (m_end && *m_end) m_log.AppendFormatted("%s", m_end);
  m_log.End();
}

LineLog::Line& LineLog::Line::operator<<(const char* text) {
  m_log.AppendFormatted("%s", text ? text : "(null)");
  return *this;
}
LineLog::Line& LineLog::Line::operator<<(const std::string& text) { return *this << text.c_str(); }
LineLog::Line& LineLog::Line::operator<<(const wchar_t* text) {
  return *this << (text ? StringEncoding::unicodeToMbcs(text) : std::string("(null)"));
}
LineLog::Line& LineLog::Line::operator<<(const std::wstring& text) {
  return *this << StringEncoding::unicodeToMbcs(text);
}
LineLog::Line& LineLog::Line::operator<<(int v) {
  m_log.AppendFormatted("%d", v);
  return *this;
}
LineLog::Line& LineLog::Line::operator<<(unsigned v) {
  m_log.AppendFormatted("%u", v);
  return *this;
}
LineLog::Line& LineLog::Line::operator<<(long v) {
  m_log.AppendFormatted("%ld", v);
  return *this;
}
LineLog::Line& LineLog::Line::operator<<(unsigned long v) {
  m_log.AppendFormatted("%lu", v);
  return *this;
}
LineLog::Line& LineLog::Line::operator<<(long long v) {
  m_log.AppendFormatted("%lld", v);
  return *this;
}
LineLog::Line& LineLog::Line::operator<<(unsigned long long v) {
  m_log.AppendFormatted("%llu", v);
  return *this;
}

}  // namespace Util
