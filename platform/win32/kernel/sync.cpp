// Kernel handle table, events, mutexes (named ones backed by per-user lock
// files), semaphores, waits, threads and critical sections.
#include "win32/sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "win32/errors.h"
#include "win32/process.h"

using win32::detail::CKernelObject;
using win32::detail::ObjectKind;

namespace win32 {
namespace detail {
namespace {

// Implements Win32-style handles, waits and threads on pthreads and the C++ library. A handle is a
// number in a process-wide table that maps to a shared kernel object, so the object lives until
// its last handle and last running user let go. Once an object has a handle, its state changes
// under one lock, SyncLock(), and a change that may free a waiter is followed by NotifyWaiters(),
// which makes WaitForMultipleObjects test its objects again. Named mutexes also hold a file lock
// in RuntimeFolder(), which is how other processes notice them. Critical sections stand apart and
// use their own pthread mutex.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<CKernelObject>> objects;
  uintptr_t next = 0x1000;
};

HandleTable& table() {
  static HandleTable* t = new HandleTable();  // never destroyed: used at exit
  return *t;
}

}  // namespace

// Several handles may map to the same object; each one holds its own reference, and closing one
// leaves the others valid.
HANDLE InsertHandle(const std::shared_ptr<CKernelObject>& object) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t v = t.next;
  // The counter is not moved back when a handle is removed, so a stale handle does not come to
  // mean a newer object. The first two handles are 0x1000 and 0x1004.
  t.next += 4;
  t.objects[v] = object;
  return reinterpret_cast<HANDLE>(v);
}

// Returns a shared reference, not a raw pointer, so the caller can go on using the object after
// another thread closes the handle.
std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  // Must be declared before the guard: locals are destroyed in reverse order, so the table is
  // unlocked first and the object's destructor, which may close a lock file, runs afterwards.
  std::shared_ptr<CKernelObject> keep;  // destroyed outside the table lock
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  keep = std::move(it->second);
  t.objects.erase(it);
  return true;
}

// One lock for the state of all waitable objects. This lets a wait on several handles test and
// take them in a single step, with no order of per-object locks to respect.
std::mutex& SyncLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// Paired with SyncLock() and shared by all waits, so a wake-up says nothing about which object
// changed. Each waiter has to test its own condition again in a loop.
std::condition_variable& SyncCondition() {
  static std::condition_variable* c = new std::condition_variable();
  return *c;
}

// Wakes everyone because the waiters want different things: waking a single one could pick a
// thread that cannot proceed and leave the right one asleep. Call it after changing the state
// under SyncLock().
void NotifyWaiters() { SyncCondition().notify_all(); }

}  // namespace detail
}  // namespace win32

namespace {

using win32::detail::NotifyWaiters;
using win32::detail::SyncLock;

class CEventObject : public CKernelObject {
 public:
  CEventObject(bool manual, bool state)
      : CKernelObject(ObjectKind::en_Event), m_manual(manual), m_state(state) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return m_state; }
  // Runs when a wait succeeds. An auto-reset event is cleared here, under the same lock as the
  // test, so one SetEvent lets one waiter through; a manual-reset event stays set until
  // ResetEvent.
  void Acquire(DWORD) override {
    if (!m_manual) m_state = false;
  }
  void Set(bool state) { m_state = state; }

 private:
  bool m_manual;
  bool m_state;  // guarded by SyncLock()
};

// A recursive mutex whose owner is a thread id, with 0 for free. A named one also carries the file
// descriptor that marks the name as in use for other processes.
class CMutexObject : public CKernelObject {
 public:
  CMutexObject() : CKernelObject(ObjectKind::en_Mutex) {}
  // Runs when the last reference goes, normally with the last CloseHandle. The name map holds weak
  // pointers, so it does not keep the file lock alive.
  ~CMutexObject() override {
    if (m_lock_fd >= 0) close(m_lock_fd);  // releases the per-user lock
  }
  bool IsWaitable() const override { return true; }
  // The owner also sees the mutex as signalled, so waiting on it again succeeds at once instead of
  // deadlocking.
  bool IsSignalled(DWORD tid) const override { return m_owner == 0 || m_owner == tid; }
  // Expects that IsSignalled(tid) was true under the same lock, since it overwrites the owner
  // unchecked. Two waits by thread 7 leave owner 7 and count 2.
  void Acquire(DWORD tid) override {
    m_owner = tid;
    ++m_count;
  }
  // Each successful wait needs its own release: from count 2, the first call leaves the owner in
  // place and the second sets it to 0. A thread that is not the owner gets false and changes
  // nothing.
  bool Release(DWORD tid) {
    if (m_owner != tid || m_count == 0) return false;
    if (--m_count == 0) m_owner = 0;
    return true;
  }
  // Stays -1 for an unnamed mutex, which has no lock file.
  int m_lock_fd = -1;

