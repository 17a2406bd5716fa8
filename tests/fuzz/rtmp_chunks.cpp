// libFuzzer target: the reader of the RTMP chunks a server sends while a
// session connects. Byte 0 chooses how the rest is cut into reads; the
// same bytes are also fed whole. Both must give the same messages and the
// same end, and no message or unfinished bytes may pass the bounds.
// Set Chunk Size and Abort are applied as the connect code applies them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ObRtmpChunkReader.h"

namespace {

const uint32_t kMaxMessage = 4096;
const size_t kMaxPending = 16 * 1024;

struct Outcome {
  std::vector<std::string> messages;  // type, stream, stamp and body of each
  ObRtmpChunkReader::Result end = ObRtmpChunkReader::en_NeedMore;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// Takes what the reader has; false once it refused the input.
bool Drain(ObRtmpChunkReader& r, Outcome& o) {
  ObRtmpChunkReader::Message m;
  for (;;) {
    ObRtmpChunkReader::Result res = r.next(&m);
    Check(r.pendingBytes() <= kMaxPending);
    if (res != ObRtmpChunkReader::en_Message) {
      o.end = res;
      return res == ObRtmpChunkReader::en_NeedMore;
    }
    Check(m.body.size() <= kMaxMessage);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(m.body.data());
    if (m.type == 1 && m.body.size() >= 4) {
      uint32_t size =
          ((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]) &
          0x7fffffffu;
      if (size == 0) {
        o.end = ObRtmpChunkReader::en_Malformed;
        return false;
      }
      r.setChunkSize(size);
    } else if (m.type == 2 && m.body.size() >= 4) {
      r.abort(static_cast<int>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
                               (uint32_t(b[2]) << 8) | b[3]));
    }
    o.messages.push_back(std::to_string(m.csid) + "/" + std::to_string(m.type) + "/" +
                         std::to_string(m.streamId) + "/" + std::to_string(m.timestamp) + ":" +
                         m.body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned seed = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;

  Outcome whole;
  {
    ObRtmpChunkReader r(kMaxMessage, kMaxPending);
    r.feed(bytes, n);
    Drain(r, whole);
  }
  Outcome pieces;
  {
    ObRtmpChunkReader r(kMaxMessage, kMaxPending);
    size_t at = 0;
    for (unsigned i = 0; at < n; ++i) {
      // Pieces of 1 to 16 bytes, their pattern set by the seed.
      const size_t len = 1 + ((seed * (i + 1) + (seed >> 3) * i * i) & 15);
      const size_t take = len < n - at ? len : n - at;
      r.feed(bytes + at, take);
      at += take;
      if (!Drain(r, pieces)) break;
    }
    if (n == 0) Drain(r, pieces);
  }
  Check(whole.messages == pieces.messages);
  Check(whole.end == pieces.end);
  return 0;
}
