// Shared between the report writer and the uploader.
#pragma once

#include <atomic>
#include <string>

#include "crash/CrashReport.h"
#include <vector>

namespace crash {

// Report files: "<prefix><time>-<pid><suffix>"; written as "<...>.tmp" first
// and renamed when complete, so an upload never sees half a report.
extern const char kReportPrefix[];
extern const char kReportSuffix[];

// Opens a report folder (native path) that is a folder, not a link, owned
// by this user and writable by nobody else; with tighten, write rights of
// others on a folder of ours are taken away first. -1 (logged) otherwise.
int OpenReportFolder(const std::string& folder, bool tighten);

// Reads one report of the opened folder: a regular file of this user with a
// single name, not followed through a link, at most maxBytes. CRASH_OK, or
// CRASH_E_FOLDER for anything else planted under the name.
int OpenReport(int folderFd, const std::string& name, size_t maxBytes, std::string* body);

// Complete reports of an opened folder, sorted by name.
std::vector<std::string> ListReports(int folderFd);

// crash_rpt_upload_pending with a stop flag: when it becomes true the upload
// ends at its next progress check and what was not sent stays for the next
// start. cancel may be null.
int UploadPending(const wchar_t* reportFolder, const wchar_t* uploadUrl, long connectTimeoutMs,
                  long totalTimeoutMs, CrashUploadResult* result, const std::atomic<bool>* cancel);

// A Windows-style wide path as a native one.
std::string NativePath(const wchar_t* path);

}  // namespace crash
