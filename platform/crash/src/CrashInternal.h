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

// Complete reports of a folder (native path), sorted by name.
std::vector<std::string> ListReports(const std::string& folder);

// crash_rpt_upload_pending with a stop flag: when it becomes true the upload
// ends at its next progress check and what was not sent stays for the next
// start. cancel may be null.
int UploadPending(const wchar_t* reportFolder, const wchar_t* uploadUrl, long connectTimeoutMs,
                  long totalTimeoutMs, CrashUploadResult* result, const std::atomic<bool>* cancel);

// A Windows-style wide path as a native one.
std::string NativePath(const wchar_t* path);

}  // namespace crash
