// File handles, attributes, folders, listings, moves and copies, path
// helpers, known folders, recursive deletion and time conversions.
#include "win32/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "internal.h"
#include "test_hooks.h"
#include "win32/errors.h"

using win32::detail::CKernelObject;
using win32::detail::ObjectKind;

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
const uint64_t kEpochDelta = 11644473600ULL;

// Owns the descriptor: it is closed when the last reference to the object goes, so code that
// borrows m_fd must not close it.
class CFileObject : public CKernelObject {
 public:
  explicit CFileObject(int fd) : CKernelObject(ObjectKind::en_File), m_fd(fd) {}
  ~CFileObject() override {
    if (m_fd >= 0) close(m_fd);
  }
  int m_fd;
};

// Holds a whole listing, taken by FindFirstFileW. m_next is the index of the entry that
// FindNextFileW hands out next, so later changes to the folder don't show.
class CFindObject : public CKernelObject {
 public:
  CFindObject() : CKernelObject(ObjectKind::en_Find) {}
  std::vector<WIN32_FIND_DATAW> m_entries;
  size_t m_next = 0;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Must directly follow the failed call, while errno still belongs to it.
BOOL FailErrno() {
  win32::SetLastErrorFromErrno();
  return FALSE;
}

// Returns -1 for a handle that is unknown or of another kind. The descriptor remains the property
// of the file object.
int FdOf(HANDLE h) {
  auto f = win32::detail::LookupAs<CFileObject>(h, ObjectKind::en_File);
  return f ? f->m_fd : -1;
}

// A FILETIME counts steps of 100 ns from 1601. One second and 250 ns after the start of 1970 gives
// (1 + 11644473600) * 10000000 + 2 = 116444736010000002. Times before 1970 work too: the negative
// seconds wrap, and adding the delta wraps them back.
FILETIME ToFileTime(const struct timespec& ts) {
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + kEpochDelta) * 10000000ULL +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// Read-only means that the owner lacks the write bit, whoever is asking. FILE_ATTRIBUTE_NORMAL is
// valid only on its own, so it is set when no other flag is.
DWORD AttributesOf(const struct stat& st, bool is_link) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (is_link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

// Windows "*" / "?" matching without regard to case; "*.*" matches all.
bool WildMatch(const wchar_t* pattern, const wchar_t* name) {
  if (*pattern == 0) return *name == 0;
  if (*pattern == L'*') {
    // Tries the rest of the pattern at each tail of the name, the empty one included. For "a*c"
    // and "abcc" the star first takes nothing, then "b", then "bc", which matches.
    for (const wchar_t* n = name;; ++n) {
      if (WildMatch(pattern + 1, n)) return true;
      if (*n == 0) return false;
    }
  }
  if (*name == 0) return false;
  if (*pattern == L'?' || win32::detail::FoldCase(*pattern) == win32::detail::FoldCase(*name)) {
    return WildMatch(pattern + 1, name + 1);
  }
  return false;
}

bool FillFindData(const std::string& full, const std::string& name, WIN32_FIND_DATAW* d) {
  struct stat lst;
  if (lstat(full.c_str(), &lst) != 0) return false;
  bool is_link = S_ISLNK(lst.st_mode);
  *d = WIN32_FIND_DATAW();
  // A link is listed as a reparse point without the folder flag, so a walker
  // that goes by the listing deletes the link and never descends through it
  // (recursive deletes must not follow links out of their tree).
  d->dwFileAttributes = AttributesOf(lst, false);
  if (is_link) {
    // AttributesOf may have answered FILE_ATTRIBUTE_NORMAL, which must go before another flag is
    // added.
    d->dwFileAttributes &= ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
    d->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  // st_ctim is the time of the last status change; it fills the creation field.
  d->ftCreationTime = ToFileTime(lst.st_ctim);
  d->ftLastAccessTime = ToFileTime(lst.st_atim);
  d->ftLastWriteTime = ToFileTime(lst.st_mtim);
  uint64_t size = S_ISDIR(lst.st_mode) ? 0 : static_cast<uint64_t>(lst.st_size);
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size);
  std::wstring w = win32::FromNativePath(name);
  // A longer name is cut. The structure was zeroed above, so the last character stays a
  // terminator.
  wcsncpy(d->cFileName, w.c_str(), MAX_PATH - 1);
  return true;
}

// Works on the text alone: "a/b" gives "a", "/x" gives "/" and "x" gives ".".
std::string ParentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Follows links, so a link to a folder counts as one. A failing stat, for whatever reason, gives
// false.
bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Called by DeleteAt between listing a folder and deleting its entries, so a test can change the
// folder at that moment. Null means no hook.
std::atomic<win32::detail::DeleteListedHook> g_delete_listed_hook{nullptr};

DWORD LastErrno() { return win32::ErrnoToWin32(errno); }

// Where an entry lives: its device and, where the kernel tells it, its mount.
// A bind mount of a folder of the same file system has the same device, so
// only the mount id tells it apart.
struct MountOf {
  dev_t dev = 0;
  uint64_t mount = 0;
  bool hasMount = false;
  bool operator==(const MountOf& o) const {
    // The mount ids count only when both sides have one; otherwise the device alone decides.
    return dev == o.dev && (!hasMount || !o.hasMount || mount == o.mount);
  }
};

// fstatat without following a link, and without triggering an automount
// (an automount point is a mount of its own), with the entry's mount.
int StatEntry(int dfd, const char* name, int flags, mode_t* mode, MountOf* where) {
  struct statx sx;
  // An empty name with AT_EMPTY_PATH in flags asks about the open descriptor dfd itself, which
  // DeleteAt uses to check what it opened.
  if (statx(dfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_TYPE | STATX_MODE | STATX_MNT_ID, &sx) == 0) {
    *mode = sx.stx_mode;
    where->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    where->hasMount = (sx.stx_mask & STATX_MNT_ID) != 0;
    where->mount = where->hasMount ? sx.stx_mnt_id : 0;
    return 0;
  }
  // Only a kernel without statx gets the older call. Other errors are real answers about the entry
  // and go back to the caller in errno.
  if (errno != ENOSYS) return -1;
  struct stat st;
  if (fstatat(dfd, name, &st, flags | AT_SYMLINK_NOFOLLOW) != 0) return -1;
  *mode = st.st_mode;
  where->dev = st.st_dev;
  where->hasMount = false;
  return 0;
}

// What stays the same throughout one delete. The two callbacks are borrowed from the caller and
// must last until the walk ends.
struct DeleteWalk {
  MountOf root;  // the mount of the path given: the walk never leaves it
  const win32::DeleteEntryFn* removeEntry = nullptr;
  const win32::DeleteSkipFn* onOtherMount = nullptr;

  DWORD LeaveMount(const std::string& path) const {
    // Both tests are needed: the pointer may be null, and it may point to an empty callback, as it
    // does from the DeleteTree overload without a skip callback.
    if (onOtherMount && *onOtherMount) (*onOtherMount)(path);
    return ERROR_NOT_SAME_DEVICE;
  }
};

// Deletes the entry `name` of the open folder `dfd`. The walk goes through
// open folder descriptors, never through paths, so a folder swapped for a
// link once listed cannot lead the delete out of the tree: links are
// unlinked, never entered. Another mount met on the way stays with all it
// holds (unlinking a file mounted over one would fail anyway; a folder
// would be emptied on the other file system). `path` names the entry for
// the test hook and the caller's log.
DWORD DeleteAt(int dfd, const char* name, const std::string& path, const DeleteWalk& walk) {
  mode_t mode = 0;
  MountOf where;
  if (StatEntry(dfd, name, 0, &mode, &where) != 0) return LastErrno();
  if (!(where == walk.root)) return walk.LeaveMount(path);
  if (!S_ISDIR(mode)) {
    // The caller's function replaces the unlink for files and links, and its result counts as the
    // entry's result. Folders are still removed here.
    if (walk.removeEntry && *walk.removeEntry) return (*walk.removeEntry)(dfd, name, path);
    return unlinkat(dfd, name, 0) == 0 ? ERROR_SUCCESS : LastErrno();
  }
  int fd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The code is taken before the second unlinkat, which may change errno.
    DWORD e = LastErrno();
    // Swapped for a link or a file since the stat: remove it as such (an
    // unlink without AT_REMOVEDIR never removes a folder).
    if ((errno == ELOOP || errno == ENOTDIR) && unlinkat(dfd, name, 0) == 0) return ERROR_SUCCESS;
    return e;
  }
  // Checked again on what was opened: a mount made since the stat is not entered.
  if (StatEntry(fd, "", AT_EMPTY_PATH, &mode, &where) != 0 || !(where == walk.root)) {
    close(fd);
    return walk.LeaveMount(path);
  }
  // From here the DIR owns fd, and closedir closes it. Only when fdopendir fails must fd be closed
  // by hand.
  DIR* d = fdopendir(fd);
  if (!d) {
    DWORD e = LastErrno();
    close(fd);
    return e;
  }
  // The whole listing first: removing entries while reading the folder may
  // make readdir skip some.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.push_back(e->d_name);
  }
  if (win32::detail::DeleteListedHook hook = g_delete_listed_hook.load()) hook(path);
  DWORD first = ERROR_SUCCESS;
  for (const std::string& n : names) {
    // dirfd stays valid until closedir below, so each level of the walk keeps one descriptor open
    // while it goes deeper.
    DWORD r = DeleteAt(dirfd(d), n.c_str(), path + "/" + n, walk);
    // The walk goes on after an error but keeps the first one. If one of two files can't be
    // deleted, the other still goes, the folder then fails as not empty, and the caller sees the
    // file's error, which names the cause.
    if (r != ERROR_SUCCESS && first == ERROR_SUCCESS) first = r;
  }
  closedir(d);
  if (unlinkat(dfd, name, AT_REMOVEDIR) != 0) {
    DWORD e = LastErrno();
    // Swapped for a link or a file while its entries went: remove that.
    if (errno == ENOTDIR && unlinkat(dfd, name, 0) == 0) e = ERROR_SUCCESS;
    if (first == ERROR_SUCCESS) first = e;
  }
  return first;
}

