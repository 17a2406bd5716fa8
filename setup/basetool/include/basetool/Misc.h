// Processes, paths, folders, the embedded skin archive and folder removal.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace basetool {

// The client's uninstall entry under HKEY_LOCAL_MACHINE.
extern const wchar_t kUninstallKey[];

class CMisc {
 public:
  // The first process whose program file name matches (case ignored), 0 when
  // none or the name is empty.
  static DWORD FindProcess(const std::wstring& exeName);
  // This user's processes whose verified program path is exactly this file.
  static std::vector<DWORD> FindProcessesByPath(const std::wstring& exePath);
  // Ends every process of FindProcessesByPath; how many were ended.
  static int TerminateProcessesByPath(const std::wstring& exePath, UINT exitCode);
  // Starts "exe" "argument" (either may be empty) and waits up to waitMs
  // (INFINITE: no limit). False when no process was started.
  static bool RunProcess(const std::wstring& argument, const std::wstring& exePath, DWORD waitMs,
                         DWORD* exitCode = nullptr);
  static std::wstring GetSpecialFolder(int csidl);
  static std::wstring GetModulePath();
  static std::wstring AppendPath(const std::wstring& folder, const std::wstring& name);
  static std::wstring GetFolderOfPath(const std::wstring& path);
  // The text after the last "/", empty when the URL is empty or has none.
  static std::wstring GetUrlFileName(const std::wstring& url);
  static bool IsVistaOrLater();
  // The skin archive linked into the program; null and 0 without one.
  static const void* LoadSkinResource(size_t* size);
  // "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}", empty when no GUID is made.
  static std::wstring NewGuidText();
  // Removes a folder and everything in it, never entering links, logging
  // each file; a file that cannot be removed is renamed with ".error." and a
  // GUID text added (there is no delete at restart here). Another file
  // system or a bind mount inside is neither entered nor removed (it is
  // logged), and the folders holding it stay. The filter, when given, keeps
  // the files it accepts. True when the folder is gone.
  static bool DeleteFolder(const std::wstring& path,
                           const std::function<bool(const std::wstring&)>& filter = nullptr);

  // Whether path names something below the folder base through real
  // folders only: no component after base is a symbolic link (a link
  // placed there would move a deletion or a write elsewhere). Components
  // that do not exist yet are fine; a path outside base is not.
  static bool NoLinkBelow(const std::wstring& base, const std::wstring& path);

  // A text value (REG_SZ) of the client's uninstall entry (kUninstallKey
  // under HKEY_LOCAL_MACHINE); empty when it is missing, of another type or
  // does not fit in maxChars characters with its terminator.
  static std::wstring ReadUninstallString(const wchar_t* value, size_t maxChars = 1024);

  // Opens the program's log file `name` in the machine-wide "Zavo/orbo"
  // folder, refused when a link lies on the way below that folder.
  static bool OpenMachineLog(const wchar_t* name);

  // Tests: makes the removal of the files it accepts fail with EBUSY.
  static void SetDeleteFailureForTest(std::function<bool(const std::string&)> fails);
};

}  // namespace basetool

// The embedded skin archive, defined by the program that links one.
extern "C" {
extern const unsigned char zavo_skin_zip[] __attribute__((weak));
extern const unsigned char zavo_skin_zip_end[] __attribute__((weak));
}
