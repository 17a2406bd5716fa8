/*
 * Turns printf-style calls into single text lines and sends them to the console, a file, or both.
 * The level methods hand their arguments to write, which filters by level, has formatLine build
 * the text and prints it, all under m_lock, which the setters take too. The file is opened by
 * setLog2File alone, so the path has to be set before it. Free functions at the end shorten
 * function signatures and push addresses for logging.
 */
#include "ObLog.h"

#include <QDateTime>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "win32/files.h"

ObLog::ObLog()
{
    // The name is stamped when the logger is built; the file itself waits for setLog2File(true).
    m_filePath = "ble_" + QDateTime::currentDateTime().toString("MM_dd_hh_mm_ss").toStdString() + ".log";
}

ObLog::~ObLog()
{
    if (m_file) std::fclose(m_file);
}

// A macro because va_start must run in the variadic function itself; it expects that function's
// parameters to keep the names file, line, function, extra and format.
#define OB_LOG_BODY(level)                                 \
    va_list ap;                                            \
    va_start(ap, format);                                  \
    write(level, file, line, function, extra, format, ap); \
    va_end(ap)

void ObLog::verbose(const char* file, unsigned short line, const char* function, const char* extra, const char* format,
                    ...)
{
    OB_LOG_BODY(MLogLevel::Verbose);
}
void ObLog::info(const char* file, unsigned short line, const char* function, const char* extra, const char* format,
                 ...)
{
    OB_LOG_BODY(MLogLevel::Info);
}
void ObLog::trace(const char* file, unsigned short line, const char* function, const char* extra, const char* format,
                  ...)
{
    OB_LOG_BODY(MLogLevel::Trace);
}
void ObLog::warn(const char* file, unsigned short line, const char* function, const char* extra, const char* format,
                 ...)
{
    OB_LOG_BODY(MLogLevel::Warn);
}
void ObLog::error(const char* file, unsigned short line, const char* function, const char* extra, const char* format,
                  ...)
{
    OB_LOG_BODY(MLogLevel::Error);
}

void ObLog::setLogLevel(int level)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_level = level;
}
void ObLog::setEnableCache(bool on)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_cache = on;
}
void ObLog::setLog2Console(bool on)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_console = on;
}
void ObLog::setEnableFILE(bool on)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_fileField = on;
}
void ObLog::setEnableLINE(bool on)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_lineField = on;
}
void ObLog::setEnableFUNCTION(bool on)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_functionField = on;
}
void ObLog::setEnableColorPrint(bool on)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_color = on;
}
void ObLog::setTimeFormat(const std::string& f)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_timeFormat = f;
}
void ObLog::setFilePath(const std::string& p)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_filePath = p;
}

void ObLog::setLog2File(bool on)
{
    std::lock_guard<std::mutex> lk(m_lock);
    // Closing first lets a second call with true reopen at the current m_filePath without leaking
    // the old stream.
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_toFile = on;
    if (!on) return;
    // Push addresses and keys may reach a line: the file is the owner's only.
    int fd = win32::OpenOwnerOnly(m_filePath, O_TRUNC);
    // On success the stream owns fd and fclose releases both; if fdopen fails, fd is closed here
    // and m_file stays null, which write takes as no file.
    if (fd >= 0 && !(m_file = fdopen(fd, "w"))) close(fd);
}

static const char* levelName(int level)
{
    switch (level) {
        case MLogLevel::Verbose:
            return "verbose";
        case MLogLevel::Info:
            return "info";
        case MLogLevel::Trace:
            return "trace";
        case MLogLevel::Warn:
            return "warn";
        default:
            return "error";
    }
}

std::string ObLog::formatLine(int level, const char* file, unsigned short line, const char* function, const char* extra,
                              const char* format, va_list ap)
{
    char buf[en_LineBufferSize];
    // 4096 - 3 = 4093: the text fills at most indexes 0 to 4092, and "\r\n" with the terminator
    // takes 4093 to 4095.
    size_t cap = sizeof(buf) - 3;  // room for "\r\n" and the terminator
    size_t n = 0;
    auto put = [&](const char* fmt, ...) {
        if (n >= cap) return;
        va_list a;
        va_start(a, fmt);
        // vsnprintf returns the length it wanted, not what fit, so n can overshoot and is clamped
        // to cap. The size cap - n + 1 includes a terminator, which the next piece overwrites.
        int w = vsnprintf(buf + n, cap - n + 1, fmt, a);
        va_end(a);
        if (w > 0) n += static_cast<size_t>(w);
        if (n > cap) n = cap;
    };
    std::string now = QDateTime::currentDateTime().toString(QString::fromStdString(m_timeFormat)).toStdString();
    put("[%s][0][%s]", now.c_str(), levelName(level));
    if (m_fileField) put("[%s]", file ? file : "");
    if (m_lineField) put("[%u]", static_cast<unsigned>(line));
    if (m_functionField) put("[%s]", function ? function : "");
    if (extra) put("[%s]", extra);
    if (n < cap) {
        int w = vsnprintf(buf + n, cap - n + 1, format, ap);
        if (w > 0) n += static_cast<size_t>(w);
        if (n > cap) n = cap;
    }
    buf[n++] = '\r';
    buf[n++] = '\n';
    buf[n] = '\0';
    return std::string(buf, n);
}

void ObLog::write(int level, const char* file, unsigned short line, const char* function, const char* extra,
                  const char* format, va_list ap)
{
    std::lock_guard<std::mutex> lk(m_lock);
    // Tested before formatting, so a dropped line costs no text building.
    if (m_level > level) return;
    std::string text = formatLine(level, file, line, function, extra, format, ap);
    if (m_console) {
        if (!m_color)
            std::fputs(text.c_str(), stdout);
        else if (level == MLogLevel::Warn)
            std::printf("\33[33m%s\33[0m", text.c_str());
        else if (level == MLogLevel::Error)
            std::printf("\33[31m%s\33[0m", text.c_str());
        else
            std::printf("\033[0m%s", text.c_str());
    }
    // No debugger output channel exists here; the console and the file carry the line.
    if (m_toFile && m_file) {
        std::fputs(text.c_str(), m_file);
        // Flushed line by line, so that what was logged before a crash has already left the stdio
        // buffer.
        std::fflush(m_file);
    }
    std::fflush(stdout);
}

ObLog* logInstance()
{
    static ObLog* s_log = new ObLog();  // lives until the process ends; threads may log late
    return s_log;
}

std::string ObLogFunctionName(const char* pretty)
{
    std::string s = pretty ? pretty : "";
    // The parameter list goes first, since it may hold spaces of its own; the last space left then
    // ends the return type.
    size_t paren = s.find('(');
    if (paren != std::string::npos) s.erase(paren);
    size_t space = s.rfind(' ');
    if (space != std::string::npos) s.erase(0, space + 1);
    return s;
}

std::string ObRedactUrl(const std::string& url)
{
    size_t schemeEnd = url.find("://");
    std::string scheme = schemeEnd == std::string::npos ? std::string() : url.substr(0, schemeEnd + 3);
    std::string rest = schemeEnd == std::string::npos ? url : url.substr(schemeEnd + 3);
    // The query goes before the path and user information are looked for, so a '/' or '@' inside
    // it cannot mislead those searches.
    size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.erase(cut);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string stream;
    if (slash != std::string::npos) {
        size_t last = rest.rfind('/');
        // Only a path of two or more parts yields a name: host/live/cam gives host/.../cam, while
        // host/cam gives just host.
        if (last != slash) stream = rest.substr(last + 1);
    }
    return scheme + authority + (stream.empty() ? std::string() : "/.../" + stream);
}