// The recursive delete of a native path: ERROR_SUCCESS or the first error
// met (the rest is still attempted). The folders above the path are the
// caller's and are followed as given; the path's last part is not.
DWORD DeleteNative(std::string p, const win32::DeleteEntryFn* removeEntry = nullptr,
                   const win32::DeleteSkipFn* onOtherMount = nullptr) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // The root has no entry in a parent to remove; never empty it.
  if (p == "/") return ERROR_ACCESS_DENIED;
  // "/x/y" is split into folder "/x" and name "y"; a name without a slash is looked up from the
  // current folder.
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  int parent = AT_FDCWD;
  if (slash != std::string::npos) {
    std::string folder = slash == 0 ? std::string("/") : p.substr(0, slash);
    // O_PATH: only search access is needed on the parent, as for a path.
    parent = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return LastErrno();
  }
  DeleteWalk walk;
  walk.removeEntry = removeEntry;
  walk.onOtherMount = onOtherMount;
  mode_t mode = 0;
  // The mount is read from the entry itself, so a mount point given as the path is walked; only
  // further mounts below it are left out.
  DWORD r = StatEntry(parent, name.c_str(), 0, &mode, &walk.root) == 0
                ? DeleteAt(parent, name.c_str(), p, walk)
                : LastErrno();
  // AT_FDCWD is a marker and not an open descriptor, so it must not be closed.
  if (parent != AT_FDCWD) close(parent);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- file handles

