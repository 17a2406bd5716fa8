/*
 * Keeps the Windows last-error code for each thread, turns errno values into such codes and sends
 * debug text to a sink or to stderr. A failing call stores its code with SetLastError or
 * SetLastErrorFromErrno, and the caller reads it with GetLastError on the same thread. Both debug
 * output calls convert their text to UTF-8 and hand it to EmitDebug, which uses the sink stored by
 * SetDebugOutputSink under a shared lock. Message lookup reports that no text was found, and the
 * debugger check reads the kernel's process status.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/codepage.h"

namespace {

thread_local DWORD t_last_error = 0;

struct DebugSink {
  std::mutex lock;
  win32::DebugOutputSink sink = nullptr;
  void* context = nullptr;
};

// Built on first use, so debug output from a static constructor elsewhere finds it ready.
DebugSink& debug_sink() {
  static DebugSink s;
  return s;
}

void EmitDebug(const std::string& text) {
  win32::DebugOutputSink sink;
  void* context;
  {
    // The pair is copied under the lock, and the sink is called after its release, so a sink may
    // send debug text or change the sink itself. A replaced sink can still be running for a
    // moment; its context must outlive that.
    std::lock_guard<std::mutex> g(debug_sink().lock);
    sink = debug_sink().sink;
    context = debug_sink().context;
  }
  if (sink) {
    sink(text.c_str(), context);
    return;
  }
  std::string line = text;
  // Only stderr gets the added line end; a sink receives the text as passed.
  if (line.empty() || line.back() != '\n') line += '\n';
  fputs(line.c_str(), stderr);
}

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

namespace win32 {

DWORD ErrnoToWin32(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ESRCH:
      return ERROR_INVALID_PARAMETER;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EXDEV:
      return ERROR_NOT_SUPPORTED;
    case ELOOP:
      return ERROR_BAD_PATHNAME;
    case EFBIG:
      return detail::kErrorFileTooLarge;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD SetLastErrorFromErrno() {
  // errno must be read first, before another call can change it.
  DWORD e = ErrnoToWin32(errno);
  SetLastError(e);
  return e;
}

// A null sink brings back output to stderr.
void SetDebugOutputSink(DebugOutputSink sink, void* context) {
  std::lock_guard<std::mutex> g(debug_sink().lock);
  debug_sink().sink = sink;
  debug_sink().context = context;
}

}  // namespace win32

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  // Narrow text is in the ANSI code page; the sink takes UTF-8.
  std::wstring wide = win32::ToWide(text, CP_ACP);
  EmitDebug(win32::detail::WideToUtf8(wide));
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  EmitDebug(win32::detail::WideToUtf8(text));
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD size, va_list*) {
  // With this flag buffer is really the address of the caller's pointer, which is cleared so that
  // no stale pointer is used or freed.
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer) {
    *reinterpret_cast<LPWSTR*>(buffer) = nullptr;
  } else if (buffer && size) {
    buffer[0] = 0;
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

BOOL IsDebuggerPresent() {
  FILE* f = fopen("/proc/self/status", "re");
  if (!f) return FALSE;
  char line[256];
  BOOL traced = FALSE;
  while (fgets(line, sizeof line, f)) {
    // The kernel puts the id of the tracing process here, 0 for none. The label has 10 characters,
    // and atoi skips the blank space after it.
    if (strncmp(line, "TracerPid:", 10) == 0) {
      traced = atoi(line + 10) != 0;
      break;
    }
  }
  fclose(f);
  return traced;
}
