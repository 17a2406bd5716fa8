// The encoder library's own logger. Lines look like
// "[MM-dd hh:mm:ss][0][error][ObRtmpSendThread::run]message\r\n".
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace MLogLevel {
// The values form an ordered scale, not a bit mask: a line is written when its level is at least
// the one set, so Trace (4) drops Info (2) and passes Warn (8).
enum : int { Verbose = 1, Info = 2, Trace = 4, Warn = 8, Error = 15 };
}

// One mutex covers the settings and the writing of a line, so lines from several threads come out
// whole and a setter waits for the line in progress.
class ObLog
{
public:
    ObLog();
    virtual ~ObLog();

    // The attribute counts the implicit this as argument 1, which makes format the sixth and its
    // values start at the seventh.
    virtual void verbose(const char* file, unsigned short line, const char* function, const char* extra,
                         const char* format, ...) __attribute__((format(printf, 6, 7)));
    virtual void info(const char* file, unsigned short line, const char* function, const char* extra,
                      const char* format, ...) __attribute__((format(printf, 6, 7)));
    virtual void trace(const char* file, unsigned short line, const char* function, const char* extra,
                       const char* format, ...) __attribute__((format(printf, 6, 7)));
    virtual void warn(const char* file, unsigned short line, const char* function, const char* extra,
                      const char* format, ...) __attribute__((format(printf, 6, 7)));
    virtual void error(const char* file, unsigned short line, const char* function, const char* extra,
                       const char* format, ...) __attribute__((format(printf, 6, 7)));

    void setLogLevel(int level);
    void setEnableCache(bool on);
    void setLog2Console(bool on);
    // Turning it on opens m_filePath afresh; a path set later waits for the next call with true.
    void setLog2File(bool on);
    void setEnableFILE(bool on);
    void setEnableLINE(bool on);
    void setEnableFUNCTION(bool on);
    void setEnableColorPrint(bool on);
    void setTimeFormat(const std::string& qtFormat);
    void setFilePath(const std::string& path);

    // Formats one line exactly as it is written (for tests of the format).
    std::string formatLine(int level, const char* file, unsigned short line, const char* function, const char* extra,
                           const char* format, va_list ap);

    enum { en_LineBufferSize = 4096 };

private:
    // Holds m_lock, which is not recursive, so nothing it calls may log through the same object.
    void write(int level, const char* file, unsigned short line, const char* function, const char* extra,
               const char* format, va_list ap);

    std::mutex m_lock;
    int m_level = MLogLevel::Trace;
    bool m_cache = false;
    bool m_console = true;
    bool m_toFile = false;
    bool m_fileField = false;
    bool m_lineField = false;
    bool m_functionField = true;
    bool m_color = true;
    std::string m_timeFormat = "MM-dd hh:mm:ss";
    std::string m_filePath;
    // Null while file output is off or when opening failed; closed by setLog2File or the
    // destructor.
    FILE* m_file = nullptr;
};

ObLog* logInstance();

// A push address reduced to what may be logged: scheme, host, port and the
// stream name, never the query (publish keys, tokens) or user information.
std::string ObRedactUrl(const std::string& url);

// Gives the full signature, class included, which ObLogFunctionName cuts down.
#define OB_FUNC_NAME __PRETTY_FUNCTION__
// The temporary string with the name lives until the whole call ends, so its c_str() stays valid;
// it is built even when the level is then dropped.
#define obVerbose(...) \
    logInstance()->verbose(__FILE__, __LINE__, ObLogFunctionName(OB_FUNC_NAME).c_str(), nullptr, __VA_ARGS__)
#define obInfo(...) \
    logInstance()->info(__FILE__, __LINE__, ObLogFunctionName(OB_FUNC_NAME).c_str(), nullptr, __VA_ARGS__)
#define obTrace(...) \
    logInstance()->trace(__FILE__, __LINE__, ObLogFunctionName(OB_FUNC_NAME).c_str(), nullptr, __VA_ARGS__)
#define obWarn(...) \
    logInstance()->warn(__FILE__, __LINE__, ObLogFunctionName(OB_FUNC_NAME).c_str(), nullptr, __VA_ARGS__)
#define obError(...) \
    logInstance()->error(__FILE__, __LINE__, ObLogFunctionName(OB_FUNC_NAME).c_str(), nullptr, __VA_ARGS__)

// "void ObRtmpSendThread::run()" -> "ObRtmpSendThread::run".
std::string ObLogFunctionName(const char* prettyFunction);