HANDLE CreateFileW(LPCWSTR path, DWORD desired_access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flags_and_attributes, HANDLE) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string p = win32::ToNativePath(path);
  int flags = O_CLOEXEC;
  // GENERIC_ALL counts as both reading and writing. Without any of these rights the file is opened
  // for reading.
  bool rd = (desired_access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool wr = (desired_access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  // Asked before the open, because afterwards the file exists either way and the last-error value
  // at the end could not be chosen.
  bool existed = access(p.c_str(), F_OK) == 0;
  switch (creation) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      // Truncating needs write access, so the request is refused before the file is touched.
      if (!wr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // open would accept a folder for reading, but this call has to refuse folders.
  if (IsDir(p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The mode matters only for a new file, and the process umask takes bits away from it.
  mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(p.c_str(), flags, mode);
  if (fd < 0) {
    DWORD e = win32::ErrnoToWin32(errno);
    // The general table turns EEXIST into ERROR_ALREADY_EXISTS, while CREATE_NEW reports
    // ERROR_FILE_EXISTS.
    if (errno == EEXIST) e = ERROR_FILE_EXISTS;
    // These modes would have created a missing file, so ENOENT points at a missing folder. The
    // other modes have to look at the parent to tell the two cases apart.
    if (errno == ENOENT && creation != OPEN_EXISTING && creation != TRUNCATE_EXISTING) {
      e = ERROR_PATH_NOT_FOUND;
    } else if (errno == ENOENT && !IsDir(ParentOf(p))) {
      e = ERROR_PATH_NOT_FOUND;
    }
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // Set on success as well: callers of CREATE_ALWAYS and OPEN_ALWAYS read it to learn whether the
  // file was there before.
  SetLastError((existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS))
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return win32::detail::InsertHandle(std::make_shared<CFileObject>(fd));
}

// read may return less than asked, so it is repeated until the buffer is full or the file ends. At
// the end of the file the call still succeeds with a smaller count, possibly 0; callers must look
// at read_count. After an error it holds the bytes read so far.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read_count,
              LPOVERLAPPED overlapped) {
  if (read_count) *read_count = 0;
  if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
  int fd = FdOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!buffer && to_read) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < to_read) {
    ssize_t n = read(fd, static_cast<char*>(buffer) + total, to_read - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read_count) *read_count = total;
      return FailErrno();
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read_count) *read_count = total;
  return TRUE;
}

// Repeats write until the whole buffer is out, since one call may take only part of it. After an
// error written tells how much went out before.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written,
               LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
  int fd = FdOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!buffer && to_write) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < to_write) {
    ssize_t n = write(fd, static_cast<const char*>(buffer) + total, to_write - total);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so it is simply tried again.
      if (errno == EINTR) continue;
      if (written) *written = total;
      return FailErrno();
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  int fd = FdOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (fstat(fd, &st) != 0) return FailErrno();
  if (size) size->QuadPart = st.st_size;
  return TRUE;
}

