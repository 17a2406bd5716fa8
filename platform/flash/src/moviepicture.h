// Pictures of gift movies named by web address: fetched in the background
// beside the movie (NAME.swf -> NAME.png), decoded, and kept per address for
// the process, so a gift that plays again is drawn at once. What the cache
// keeps counts in the kit's one picture budget.
#pragma once

#include <cairo.h>

#include <atomic>
#include <memory>
#include <string>

namespace flash {
namespace picture {

// One picture, shared by the cache, the fetch and every player that waits
// for it. Players only ever read it, on their own thread, from their pump.
class CEntry {
 public:
  enum State { kPending, kReady, kFailed };
  ~CEntry();
  State state() const { return m_state.load(std::memory_order_acquire); }
  // The decoded picture once ready (owned by the entry), null otherwise.
  cairo_surface_t* image() const { return state() == kReady ? m_image : nullptr; }
  // Called once by the fetch. `counted`: bytes of the image taken from the
  // kit's picture budget, given back when the entry goes.
  void Finish(cairo_surface_t* image, size_t counted = 0);

 private:
  cairo_surface_t* m_image = nullptr;
  size_t m_counted = 0;
  std::atomic<State> m_state{kPending};
};

// The picture's address beside a movie's: same scheme, host, port and path,
// the last extension replaced by ".png", no query, fragment or user part.
// Empty when the address has no file name with an extension.
std::string AddressBeside(const std::string& movieUrl);

// The entry of an address: cached, already on its way, or a fetch started
// now. Never blocks on the network.
std::shared_ptr<CEntry> Fetch(const std::string& address);

// PNG bytes to an image, or null when they are not a PNG or its size is
// beyond the bound. Decoded by the kit's bounded decoder (its work budget,
// no ancillary chunk inflated), to the pixels Cairo's PNG reader gives.
cairo_surface_t* DecodePng(const std::string& bytes);
// The same for a file on disk (a gift's picture beside its cached movie):
// only a regular file within the byte bound is read.
cairo_surface_t* DecodePngFile(const std::string& path);

// Whether loads fetch pictures on a thread without a display (tests), and
// the whole time a fetch may take (0: the default).
void SetEnabled(bool on);
bool Enabled();
void SetTimeout(long total_ms);

}  // namespace picture
}  // namespace flash