 private:
  DWORD m_owner = 0;  // guarded by SyncLock()
  unsigned m_count = 0;
};

class CSemaphoreObject : public CKernelObject {
 public:
  CSemaphoreObject(LONG count, LONG maximum)
      : CKernelObject(ObjectKind::en_Semaphore), m_count(count), m_max(maximum) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return m_count > 0; }
  // Relies on the caller having seen a count above 0 under the same lock.
  void Acquire(DWORD) override { --m_count; }
  LONG m_count;
  LONG m_max;
};

// Shared between the running thread and its handles, so the exit code can still be read after the
// thread ends, and the thread can run on after its handles are closed.
class CThreadObject : public CKernelObject {
 public:
  CThreadObject() : CKernelObject(ObjectKind::en_Thread) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return m_finished; }
  // All guarded by SyncLock().
  bool m_finished = false;
  // Set once m_tid is valid, even when the thread was created suspended; CreateThread waits for
  // it.
  bool m_started = false;
  DWORD m_exit_code = STILL_ACTIVE;
  DWORD m_tid = 0;
  // The thread's start routine is held back while this is above 0. It is looked at before the
  // routine begins, not while it runs.
  DWORD m_suspend = 0;
  LPTHREAD_START_ROUTINE m_start = nullptr;
  LPVOID m_parameter = nullptr;
};

// Named objects shared inside the process.
struct NamedObjects {
  std::mutex lock;
  // Weak pointers let an object die with its last handle. An expired entry stays in the map and is
  // filled again when the name is next created.
  std::map<std::wstring, std::weak_ptr<CEventObject>> events;
  std::map<std::wstring, std::weak_ptr<CMutexObject>> mutexes;
};

NamedObjects& named() {
  static NamedObjects* n = new NamedObjects();
  return *n;
}

