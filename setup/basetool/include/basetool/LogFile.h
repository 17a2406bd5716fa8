// The setup programs' log: one process-wide line log (util/LineLog.h) with a
// level per line. Callers end each line with "\r\n" as its own piece, as
// every line of these programs does.
#pragma once

#include "util/LineLog.h"

namespace basetool {

constexpr const char* LOG_INFO = "  INFO  ";
constexpr const char* LOG_ERROR = "  ERROR ";
constexpr const char* LOG_WARNING = " WARNING";

class CLogFile : public Util::LineLog {
 public:
  static CLogFile& Instance() {
    // Never destroyed: threads may still log while the process unwinds.
    static CLogFile* instance = new CLogFile();
    return *instance;
  }

 private:
  CLogFile() = default;
};

}  // namespace basetool

#define BT_LOG(level) ::Util::LineLog::Line(::basetool::CLogFile::Instance(), (level))
