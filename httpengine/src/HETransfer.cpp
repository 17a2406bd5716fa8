// Transfer set-up of one request, its per-request options and the libcurl
// callbacks that fire the data events. Driver thread only.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "HEEngineImpl.h"
#include "util/UtilVersion.h"

namespace httpengine {

namespace {

// Server address -> local address last seen for it, for connections where
// libcurl reports no local address. Shared by every driver of the process.
std::mutex g_addressLock;
// Guarded by g_addressLock. A later connection to the same server overwrites its entry, and
// nothing here removes one, so the map grows with the number of distinct server addresses.
std::map<std::string, std::string> g_addressCache;

// Redirects: at most this many hops (and never to another scheme family).
const long kMaxRedirects = 5;

// Hands a chunk libcurl delivered to one of the engine's data events, with
// the request's details.
size_t fireData(DataDelegate& event, const RequestDetails& d, char* data, size_t size,
                size_t count) {
  // The handler's result goes straight back to libcurl, which fails the transfer unless it equals
  // size * count.
  return event(d.requestId, data, static_cast<unsigned>(size), static_cast<unsigned>(count),
               d.errorCode, d.subErrorCode, d.userData);
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
  HESessionInfo* s = static_cast<HESessionInfo*>(user);
  // Runs before the event, so a handler that asks getInfo for the addresses already finds those
  // libcurl knows.
  s->recordFirstDataAndAddresses();
  return fireData(s->m_engine->OnRequestHeaderAction, *s->m_details, data, size, count);
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
  HESessionInfo* s = static_cast<HESessionInfo*>(user);
  return fireData(s->m_engine->OnRequestWriteAction, *s->m_details, data, size, count);
}

// Data of a streamed form part: the stream record came with the part.
size_t readCallback(char* buffer, size_t size, size_t count, void* user) {
  PostFormStreamData* stream = static_cast<PostFormStreamData*>(user);
  // The abort code fails the whole transfer; returning 0 would instead end the part as if its data
  // were complete.
  if (!stream || !stream->engine) return CURL_READFUNC_ABORT;
  unsigned n =
      stream->engine->OnRequestReadAction(stream->requestId, buffer, static_cast<unsigned>(size),
                                          static_cast<unsigned>(count), 0, 0, stream->userData);
  // A handler may never claim more than the buffer holds.
  return n > size * count ? CURL_READFUNC_ABORT : n;
}

// Microseconds to whole milliseconds, rounded down and clamped to 0..INT32_MAX: 1999 gives 1, -5
// gives 0.
int32_t toMs(curl_off_t us) {
  if (us < 0) return 0;
  curl_off_t ms = us / 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

int32_t toInt(curl_off_t v) {
  if (v < 0) return 0;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Works only for infos of type curl_off_t (the _T ones), because libcurl writes through the
// pointer. 0 also stands for "no handle" or "query failed", while a -1 from libcurl, its mark for
// an unknown length or file time, passes through unchanged.
curl_off_t infoOff(CURL* easy, CURLINFO info) {
  curl_off_t v = 0;
  if (!easy || curl_easy_getinfo(easy, info, &v) != CURLE_OK) return 0;
  return v;
}

}  // namespace

HESessionInfo::HESessionInfo(const boost::shared_ptr<RequestDetails>& details, HEEngineImpl* engine,
                             const boost::shared_ptr<const TransportSettings>& settings)
    : m_details(details), m_engine(engine), m_settings(settings) {}

// Passes no multi handle, so a transfer that was added to one has to be released with
// freeTransfer(multi) before destruction.
HESessionInfo::~HESessionInfo() { freeTransfer(nullptr); }

// The order matters: the easy handle leaves the multi before its cleanup, and the form and header
// list go last because the easy handle refers to them until then. Each pointer is nulled, so a
// second call does nothing.
void HESessionInfo::freeTransfer(CURLM* multi) {
  if (m_easy && multi) curl_multi_remove_handle(multi, m_easy);
  if (m_easy) curl_easy_cleanup(m_easy);
  m_easy = nullptr;
  if (m_form) curl_mime_free(m_form);
  m_form = nullptr;
  if (m_headers) curl_slist_free_all(m_headers);
  m_headers = nullptr;
}

// Created on first use and owned by this object; null when there is neither a form nor an easy
// handle to create it for.
curl_mime* HESessionInfo::form() {
  if (!m_form && m_easy) m_form = curl_mime_init(m_easy);
  return m_form;
}

// Call once, before the per-request setters, since they do nothing without m_easy. A null m_easy
// afterwards means failure.
void HESessionInfo::setUpTransfer() {
  m_easy = curl_easy_init();
  if (!m_easy) return;
  RequestDetails& d = *m_details;
  curl_easy_setopt(m_easy, CURLOPT_URL, d.url.c_str());
  // Keeps libcurl from using signals for timeouts, which is unsafe in a process with several
  // threads.
  curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
  // The completion read finds the request from its handle.
  curl_easy_setopt(m_easy, CURLOPT_PRIVATE, static_cast<void*>(this));
  const ProxySettings& p = m_settings->proxy;
  if (p.type != 0 && !p.host.empty()) {
    char text[512];
    // snprintf returns the length without the terminator, so at most 511 characters fit: with port
    // 8080, a host of up to 506.
    int n = std::snprintf(text, sizeof text, "%s:%d", p.host.c_str(), p.port);
    // A proxy text that does not fit is neither cut short (a wrong host) nor
    // left out (the request would go direct behind the user's back): the
    // request fails.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) {
      // With m_easy null the later setters become no-ops, and m_setUpError carries the reason.
      curl_easy_cleanup(m_easy);
      m_easy = nullptr;
      m_setUpError = CURLE_COULDNT_RESOLVE_PROXY;
      return;
    }
    m_proxyText = text;
    // Type 1 is an HTTP proxy and any other non-zero type SOCKS5, where libcurl resolves the
    // target's name locally.
    curl_easy_setopt(
        m_easy, CURLOPT_PROXYTYPE,
        p.type == 1 ? static_cast<long>(CURLPROXY_HTTP) : static_cast<long>(CURLPROXY_SOCKS5));
    curl_easy_setopt(m_easy, CURLOPT_PROXY, m_proxyText.c_str());
    // A password without a user name is ignored.
    if (!p.user.empty()) {
      curl_easy_setopt(m_easy, CURLOPT_PROXYUSERNAME, p.user.c_str());
      curl_easy_setopt(m_easy, CURLOPT_PROXYPASSWORD, p.password.c_str());
      if (m_settings->proxyAuth != 0)
        curl_easy_setopt(m_easy, CURLOPT_PROXYAUTH,
                         static_cast<unsigned long>(static_cast<uint32_t>(m_settings->proxyAuth)));
    }
  }
  switch (d.method) {
    case HM_POST:
      // Always a body (possibly empty), so the server sees a length.
      m_postData = d.body;
      // The explicit size lets the body contain zero bytes. libcurl does not copy POSTFIELDS, so
      // m_postData must stay unchanged until the transfer ends.
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(m_postData.size()));
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_postData.c_str());
      // Also keeps the method POST on followed redirects, where libcurl might otherwise switch to
      // GET.
      curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, "POST");
      break;
    case HM_POST_FORM:
      // Only collects parts; nothing of the form is sent until attachForm hands it over.
      setPostData(d.body.c_str());
      break;
    case HM_DELETE:
      // Changes only the method word; d.body is not sent.
      curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    default:
      break;
  }
  curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  d.startTimeMs = Util::TimeUtil::getTimeMs();
  curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, headerCallback);
  curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
  // A sixth redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS.
  curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // An https request never continues over plain http.
  bool https = d.url.compare(0, 8, "https://") == 0 || d.url.compare(0, 8, "HTTPS://") == 0;
  curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_settings->caFile.empty())
    curl_easy_setopt(m_easy, CURLOPT_CAINFO, m_settings->caFile.c_str());
  // A silent or stalled server must not hold a request slot forever.
  curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(m_settings->connectTimeoutMs));
  // Together with the next option: fails the transfer once its speed stays below 1 byte per second
  // for stallTimeoutS seconds.
  curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_settings->stallTimeoutS));
  // Nor can one sending a byte now and then.
  if (m_settings->totalTimeoutMs > 0)
    curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings->totalTimeoutMs));
}

