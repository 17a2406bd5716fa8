// libFuzzer target: the request core's reply parsers and the record
// converters behind them. Byte 0 picks the parser from the table, the rest
// is the reply body. Every post is released the way the message queue does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OrboParsingInform.h"
#include "ParsingObject.h"
#include "ReqTestUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t count = 0;
  const ParsingEntry* table = OrboParsingInform::table(&count);
  if (count == 0) return 0;
  const ParsingEntry& entry = table[data[0] % count];
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

  reqtest::RecordingObserver observer;
  OrboReqTaskWrap* wrap = new OrboReqTaskWrap(entry.taskId);
  ReqTaskContext ctx = reqtest::MakeContext("fuzz", 1);
  wrap->context = static_cast<ReqTaskContext*>(std::malloc(sizeof ctx));
  *wrap->context = ctx;
  orbocast::ParsingObject body(reply.c_str());
  entry.parser("", &body, wrap, &observer);
  delete wrap;
  observer.ReleaseAll();
  return 0;
}
