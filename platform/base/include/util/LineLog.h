// A plain line log for the programs and plug-ins that keep their own file
// (the chat connection, the updater and the uninstaller): one file, one fixed
// line buffer and one lock held while a line is built. A line reads
//   "2026.12.14 08:00:00 [  INFO  ] : text"
// with the text cut at LINE_BYTES - 1 bytes. Every line passes the secret
// redaction (util/Redact.h) before it reaches the file or the debugger
// output. The file and its new folders are owner-only, and a link in the
// file's place is not followed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Util {

class LineLog {
 public:
  enum { LINE_BYTES = 4096 };
  static constexpr const char* kInfo = "  INFO  ";
  static constexpr const char* kError = "  ERROR ";
  static constexpr const char* kWarning = " WARNING";

  LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  // Appends to the file ("\" is read as "/"), creating missing folders with
  // mode 0700; the file is kept at 0600. With base, refused when a symbolic
  // link lies between base and the file. On failure lines still go to the
  // debugger output and LastLine.
  bool Open(const wchar_t* path, const wchar_t* base = nullptr);
  bool IsOpen();
  // For tests: the last complete line as written.
  std::string LastLine();

  // One line for the duration of a scope: the log's lock is taken by the
  // constructor and released by the destructor, which writes the line with
  // `end` appended. Wide text is converted to the ANSI code page.
  class Line {
   public:
    Line(LineLog& log, const char* level, const char* end = "");
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& operator<<(const char* text);
    Line& operator<<(const std::string& text);
    Line& operator<<(const wchar_t* text);
    Line& operator<<(const std::wstring& text);
    Line& operator<<(int value);
    Line& operator<<(unsigned value);
    Line& operator<<(long value);
    Line& operator<<(unsigned long value);
    Line& operator<<(long long value);
    Line& operator<<(unsigned long long value);

   private:
    LineLog& m_log;
    std::unique_lock<std::mutex> m_guard;
    const char* m_end;
  };

 private:
  void Begin(const char* level);
  void AppendFormatted(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void End();

  std::mutex m_lock;  // guards everything below
  char m_line[LINE_BYTES];
  size_t m_length = 0;
  int m_fd = -1;
  std::string m_lastLine;
};

// One process-wide line log per owner (the chat plug-in, the setup
// programs), never destroyed: threads may still log while the process
// unwinds.
template <class Owner>
class ProcessLineLog : public LineLog {
 public:
  static ProcessLineLog& Instance() {
    static ProcessLineLog* instance = new ProcessLineLog();
    return *instance;
  }

 private:
  ProcessLineLog() = default;
};

}  // namespace Util
