/*
 * Checks the waitable objects, critical sections, interlocked operations, debug output and the
 * guard against SIGPIPE. Waits serve as probes: a zero timeout reads a state without blocking, a
 * short one shows that an object stays unsignalled, and a long one bounds a wait that should
 * succeed. Rules that depend on the owning thread are tried from a second thread, which reports
 * through an atomic or its exit code. The cross-process mutex test uses a helper process and a
 * ready file instead.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

TEST(Threads, WriteToAGonePeerFailsWithoutEndingTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write raises SIGPIPE, whose default action ends the process.
  close(fds[0]);
  ssize_t written = 0;
  int error = 0;
  win32::RunWithoutPipeSignal([&] {
    written = write(fds[1], "x", 1);
    // Copied at once, since the close after the guarded call could change errno.
    error = errno;
  });
  close(fds[1]);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, EPIPE);
  // Nothing is left pending, and the thread's mask is as it was.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  // With a null new set the call changes nothing and only reports the current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The delay gives the waiting thread time to block before the event is set. The 5 is the exit code
// that the test reads back.
DWORD WINAPI SetAfter(LPVOID p) {
  Sleep(30);
  SetEvent(static_cast<HANDLE>(p));
  return 5;
}

TEST(Events, AutoResetWakesOneWaitManualResetStays) {
  // The second argument chooses manual reset and the third the starting state, so both events
  // begin signalled. The first wait uses up the automatic one.
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(automatic && manual);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(manual, 50), WAIT_TIMEOUT);
  // Leaves 5 ms of slack so that timer rounding does not fail the test.
  EXPECT_GE(ElapsedMs(start), 45);
  CloseHandle(automatic);
  CloseHandle(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Events, WaitForMultipleObjectsAnyAndAll) {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE change = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The order fixes the results below: stop has index 1, so its signal is reported as
  // WAIT_OBJECT_0 + 1.
  HANDLE both[2] = {change, stop};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
  DWORD tid = 0;
  HANDLE thread = CreateThread(nullptr, 0, SetAfter, stop, 0, &tid);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
  // stop is a manual event and still set, but change is not, so a wait for all runs out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
  SetEvent(change);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
  // A thread handle is signalled when the thread ends, with its exit code.
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(TerminateThread(thread, 1));  // already ended: nothing to do
  CloseHandle(thread);
  CloseHandle(stop);
  CloseHandle(change);
}

unsigned __stdcall CountUp(void* p) {
  static_cast<std::atomic<int>*>(p)->fetch_add(1);
  return 9;
}

TEST(Threads, SuspendedThreadRunsAfterResume) {
  std::atomic<int> runs{0};
  unsigned tid = 0;
  HANDLE h =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CountUp, &runs, CREATE_SUSPENDED, &tid));
  ASSERT_NE(h, nullptr);
  // Gives a thread that was wrongly started the time to show itself.
  EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);
  EXPECT_EQ(runs.load(), 0);
  DWORD code = 0;
  GetExitCodeThread(h, &code);
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // Returns the suspend count from before the call, which is 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(GetThreadId(h), tid);
  CloseHandle(h);
}

TEST(Mutexes, OwnershipIsRecursiveAndPerThread) {
  // Created as owned, which counts as one hold; the wait below adds a second. That is why two
  // releases succeed and the third fails.
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner again
  std::atomic<DWORD> other{0};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // The thread owns the heap pair and deletes it. The atomic it points to lives in the test,
        // which waits for the thread before reading it.
        auto* args = static_cast<std::pair<HANDLE, std::atomic<DWORD>*>*>(p);
        args->second->store(WaitForSingleObject(args->first, 20));
        BOOL released = ReleaseMutex(args->first);
        // The last error belongs to the thread, so it is fetched here and handed over as the exit
        // code.
        DWORD error = released ? 0 : GetLastError();
        delete args;
        return error;
      },
      new std::pair<HANDLE, std::atomic<DWORD>*>(m, &other), 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  CloseHandle(t);
  CloseHandle(m);
}

TEST(Mutexes, NamedMutexIsOnePerUserLockFile) {
  std::wstring name = kt::UniqueName(L"ZAVO_TEST_SINGLETON_{5C3A}");
  HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  // The handle is valid in both cases, so only the last error tells a new mutex from an existing
  // one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  std::string lock = win32::RuntimeFolder() + "/zavo-mutex-" + kt::Utf8(name);
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  // Masks off the file type; only the owner may read and write the lock file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseHandle(second);
  CloseHandle(first);
  // With both handles closed the name is free, and the mutex counts as new again.
  HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(again);
}

TEST(Mutexes, HolderInAnotherProcessUntilItDies) {
  std::wstring name = kt::UniqueName(L"ZAVO_TEST_CROSS");
  std::string ready = kt::NewFolder("mutex") + "/ready";
  std::wstring cmd = L"win32_kernel_helper.exe mutex " + name + L" " + kt::Wide(ready);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The command line is passed as a writable buffer because CreateProcessW may modify it.
  ASSERT_TRUE(
      CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Without this wait the test could create the mutex before the helper does.
  ASSERT_TRUE(kt::WaitForFile(ready, 10000));
  EXPECT_EQ(kt::ReadBytes(ready), "0");  // the helper was first

  HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A handle kept open here would hold the name itself and spoil the check after the helper has
  // died.
  CloseHandle(mine);

  ASSERT_TRUE(TerminateProcess(pi.hProcess, 3));
  // The kill does not wait for the process to end, and the name is released only with its end.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  mine = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(mine);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Semaphores, CountsAndLimit) {
  // Starts at 1 with a limit of 2. The first wait takes it to 0, releasing 2 fills it to the limit
  // and reports the earlier 0, and one more would make 3 and is refused.
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  CloseHandle(s);
}

TEST(CriticalSections, AreRecursive) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Starts at -1 so that the 0 expected later can only come from the thread's failed try.
  std::atomic<int> got{-1};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* args = static_cast<std::pair<CRITICAL_SECTION*, std::atomic<int>*>*>(p);
        args->second->store(TryEnterCriticalSection(args->first));
        delete args;
        return 0;
      },
      new std::pair<CRITICAL_SECTION*, std::atomic<int>*>(&cs, &got), 0, nullptr);
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
  EXPECT_EQ(got.load(), 0);
  // One leave for each of the two successful entries.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(Debug, OutputGoesToTheSink) {
  std::vector<std::string> lines;
  win32::SetDebugOutputSink(
      [](const char* text, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(text);
      },
      &lines);
  OutputDebugStringA("not administrator\r\n");
  OutputDebugStringW(L"\u7A0B\u5E8F");
  // Removed before the assertion, which may return early, so that the sink never points at a
  // vector that is gone.
  win32::SetDebugOutputSink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "not administrator\r\n");
  // Wide text reaches the sink as UTF-8.
  EXPECT_EQ(lines[1], "\xE7\xA8\x8B\xE5\xBA\x8F");
}

TEST(Interlocked, Operations) {
  volatile LONG v = 5;
  // Increment and decrement return the new value, while the exchanges return the old one.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  // The value is 9 and not 8, so nothing is stored; the later call compares with 9 and stores 1.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
}

}  // namespace
