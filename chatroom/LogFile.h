// The chat plug-in's log: one process-wide line log (util/LineLog.h) whose
// lines end in CR LF, as every line of this plug-in does.
#pragma once

#include "util/LineLog.h"

using CLogFile = Util::ProcessLineLog<struct ChatLogOwner>;

// One line for the duration of a scope. The source name says where a line
// comes from to a reader of the code; the line itself does not carry it.
#define CHATLOG(source) ::Util::LineLog::Line(CLogFile::Instance(), ::Util::LineLog::kInfo, "\r\n")