// The low half of a valid size can equal INVALID_FILE_SIZE, so success clears the last error and
// callers must check it. A size of 0x100000005 gives 1 in size_high and returns 5.
DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (size_high) *size_high = static_cast<DWORD>(static_cast<uint64_t>(s.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(s.QuadPart);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD method) {
  int fd = FdOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t r = lseek(fd, static_cast<off_t>(distance.QuadPart), whence);
  // whence was checked above, so EINVAL is reported as a target position before the start of the
  // file.
  if (r < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win32::ErrnoToWin32(errno));
  if (new_position) new_position->QuadPart = r;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
  LARGE_INTEGER d, n;
  if (distance_high) {
    // The low half is made unsigned first, or its sign would overwrite the high half. With a high
    // part of 0, a distance of -1 means 4294967295 forward; without a high part it means one byte
    // back.
    d.QuadPart = (static_cast<int64_t>(*distance_high) << 32) | static_cast<uint32_t>(distance);
  } else {
    d.QuadPart = distance;
  }
  if (!SetFilePointerEx(file, d, &n, method)) return INVALID_SET_FILE_POINTER;
  if (distance_high) *distance_high = static_cast<LONG>(n.QuadPart >> 32);
  // As in GetFileSize, a valid low half can look like the failure value, and a cleared last error
  // tells them apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(n.QuadPart);
}

BOOL SetEndOfFile(HANDLE file) {
  int fd = FdOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  // The file ends at the current position. That can also make it longer, in which case the gap
  // reads as zeros.
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(fd, pos) != 0) return FailErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  int fd = FdOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  // fsync returns when the data has been handed to the storage device, so this can take long.
  return fsync(fd) == 0 ? TRUE : FailErrno();
}

