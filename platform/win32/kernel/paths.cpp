// Path conversion, known folders, atomic whole-file writes, and the mapping
// of Windows file names (".exe", ".dll") onto the files of this build.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/module.h"
#include "win32/regularfile.h"

namespace {

// Turns Windows paths and folder ids into native ones, and reads and writes files by native path.
// ToNativePath and FromNativePath are the border between wide text and UTF-8, and the folder
// functions build on HomeFolder and environment variables. WriteFileAtomic makes its temporary
// file through OpenOwnerOnly before renaming it into place. ResolveSystemFile tries the exact
// name, then the mapped name, and then the given name without regard to case. EndsWithNoCase
// lowers only its first argument, so its suffix must be passed in lower case.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         win32::detail::LowerAscii(s.substr(s.size() - suffix.size())) == suffix;
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A file in folder whose name equals name without regard to case.
std::string FindNoCase(const std::string& folder, const std::string& name) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return std::string();
  // Both names are widened before folding, so the comparison works on characters rather than on
  // UTF-8 bytes.
  std::wstring want = win32::detail::LowerWide(win32::detail::Utf8ToWide(name));
  std::string found;
  while (dirent* e = readdir(d)) {
    if (win32::detail::LowerWide(win32::detail::Utf8ToWide(e->d_name)) == want) {
      found = e->d_name;
      // The first match in directory order wins; with two names that differ only in case, which
      // one that is depends on the file system.
      break;
    }
  }
  closedir(d);
  if (found.empty()) return found;
  return folder.empty() ? found : folder + "/" + found;
}

std::string RandomSuffix() {
  // One generator per thread, so no lock is needed.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  char buf[24];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

}  // namespace

namespace win32 {

// "\\?\C:\data\a.txt" becomes "C:/data/a.txt": the prefix goes and the slashes turn, but a drive
// letter stays as it is. Null gives an empty string.
std::string ToNativePath(const wchar_t* path) {
  if (!path) return std::string();
  std::wstring p = path;
  // Long-path prefix of Windows: meaningless here.
  if (p.compare(0, 4, L"\\\\?\\") == 0) p = p.substr(4);
  std::string out = detail::WideToUtf8(p);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ToNativePath(const std::wstring& path) { return ToNativePath(path.c_str()); }

// Only the encoding changes; forward slashes are not turned back into backslashes.
std::wstring FromNativePath(const std::string& path) { return detail::Utf8ToWide(path); }

namespace detail {

// HOME wins over the account's entry, and the entry is that of the effective user. The last resort
// is the root folder, so the result is not empty.
std::string HomeFolder() {
  std::string home = GetEnv("HOME");
  if (!home.empty()) return home;
  struct passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string("/");
}

}  // namespace detail

// The fallback is appended directly to the home folder and must therefore begin with a slash.
static std::string XdgFolder(const char* var, const char* fallback) {
  std::string v = detail::GetEnv(var);
  // The XDG rules ignore relative values.
  if (!v.empty() && v[0] == '/') return v;
  return detail::HomeFolder() + fallback;
}

std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }
std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

// Holds both the resolved folders and the raw variables, so entries can repeat or be relative:
// with HOME set, its value appears twice.
std::vector<std::string> UserFolders() {
  std::vector<std::string> folders = {detail::HomeFolder(), UserConfigFolder(), UserDataFolder(),
                                      UserCacheFolder()};
  for (const char* var : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                          "XDG_RUNTIME_DIR"}) {
    const std::string v = detail::GetEnv(var);
    if (!v.empty()) folders.push_back(v);
  }
  return folders;
}