// Setting MIMEPOST is what turns the request into a form POST. libcurl does not take ownership, so
// freeTransfer still frees the form.
void HESessionInfo::attachForm() {
  if (m_easy && m_details->method == HM_POST_FORM && m_form)
    curl_easy_setopt(m_easy, CURLOPT_MIMEPOST, m_form);
}

void HESessionInfo::addFormPart(const std::string& name, const std::string& value) {
  curl_mime* f = form();
  if (!f) return;
  curl_mimepart* part = curl_mime_addpart(f);
  curl_mime_name(part, name.c_str());
  curl_mime_data(part, value.data(), value.size());
}

// Values are read at pointer width, so callers must pass even a length as intptr_t. Options are
// collected first and applied after the loop, so their order is free: name "a", contents "xyz" and
// length 2 give a part "a" holding "xy".
void HESessionInfo::addFormArray(va_list args) {
  curl_mime* f = form();
  if (!f) return;
  // One part from (code, value) pairs; the list ends at the first code that
  // is 17 or outside libcurl's form option numbers 1 to 19.
  std::string name;
  bool hasName = false;
  const char* contents = nullptr;
  // -1 means not given: contents then run to their terminator, and a stream has unknown size.
  long contentsLength = -1;
  const char* contentType = nullptr;
  const char* fileName = nullptr;
  PostFormStreamData* stream = nullptr;
  for (;;) {
    int code = va_arg(args, int);
    // Tested before the value is read, because the ending code has none.
    if (code < 1 || code > 19 || code == FC_END) break;
    intptr_t value = va_arg(args, intptr_t);
    switch (code) {
      case FC_COPYNAME:
      // Copy and pointer variants are treated alike, as libcurl's mime calls copy names and
      // contents.
      case 2:  // pointer name
        if (value) {
          name = reinterpret_cast<const char*>(value);
          hasName = true;
        }
        break;
      case FC_COPYCONTENTS:
      case 5:  // pointer contents
        contents = reinterpret_cast<const char*>(value);
        break;
      case FC_CONTENTSLENGTH:
        contentsLength = static_cast<long>(value);
        break;
      case FC_CONTENTTYPE:
        contentType = reinterpret_cast<const char*>(value);
        break;
      case FC_FILENAME:
        fileName = reinterpret_cast<const char*>(value);
        break;
      case FC_STREAM:
        stream = reinterpret_cast<PostFormStreamData*>(value);
        break;
      default:
        // The value has been consumed all the same, which keeps the following pairs aligned.
        break;  // options the system never uses
    }
  }
  if (!hasName) return;
  curl_mimepart* part = curl_mime_addpart(f);
  curl_mime_name(part, name.c_str());
  // A stream takes precedence over contents. Only its pointer is kept and no free callback is
  // given, so the record stays the caller's and must outlive the transfer.
  if (stream) {
    curl_mime_data_cb(part, contentsLength >= 0 ? contentsLength : -1, readCallback, nullptr,
                      nullptr, stream);
  } else if (contents) {
    curl_mime_data(
        part, contents,
        contentsLength >= 0 ? static_cast<size_t>(contentsLength) : CURL_ZERO_TERMINATED);
  } else {
    curl_mime_data(part, "", 0);
  }
  // Sets only the name sent to the server; no file is opened.
  if (fileName) curl_mime_filename(part, fileName);
  if (contentType) curl_mime_type(part, contentType);
}