// ---------------------------------------------------------------- folders and files

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string p = win32::ToNativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (mkdir(p.c_str(), 0777) != 0) {
    // mkdir makes just the last part, so ENOENT means that a folder above it is missing.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno();
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  if (!path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string p = win32::ToNativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  // Trailing slashes had to go first: with one, lstat would look through the link at its target.
  if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to a folder is removed as a link, like a junction.
    if (!IsDir(p)) return Fail(ERROR_DIRECTORY);
    return unlink(p.c_str()) == 0 ? TRUE : FailErrno();
  }
  if (rmdir(p.c_str()) != 0) {
    // The path names something other than a folder, which has its own code here; the general table
    // would say that the path was not found.
    if (errno == ENOTDIR) return Fail(ERROR_DIRECTORY);
    return FailErrno();
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  if (!path) return Fail(ERROR_FILE_NOT_FOUND);
  std::string p = win32::ToNativePath(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    // A missing file and a missing folder both arrive as ENOENT; the parent decides which one is
    // reported.
    if (errno == ENOENT && !IsDir(ParentOf(p))) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno();
  }
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // unlink takes away a link itself and leaves its target alone.
  return unlink(p.c_str()) == 0 ? TRUE : FailErrno();
}

// Copies the content and the permission bits and follows a link at from. Callers turn errno into
// the Windows code, so the early exits save it before closing descriptors.
static bool CopyNative(const std::string& from, const std::string& to, bool fail_if_exists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EACCES : errno;
    close(in);
    errno = e;
    return false;
  }
  // O_EXCL lets the kernel check and create in one step, so a file that appears in between is not
  // overwritten.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
  // Only the nine permission bits are taken over, so set-user-id and similar bits are not copied.
  // They apply when to is new.
  int out = open(to.c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    int e = errno;
    close(in);
    errno = e;
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    ssize_t off = 0;
    // write may take only part of the block; off marks how far it got.
    while (off < n) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  int e = errno;
  close(in);
  if (close(out) != 0) ok = false;
  errno = e;
  return ok;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  if (!existing || !new_name) return Fail(ERROR_INVALID_PARAMETER);
  std::string from = win32::ToNativePath(existing), to = win32::ToNativePath(new_name);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return FailErrno();
  // rename replaces an existing target without asking, so the target has to be looked for first.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && lstat(to.c_str(), &st) == 0) {
    return Fail(ERROR_ALREADY_EXISTS);
  }
  if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
  // rename can't cross file systems. With the caller's leave a file is copied and the source then
  // deleted; a folder is not moved this way and fails with the error from rename.
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !IsDir(from)) {
    if (!CopyNative(from, to, false)) return FailErrno();
    unlink(from.c_str());
    return TRUE;
  }
  // The source was found by lstat above, so ENOENT is taken to mean that the target's folder is
  // missing.
  if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
  return FailErrno();
}