// An override from the environment comes first, then the system folder, then a folder of the
// user's own. The path is only chosen here, not created.
std::string MachineFolder() {
  std::string v = detail::GetEnv("ZAVO_MACHINE_DIR");
  if (!v.empty()) return v;
  const char* sys = "/var/lib/zavo";
  struct stat st;
  if (stat(sys, &st) == 0) {
    // A system folder that exists but cannot be written leads straight to the user's own folder;
    // the parent is tried only when stat fails.
    if (S_ISDIR(st.st_mode) && access(sys, W_OK) == 0) return sys;
  } else if (access("/var/lib", W_OK) == 0) {
    return sys;
  }
  return UserDataFolder() + "/zavo-machine";
}

std::wstring KnownFolderPath(int csidl) {
  std::string home = detail::HomeFolder();
  std::string p;
  // The mask drops flag bits above the folder id, so a request to create the folder as well is
  // accepted but only the path is returned.
  switch (csidl & 0xFF) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      p = home + "/Desktop";
      break;
    case CSIDL_PERSONAL:
      p = home + "/Documents";
      break;
    case CSIDL_PROFILE:
      p = home;
      break;
    case CSIDL_APPDATA:
      p = UserConfigFolder();
      break;
    case CSIDL_LOCAL_APPDATA:
      p = UserDataFolder();
      break;
    case CSIDL_INTERNET_CACHE:
      p = UserCacheFolder();
      break;
    case CSIDL_PROGRAMS:
      p = UserDataFolder() + "/applications";
      break;
    case CSIDL_STARTUP:
      p = UserConfigFolder() + "/autostart";
      break;
    case CSIDL_COMMON_APPDATA:
      p = MachineFolder() + "/ProgramData";
      break;
    case CSIDL_COMMON_PROGRAMS:
      p = MachineFolder() + "/Programs";
      break;
    case CSIDL_COMMON_DESKTOPDIRECTORY:
      p = MachineFolder() + "/Desktop";
      break;
    case CSIDL_PROGRAM_FILES:
      p = MachineFolder() + "/ProgramFiles";
      break;
    case CSIDL_WINDOWS:
      p = MachineFolder() + "/Windows";
      break;
    case CSIDL_SYSTEM:
      p = MachineFolder() + "/Windows/System32";
      break;
    default:
      return std::wstring();
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return FromNativePath(p);
}