// Replaces the body of a POST but adds parts to a form. Empty text is ignored, so it cannot clear
// a body.
void HESessionInfo::setPostData(const char* text) {
  if (!text || !*text || !m_easy) return;
  if (m_details->method == HM_POST) {
    m_postData = text;
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(m_postData.size()));
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_postData.c_str());
  } else if (m_details->method == HM_POST_FORM) {
    // Pairs of key "=" value joined by "&"; pairs with an empty key or value
    // are skipped; nothing is decoded.
    std::string key, value;
    bool inValue = false;
    for (const char* p = text;; ++p) {
      // The terminator closes a pair just as "&" does, so the last one is not lost: "a=1&b=&=3"
      // adds only a=1.
      if (*p == '&' || *p == '\0') {
        if (!key.empty() && !value.empty()) addFormPart(key, value);
        key.clear();
        value.clear();
        inValue = false;
        if (*p == '\0') break;
      } else if (*p == '=') {
        inValue = true;
      } else {
        (inValue ? value : key) += *p;
      }
    }
  }
}

// The list ends at a null or empty name, which has no value after it. A null or empty value yields
// "Name: ", which libcurl takes as a request to leave that header out.
void HESessionInfo::addHeaders(va_list args) {
  for (;;) {
    const char* name = va_arg(args, const char*);
    if (!name || !*name) break;
    const char* value = va_arg(args, const char*);
    std::string line = std::string(name) + ": " + (value ? value : "");
    // On failure append returns null and leaves the old list intact, so m_headers is replaced only
    // on success.
    curl_slist* l = curl_slist_append(m_headers, line.c_str());
    if (l) m_headers = l;
  }
  if (m_headers && m_easy) curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
}