// Allows the copy across file systems but not replacing an existing target.
BOOL MoveFileW(LPCWSTR existing, LPCWSTR new_name) {
  return MoveFileExW(existing, new_name, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists) {
  if (!existing || !new_name) return Fail(ERROR_INVALID_PARAMETER);
  if (!CopyNative(win32::ToNativePath(existing), win32::ToNativePath(new_name),
                  fail_if_exists != FALSE)) {
    // Possible only with fail_if_exists, whose O_EXCL makes open report it.
    if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
    return FailErrno();
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string p = win32::ToNativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat lst, st;
  // The path itself comes first; the system names are tried only when nothing is there.
  if (lstat(p.c_str(), &lst) != 0) {
    // The system's own ".exe"/".dll" names stand for the files of this build.
    std::string mapped = win32::ResolveSystemFile(path, false);
    if (mapped.empty() || lstat(mapped.c_str(), &lst) != 0) {
      SetLastError(IsDir(ParentOf(p)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
      return INVALID_FILE_ATTRIBUTES;
    }
    p = mapped;
  }
  bool is_link = S_ISLNK(lst.st_mode);
  // A link reports its target's attributes plus the reparse flag, so a link to a folder also
  // counts as a folder, unlike in a listing. For a broken link stat fails and the link's own data
  // is used.
  if (!is_link || stat(p.c_str(), &st) != 0) st = lst;
  return AttributesOf(st, is_link);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (!path) return Fail(ERROR_FILE_NOT_FOUND);
  std::string p = win32::ToNativePath(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return FailErrno();
  if (S_ISLNK(st.st_mode)) return TRUE;  // links carry no attributes of their own
  mode_t mode = st.st_mode & 07777;
  // Read-only is the one attribute that is stored; others are ignored. Setting it removes the
  // write bit for all, and clearing it returns the bit to the owner alone: 0664 becomes 0444 and
  // then 0644.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(0222);
  else
    mode |= S_IWUSR;
  if (chmod(p.c_str(), mode) != 0) return FailErrno();
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p = win32::ToNativePath(pattern);
  size_t slash = p.rfind('/');
  // The folder part is used as given; wildcards work in the last part of the path only.
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string spec = slash == std::string::npos ? p : p.substr(slash + 1);
  auto find = std::make_shared<CFindObject>();
  std::wstring wspec = win32::FromNativePath(spec);
  // Taken literally this pattern would need a dot in the name, and a file such as "README" would
  // be left out.
  if (wspec == L"*.*") wspec = L"*";
  // Without a wildcard the one entry is looked up directly, so the folder need not be readable.
  if (wspec.find_first_of(L"*?") == std::wstring::npos) {
    WIN32_FIND_DATAW d;
    if (FillFindData(p, spec, &d)) find->m_entries.push_back(d);
  } else {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : win32::ErrnoToWin32(errno));
      return INVALID_HANDLE_VALUE;
    }
    // "." and ".." are listed too when the pattern matches them, as on Windows, so callers that
    // walk a tree must skip them.
    while (dirent* e = readdir(dir)) {
      std::wstring name = win32::FromNativePath(e->d_name);
      if (!WildMatch(wspec.c_str(), name.c_str())) continue;
      WIN32_FIND_DATAW d;
      // An entry that vanished since readdir gives no data and is left out.
      if (FillFindData(folder + "/" + e->d_name, e->d_name, &d)) find->m_entries.push_back(d);
    }
    closedir(dir);
  }
  // An empty result is a failure, so a find handle holds at least one entry.
  if (find->m_entries.empty()) {
    SetLastError(IsDir(folder) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->m_entries[0];
  // The first entry has just been handed out, so FindNextFileW goes on with the second.
  find->m_next = 1;
  SetLastError(ERROR_SUCCESS);
  return win32::detail::InsertHandle(find);
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  auto find = win32::detail::LookupAs<CFindObject>(handle, ObjectKind::en_Find);
  if (!find || !data) return Fail(ERROR_INVALID_HANDLE);
  // This code is the normal end of a listing; callers compare with it to tell the end from an
  // error.
  if (find->m_next >= find->m_entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = find->m_entries[find->m_next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // The kind is checked first, so a file handle passed by mistake is not closed.
  if (!win32::detail::LookupAs<CFindObject>(handle, ObjectKind::en_Find)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  win32::detail::RemoveHandle(handle);
  return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::string t = win32::detail::GetEnv("TMPDIR");
  // A relative TMPDIR would change its meaning with the current folder, so it is ignored.
  if (t.empty() || t[0] != '/') t = "/tmp";
  // Callers append a file name directly, so the path must end in a separator.
  if (t.back() != '/') t += '/';
  return win32::detail::CopyOutString(win32::FromNativePath(t), buffer, size);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) {
    win32::SetLastErrorFromErrno();
    return 0;
  }
  return win32::detail::CopyOutString(win32::FromNativePath(buf), buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  // The current folder belongs to the whole process, so relative paths in other threads change as
  // well.
  return chdir(win32::ToNativePath(path).c_str()) == 0 ? TRUE : FailErrno();
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return win32::detail::CopyOutString(win32::KnownFolderPath(CSIDL_SYSTEM), buffer, size);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return win32::detail::CopyOutString(win32::KnownFolderPath(CSIDL_WINDOWS), buffer, size);
}

// ---------------------------------------------------------------- path helpers

static bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path || !*path) return FALSE;
  // Goes by GetFileAttributesW, so a broken link counts as existing, and the last error is set
  // when nothing is found.
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

BOOL PathIsDirectoryW(LPCWSTR path) {
  DWORD a = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) ? TRUE : FALSE;
}

// Separators at the start of more are dropped, so "a" plus "/b" gives "a/b" and does not restart
// at the root. path must have room for MAX_PATH characters. A result that would be too long
// returns FALSE and leaves path as it was.
BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (!path || !more) return FALSE;
  std::wstring p = path;
  std::wstring m = more;
  size_t start = 0;
  while (start < m.size() && IsSep(m[start])) ++start;
  m = m.substr(start);
  if (!p.empty() && !m.empty() && !IsSep(p.back())) p += L'/';
  p += m;
  if (p.size() >= MAX_PATH) return FALSE;
  wcscpy(path, p.c_str());
  return TRUE;
}

// Cuts at the last separator: "/a/b" becomes "/a", "/b" becomes "/", "a/b/" becomes "a/b" and "b"
// becomes empty. It returns FALSE when there is nothing to remove, as for "/" or an empty path, so
// a loop that climbs up can stop there.
BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path) return FALSE;
  size_t n = wcslen(path);
  size_t cut = std::wstring::npos;
  for (size_t i = n; i > 0; --i) {
    if (IsSep(path[i - 1])) {
      cut = i - 1;
      break;
    }
  }
  if (cut == std::wstring::npos) {
    if (n == 0) return FALSE;
    path[0] = 0;
    return TRUE;
  }
  // Keep the root separator of "/name".
  if (cut == 0) {
    if (n == 1) return FALSE;
    path[1] = 0;
    return TRUE;
  }
  path[cut] = 0;
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p) {
    // A separator at the very end starts no name, so "a/b/" gives "b/". The result points into
    // path and lasts only as long as it does.
    if (IsSep(*p) && p[1]) name = p + 1;
  }
  return const_cast<LPWSTR>(name);
}

// Returns a pointer to the last dot, or to the terminator when there is no extension, so the
// result can be read without a null check. A separator or a space cancels an earlier dot: "a.b/c"
// has no extension.
LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  const wchar_t* dot = nullptr;
  const wchar_t* p = path;
  for (; *p; ++p) {
    if (IsSep(*p) || *p == L' ')
      dot = nullptr;
    else if (*p == L'.')
      dot = p;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

// ---------------------------------------------------------------- shell folders

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  std::wstring p = win32::KnownFolderPath(csidl);
  if (p.empty()) {
    path[0] = 0;
    return E_INVALIDARG;
  }
  if (p.size() >= MAX_PATH) {
    path[0] = 0;
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  if (csidl & CSIDL_FLAG_CREATE) {
    if (!win32::CreateDirectoryChain(win32::ToNativePath(p))) {
      path[0] = 0;
      return HRESULT_FROM_WIN32(win32::ErrnoToWin32(errno));
    }
  }
  wcscpy(path, p.c_str());
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create) {
  return SUCCEEDED(
             SHGetFolderPathW(owner, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, 0, path))
             ? TRUE
             : FALSE;
}

// The error is the return value. A folder that is already there gives ERROR_ALREADY_EXISTS, which
// a caller who just needs the folder should accept. Relative paths are refused.
int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  if (!path || !*path) return ERROR_BAD_PATHNAME;
  std::string p = win32::ToNativePath(path);
  if (p[0] != '/') return ERROR_BAD_PATHNAME;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (stat(p.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  if (!win32::CreateDirectoryChain(p, 0777)) {
    DWORD e = win32::ErrnoToWin32(errno);
    SetLastError(e);
    return static_cast<int>(e);
  }
  return ERROR_SUCCESS;
}

int SHFileOperationW(LPSHFILEOPSTRUCTW operation) {
  if (!operation || !operation->pFrom) return ERROR_INVALID_PARAMETER;
  if (operation->wFunc != FO_DELETE) return ERROR_NOT_SUPPORTED;
  operation->fAnyOperationsAborted = FALSE;
  int result = 0;
  // pFrom is a list of strings, each with its own terminator, ended by an empty one. A list that
  // lacks the second terminator would be read past its end.
  for (const wchar_t* p = operation->pFrom; *p; p += wcslen(p) + 1) {
    std::string native = win32::ToNativePath(p);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) {
      if (!result) result = ERROR_FILE_NOT_FOUND;
      continue;
    }
    DWORD r = DeleteNative(native);
    // One failure doesn't stop the rest; the first error is the one returned.
    if (r != ERROR_SUCCESS && !result) result = static_cast<int>(r);
  }
  return result;
}

namespace win32 {

namespace detail {

void SetDeleteListedHookForTest(DeleteListedHook hook) { g_delete_listed_hook.store(hook); }

}  // namespace detail

DWORD DeleteTree(const wchar_t* path) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  std::string p = ToNativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return DeleteNative(p);
}

DWORD DeleteTree(const wchar_t* path, const DeleteEntryFn& removeEntry) {
  // The null becomes an empty callback, so entries on other mounts are passed over without a
  // notice but still give an error.
  return DeleteTree(path, removeEntry, nullptr);
}

DWORD DeleteTree(const wchar_t* path, const DeleteEntryFn& removeEntry,
                 const DeleteSkipFn& onOtherMount) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  std::string p = ToNativePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return DeleteNative(p, &removeEntry, &onOtherMount);
}

}  // namespace win32

// ---------------------------------------------------------------- time

static void ToSystemTime(const struct tm& t, long ms, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ms);
}

