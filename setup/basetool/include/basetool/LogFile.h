// The setup programs' line logger: one process-wide instance, a fixed line
// buffer, the lock held while a line is composed, and a level per line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace basetool {

extern const char* const LOG_INFO;     // "  INFO  "
extern const char* const LOG_ERROR;    // "  ERROR "
extern const char* const LOG_WARNING;  // " WARNING"

class CLogFile {
 public:
  enum { LINE_BYTES = 4096 };
  static CLogFile& Instance();

  // Appends to the file, creating missing folders owner-only (0700); the
  // file is 0600 and a link in its place is not followed. On failure lines
  // still go to the debugger output.
  // With base: refused when a symbolic link lies between base and the file.
  bool Open(const wchar_t* path, const wchar_t* base = nullptr);
  bool IsOpen();
  std::string LastLine();  // tests: the last line as written

 private:
  friend class CLogLine;
  CLogFile();
  void Begin(const char* level);
  void AppendFormatted(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void End();

  std::mutex m_lock;
  char m_line[LINE_BYTES];
  size_t m_length = 0;
  int m_fd = -1;
  bool m_echo = true;
  char m_time[32];
  std::string m_lastLine;
};

// One line for the duration of a scope (the lock is held meanwhile). Wide
// text is converted to the ANSI code page.
class CLogLine {
 public:
  explicit CLogLine(const char* level);
  ~CLogLine();
  CLogLine(const CLogLine&) = delete;
  CLogLine& operator=(const CLogLine&) = delete;
  CLogLine& operator<<(const char* text);
  CLogLine& operator<<(const std::string& text);
  CLogLine& operator<<(const wchar_t* text);
  CLogLine& operator<<(const std::wstring& text);
  CLogLine& operator<<(int value);
  CLogLine& operator<<(unsigned value);
  CLogLine& operator<<(long value);
  CLogLine& operator<<(unsigned long value);
  CLogLine& operator<<(long long value);
  CLogLine& operator<<(unsigned long long value);

 private:
  CLogFile& m_log;
};

}  // namespace basetool

// A line ends with "\r\n" as its own piece, as every line of these programs.
#define BT_LOG(level) ::basetool::CLogLine(level)
