// libFuzzer target: the frame reader and the receive dispatch behind it.
// Input byte 0 chooses the shape:
//   even: the bytes are a raw TCP stream, cut into frames by CFrame and each
//         frame dispatched as the session's dispatch thread would;
//   odd:  bytes 1 and 2 are msgtype and action, the rest a JSON body that is
//         compressed here first, so the fuzzer reaches the parsers without
//         having to invent zlib streams.
// The chat text decoders get the same bytes as text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "ChatRoom.h"
#include "ChatText.h"
#include "Frame.h"

namespace {

CChatRoom& Room() {
  static CChatRoom* room = [] {
    CChatRoom* r = new CChatRoom([](MESSAGE_TYPE, void*) { return true; });
    r->SetUidForTest(1001);
    r->SetEnteredForTest(true);
    return r;
  }();
  return *room;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CChatRoom& room = Room();
  room.SetEnteredForTest((data[0] & 2) != 0);
  if ((data[0] & 1) == 0) {
    CFrame reader([&](const uint8_t* frame, uint32_t length) {
      room.HandleRecvData(frame, length);
      return true;
    });
    reader.Parse(data + 1, static_cast<int>(size - 1));
  } else if (size >= 3) {
    std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
    uLongf bound = compressBound(static_cast<uLong>(body.size()));
    std::string frame(4 + bound, '\0');
    frame[0] = static_cast<char>(data[2]);  // action
    frame[1] = static_cast<char>(data[1]);  // msgtype
    compress(reinterpret_cast<Bytef*>(&frame[4]), &bound,
             reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()));
    frame.resize(4 + bound);
    room.HandleRecvData(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  DecodeContent(text);
  DecodeChatText(text);
  Utf8ToWide(text);
  return 0;
}