// Gives UTC; GetLocalTime differs only in using the time zone of the process.
void GetSystemTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  gmtime_r(&ts.tv_sec, &t);
  ToSystemTime(t, ts.tv_nsec / 1000000, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  localtime_r(&ts.tv_sec, &t);
  ToSystemTime(t, ts.tv_nsec / 1000000, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (!time) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *time = ToFileTime(ts);
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (!file_time || !system_time) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t v = (static_cast<uint64_t>(file_time->dwHighDateTime) << 32) | file_time->dwLowDateTime;
  // Values with the top bit set are refused; the rest keeps the signed arithmetic below in range.
  if (v >= 0x8000000000000000ULL) return Fail(ERROR_INVALID_PARAMETER);
  // Negative for dates before 1970. The value 0 gives -11644473600, which gmtime_r turns into the
  // first day of 1601.
  int64_t secs = static_cast<int64_t>(v / 10000000ULL) - static_cast<int64_t>(kEpochDelta);
  // The remainder is in steps of 100 ns, 10000 to the millisecond; finer parts are dropped.
  long ms = static_cast<long>((v % 10000000ULL) / 10000);
  time_t tt = static_cast<time_t>(secs);
  struct tm t;
  if (!gmtime_r(&tt, &t)) return Fail(ERROR_INVALID_PARAMETER);
  ToSystemTime(t, ms, system_time);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME file_time) {
  // Years before 1601 can't be expressed, and the unsigned value below would wrap. The day of the
  // week is not looked at.
  if (!st || !file_time || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 ||
      st->wYear < 1601) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  struct tm t = {};
  t.tm_year = st->wYear - 1900;
  t.tm_mon = st->wMonth - 1;
  t.tm_mday = st->wDay;
  t.tm_hour = st->wHour;
  t.tm_min = st->wMinute;
  t.tm_sec = st->wSecond;
  // timegm reads the fields as UTC; mktime would shift them by the local zone. Midnight on 1
  // January 1970 plus 5 ms gives 116444736000050000.
  int64_t secs = static_cast<int64_t>(timegm(&t));
  uint64_t v = static_cast<uint64_t>(secs + static_cast<int64_t>(kEpochDelta)) * 10000000ULL +
               static_cast<uint64_t>(st->wMilliseconds) * 10000ULL;
  file_time->dwLowDateTime = static_cast<DWORD>(v);
  file_time->dwHighDateTime = static_cast<DWORD>(v >> 32);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time) {
  if (!file_time || !local_file_time) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t v = (static_cast<uint64_t>(file_time->dwHighDateTime) << 32) | file_time->dwLowDateTime;
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  // This is the offset in force now, not on the date being converted, so a winter time converted
  // in summer gets the summer offset. At UTC+2 it adds 7200 * 10000000 steps.
  int64_t offset = static_cast<int64_t>(lt.tm_gmtoff) * 10000000LL;
  // Added as signed numbers, because zones west of Greenwich have a negative offset.
  v = static_cast<uint64_t>(static_cast<int64_t>(v) + offset);
  local_file_time->dwLowDateTime = static_cast<DWORD>(v);
  local_file_time->dwHighDateTime = static_cast<DWORD>(v >> 32);
  return TRUE;
}
