/*
 * Sends the crash reports waiting in a folder to a web address, one HTTP POST per report, and
 * deletes those the server accepts. The C entry point only forwards to UploadPending, which checks
 * its arguments, opens the folder once and reads and unlinks the listed names relative to that
 * descriptor. Each report it can read goes through postReport, and the tallies become both the
 * result and the return code. The cancel flag is read between reports and, through the progress
 * callback, during a transfer.
 */
#include <curl/curl.h>
#include <strings.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "CrashInternal.h"
#include "crash/CrashReport.h"
#include "util/Log.h"
#include "util/Redact.h"
#include "util/StringEncoding.h"

namespace {

const char kModule[] = "CrashRpt";
const long kDefaultConnectTimeoutMs = 15000;
const long kDefaultTotalTimeoutMs = 60000;
// Our reports are a few kilobytes; anything far larger is not ours.
const size_t kMaxReportBytes = 4 * 1024 * 1024;

// libcurl calls this repeatedly during a transfer and aborts it on a non-zero return, so
// postReport then yields -1. A null flag means the upload cannot be cancelled.
int onProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancel && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// Claims the whole piece as handled, since a smaller count would end the transfer as a write
// error.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Posts one report as multipart form data ("report": the file, "name": its
// file name). Returns the HTTP status, or -1 on a transport failure.
long postReport(const std::string& url, const std::string& name, const std::string& body,
                long connectTimeoutMs, long totalTimeoutMs, const std::atomic<bool>* cancel) {
  CURL* curl = curl_easy_init();
  if (!curl) return -1;
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "name");
  curl_mime_data(part, name.c_str(), CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "report");
  curl_mime_filename(part, name.c_str());
  curl_mime_type(part, "text/plain");
  curl_mime_data(part, body.data(), body.size());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
  // A redirect is not followed: a 302 comes back as the status, falls outside 200 to 299 and
  // leaves the report in place.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zavo-CrashRpt");
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  // Progress callbacks are off by default; without this line onProgress would not run and a cancel
  // would wait for the transfer to end.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  long status = -1;
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    ORBO_LOG(3, kModule) << "crash_rpt_upload_pending | post failed: " << curl_easy_strerror(rc);
  }
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return status;
}

bool isHttpUrl(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 ||
         strncasecmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

extern "C" int crash_rpt_upload_pending(const wchar_t* reportFolder, const wchar_t* uploadUrl,
                                        long connectTimeoutMs, long totalTimeoutMs,
                                        CrashUploadResult* result) {
  return crash::UploadPending(reportFolder, uploadUrl, connectTimeoutMs, totalTimeoutMs, result,
                              nullptr);
}

int crash::UploadPending(const wchar_t* reportFolder, const wchar_t* uploadUrl,
                         long connectTimeoutMs, long totalTimeoutMs, CrashUploadResult* result,
                         const std::atomic<bool>* cancel) {
  CrashUploadResult counts{};
  // Zeroed before the checks, so the caller also finds zero counts after an early return.
  if (result) *result = counts;
  if (!reportFolder || !*reportFolder || !uploadUrl) return CRASH_E_ARGUMENT;
  std::string url = Util::StringEncoding::unicodeToUtf8(uploadUrl);
  if (!isHttpUrl(url)) {
    ORBO_LOG(3, kModule) << "crash_rpt_upload_pending | not an http(s) address: " << url;
    return CRASH_E_ARGUMENT;
  }
  // Zero or less selects the default; handed to libcurl, a total of 0 would mean no limit. The
  // limits apply to each report separately, so three reports at 60000 ms may take three minutes.
  if (connectTimeoutMs <= 0) connectTimeoutMs = kDefaultConnectTimeoutMs;
  if (totalTimeoutMs <= 0) totalTimeoutMs = kDefaultTotalTimeoutMs;

  const std::string folder = crash::NativePath(reportFolder);
  // Only what this user wrote into a folder nobody else may write is sent:
  // a planted link would hand the crash host the file it points to.
  const int folderFd = crash::OpenReportFolder(folder, false);
  // A folder that does not exist holds nothing to send, which is success with zero counts.
  if (folderFd < 0) return errno == ENOENT ? CRASH_OK : CRASH_E_FOLDER;
  for (const std::string& name : crash::ListReports(folderFd)) {
    ++counts.found;
    // Skips instead of leaving the loop, so the rest are still counted: with five reports, two
    // uploaded and a cancel seen before the third, the result is found 5, uploaded 2, failed 3.
    if (cancel && cancel->load()) {
      ++counts.failed;
      continue;
    }
    std::string body;
    const int read = crash::OpenReport(folderFd, name, kMaxReportBytes, &body);
    if (read != CRASH_OK) {
      ++counts.failed;
      if (read == CRASH_E_FOLDER) {
        ORBO_LOG(3, kModule) << "crash_rpt_upload_pending | refused " << name
                             << ": not a report file of this user";
      }
      continue;
    }
    long status = postReport(url, name, body, connectTimeoutMs, totalTimeoutMs, cancel);
    // Only an accepted report is deleted; any other answer keeps it for the
    // next start.
    if (status >= 200 && status < 300 && unlinkat(folderFd, name.c_str(), 0) == 0) {
      ++counts.uploaded;
      ORBO_LOG(7, kModule) << "crash_rpt_upload_pending | uploaded " << name;
    } else {
      ++counts.failed;
      ORBO_LOG(3, kModule) << "crash_rpt_upload_pending | kept " << name << " status: " << status;
    }
  }
  close(folderFd);
  if (result) *result = counts;
  return counts.failed == 0 ? CRASH_OK : CRASH_E_SYSTEM;
}
