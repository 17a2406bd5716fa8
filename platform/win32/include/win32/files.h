// Files, folders, paths and known folders. Paths may use "\" or "/"; both
// are accepted everywhere and become "/" at the file-system boundary. Paths
// handed back use "/".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32/types.h"

// File attributes.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// Access, sharing, creation.
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_FLAG_WRITE_THROUGH 0x80000000UL
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000UL
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
typedef WIN32_FIND_DATAW WIN32_FIND_DATA;

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written,
               LPOVERLAPPED overlapped);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL CloseHandle(HANDLE handle);

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
// MOVEFILE_DELAY_UNTIL_REBOOT is not supported (ERROR_NOT_SUPPORTED): there
// is no boot-time rename on this system, and a POSIX file in use can be
// deleted at once anyway.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR new_name);
BOOL CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
// A symbolic link is listed as FILE_ATTRIBUTE_REPARSE_POINT without
// FILE_ATTRIBUTE_DIRECTORY, so walkers delete links instead of entering them.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);

// Path helpers (shlwapi). Buffers are MAX_PATH characters as on Windows.
BOOL PathFileExistsW(LPCWSTR path);
BOOL PathIsDirectoryW(LPCWSTR path);
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
BOOL PathRemoveFileSpecW(LPWSTR path);
LPWSTR PathFindFileNameW(LPCWSTR path);
LPWSTR PathFindExtensionW(LPCWSTR path);

// Known folders (shell). See win32::KnownFolderPath for the mapping.
#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);
// Creates the folder and every missing parent. ERROR_SUCCESS, or
// ERROR_ALREADY_EXISTS when the folder was there already.
int SHCreateDirectoryExW(HWND owner, LPCWSTR path, const SECURITY_ATTRIBUTES* security);

// Shell file operation: only FO_DELETE is provided (recursive, never follows
// symbolic links; the recycle bin is not used). pFrom is a list of
// NUL-terminated paths ended by an empty one.
#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004
#define FOF_MULTIDESTFILES 0x0001
#define FOF_SILENT 0x0004
#define FOF_RENAMEONCOLLISION 0x0008
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_FILESONLY 0x0080
#define FOF_NOCONFIRMMKDIR 0x0200
#define FOF_NOERRORUI 0x0400
typedef WORD FILEOP_FLAGS;
typedef struct _SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  LPCWSTR pFrom;
  LPCWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;
int SHFileOperationW(LPSHFILEOPSTRUCTW operation);

// Time.
void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time);

