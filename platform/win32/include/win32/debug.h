// Debugger output. Text goes to a replaceable sink; by default it is written
// to standard error, one line per call, so a user running from a terminal
// sees what a debugger would.
#pragma once

#include "win32/types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
// True while a tracer (debugger) is attached to the process.
BOOL IsDebuggerPresent();

namespace win32 {

// Receives each text handed to OutputDebugString, as UTF-8.
typedef void (*DebugOutputSink)(const char* utf8_text, void* context);

// Replaces the sink; nullptr restores the default (standard error).
void SetDebugOutputSink(DebugOutputSink sink, void* context);

}  // namespace win32

// Generic (Unicode) names.
#define OutputDebugString OutputDebugStringW