// The lock-file name for a mutex name: safe characters kept, others as %XX.
std::string LockFileName(const std::wstring& name) {
  std::wstring n = name;
  const std::wstring local = L"Local\\", global = L"Global\\";
  // At most one leading prefix is removed, so the file name depends on the rest of the name. A
  // name shorter than the prefix simply compares unequal.
  if (n.compare(0, local.size(), local) == 0)
    n = n.substr(local.size());
  else if (n.compare(0, global.size(), global) == 0)
    n = n.substr(global.size());
  std::string utf8 = win32::detail::WideToUtf8(n);
  std::string out = "zavo-mutex-";
  for (unsigned char c : utf8) {
    // Escaping everything else keeps the result a single path component: a slash becomes %2F, and
    // "My App" gives "zavo-mutex-My%20App".
    if (isalnum(c) || c == '_' || c == '-' || c == '{' || c == '}' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the terminator.
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.size() > 200) {
    // Long names: keep a prefix and a hash so the file name stays valid.
    uint64_t h = 1469598103934665603ULL;
    // Hashes the whole name, so long names that share their first 180 characters still get
    // different files in practice.
    for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ULL;
    char buf[24];
    snprintf(buf, sizeof buf, "-%016llx", static_cast<unsigned long long>(h));
    // 180 characters plus a dash and 16 hex digits make 197, which leaves room for the ".gate"
    // suffix within the usual 255-byte limit on file names.
    out = out.substr(0, 180) + buf;
  }
  return out;
}

// Takes an flock without blocking for longer than timeout_ms.
bool FlockWithin(int fd, int op, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (flock(fd, op | LOCK_NB) == 0) return true;
    // Held by someone else or interrupted by a signal: worth another try. Any other error would
    // not go away by waiting.
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Opens or creates a lock file and accepts it only if it is a regular file of the effective user.
// Returns -1 with errno set on failure.
int OpenOwnedFile(const std::string& path) {
  // O_CLOEXEC matters for the lock itself: flock belongs to the open file description, so a
  // program started by exec with the descriptor inherited would keep the lock held. O_NOFOLLOW
  // rejects a symbolic link as the last path component.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // Checks the opened descriptor, not the path, so the file checked is the file used even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Holds the per-user lock of a named mutex. *existed tells whether another
// holder (any process) had it already. The gate makes the test-and-share
// step atomic between processes.
int AcquireNamedLock(const std::wstring& name, bool* existed) {
  std::string folder = win32::RuntimeFolder();
  if (folder.empty()) return -1;
  std::string path = folder + "/" + LockFileName(name);
  int gate = OpenOwnedFile(path + ".gate");
  if (gate < 0) return -1;
  // The gate is held just for the few calls below, so two seconds is a limit for a stuck holder
  // rather than a normal wait.
  if (!FlockWithin(gate, LOCK_EX, 2000)) {
    close(gate);
    errno = ETIMEDOUT;
    return -1;
  }
  int fd = OpenOwnedFile(path);
  if (fd >= 0) {
    // An exclusive lock is granted only when no other descriptor holds the file, even shared, so
    // success means this is the first holder.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *existed = false;
      // Steps down to a shared lock for the object's lifetime. The next process then fails the
      // exclusive test, learns that the name exists, and can still join with its own shared lock;
      // the name stays taken until the last of them closes.
      flock(fd, LOCK_SH | LOCK_NB);
    } else {
      *existed = true;
      if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
      }
    }
  }
  // Releasing the gate may overwrite errno, which CreateMutexW turns into the last error when this
  // returns -1.
  int saved = errno;
  flock(gate, LOCK_UN);
  close(gate);
  errno = saved;
  return fd;
}

// Uses the steady clock, so setting the system time does not lengthen or shorten a wait.
std::chrono::steady_clock::time_point Deadline(DWORD timeout_ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Entry point of threads made by CreateThread. It publishes the thread id, waits out a suspended
// start, runs the routine, then stores the exit code and wakes those waiting on the thread.
void* ThreadMain(void* arg) {
  auto* holder = static_cast<std::shared_ptr<CThreadObject>*>(arg);
  // Takes over the heap-allocated reference, which keeps the object alive even if every handle is
  // closed while the thread runs.
  std::shared_ptr<CThreadObject> self = std::move(*holder);
  delete holder;
  pthread_setname_np(pthread_self(), "w32-thread");
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  {
    std::unique_lock<std::mutex> lk(SyncLock());
    self->m_tid = GetCurrentThreadId();
    self->m_started = true;
    // Comes before the suspend loop, because CreateThread waits for m_started and would otherwise
    // sit out its full timeout for a suspended thread.
    NotifyWaiters();
    // A suspended thread waits here until ResumeThread.
    while (self->m_suspend > 0) win32::detail::SyncCondition().wait(lk);
    start = self->m_start;
    parameter = self->m_parameter;
  }
  // Called without SyncLock(), as the routine itself may wait, signal or create threads.
  DWORD code = start(parameter);
  {
    std::lock_guard<std::mutex> lk(SyncLock());
    // Stored in the same locked step as m_finished, so whoever sees the thread finished also reads
    // its final code.
    self->m_exit_code = code;
    self->m_finished = true;
  }
  NotifyWaiters();
  return nullptr;
}

struct BeginThreadArgs {
  unsigned (*start)(void*);
  void* parameter;
};

// Adapts the _beginthreadex signature to the one CreateThread expects. It owns the argument block
// and frees it before the call, so the block does not last as long as the thread.
DWORD WINAPI BeginThreadTrampoline(LPVOID p) {
  BeginThreadArgs args = *static_cast<BeginThreadArgs*>(p);
  delete static_cast<BeginThreadArgs*>(p);
  return args.start(args.parameter);
}

}  // namespace

// ---------------------------------------------------------------- handles

BOOL CloseHandle(HANDLE handle) {
  // Closing a pseudo-handle is allowed and does nothing, as on Windows.
  if (handle == win32::detail::CurrentProcessPseudoHandle() ||
      handle == win32::detail::CurrentThreadPseudoHandle()) {
    return TRUE;
  }
  if (!win32::detail::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Works within the current process only and adds a second handle to the same object, so state is
// shared, not copied. The access and inherit arguments have no effect.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options) {
  if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess() || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<CKernelObject> o = win32::detail::LookupHandle(source);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = win32::detail::InsertHandle(o);
  // The local reference keeps the object alive while its source handle goes away.
  if (options & DUPLICATE_CLOSE_SOURCE) win32::detail::RemoveHandle(source);
  return TRUE;
}

// ---------------------------------------------------------------- events

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (name && *name) {
    // Held from lookup to creation, so two threads asking for the same new name end up with one
    // event.
    std::lock_guard<std::mutex> g(named().lock);
    auto& slot = named().events[name];
    // The object already exists: its reset mode and state are kept, and the arguments of this call
    // are ignored.
    if (auto existing = slot.lock()) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return win32::detail::InsertHandle(existing);
    }
    auto e = std::make_shared<CEventObject>(manual_reset != FALSE, initial_state != FALSE);
    slot = e;
    // Clears the last error on success too, because callers read it to tell a new object from an
    // existing one.
    SetLastError(ERROR_SUCCESS);
    return win32::detail::InsertHandle(e);
  }
  SetLastError(ERROR_SUCCESS);
  return win32::detail::InsertHandle(
      std::make_shared<CEventObject>(manual_reset != FALSE, initial_state != FALSE));
}

