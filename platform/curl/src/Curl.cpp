/*
 * Runs single blocking HTTP transfers on a fresh libcurl handle and turns their outcome into a
 * Result. Perform has Configure check the address and set the transport options, then installs its
 * own callbacks, and lets the caller's customize hook adjust the handle last. During the transfer
 * the callbacks share one TransferState, which enforces the body cap, feeds the sink and records
 * why a transfer was stopped. Get is Perform with a sink that appends to a string.
 */
#include "zavo/Curl.h"

#include <strings.h>

#include <cstdlib>

namespace zavo {
namespace curl {

namespace {

struct TransferState {
  const BodySink* sink = nullptr;
  size_t maxBody = 0;
  size_t bytes = 0;
  bool tooLarge = false;
  bool sinkRefused = false;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  TransferState* st = static_cast<TransferState*>(user);
  const size_t n = size * count;
  // The cap is tested before the piece is counted or delivered, so the sink never sees part of an
  // oversized piece. With a cap of 10 and 8 bytes received, 2 more are accepted but 4 end the
  // transfer.
  if (st->maxBody > 0 && (st->bytes + n > st->maxBody)) {
    st->tooLarge = true;
    return 0;  // a write error ends the transfer
  }
  st->bytes += n;
  // A missing or empty sink discards the body, though its bytes are still counted.
  if (st->sink && *st->sink && !(*st->sink)(data, n)) {
    st->sinkRefused = true;
    return 0;
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  TransferState* st = static_cast<TransferState*>(user);
  if (st->cancel && st->cancel->load()) {
    st->cancelled = true;
    return 1;
  }
  return 0;
}

bool startsWithCi(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

}  // namespace

std::string Options::CaFileSetting() {
  const char* env = std::getenv("ZAVO_API_CA_FILE");
  return env ? env : "";
}

bool IsHttpUrl(const std::string& url) {
  return (startsWithCi(url, "http://") && url.size() > 7) ||
         (startsWithCi(url, "https://") && url.size() > 8);
}

bool Configure(CURL* easy, const std::string& url, const Options& o, std::string* error) {
  if (!easy) {
    if (error) *error = "no transfer handle";
    return false;
  }
  if (!IsHttpUrl(url)) {
    if (error) *error = "only http and https addresses are used";
    return false;
  }
  const bool https = startsWithCi(url, "https://");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (o.maxRedirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, o.maxRedirects);
    // A transfer that began over https never continues in the clear.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  } else {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, o.caFile.c_str());
  // Zero or less falls back to 15 seconds, because libcurl would read 0 as its own, much longer
  // default.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   o.connectTimeoutMs > 0 ? o.connectTimeoutMs : 15000L);
  if (o.stallTimeoutS > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     o.lowSpeedBytesPerS > 0 ? o.lowSpeedBytesPerS : 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, o.stallTimeoutS);
  }
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, o.totalTimeoutMs > 0 ? o.totalTimeoutMs : 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  return true;
}

Result Perform(const std::string& url, const Options& options, const BodySink& sink,
               const std::function<void(CURL*)>& customize) {
  Result r;
  CURL* easy = curl_easy_init();
  if (!easy) {
    r.error = "cannot start a transfer";
    return r;
  }
  if (!Configure(easy, url, options, &r.error)) {
    curl_easy_cleanup(easy);
    r.code = CURLE_UNSUPPORTED_PROTOCOL;
    return r;
  }
  // The handle keeps pointers to this state and to the error buffer, so both must stay in scope
  // until the handle is cleaned up.
  TransferState st;
  st.sink = &sink;
  st.maxBody = options.maxBodyBytes;
  st.cancel = options.cancel;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_slist* headers = nullptr;
  for (const std::string& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // Runs after the options above, so it can override them; replacing the write or progress
  // callback here would disable the body cap or cancellation.
  if (customize) customize(easy);

  // A cancel set before the start makes no request at all, yet reports the same code as one that
  // interrupts a running transfer.
  if (options.cancel && options.cancel->load()) {
    r.code = CURLE_ABORTED_BY_CALLBACK;
    st.cancelled = true;
  } else {
    r.code = curl_easy_perform(easy);
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
  if (r.code == CURLE_OPERATION_TIMEDOUT && options.stallTimeoutS > 0) {
    // The same code ends a connection that never came and a transfer that
    // ran into the total cap; the speed rule is what remains. It can end a
    // transfer only after a whole window of it, and only before a cap that
    // comes no later: judged by the times, not by which clock read less on
    // a busy machine (the cap counts from before the transfer's own start).
    curl_off_t connected = 0, total = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &connected);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    const curl_off_t window = static_cast<curl_off_t>(options.stallTimeoutS) * 1000000;
    const curl_off_t cap = static_cast<curl_off_t>(options.totalTimeoutMs) * 1000;
    const curl_off_t slack = 50000;  // the clocks' granularity
    // With a 30 s window, no cap, 0.2 s to connect and 30.21 s in total, 30.01 s have passed since
    // connecting, so the transfer was too slow. With a 30 s cap and 0.02 s to connect, the window
    // would end at 30.02 s, after the cap, so the cap is held responsible.
    r.tooSlow = connected > 0 && total - connected + slack >= window &&
                (cap <= 0 || cap > connected + window);
  }
  r.cancelled = st.cancelled;
  r.tooLarge = st.tooLarge;
  r.bytes = st.bytes;
  if (r.code != CURLE_OK) {
    // Both of our own stops surface as generic libcurl codes, so the recorded flags are consulted
    // before libcurl's text.
    if (r.cancelled)
      r.error = "cancelled";
    else if (r.tooLarge)
      r.error = "reply larger than " + std::to_string(options.maxBodyBytes) + " bytes";
    else
      r.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(r.code);
  }
  // The handle only refers to the header list, so it is freed after the transfer and not earlier.
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return r;
}

Result Get(const std::string& url, const Options& options, std::string* body) {
  std::string received;
  Result r = Perform(url, options, [&received](const char* data, size_t n) {
    received.append(data, n);
    return true;
  });
  // Replaces whatever the caller's string held, even when the transfer failed.
  if (body) body->swap(received);
  return r;
}

}  // namespace curl
}  // namespace zavo