namespace win32 {

// A Windows-style path as a native one: "\" becomes "/", UTF-8 bytes. A
// relative path stays relative.
std::string ToNativePath(const wchar_t* path);
std::string ToNativePath(const std::wstring& path);
// A native path as wide text.
std::wstring FromNativePath(const std::string& path);

// The folder a CSIDL maps to, without a trailing separator; empty for an
// unknown CSIDL. Read from the environment on every call:
//   per-user: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME
//   machine-wide: ZAVO_MACHINE_DIR (see MachineFolder)
std::wstring KnownFolderPath(int csidl);

// The machine-wide folder: $ZAVO_MACHINE_DIR, else /var/lib/zavo when it can
// be written (or created), else $XDG_DATA_HOME/zavo-machine.
std::string MachineFolder();
// $XDG_CONFIG_HOME (default $HOME/.config), $XDG_DATA_HOME (default
// $HOME/.local/share), $XDG_CACHE_HOME (default $HOME/.cache).
std::string UserConfigFolder();
std::string UserDataFolder();
std::string UserCacheFolder();
// The user's own folders, which nothing may remove wholesale: home, the
// configuration, data and cache folders above, and each of these, the
// temporary and the runtime folder as the environment names it.
std::vector<std::string> UserFolders();

// Creates a folder and its missing parents with the given mode.
bool CreateDirectoryChain(const std::string& native_path, unsigned mode = 0755);

// Opens a file for writing that only its owner may read: a new file is made
// with mode 0600 and an existing one is set to it, a symbolic link in its
// place is not followed, and anything but a regular file of this user is
// refused. extra_flags adds O_APPEND, O_TRUNC, O_EXCL or O_RDWR to
// O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC. Returns the descriptor, or -1
// with errno set.
int OpenOwnerOnly(const std::string& native_path, int extra_flags);

// Whether path lies below base with no symbolic link and no ".." on the way
// (parts that do not exist yet are fine: they are made later). A folder made
// below base after this check is the caller's own.
bool NoLinkBelow(const std::string& native_base, const std::string& native_path);

// Deletes a file or a folder with everything below it. Symbolic links are
// removed as links: their targets are never entered nor deleted. The walk
// stays on the mount the path lies on (as rm --one-file-system): an entry
// that is another mount (another file system, a bind mount, an automount
// point) is left in place with what it holds, and so are its folders above
// it; it counts as ERROR_NOT_SAME_DEVICE. Returns ERROR_SUCCESS or the first
// error met (the rest is still attempted).
DWORD DeleteTree(const wchar_t* path);

// DeleteTree with the removal of every entry that is not a folder left to the
// caller (for its own log lines or renames): remove(dirFd, name, path) gets
// the open folder holding the entry, the entry's name in it and its native
// path, and returns ERROR_SUCCESS or why the entry stays. The walk is the
// same descriptor walk: links are handed over as entries, never entered.
typedef std::function<DWORD(int dirFd, const char* name, const std::string& path)> DeleteEntryFn;
DWORD DeleteTree(const wchar_t* path, const DeleteEntryFn& removeEntry);
// The same, telling onOtherMount the native path of every mount point it
// leaves in place (for the caller's log).
typedef std::function<void(const std::string& path)> DeleteSkipFn;
DWORD DeleteTree(const wchar_t* path, const DeleteEntryFn& removeEntry,
                 const DeleteSkipFn& onOtherMount);

// Writes a whole file atomically: a temporary file in the same folder,
// fsync, rename over the target, fsync of the folder. Keeps the mode of an
// existing target (else uses new_mode).
bool WriteFileAtomic(const std::string& native_path, const std::string& bytes,
                     unsigned new_mode = 0644);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& native_path, std::string* bytes);

// Resolves a file name the system's code names in its Windows form. The
// exact name is tried first; then "X.exe" maps to "X" and "X.dll" to "X.so"
// in the same folder, exact base name first and then a case-insensitive
// match in that folder. With relative_to_program_folder, a relative name is
// taken relative to the program folder (modules and programs), else relative
// to the current folder. Returns the native path of an existing file, or
// empty.
std::string ResolveSystemFile(const wchar_t* path, bool relative_to_program_folder);

}  // namespace win32

// Generic (Unicode) names.
#define CreateFile CreateFileW
#define CreateDirectory CreateDirectoryW
#define RemoveDirectory RemoveDirectoryW
#define DeleteFile DeleteFileW
#define MoveFileEx MoveFileExW
#define MoveFile MoveFileW
#define CopyFile CopyFileW
#define GetFileAttributes GetFileAttributesW
#define SetFileAttributes SetFileAttributesW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
#define GetTempPath GetTempPathW
#define GetCurrentDirectory GetCurrentDirectoryW
#define SetCurrentDirectory SetCurrentDirectoryW
#define GetSystemDirectory GetSystemDirectoryW
#define GetWindowsDirectory GetWindowsDirectoryW
#define PathFileExists PathFileExistsW
#define PathIsDirectory PathIsDirectoryW
#define PathAppend PathAppendW
#define PathRemoveFileSpec PathRemoveFileSpecW
#define PathFindFileName PathFindFileNameW
#define PathFindExtension PathFindExtensionW
#define SHGetFolderPath SHGetFolderPathW
#define SHGetSpecialFolderPath SHGetSpecialFolderPathW
#define SHCreateDirectoryEx SHCreateDirectoryExW
#define SHFileOperation SHFileOperationW
typedef SHFILEOPSTRUCTW SHFILEOPSTRUCT;