// Asks for the document's modification time, readable through RO_FILE_TIME. Values other than 0
// and -1 also make the request conditional, so an unchanged document can be answered without a
// body.
void HESessionInfo::setFileTime(int32_t value) {
  if (!m_easy) return;
  curl_easy_setopt(m_easy, CURLOPT_FILETIME, 1L);
  if (value != 0 && value != -1) {
    curl_easy_setopt(m_easy, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
    curl_easy_setopt(m_easy, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(value));
  }
}

// Looks the name up anew and closes the connection after the transfer, so no later request can
// reuse it.
void HESessionInfo::setFreshConnection() {
  if (!m_easy) return;
  curl_easy_setopt(m_easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
}

// Overrides the stall time from setUpTransfer, so it must come later; 0 turns the check off.
void HESessionInfo::setLowSpeedTime(int32_t seconds) {
  if (!m_easy) return;
  curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
}

// The result is a number or, for the two addresses, a pointer into m_details, valid only while
// that string lives unchanged. Unknown options give 0.
intptr_t HESessionInfo::getInfo(RequestOption info) {
  switch (info) {
    case RO_CONTENT_LENGTH:
      return static_cast<int32_t>(infoOff(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T));
    case RO_LOCAL_IP:
      return reinterpret_cast<intptr_t>(m_details->localIp.c_str());
    case RO_PRIMARY_IP:
      return reinterpret_cast<intptr_t>(m_details->primaryIp.c_str());
    case RO_NAMELOOKUP_TIME:
      return toMs(infoOff(m_easy, CURLINFO_NAMELOOKUP_TIME_T));
    case RO_CONNECT_TIME:
      return toMs(infoOff(m_easy, CURLINFO_CONNECT_TIME_T));
    case RO_STARTTRANSFER_TIME:
      return toMs(infoOff(m_easy, CURLINFO_STARTTRANSFER_TIME_T));
    case RO_DOWNLOAD_SPEED:
      return toInt(infoOff(m_easy, CURLINFO_SPEED_DOWNLOAD_T));
    case RO_FILE_TIME:
      return static_cast<intptr_t>(infoOff(m_easy, CURLINFO_FILETIME_T));
    case RO_RESPONSE_CODE: {
      long code = 0;
      if (m_easy) curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
      return code;
    }
    default:
      return 0;
  }
}

// Called for each header line and once more at the end, so every field is filled only while still
// unset.
void HESessionInfo::recordFirstDataAndAddresses() {
  RequestDetails& d = *m_details;
  if (d.firstDataTimeMs == 0) d.firstDataTimeMs = Util::TimeUtil::getTimeMs();
  if (!m_easy) return;
  char* ip = nullptr;
  if (d.primaryIp.empty() && curl_easy_getinfo(m_easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
    d.primaryIp = ip;
  if (!d.localIp.empty()) return;
  ip = nullptr;
  if (curl_easy_getinfo(m_easy, CURLINFO_LOCAL_IP, &ip) != CURLE_OK) return;
  std::lock_guard<std::mutex> lk(g_addressLock);
  if (ip && *ip) {
    d.localIp = ip;
    if (!d.primaryIp.empty()) g_addressCache[d.primaryIp] = d.localIp;
  } else if (!d.primaryIp.empty()) {
    // find, unlike operator[], adds no empty entry for an unknown server.
    std::map<std::string, std::string>::const_iterator it = g_addressCache.find(d.primaryIp);
    if (it != g_addressCache.end()) d.localIp = it->second;
  }
}

// Must run before freeTransfer, as the figures are read from the easy handle.
void HESessionInfo::recordFinalFigures() {
  RequestDetails& d = *m_details;
  if (m_easy) {
    d.totalTimeMs = toMs(infoOff(m_easy, CURLINFO_TOTAL_TIME_T));
    d.nameLookupTimeMs = toMs(infoOff(m_easy, CURLINFO_NAMELOOKUP_TIME_T));
    d.connectTimeMs = toMs(infoOff(m_easy, CURLINFO_CONNECT_TIME_T));
    d.startTransferTimeMs = toMs(infoOff(m_easy, CURLINFO_STARTTRANSFER_TIME_T));
    d.downloadSpeed = toInt(infoOff(m_easy, CURLINFO_SPEED_DOWNLOAD_T));
    d.uploadSpeed = toInt(infoOff(m_easy, CURLINFO_SPEED_UPLOAD_T));
  }
  // If no header ever arrived, this sets the first-data time to the present moment.
  recordFirstDataAndAddresses();
}

// Reports download figures for GET and upload figures for every other method.
void HESessionInfo::fireProgress() {
  double total, now, speed;
  if (m_details->method == HM_GET) {
    total = static_cast<double>(infoOff(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T));
    now = static_cast<double>(infoOff(m_easy, CURLINFO_SIZE_DOWNLOAD_T));
    speed = static_cast<double>(infoOff(m_easy, CURLINFO_SPEED_DOWNLOAD_T));
  } else {
    total = static_cast<double>(infoOff(m_easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T));
    now = static_cast<double>(infoOff(m_easy, CURLINFO_SIZE_UPLOAD_T));
    speed = static_cast<double>(infoOff(m_easy, CURLINFO_SPEED_UPLOAD_T));
  }
  // Silent until a size or some data is known. A GET of unknown length with 4096 bytes received
  // fires with total -1 and now 4096.
  if (total > 0 || now > 0) m_engine->OnRequestProgress(m_details->requestId, total, now, speed);
}

}  // namespace httpengine
