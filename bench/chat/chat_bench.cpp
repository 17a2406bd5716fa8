// Server messages per second: the whole receive path (inflate, envelope,
// routing, parse into the record, listener call) side by side with the bare
// cost of zlib's uncompress plus a jsoncpp parse of the same bodies.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>
#include <zlib.h>

#include "ChatPeerServer.h"
#include "ChatRoom.h"

namespace {

struct Corpus {
  std::vector<std::vector<uint8_t>> frames;  // type word + compressed body
  std::vector<std::string> compressed;
  std::vector<size_t> inflatedSizes;
};

const Corpus& Bodies() {
  static Corpus corpus = [] {
    Corpus c;
    const char* names[] = {"sys_present", "chat_line", "sys_gain_medal", "user_list", "sys_lucky_present",
                           "sys_runway", "user_operate", "sys_my_gifts_add", "chat_enter", "sys_upgrade"};
    for (const char* name : names) {
      chatpeer::Fixture f;
      if (!chatpeer::LoadFixture(chatpeer::FixtureDir() + "/" + name + ".json", f)) abort();
      std::string z = chatpeer::Compress(f.body);
      std::string frame = chatpeer::FrameBytes(f.msgtype, f.action, z);
      c.frames.emplace_back(frame.begin() + 4, frame.end());
      c.compressed.push_back(z);
      c.inflatedSizes.push_back(f.body.size());
    }
    return c;
  }();
  return corpus;
}

void BM_DecodeAndDispatch(benchmark::State& state) {
  const Corpus& c = Bodies();
  size_t events = 0;
  std::string keep;  // what a listener copies
  CChatRoom room([&](MESSAGE_TYPE type, void* payload) {
    ++events;
    if (type == RAW_MSG) keep = static_cast<RawMsgInfo*>(payload)->text.substr(0, 16);
    return true;
  });
  room.SetEnteredForTest(true);
  for (auto _ : state) {
    for (const auto& frame : c.frames) room.HandleRecvData(frame.data(), frame.size());
  }
  state.SetItemsProcessed(state.iterations() * c.frames.size());
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_DecodeAndDispatch);

void BM_BareUncompressAndParse(benchmark::State& state) {
  const Corpus& c = Bodies();
  std::vector<uint8_t> out(4096);
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    for (size_t i = 0; i < c.compressed.size(); ++i) {
      uLongf size = out.size();
      uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(c.compressed[i].data()),
                 static_cast<uLong>(c.compressed[i].size()));
      Json::Value v;
      const char* b = reinterpret_cast<const char*>(out.data());
      reader->parse(b, b + size, &v, nullptr);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * c.compressed.size());
}
BENCHMARK(BM_BareUncompressAndParse);

}  // namespace

BENCHMARK_MAIN();
