// The one transport set-up for the client's plain libcurl transfers (the
// broadcast core, the updater and the setup programs): http and https only,
// redirects bounded and never from https down to http, TLS peers and host
// names always verified, an extra CA file from ZAVO_API_CA_FILE, bounded
// waits, bounded bodies, cancellation. A static library that needs nothing of
// the rest of the client but libcurl.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zavo {
namespace curl {

struct Options {
  long connectTimeoutMs = 15000;  // establishing the connection, TLS included
  // The transfer ends when it moves fewer than lowSpeedBytesPerS bytes a
  // second for stallTimeoutS seconds (by default: when no byte moves for 30 s).
  long stallTimeoutS = 30;
  long lowSpeedBytesPerS = 1;
  long totalTimeoutMs = 0;         // cap on the whole transfer; 0: none
  size_t maxBodyBytes = 1u << 20;  // a longer body ends the transfer (tooLarge); 0: no cap
  long maxRedirects = 5;           // 0: redirects are not followed
  // Extra PEM CA bundle trusted besides the system store; empty: none.
  // Defaults to the ZAVO_API_CA_FILE setting.
  std::string caFile = CaFileSetting();
  // Set from another thread to end the transfer (cancelled).
  const std::atomic<bool>* cancel = nullptr;
  // Extra request header lines ("Name: value").
  std::vector<std::string> headers;

  static std::string CaFileSetting();  // ZAVO_API_CA_FILE, "" when unset
};

struct Result {
  CURLcode code = CURLE_FAILED_INIT;
  long status = 0;         // HTTP status of the last response, 0 when none
  bool cancelled = false;  // ended through Options::cancel
  bool tooLarge = false;   // the body went over Options::maxBodyBytes
  // Ended by the speed rule (stallTimeoutS, lowSpeedBytesPerS) once
  // connected, not by the connection or the total time-out.
  bool tooSlow = false;
  size_t bytes = 0;   // body bytes received
  std::string error;  // what went wrong, empty on success

  // The transfer completed (any HTTP status).
  bool completed() const { return code == CURLE_OK; }
  // Completed with status 200.
  bool ok200() const { return code == CURLE_OK && status == 200; }
};

// Receives the body in pieces; false ends the transfer (a write error).
typedef std::function<bool(const char* data, size_t size)> BodySink;

// Whether the address is absolute http:// or https:// (case-insensitive).
bool IsHttpUrl(const std::string& url);

// Applies the transport options to an easy handle for this url. The caller
// sets the write and progress callbacks itself (or uses Perform). False with
// the reason in error for an address other than http(s).
bool Configure(CURL* easy, const std::string& url, const Options& options, std::string* error);

// One transfer on a fresh handle: Configure, the body to sink (bounded by
// maxBodyBytes), cancellation, then the result. customize, when given, is
// called after Configure to set anything else (method, upload, ...).
Result Perform(const std::string& url, const Options& options, const BodySink& sink,
               const std::function<void(CURL*)>& customize = nullptr);

// A GET whose body is kept in memory (bounded by maxBodyBytes). body holds
// what arrived, even for a status other than 200.
Result Get(const std::string& url, const Options& options, std::string* body);

}  // namespace curl
}  // namespace zavo
