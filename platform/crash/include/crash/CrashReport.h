// The crash reporter: on a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL) a report is written into the crash folder, then the signal is
// raised again with the default action. Reports left in the folder are
// uploaded at the next start and deleted once the server accepted them.
//
// A report is a text file "zavo-crash-<time>-<pid>.txt":
//   application, version, build, time, signal, the properties, a backtrace.
// Every text that goes into a report passes Util::Redact first.
#pragma once

#include <cstddef>

extern "C" {

// The installation record. Fields not used stay zero or null.
struct CrashInstallInfo {
  unsigned int cb;                // CRASH_INSTALL_INFO_SIZE
  const wchar_t* appName;         // shown in the report
  const wchar_t* appVersion;      // program version text; may be empty
  const wchar_t* uploadUrl;       // http(s) address the reports are posted to; may be empty
  int transportPriorities[3];     // [0] HTTP upload: above 0 uploads pending
                                  // reports in the background at install
  unsigned int flags;             // kept, not used
  int minidumpType;               // kept, not used (reports are text)
  const wchar_t* reportFolder;    // where reports are saved; created when missing.
                                  // Refused (CRASH_E_FOLDER) when it is a link or
                                  // another user's; others lose their write rights
  const wchar_t* restartCmdLine;  // recorded in the report; nothing is restarted
};

#define CRASH_INSTALL_INFO_SIZE 100u

// Result codes.
#define CRASH_OK 0
#define CRASH_E_ARGUMENT (-1)
#define CRASH_E_STATE (-2)
#define CRASH_E_FOLDER (-3)
#define CRASH_E_SYSTEM (-4)

// Installs the handlers. Returns CRASH_OK, or an error code and installs
// nothing. A second install without uninstall fails with CRASH_E_STATE.
int crash_rpt_install(const CrashInstallInfo* info);
// Restores the earlier signal handlers. A background upload still running is
// stopped (promptly) and joined; reports it did not send stay for next time.
int crash_rpt_uninstall(void);
// Adds (or replaces) a property written into every later report. The name
// and value are redacted. CRASH_E_STATE when not installed.
int crash_rpt_add_property(const wchar_t* name, const wchar_t* value);
// Records the wish for a screenshot in each report. Window pictures cannot be
// taken safely from a signal handler, so the report only notes the request.
int crash_rpt_add_screenshot(unsigned int flags, int jpegQuality);
// Whether the handlers are installed.
int crash_rpt_is_installed(void);

// Writes a report as the handler would, without crashing (signal number 0
// means "requested"). The path of the file is copied into pathOut when given.
// For diagnostics and tests.
int crash_rpt_write_report(int signalNumber, char* pathOut, size_t pathOutSize);

// Upload results.
struct CrashUploadResult {
  int found;     // reports found in the folder
  int uploaded;  // posted with a 2xx reply and deleted
  int failed;    // kept for the next start
};

// Posts every pending report of the folder to the address (http or https
// only; TLS peers and names are verified) and deletes each one after a 2xx
// reply; others stay. Connect time-out connectTimeoutMs, whole transfer at
// most totalTimeoutMs per report (0: defaults 15000 and 60000). Returns
// CRASH_OK when every report was uploaded (or none was pending), else an
// error code; the counts go into result when given. Only regular files of
// this user with a single name are read, never through a link; anything
// else under a report's name counts as failed and stays. A folder that is a
// link, another user's or writable by others is not read (CRASH_E_FOLDER);
// a missing folder has nothing pending.
int crash_rpt_upload_pending(const wchar_t* reportFolder, const wchar_t* uploadUrl,
                             long connectTimeoutMs, long totalTimeoutMs, CrashUploadResult* result);

}  // extern "C"
