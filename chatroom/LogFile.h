// The chat plug-in's own line logger. It links neither the base library's log
// nor the common library, so it carries this small file logger: one process-
// wide instance, one fixed line buffer, one lock held while a line is built.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class CLogFile {
 public:
  enum { LINE_BYTES = 4096 };

  static CLogFile& Instance();

  // Opens (creating the folder chain) and appends to the file. Folders are
  // created owner-only and the file is kept at mode 0600: chat lines name
  // users and rooms.
  bool Open(const wchar_t* path);
  bool IsOpen();

  // For tests: the last complete line as written.
  std::string LastLine();

 private:
  // A line is written through CLogLine only, which holds the lock for the
  // scope of one line (Begin takes it, End releases it).
  friend class CLogLine;
  void Begin(const char* sourceFile, int line);
  void Append(const char* text);
  void Append(int value);
  void Append(unsigned value);
  void Append(int64_t value);
  void End();
  CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;
  void AppendFormatted(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void BeginLocked(const char* sourceFile, int line);
  void EndLocked();

  std::mutex m_lock;
  char m_line[LINE_BYTES];
  size_t m_length = 0;
  int m_fd = -1;
  bool m_echo = true;
  bool m_location = false;
  char m_time[32];
  std::string m_lastLine;
};

// One log line for the duration of a scope: the logger's lock is taken in the
// constructor and released by the destructor, also on an early return.
class CLogLine {
 public:
  CLogLine(const char* sourceFile, int line);
  ~CLogLine();
  CLogLine(const CLogLine&) = delete;
  CLogLine& operator=(const CLogLine&) = delete;

  CLogLine& operator<<(const char* text);
  CLogLine& operator<<(const std::string& text);
  CLogLine& operator<<(int value);
  CLogLine& operator<<(unsigned value);
  CLogLine& operator<<(int64_t value);

 private:
  CLogFile& m_log;
  std::unique_lock<std::mutex> m_guard;
};

// A line ending in CR LF, as every line of this plug-in does.
#define CHATLOG(file) CLogLine(file, __LINE__)
