// The process-wide log. One file, one level; every line goes through the
// secret redaction before it is written (see util/Redact.h).
//
// A line in the file looks like
//   2026-12-14 05:54:23.123 [7] [ORBO] [t:4242] MainFrame.cpp:88 CMainFrame::Show | shown
// time (local, milliseconds), level, module, thread id, source file and line,
// then the streamed parts exactly as given (no separator is added).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace Util {

class Log {
 public:
  // Levels in use. A line is written when its level is at most the level the
  // log was initialised with.
  enum Level {
    LOG_NONE = 0,
    LOG_ERROR = 3,
    LOG_WARNING = 4,
    LOG_INFO = 6,
    LOG_STEP = 7,  // the default level
    LOG_DEBUG = 8,
  };
  static const int kDefaultLevel = LOG_STEP;

  // Receives every written line (already redacted, without line break) in
  // addition to the file. Must be thread-safe.
  class ExternalLogger {
   public:
    virtual ~ExternalLogger() {}
    virtual void onLogLine(int level, const std::string& line) = 0;
  };

  // Opens (or re-opens) the process-wide log. Calling it again replaces the
  // file, the level and the external logger; lines already written stay in
  // the earlier file. The option word is kept but has no effect. A missing
  // parent folder is created. An empty path writes to no file (the external
  // logger still gets lines). Returns 0 on success, -1 when the file cannot
  // be opened (the level still applies to the external logger).
  static int initialize(int options, int level, const char* appName, const wchar_t* logPath,
                        ExternalLogger* externalLogger = nullptr);
  static int initialize(int options, int level, const char* appName, const std::wstring& logPath,
                        ExternalLogger* externalLogger = nullptr);
  // Closes the file; afterwards no line is written until initialize.
  static void shutdown();

  static bool isInitialized();
  static int getLevel();
  // The file the log writes to (UTF-8 path), empty when none.
  static std::string getLogFilePath();

  // Writes one finished line (used by Guard; callers use the macros).
  static void write(int level, const char* module, const char* file, int line,
                    const std::string& text);

  // One log line: parts are streamed in order and the line is written when
  // the guard ends (at the end of the full expression for a temporary).
  class Guard {
   public:
    Guard(int level, const char* module, const char* file, int line);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Narrow text is written as it is (UTF-8); wide text is converted to UTF-8.
    Guard& operator<<(const char* text);
    Guard& operator<<(const std::string& text);
    Guard& operator<<(const wchar_t* text);
    Guard& operator<<(const std::wstring& text);
    Guard& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    Guard& operator<<(wchar_t* text) { return *this << static_cast<const wchar_t*>(text); }
    Guard& operator<<(wchar_t ch);
    Guard& operator<<(char ch);
    Guard& operator<<(bool value);
    Guard& operator<<(const void* pointer);
    Guard& operator<<(std::nullptr_t);
    // Numbers and anything else that has a std::ostream output (events).
    template <class T>
    Guard& operator<<(const T& value) {
      if (m_enabled) m_stream << value;
      return *this;
    }

    bool enabled() const { return m_enabled; }

   private:
    bool m_enabled;
    int m_level;
    const char* m_module;
    const char* m_file;
    int m_line;
    std::ostringstream m_stream;
  };
};

// Whether a line of this level would be written now. Every log statement
// asks first so that nothing is built for a suppressed line.
bool genericLogCheckLevel(int level);

}  // namespace Util

using Util::genericLogCheckLevel;

// ORBO_LOG(level, module) << "CClass::Method" << " | text " << 42;
// Builds nothing when the level is filtered out. Safe inside if/else.
#define ORBO_LOG(level, module)               \
  if (!::Util::genericLogCheckLevel(level)) { \
  } else                                      \
    ::Util::Log::Guard((level), (module), __FILE__, __LINE__)

// The same with an explicit source name in place of the file name.
#define ORBO_LOG_SRC(level, module, source)   \
  if (!::Util::genericLogCheckLevel(level)) { \
  } else                                      \
    ::Util::Log::Guard((level), (module), (source), __LINE__)
