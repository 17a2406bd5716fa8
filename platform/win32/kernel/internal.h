// Shared inner parts of the kernel stand-in: the handle table of kernel
// objects and the one lock and condition that every wait uses.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "win32/types.h"

namespace win32 {
namespace detail {

enum class ObjectKind {
  en_File = 1,
  en_Event,
  en_Mutex,
  en_Semaphore,
  en_Thread,
  en_Process,
  en_Snapshot,
  en_Find
};

class CKernelObject {
 public:
  explicit CKernelObject(ObjectKind kind) : m_kind(kind) {}
  virtual ~CKernelObject() = default;
  ObjectKind Kind() const { return m_kind; }

  // Wait support; called with SyncLock() held.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignalled(DWORD thread_id) const { return false; }
  // Takes the signal: resets an auto-reset event, takes a mutex, counts a
  // semaphore down. Nothing for threads and processes.
  virtual void Acquire(DWORD thread_id) {}

 private:
  ObjectKind m_kind;
};

HANDLE InsertHandle(const std::shared_ptr<CKernelObject>& object);
std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle);
// Removes the handle; false when it was not in the table.
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<CKernelObject> o = LookupHandle(handle);
  if (!o || o->Kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}

// The lock guarding the state of every waitable object, and the condition
// that is notified whenever any of them may have become signalled.
std::mutex& SyncLock();
void NotifyWaiters();  // call with SyncLock() held or not

// Handle for the calling process (pseudo-handle values as on Windows).
inline HANDLE CurrentProcessPseudoHandle() { return (HANDLE)(LONG_PTR)-1; }
inline HANDLE CurrentThreadPseudoHandle() { return (HANDLE)(LONG_PTR)-2; }

// Conversions shared by the areas.
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// Copies text into a caller buffer of size characters, Windows style:
// returns the length copied (without terminator) or, when it does not fit,
// the size needed including the terminator and ERROR_INSUFFICIENT_BUFFER.
DWORD CopyOutString(const std::wstring& text, LPWSTR buffer, DWORD size);

std::string GetEnv(const char* name);
std::string HomeFolder();
std::string LowerAscii(std::string text);
std::wstring LowerWide(std::wstring text);
// Lower case of one character for every script, whatever the process locale.
wchar_t FoldCase(wchar_t c);

// Settings files (profiles, registry hives) are read with ReadRegularFile.
// Our settings files hold a few kilobytes; this leaves room for a thousand
// times that and is still read at once.
const size_t kMaxSettingsFileBytes = 4u << 20;
// What a file over such a bound reports (Windows' ERROR_FILE_TOO_LARGE).
const DWORD kErrorFileTooLarge = 223;

// Waits on the condition up to a deadline; used by the wait functions.
std::condition_variable& SyncCondition();

}  // namespace detail
}  // namespace win32