// Makes one prefix after another: for "/a/b" the prefixes are "", which is skipped, then "/a",
// then "/a/b". Folders made before a failure stay in place.
bool CreateDirectoryChain(const std::string& native_path, unsigned mode) {
  if (native_path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string p;
  size_t i = 0;
  while (i <= native_path.size()) {
    size_t j = native_path.find('/', i);
    if (j == std::string::npos) j = native_path.size();
    p = native_path.substr(0, j);
    // EEXIST also covers another process making the same folder at the same moment. Whether the
    // last name really is a folder is settled by the stat after the loop.
    if (!p.empty() && mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  struct stat st;
  if (stat(native_path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

int OpenOwnerOnly(const std::string& native_path, int extra_flags) {
  int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra_flags;
  // O_RDONLY is zero, so a caller that passes just O_EXCL, as WriteFileAtomic does, gets a
  // writable descriptor.
  if ((flags & O_ACCMODE) == O_RDONLY) flags |= O_WRONLY;
  int fd = open(native_path.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // The checks use the open descriptor rather than the path, so they apply to the very file the
  // caller receives.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  if ((st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  return fd;
}

// The base must be a whole-component prefix: with base "/a/b", the path "/a/bc" is refused. The
// base itself is not examined for links, and a path equal to the base gives false.
bool NoLinkBelow(const std::string& native_base, const std::string& native_path) {
  std::string b = native_base;
  const std::string& p = native_path;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (b.empty() || p.size() <= b.size() || p.compare(0, b.size(), b) != 0 ||
      (b != "/" && p[b.size()] != '/'))
    return false;
  std::string walked = b;
  size_t at = b.size();
  while (at < p.size()) {
    while (at < p.size() && p[at] == '/') ++at;
    const size_t end = std::min(p.find('/', at), p.size());
    if (end == at) break;
    const std::string name = p.substr(at, end - at);
    // The walk only adds names to the base, so a step upwards cannot be followed and is refused.
    if (name == "..") return false;
    if (name != ".") {
      walked += (walked == "/" ? "" : "/") + name;
      struct stat st;
      // Nothing can exist below a missing name, so the walk ends here with success; other errors
      // count as failure.
      if (lstat(walked.c_str(), &st) != 0) return errno == ENOENT;
      if (S_ISLNK(st.st_mode)) return false;
      if (end < p.size() && !S_ISDIR(st.st_mode)) return false;
    }
    at = end;
  }
  return true;
}

// Reads until end of file instead of trusting the reported size, which makes it usable for /proc
// and sysfs files. If the open fails, bytes keeps its old content.
bool ReadWholeFile(const std::string& native_path, std::string* bytes) {
  int fd = open(native_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read error is put aside first.
      int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool ReadRegularFile(const std::string& native_path, size_t max_bytes, std::string* bytes) {
  bytes->clear();
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type could be
  // checked.
  int fd = open(native_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  auto fail = [fd](int e) {
    close(fd);
    errno = e;
    return false;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes) return fail(EFBIG);
  // The size may grow while it is read: at most one byte past the bound is
  // taken, and then the file is refused.
  char buf[65536];
  for (;;) {
    // With a bound of 10 and 10 bytes already read, one more byte is requested: getting it proves
    // the file too large, getting none proves the end.
    const size_t want = std::min(sizeof buf, max_bytes + 1 - bytes->size());
    ssize_t n = read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes->clear();
      return fail(errno);
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
    if (bytes->size() > max_bytes) {
      bytes->clear();
      return fail(EFBIG);
    }
  }
  close(fd);
  return true;
}

// The temporary file lies beside the target, so the rename stays within one file system and
// readers see either the old content or the new.
bool WriteFileAtomic(const std::string& native_path, const std::string& bytes, unsigned new_mode) {
  size_t slash = native_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : native_path.substr(0, slash);
  if (folder.empty()) folder = "/";
  std::string tmp = native_path + ".tmp-" + std::to_string(getpid()) + "-" + RandomSuffix();
  mode_t mode = new_mode;
  struct stat st;
  // An existing target hands its permission bits to the new file; new_mode applies only where stat
  // finds none.
  if (stat(native_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = OpenOwnerOnly(tmp, O_EXCL);
  if (fd < 0) return false;
  size_t off = 0;
  bool ok = true;
  while (off < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  // The file stays owner-only until its content is complete. Syncing before the rename keeps a
  // crash from leaving the final name on unwritten data.
  if (ok) ok = fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int e = errno;
  // close can report a late write error, but an earlier error takes precedence.
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && rename(tmp.c_str(), native_path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = e;
    return false;
  }
  // Syncing the folder makes the rename itself durable. The new file is already in place, so a
  // failure here does not change the result.
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// For "Tools\Updater.EXE" the tries are that name, "Updater", "Updater" without regard to case,
// and the full name without regard to case. Only the last component is matched that way; folder
// names must have the right case.
std::string ResolveSystemFile(const wchar_t* path, bool relative_to_program_folder) {
  if (!path || !*path) return std::string();
  std::string p = ToNativePath(path);
  if (relative_to_program_folder && p[0] != '/') {
    p = ToNativePath(ProgramFolder()) + "/" + p;
  }
  if (Exists(p)) return p;
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string mapped;
  if (EndsWithNoCase(name, ".exe"))
    mapped = name.substr(0, name.size() - 4);
  else if (EndsWithNoCase(name, ".dll"))
    mapped = name.substr(0, name.size() - 4) + ".so";
  if (!mapped.empty()) {
    std::string candidate = folder.empty() ? mapped : folder + "/" + mapped;
    if (Exists(candidate)) return candidate;
    std::string found = FindNoCase(folder, mapped);
    if (!found.empty()) return found;
  }
  return FindNoCase(folder, name);
}

}  // namespace win32
