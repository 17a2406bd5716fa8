// Processes, the command line, the shell's program and address opening,
// process snapshots, local memory, user rights and system information.
// Programs named "X.exe" run the file "X" in the same folder (see
// win32::ResolveSystemFile); a relative program name is resolved against the
// program folder. Nothing is ever run through a shell.
#pragma once

#include <string>

#include "win32/types.h"

// Local memory (used for buffers the system hands back: CommandLineToArgvW,
// CryptProtectData).
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// Process creation.
#define DEBUG_PROCESS 0x00000001
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000
#define DETACHED_PROCESS 0x00000008
#define STARTF_USESHOWWINDOW 0x00000001

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The application name and/or the command line (Windows quoting rules) give
// the program and its arguments; the program is started directly (no shell).
// hThread is a handle that is signalled with the process.
BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_security, LPSECURITY_ATTRIBUTES thread_security,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                    LPPROCESS_INFORMATION process_information);

#define SYNCHRONIZE 0x00100000UL
#define PROCESS_TERMINATE 0x0001
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS 0x001FFFFF

// Opens a running process by id (ERROR_INVALID_PARAMETER when there is none).
// Its handle is signalled when the process ends.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
// STILL_ACTIVE (259) while it runs. For a process that is not our child the
// exit code cannot be known and reads 0 once it ended.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Kills the process (SIGKILL); its exit code then reads exit_code. The
// current process (GetCurrentProcess) exits at once with exit_code.
BOOL TerminateProcess(HANDLE process, UINT exit_code);
HANDLE GetCurrentProcess();
DWORD GetProcessId(HANDLE process);
void ExitProcess(UINT exit_code);
// The verified path of the process's executable, so processes are ended by
// their program path and not by name alone.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name, PDWORD size);

// The command line of this process, rebuilt from its arguments with Windows
// quoting. The pointer stays valid for the life of the process.
LPWSTR GetCommandLineW();
// Windows splitting rules; the result is one LocalAlloc block (LocalFree).
LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* argc);

// Process snapshots from /proc. szExeFile is the program's file name with
// ".exe" appended, as Windows shows it.
#define TH32CS_SNAPPROCESS 0x00000002
typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *PPROCESSENTRY32W, *LPPROCESSENTRY32W;
typedef PROCESSENTRY32W PROCESSENTRY32;
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
#define Process32First Process32FirstW
#define Process32Next Process32NextW

// The shell's "open". A verb of null or "open" on a program runs it with the
// parameters split by CommandLineToArgvW rules; "open" on an http:// or
// https:// address hands it to the browser opener; nothing else is opened
// (no files, no other schemes: ERROR_NO_ASSOCIATION). The verb "runas"
// never elevates and fails with ERROR_NOT_SUPPORTED, so a caller that falls
// back to running unelevated on "other" failures carries on. Results above
// 32 mean success.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_NOASYNC 0x00000100

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// User rights: the administrator is root here.
BOOL IsUserAnAdmin();
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
typedef PVOID PSID;
#define SECURITY_NT_AUTHORITY \
  {                           \
    { 0, 0, 0, 0, 0, 5 }      \
  }
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid);
// The administrators group (32, 544) counts as a member for root only;
// token must be null (the caller's own).
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member);
PVOID FreeSid(PSID sid);

// Security descriptors are accepted for source compatibility and ignored:
// objects are per user (lock files 0600) whatever the descriptor says.
typedef struct _SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PVOID Owner;
  PVOID Group;
  PVOID Sacl;
  PVOID Dacl;
} SECURITY_DESCRIPTOR, *PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_REVISION 1
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL dacl_present, PVOID dacl,
                               BOOL dacl_defaulted);

// System information. The version reported is 6.1 (the system's design
// target, so version checks take their modern branch).
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;
typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;
#define VER_PLATFORM_WIN32_NT 2
BOOL GetVersionExW(LPOSVERSIONINFOW info);

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

namespace win32 {

// Opens an http:// or https:// address in the user's browser. The default
// runs "xdg-open" with the address as its one argument.
typedef bool (*BrowserOpener)(const std::wstring& address, void* context);
// Replaces the opener (tests); nullptr restores the default.
void SetBrowserOpener(BrowserOpener opener, void* context);

// The verified executable path of a process (readlink of /proc/<pid>/exe);
// false when the process is gone or not readable.
bool GetProcessImagePath(DWORD process_id, std::wstring* path);
// Whether the process runs as the user running this program; false when it
// is gone.
bool IsProcessOfCurrentUser(DWORD process_id);

// The processor's name as the system describes it (the first processor's
// entry of /proc/cpuinfo), else the machine type (uname); empty when neither
// is known.
std::wstring ProcessorName();
// The processor's name in a text of the /proc/cpuinfo form ("model name",
// else the fields other architectures name it by), at most 255 characters;
// empty when none is there.
std::wstring ProcessorNameFromCpuInfo(const std::string& text);

// Windows quoting of one argument, so that CommandLineToArgvW gives it back.
std::wstring QuoteArgument(const std::wstring& argument);

}  // namespace win32

// Generic (Unicode) names.
#define CreateProcess CreateProcessW
#define GetCommandLine GetCommandLineW
#define QueryFullProcessImageName QueryFullProcessImageNameW
#define ShellExecute ShellExecuteW
#define ShellExecuteEx ShellExecuteExW
#define GetVersionEx GetVersionExW
typedef STARTUPINFOW STARTUPINFO;
typedef SHELLEXECUTEINFOW SHELLEXECUTEINFO;
typedef OSVERSIONINFOW OSVERSIONINFO;
typedef OSVERSIONINFOEXW OSVERSIONINFOEX;