// The state changes under SyncLock(), so a waiter either sees it in its test or is already asleep
// when the notification comes. Resetting wakes nobody, as it cannot make a wait succeed.
static BOOL ChangeEvent(HANDLE event, bool state) {
  auto e = win32::detail::LookupAs<CEventObject>(event, ObjectKind::en_Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(SyncLock());
    e->Set(state);
  }
  if (state) NotifyWaiters();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

// ---------------------------------------------------------------- mutexes

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  if (!name || !*name) {
    auto m = std::make_shared<CMutexObject>();
    // Needs no SyncLock(): no other thread can reach the object before it has a handle.
    if (initial_owner) m->Acquire(GetCurrentThreadId());
    SetLastError(ERROR_SUCCESS);
    return win32::detail::InsertHandle(m);
  }
  // Stays locked while the lock file is taken, so creating or opening other named objects can be
  // held up for as long as the gate wait lasts.
  std::lock_guard<std::mutex> g(named().lock);
  auto& slot = named().mutexes[name];
  if (auto existing = slot.lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return win32::detail::InsertHandle(existing);
  }
  bool existed = false;
  int fd = AcquireNamedLock(name, &existed);
  if (fd < 0) {
    // Reads errno first, before later calls can change it.
    win32::SetLastErrorFromErrno();
    // Removes the empty entry that operator[] added above. The slot reference is dead from here
    // on.
    named().mutexes.erase(name);
    return nullptr;
  }
  auto m = std::make_shared<CMutexObject>();
  m->m_lock_fd = fd;
  // Ownership is per process: another process's holder cannot be waited on.
  if (initial_owner && !existed) m->Acquire(GetCurrentThreadId());
  slot = m;
  // Another process holding the name is reported just like an existing object in this one, which
  // lets a program detect that it is already running.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return win32::detail::InsertHandle(m);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(named().lock);
  auto it = named().mutexes.find(name);
  if (it != named().mutexes.end()) {
    if (auto existing = it->second.lock()) return win32::detail::InsertHandle(existing);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// Fails with ERROR_NOT_OWNER for a thread that does not hold the mutex. Waiters are woken after
// each successful release, even when the recursion count has not reached 0; they then test again
// and go back to sleep.
BOOL ReleaseMutex(HANDLE mutex) {
  auto m = win32::detail::LookupAs<CMutexObject>(mutex, ObjectKind::en_Mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool ok;
  {
    std::lock_guard<std::mutex> g(SyncLock());
    ok = m->Release(GetCurrentThreadId());
  }
  if (!ok) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  NotifyWaiters();
  return TRUE;
}

// ---------------------------------------------------------------- semaphores

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return win32::detail::InsertHandle(
      std::make_shared<CSemaphoreObject>(initial_count, maximum_count));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  auto s = win32::detail::LookupAs<CSemaphoreObject>(semaphore, ObjectKind::en_Semaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(SyncLock());
    // Subtracting from the maximum avoids overflow in count plus release. With maximum 5 and count
    // 3, releasing 2 passes (3 > 3 is false) and releasing 3 is refused (3 > 2), leaving the count
    // unchanged.
    if (release_count <= 0 || s->m_count > s->m_max - release_count) {
      SetLastError(ERROR_INVALID_PARAMETER);  // Windows: ERROR_TOO_MANY_POSTS
      return FALSE;
    }
    if (previous_count) *previous_count = s->m_count;
    s->m_count += release_count;
  }
  NotifyWaiters();
  return TRUE;
}

// ---------------------------------------------------------------- waits

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive for the whole wait, even if a handle is closed
  // meanwhile.
  std::vector<std::shared_ptr<CKernelObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto o = win32::detail::LookupHandle(handles[i]);
    if (!o || !o->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(o);
  }
  const DWORD tid = GetCurrentThreadId();
  // Fixed once, so wake-ups caused by unrelated objects do not extend the wait. An INFINITE wait
  // does not use it.
  const auto deadline = Deadline(timeout_ms == INFINITE ? 0 : timeout_ms);
  std::unique_lock<std::mutex> lk(SyncLock());
  for (;;) {
    if (wait_all) {
      bool all = true;
      // Nothing is taken until all objects are signalled in the same pass, so a waiter does not
      // hold some of them while it waits for the rest.
      for (auto& o : objects) all = all && o->IsSignalled(tid);
      if (all) {
        for (auto& o : objects) o->Acquire(tid);
        return WAIT_OBJECT_0;
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        // The lowest signalled index wins and only that object is taken: if handles 1 and 2 are
        // both ready, the result is WAIT_OBJECT_0 + 1 and handle 2 stays as it was.
        if (objects[i]->IsSignalled(tid)) {
          objects[i]->Acquire(tid);
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    // Comes after the test, so a timeout of 0 polls the objects once.
    if (timeout_ms == 0) return WAIT_TIMEOUT;
    if (timeout_ms == INFINITE) {
      win32::detail::SyncCondition().wait(lk);
    } else if (win32::detail::SyncCondition().wait_until(lk, deadline) == std::cv_status::timeout) {
      timeout_ms = 0;  // one last look, then time out
    }
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
  return WaitForMultipleObjects(1, &handle, FALSE, timeout_ms);
}

// ---------------------------------------------------------------- threads

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<CThreadObject>();
  t->m_start = start;
  t->m_parameter = parameter;
  t->m_suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    // pthread_attr_setstacksize rejects sizes below the minimum, so small requests are raised to
    // it. A size of 0 keeps the default.
    size_t size = stack_size < static_cast<SIZE_T>(PTHREAD_STACK_MIN)
                      ? static_cast<size_t>(PTHREAD_STACK_MIN)
                      : stack_size;
    pthread_attr_setstacksize(&attr, size);
  }
  // The new thread gets its own reference through this pointer. ThreadMain deletes it, except when
  // pthread_create fails and no thread exists to do so.
  auto* holder = new std::shared_ptr<CThreadObject>(t);
  pthread_t pt;
  int rc = pthread_create(&pt, &attr, ThreadMain, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete holder;
    SetLastError(win32::ErrnoToWin32(rc));
    return nullptr;
  }
  HANDLE h = win32::detail::InsertHandle(t);
  {
    // The thread reports its id as it starts; it never takes long.
    std::unique_lock<std::mutex> lk(SyncLock());
    win32::detail::SyncCondition().wait_for(lk, std::chrono::seconds(10),
                                            [&] { return t->m_started; });
    if (thread_id) *thread_id = t->m_tid;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start)(void*),
                         void* parameter, unsigned flags, unsigned* thread_id) {
  if (!start) {
    errno = EINVAL;
    return 0;
  }
  auto* args = new BeginThreadArgs{start, parameter};
  // On success the trampoline owns the argument block; on failure it has not run, so the block is
  // freed here.
  DWORD tid = 0;
  HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stack_size,
                          BeginThreadTrampoline, args, flags, &tid);
  if (!h) {
    delete args;
    return 0;
  }
  if (thread_id) *thread_id = tid;
  return reinterpret_cast<uintptr_t>(h);
}

// Returns the suspend count from before the call: 1 when it releases a thread created suspended, 0
// when the thread was not held. The count does not drop below 0.
DWORD ResumeThread(HANDLE thread) {
  auto t = win32::detail::LookupAs<CThreadObject>(thread, ObjectKind::en_Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous;
  {
    std::lock_guard<std::mutex> g(SyncLock());
    previous = t->m_suspend;
    if (t->m_suspend > 0) --t->m_suspend;
  }
  NotifyWaiters();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  auto t = win32::detail::LookupAs<CThreadObject>(thread, ObjectKind::en_Thread);
  if (!t || !exit_code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(SyncLock());
  *exit_code = t->m_finished ? t->m_exit_code : STILL_ACTIVE;
  return TRUE;
}

// Succeeds only for a thread that has already finished. A running one is left alone and the call
// reports ERROR_NOT_SUPPORTED.
BOOL TerminateThread(HANDLE thread, DWORD) {
  auto t = win32::detail::LookupAs<CThreadObject>(thread, ObjectKind::en_Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(SyncLock());
  if (t->m_finished) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) {
  if (!description) return E_INVALIDARG;
  std::string name = win32::detail::WideToUtf8(description);
  // Linux limits a thread name to 16 bytes including the terminator, and pthread_setname_np fails
  // on longer ones instead of cutting them.
  if (name.size() > 15) name.resize(15);
  if (thread == GetCurrentThread()) {
    return pthread_setname_np(pthread_self(), name.c_str()) == 0 ? S_OK : E_FAIL;
  }
  auto t = win32::detail::LookupAs<CThreadObject>(thread, ObjectKind::en_Thread);
  if (!t) return E_INVALIDARG;
  DWORD tid;
  {
    std::lock_guard<std::mutex> g(SyncLock());
    // A finished thread has no name left to set, so this counts as success.
    if (t->m_finished) return S_OK;
    tid = t->m_tid;
  }
  // Through /proc: safe even if the thread ends meanwhile.
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
  FILE* f = fopen(path.c_str(), "we");
  if (!f) return E_FAIL;
  fputs(name.c_str(), f);
  fclose(f);
  return S_OK;
}

DWORD GetThreadId(HANDLE thread) {
  if (thread == GetCurrentThread()) return GetCurrentThreadId();
  auto t = win32::detail::LookupAs<CThreadObject>(thread, ObjectKind::en_Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(SyncLock());
  return t->m_tid;
}

HANDLE GetCurrentThread() { return win32::detail::CurrentThreadPseudoHandle(); }

DWORD GetCurrentThreadId() {
  // Asks the kernel once per thread and caches the answer, since waits and critical sections need
  // the id often. It is the same number that appears under /proc/self/task.
  thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD ms) {
  if (ms == INFINITE) ms = 0x7FFFFFFF;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------- critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Win32 lets the owner enter a critical section again; a default pthread mutex would not
  // guarantee that.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  section->RecursionCount = 0;
  section->OwningThread = 0;
  section->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count) {
  InitializeCriticalSection(section);
  // Set after the call above, which zeroes it. The value is stored but not used for spinning here.
  section->SpinCount = spin_count;
  return TRUE;
}

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spin_count, DWORD) {
  return InitializeCriticalSectionAndSpinCount(section, spin_count);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_lock(&section->mutex);
  // Both fields are written while the mutex is held, so owners do not race on them.
  section->OwningThread = GetCurrentThreadId();
  ++section->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  // Also succeeds for the thread that already holds the section, because the mutex is recursive.
  if (pthread_mutex_trylock(&section->mutex) != 0) return FALSE;
  section->OwningThread = GetCurrentThreadId();
  ++section->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  // Must come before the unlock, after which another thread may be writing these fields. Entered
  // twice, the section keeps its owner after the first leave and clears it after the second.
  if (--section->RecursionCount == 0) section->OwningThread = 0;
  pthread_mutex_unlock(&section->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

// ---------------------------------------------------------------- runtime folder

namespace win32 {

// Runs fn with SIGPIPE blocked in this thread, so a write to a closed pipe or socket shows up as
// EPIPE instead of ending the process. The destructor restores the old mask even if fn throws.
void RunWithoutPipeSignal(const std::function<void()>& fn) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  struct Blocked {
    sigset_t signal;
    sigset_t old;
    explicit Blocked(const sigset_t& s) : signal(s) { pthread_sigmask(SIG_BLOCK, &signal, &old); }
    ~Blocked() {
      // Blocked, the signal stays with this thread: drop it before unblocking.
      const timespec zero{0, 0};
      // A zero timeout makes this a poll: it removes a pending SIGPIPE and stops when none is
      // left.
      while (sigtimedwait(&signal, nullptr, &zero) == SIGPIPE) {}
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
  } blocked(pipeSignal);
  fn();
}

void SetCurrentThreadName(const char* name) {
  if (!name) return;
  std::string n = name;
  if (n.size() > 15) n.resize(15);
  pthread_setname_np(pthread_self(), n.c_str());
}

// Picks the folder for the lock files, or returns an empty string with errno set. Processes of one
// user must arrive at the same folder, or they would not see each other's named mutexes.
std::string RuntimeFolder() {
  std::string xdg = detail::GetEnv("XDG_RUNTIME_DIR");
  struct stat st;
  if (!xdg.empty() && stat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == geteuid()) {
    return xdg;
  }
  std::string dir = "/tmp/zavo-" + std::to_string(geteuid());
  // A folder left by an earlier run is fine at this point; the checks below decide whether it is
  // used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  // Refuse a folder someone else made or opened up: the locks would be theirs.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    errno = EACCES;
    return std::string();
  }
  return dir;
}

}  // namespace win32
