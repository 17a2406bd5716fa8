// Server messages per second: the whole receive path (inflate, envelope,
// routing, parse into the record, listener call) side by side with the bare
// cost of what the protocol requires of any reader: zlib's uncompress, a
// jsoncpp parse of the envelope and of the JSON texts nested in strings
// (the "ct" of system messages, a user record's "extraInfo" and "hdMedals"). BM_Ratio runs both
// sides interleaved in one loop and reports their ratio, so that the load of
// a shared machine falls on both alike.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>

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
  std::vector<int> msgtypes;
};

const Corpus& Bodies() {
  static Corpus corpus = [] {
    Corpus c;
    const char* names[] = {"sys_present",       "chat_line",  "sys_gain_medal", "user_list",
                           "sys_lucky_present", "sys_runway", "user_operate",   "sys_my_gifts_add",
                           "chat_enter",        "sys_upgrade"};
    for (const char* name : names) {
      chatpeer::Fixture f;
      if (!chatpeer::LoadFixture(chatpeer::FixtureDir() + "/" + name + ".json", f)) abort();
      std::string z = chatpeer::Compress(f.body);
      std::string frame = chatpeer::FrameBytes(f.msgtype, f.action, z);
      c.frames.emplace_back(frame.begin() + 4, frame.end());
      c.compressed.push_back(z);
      c.inflatedSizes.push_back(f.body.size());
      c.msgtypes.push_back(f.msgtype);
    }
    return c;
  }();
  return corpus;
}

// The bare reader: inflate, the envelope, and the nested "ct" texts of
// system messages.
class BareReader {
 public:
  BareReader() : m_out(4096) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    m_reader.reset(builder.newCharReader());
  }
  void Read(const Corpus& c, size_t i) {
    uLongf size = m_out.size();
    uncompress(m_out.data(), &size, reinterpret_cast<const Bytef*>(c.compressed[i].data()),
               static_cast<uLong>(c.compressed[i].size()));
    Json::Value v;
    const char* b = reinterpret_cast<const char*>(m_out.data());
    m_reader->parse(b, b + size, &v, nullptr);
    if (c.msgtypes[i] == 1) {
      for (const Json::Value& element : v["msg"]) ParseNested(element, "ct");
    }
    Walk(v);
    benchmark::DoNotOptimize(v);
  }

 private:
  // The string member holding a JSON text, parsed; its nested user records
  // are walked in turn.
  void ParseNested(const Json::Value& obj, const char* key) {
    const Json::Value* text = obj.find(key, key + std::strlen(key));
    const char* tb = nullptr;
    const char* te = nullptr;
    if (!text || !text->isString() || !text->getString(&tb, &te) || tb == te) return;
    Json::Value nested;
    m_reader->parse(tb, te, &nested, nullptr);
    Walk(nested);
    benchmark::DoNotOptimize(nested);
  }
  // User records carry two more JSON texts: "extraInfo" and "hdMedals".
  void Walk(const Json::Value& v) {
    if (v.isObject()) {
      ParseNested(v, "extraInfo");
      ParseNested(v, "hdMedals");
    }
    if (v.isObject() || v.isArray())
      for (const Json::Value& child : v) Walk(child);
  }

  std::vector<uint8_t> m_out;
  std::unique_ptr<Json::CharReader> m_reader;
};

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
  BareReader bare;
  for (auto _ : state) {
    for (size_t i = 0; i < c.compressed.size(); ++i) bare.Read(c, i);
  }
  state.SetItemsProcessed(state.iterations() * c.compressed.size());
}
BENCHMARK(BM_BareUncompressAndParse);

// Both sides in one loop, each timed by the thread's CPU clock, alternating
// frame by frame: "ratio" is ours / bare.
double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

void BM_Ratio(benchmark::State& state) {
  const Corpus& c = Bodies();
  BareReader bare;
  size_t events = 0;
  CChatRoom room([&](MESSAGE_TYPE, void*) {
    ++events;
    return true;
  });
  room.SetEnteredForTest(true);
  double oursNs = 0, bareNs = 0;
  for (auto _ : state) {
    double t0 = ThreadCpuNs();
    for (const auto& frame : c.frames) room.HandleRecvData(frame.data(), frame.size());
    double t1 = ThreadCpuNs();
    for (size_t i = 0; i < c.compressed.size(); ++i) bare.Read(c, i);
    double t2 = ThreadCpuNs();
    oursNs += t1 - t0;
    bareNs += t2 - t1;
  }
  const double frames = static_cast<double>(state.iterations() * c.frames.size());
  state.counters["ours_ns"] = oursNs / frames;
  state.counters["bare_ns"] = bareNs / frames;
  state.counters["ratio"] = bareNs > 0 ? oursNs / bareNs : 0;
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_Ratio)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
