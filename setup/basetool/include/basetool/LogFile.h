// The setup programs' log: one process-wide line log (util/LineLog.h) with a
// level per line. Callers end each line with "\r\n" as its own piece, as
// every line of these programs does.
#pragma once

#include "util/LineLog.h"

namespace basetool {

constexpr const char* LOG_INFO = Util::LineLog::kInfo;
constexpr const char* LOG_ERROR = Util::LineLog::kError;
constexpr const char* LOG_WARNING = Util::LineLog::kWarning;

using CLogFile = Util::ProcessLineLog<struct SetupLogOwner>;

}  // namespace basetool

#define BT_LOG(level) ::Util::LineLog::Line(::basetool::CLogFile::Instance(), (level))
