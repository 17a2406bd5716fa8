// Synchronisation objects, threads and the kernel handle table. Every kernel
// object (file, event, mutex, semaphore, thread, process, snapshot, find) is
// reached through a HANDLE from one table; CloseHandle works for all of them.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>

#include "win32/types.h"

// Recursive lock, as the Windows critical section.
typedef struct _RTL_CRITICAL_SECTION {
  pthread_mutex_t mutex;
  LONG RecursionCount;
  DWORD OwningThread;
  ULONG_PTR SpinCount;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spin_count, DWORD flags);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

BOOL CloseHandle(HANDLE handle);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);

// Events. Named events are shared within the process only.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Mutexes. A named mutex is also a per-user lock file (mode 0600) in the
// user's runtime folder ($XDG_RUNTIME_DIR, else a 0700 folder under /tmp
// named by the user id): while any process holds a handle to it, creating it
// again (in that process or another) gives a valid handle and
// ERROR_ALREADY_EXISTS. The lock goes with the last handle or the process.
// Security attributes are accepted and ignored: the lock is never opened to
// other users.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCWSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initial_count, LONG maximum_count,
                        LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count);

// Waits on events, mutexes, semaphores, threads and processes. Time-outs are
// real milliseconds (INFINITE allowed).
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms);

// Threads.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define CREATE_SUSPENDED 0x00000004
#define STILL_ACTIVE 259
// The new thread is named "w32-thread" until SetThreadDescription renames it.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id);
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start)(void*),
                         void* parameter, unsigned flags, unsigned* thread_id);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
// Ends nothing by force: a running thread cannot be stopped safely here, so
// this succeeds only for a thread that has already ended (else
// ERROR_NOT_SUPPORTED). Callers wait for their threads first.
BOOL TerminateThread(HANDLE thread, DWORD exit_code);
// Names a thread (at most 15 bytes of UTF-8 are kept by the system).
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description);
DWORD GetThreadId(HANDLE thread);
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
void Sleep(DWORD ms);

// Interlocked operations on 32-bit and pointer-sized values.
inline LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange,
                                               PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

namespace win32 {

// Names the calling thread (at most 15 bytes kept).
void SetCurrentThreadName(const char* name);

// Runs fn on the calling thread with SIGPIPE blocked, so that a write to a
// peer that went away fails (EPIPE) instead of ending the process; a pipe
// signal left pending by fn is dropped before returning.
void RunWithoutPipeSignal(const std::function<void()>& fn);

// The per-user runtime folder holding lock files and sockets: $XDG_RUNTIME_DIR
// when it is a folder the user owns, else /tmp/zavo-<uid> (mode 0700, created
// when missing, refused when owned by another user). Empty on failure.
std::string RuntimeFolder();

}  // namespace win32

// Generic (Unicode) names.
#define CreateEvent CreateEventW
#define CreateMutex CreateMutexW
#define OpenMutex OpenMutexW
#define CreateSemaphore CreateSemaphoreW
