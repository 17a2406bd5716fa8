#include "moviepicture.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "ui/UIImageDecode.h"
#include "zavo/Curl.h"

namespace flash {
namespace picture {

namespace {

const long kConnectTimeout_ms = 5000;
const long kDefaultTimeout_ms = 10000;
// A gift's picture is small; anything larger is not one.
const size_t kMaxBytes = 4u << 20;
const uint32_t kMaxSide = 2048;
const long kMaxRedirects = 3;
// Pictures kept per process, and fetches that run at once.
const size_t kCacheSize = 32;
const int kMaxRunning = 4;

// Made once and never destroyed: a fetch still running when the process
// ends must find it intact while static objects are torn down.
struct TState {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<CEntry>> entries;  // by address; guarded by lock
  std::map<std::string, uint64_t> used;  // last use of each entry; guarded by lock
  uint64_t clock = 0;                    // guarded by lock
  // Fetches waiting for one of the running ones to end; guarded by lock.
  std::deque<std::pair<std::string, std::shared_ptr<CEntry>>> waiting;
  int running = 0;  // guarded by lock
  std::atomic<bool> enabled{false};
  std::atomic<long> timeout_ms{kDefaultTimeout_ms};
};

TState& S() {
  static TState* state = new TState;
  return *state;
}

bool StartsWithCi(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

cairo_surface_t* Download(const std::string& address) {
  zavo::curl::Options o;
  o.connectTimeoutMs = kConnectTimeout_ms;
  o.totalTimeoutMs = S().timeout_ms.load();
  o.stallTimeoutS = 0;  // the total time-out bounds it
  o.maxBodyBytes = kMaxBytes;
  o.maxRedirects = kMaxRedirects;
  std::string body;
  const zavo::curl::Result r = zavo::curl::Get(address, o, &body);
  if (!r.ok200()) return nullptr;
  return DecodePng(body);
}

// The least recently used finished picture, or entries.end().
std::map<std::string, std::shared_ptr<CEntry>>::iterator OldestFinished_L(TState& s) {
  auto oldest = s.entries.end();
  uint64_t stamp = UINT64_MAX;
  for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
    if (it->second->state() == CEntry::kPending) continue;
    const uint64_t u = s.used[it->first];
    if (u < stamp) {
      stamp = u;
      oldest = it;
    }
  }
  return oldest;
}

// Drops the least recently used finished pictures beyond the bound; the
// players showing them keep their own reference.
void Trim_L() {
  TState& s = S();
  while (s.entries.size() > kCacheSize) {
    auto oldest = OldestFinished_L(s);
    if (oldest == s.entries.end()) return;
    s.used.erase(oldest->first);
    s.entries.erase(oldest);
  }
}

size_t ImageBytes(cairo_surface_t* image) {
  return static_cast<size_t>(cairo_image_surface_get_stride(image)) *
         static_cast<size_t>(cairo_image_surface_get_height(image));
}

// Takes the picture's bytes from the kit's picture budget, dropping this
// cache's least recently used pictures while they do not fit; null (the
// picture dropped) when they do not fit even so.
cairo_surface_t* Count(cairo_surface_t* image, size_t* counted) {
  *counted = 0;
  if (!image) return nullptr;
  const size_t bytes = ImageBytes(image);
  for (;;) {
    if (DuiLib::UiTakePictureBudget(bytes)) {
      *counted = bytes;
      return image;
    }
    std::shared_ptr<CEntry> dropped;  // released unlocked
    {
      TState& s = S();
      std::lock_guard<std::mutex> lock(s.lock);
      auto oldest = OldestFinished_L(s);
      if (oldest == s.entries.end()) break;
      dropped = std::move(oldest->second);
      s.used.erase(oldest->first);
      s.entries.erase(oldest);
    }
  }
  cairo_surface_destroy(image);
  return nullptr;
}

void Work(std::string address, std::shared_ptr<CEntry> entry) {
  pthread_setname_np(pthread_self(), "GiftPicture");
  TState& s = S();
  for (;;) {
    size_t counted = 0;
    cairo_surface_t* image = Count(Download(address), &counted);
    entry->Finish(image, counted);
    std::lock_guard<std::mutex> lock(s.lock);
    // A failure is not kept: the next showing asks again.
    auto it = s.entries.find(address);
    if (entry->state() == CEntry::kFailed && it != s.entries.end() && it->second == entry) {
      s.entries.erase(it);
      s.used.erase(address);
    }
    Trim_L();
    if (s.waiting.empty()) {
      --s.running;
      return;
    }
    address = std::move(s.waiting.front().first);
    entry = std::move(s.waiting.front().second);
    s.waiting.pop_front();
  }
}

}  // namespace

CEntry::~CEntry() {
  if (m_image) cairo_surface_destroy(m_image);
  if (m_counted) DuiLib::UiGivePictureBudget(m_counted);
}

void CEntry::Finish(cairo_surface_t* image, size_t counted) {
  m_image = image;
  m_counted = counted;
  m_state.store(image ? kReady : kFailed, std::memory_order_release);
}

std::string AddressBeside(const std::string& movieUrl) {
  const bool https = StartsWithCi(movieUrl, "https://");
  if (!https && !StartsWithCi(movieUrl, "http://")) return "";
  const size_t schemeEnd = https ? 8 : 7;
  const std::string url = movieUrl.substr(0, movieUrl.find_first_of("?#"));
  const size_t pathStart = url.find('/', schemeEnd);
  if (pathStart == std::string::npos) return "";
  std::string authority = url.substr(schemeEnd, pathStart - schemeEnd);
  // Whatever user part the movie's address holds is not sent again.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return "";
  std::string path = url.substr(pathStart);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= slash + 1) return "";
  path = path.substr(0, dot) + ".png";
  return (https ? "https://" : "http://") + authority + path;
}

std::shared_ptr<CEntry> Fetch(const std::string& address) {
  TState& s = S();
  std::lock_guard<std::mutex> lock(s.lock);
  s.used[address] = ++s.clock;
  auto it = s.entries.find(address);
  if (it != s.entries.end()) return it->second;
  auto entry = std::make_shared<CEntry>();
  s.entries[address] = entry;
  if (s.running >= kMaxRunning) {
    s.waiting.emplace_back(address, entry);
    return entry;
  }
  // libcurl stays set up for good: a fetch may still run when another
  // part of the program cleans its own use up.
  static std::once_flag curlOnce;
  std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Detached: nothing waits for a fetch, not even the process's end, and
  // it touches only what it holds and the never-destroyed state.
  try {
    std::thread(&Work, address, entry).detach();
    ++s.running;
  } catch (const std::system_error&) {
    entry->Finish(nullptr);
    s.entries.erase(address);
    s.used.erase(address);
  }
  return entry;
}

cairo_surface_t* DecodePng(const std::string& bytes) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The signature, then the header chunk with the width and height.
  if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return nullptr;
  auto be32 = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  };
  const uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  DuiLib::TImageDecodeWork work;
  work.maxPixels = static_cast<unsigned long long>(kMaxSide) * kMaxSide;
  std::unique_ptr<DuiLib::TImageInfo> info = DuiLib::UiDecodeImage(bytes, 0, &work);
  if (!info || info->frames.size() != 1) return nullptr;
  return cairo_surface_reference(info->frames[0]);
}

cairo_surface_t* DecodePngFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  std::string bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<unsigned long long>(st.st_size) <= kMaxBytes) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  return bytes.empty() ? nullptr : DecodePng(bytes);
}

void SetEnabled(bool on) { S().enabled = on; }

bool Enabled() { return S().enabled.load(); }

void SetTimeout(long total_ms) { S().timeout_ms = total_ms > 0 ? total_ms : kDefaultTimeout_ms; }

}  // namespace picture
}  // namespace flash
