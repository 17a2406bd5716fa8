// The process-wide log: levels, the guard, the file format, redaction.
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "test_util.h"
#include "util/Log.h"
#include "util/StateMachine.h"

namespace {

// The tests hand narrow ASCII paths to the wide API.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Each test gets its own folder and path, but the log itself outlives the fixture object, so a
// test that opens it relies on TearDown to close it.
class LogTest : public ::testing::Test {
 protected:
  // The folders sub and folder do not exist yet, so initialize has to make them.
  void SetUp() override { path = dir.path() + "/sub/folder/Zavo(Test).log"; }
  // Runs before dir is destroyed, so the log is shut down while its folder is still there, and the
  // next test starts without a log.
  void TearDown() override { Util::Log::shutdown(); }
  // A failed assertion here leaves only this helper, not the test that called it. The level is the
  // highest number still written: 4 lets 3 and 4 through and drops 6.
  void open(int level) { ASSERT_EQ(0, Util::Log::initialize(136, level, "Test", widen(path))); }
  // Reads the file afresh on each call while the log is still open, so a finished record must
  // already have reached the file.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(readFile(path));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  TempDir dir;
  std::string path;
};

}  // namespace

namespace {

int g_evaluated = 0;
int countEvaluation() { return ++g_evaluated; }

TEST_F(LogTest, LevelFilteringAndLazyEvaluation) {
  open(4);
  EXPECT_TRUE(Util::genericLogCheckLevel(3));
  EXPECT_TRUE(Util::genericLogCheckLevel(4));
  EXPECT_FALSE(Util::genericLogCheckLevel(6));
  EXPECT_FALSE(Util::genericLogCheckLevel(8));
  g_evaluated = 0;
  ORBO_LOG(3, "ORBO") << "error line";
  ORBO_LOG(4, "ORBO") << "warning line";
  // The call has a side effect: had the macro evaluated its operands, the counter would now be 1.
  ORBO_LOG(7, "ORBO") << "step line " << countEvaluation();
  EXPECT_EQ(0, g_evaluated) << "a filtered line builds nothing";
  auto l = lines();
  // Stops the test here on a wrong count, since the checks below index both lines.
  ASSERT_EQ(2u, l.size());
  EXPECT_NE(std::string::npos, l[0].find("error line"));
  EXPECT_NE(std::string::npos, l[1].find("warning line"));
}

TEST_F(LogTest, NothingIsWrittenBeforeInitialize) {
  Util::Log::shutdown();
  EXPECT_FALSE(Util::genericLogCheckLevel(3));
  ORBO_LOG(3, "ORBO") << "lost";  // must not crash
  EXPECT_FALSE(Util::Log::isInitialized());
}

TEST_F(LogTest, LineFormat) {
  open(7);
  ORBO_LOG(7, "ORBOMAINFRAME") << "CMainFrame::Show"
                               << " | shown";
  // This form takes the source name from the caller, where the plain macro gives the file name.
  ORBO_LOG_SRC(6, "OrboLiveCore", "PresentShowManager") << "x";
  auto l = lines();
  ASSERT_EQ(2u, l.size());
  // Time, thread id and line number vary and are matched by shape only; the file name must come
  // without its folder.
  std::regex first(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[7\] \[ORBOMAINFRAME\] \[t:\d+\] log_test\.cpp:\d+ CMainFrame::Show \| shown$)");
  EXPECT_TRUE(std::regex_match(l[0], first)) << l[0];
  EXPECT_NE(std::string::npos, l[1].find("[6] [OrboLiveCore] [t:")) << l[1];
  EXPECT_NE(std::string::npos, l[1].find(" PresentShowManager:")) << l[1];
}

TEST_F(LogTest, GuardStreamsPartsInOrderWithoutSeparators) {
  open(8);
  const wchar_t* wide = L"宽";
  std::wstring wideString = L"文本";
  const char* nullText = nullptr;
  // A made-up address that is only printed, never read through.
  int* pointer = reinterpret_cast<int*>(0x1234);
  Util::MachineType type("T");
  Util::Event event(type);
  {
    Util::Log::Guard g(8, "M", "f.cpp", 1);
    // Covers narrow, wide, signed, boolean, null and pointer operands, with the largest unsigned
    // 64-bit number to show that nothing is cut to a smaller type.
    g << "a" << std::string("b") << wide << wideString << 42 << -7 << 18446744073709551615ull
      << true << L'x' << 'y' << nullText << static_cast<void*>(pointer) << "|" << event;
    EXPECT_EQ(0u, lines().size()) << "not written before the guard ends";
  }
  auto l = lines();
  ASSERT_EQ(1u, l.size());
  // "f.cpp:1 " is 8 characters long, so the text starts 8 past where it is found.
  std::string text = l[0].substr(l[0].find("f.cpp:1 ") + 8);
  EXPECT_EQ("ab宽文本42-718446744073709551615truexy(null)0x1234|Event", text);
}

TEST_F(LogTest, SecretsNeverReachTheFile) {
  open(8);
  ORBO_LOG(7, "OrboSDKAPI") << "post /c/heartbeat.action body platform=2&usid=SECRET1&roomId=5";
  ORBO_LOG(8, "OrboSDKAPI") << "reply {\"code\":0,\"obj\":{\"token\":\"SECRET2\",\"sid\":991234}}";
  // Wide text must pass the masking too, after its conversion.
  ORBO_LOG(7, "OrboLiveCore") << L"push rtmp://ingest.example/live/SECRET3?auth=SECRET4";
  ORBO_LOG(3, "NetworkLog") << "ppinf=SECRET5; password: SECRET6";
  std::string all = readFile(path);
  EXPECT_EQ(std::string::npos, all.find("SECRET")) << all;
  EXPECT_NE(std::string::npos, all.find("roomId=5"));
  EXPECT_NE(std::string::npos, all.find("rtmp://ingest.example/live/***"));
  // The numeric sid does not contain the marker word, so it needs a check of its own.
  EXPECT_EQ(std::string::npos, all.find("991234"));
}

TEST_F(LogTest, LongRecordIsCutWithItsLengthAndNoHeadOfASecret) {
  open(8);
  // The cut falls three bytes into the value: none of them may be left.
  const std::string text = std::string(64 * 1024 - 9, 'x') + "token=SECRETVALUE&n=1";
  // 65,527 filler bytes and the 6 of "token=" leave 3 bytes up to 65,536, which would be "SEC".
  ORBO_LOG(8, "OrboSDKAPI") << text;
  const std::string all = readFile(path);
  EXPECT_EQ(std::string::npos, all.find("SEC"));
  // The record names the full length, 65,527 + 21 = 65,548 bytes, not the length kept.
  EXPECT_NE(std::string::npos, all.find("(" + std::to_string(text.size()) + " bytes in all) xxx"));
  EXPECT_NE(std::string::npos, all.find("xtoken=***"));
  EXPECT_EQ(std::string::npos, all.find("n=1"));
}

TEST_F(LogTest, OneRecordPerLine) {
  open(7);
  // lines() splits at line feeds, so a break written as it stands would make this three lines.
  ORBO_LOG(7, "M") << "first\nsecond\r\nthird";
  EXPECT_EQ(1u, lines().size());
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  open(7);
  const int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) ORBO_LOG(7, "M") << "thread " << t << " line " << i << " end";
    });
  for (auto& th : threads) th.join();
  auto l = lines();
  // The count shows that no record was lost; the pattern below shows that none was mixed with
  // another. Its single digit for the thread is enough for fewer than ten threads.
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach), l.size());
  std::regex whole(R"(^.* \[7\] \[M\] \[t:\d+\] log_test\.cpp:\d+ thread \d line \d+ end$)");
  for (const auto& line : l) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogTest, InitializeAgainSwitchesFileAndLevel) {
  open(7);
  ORBO_LOG(7, "M") << "in first";
  std::string second = dir.path() + "/second.log";
  // Called without a shutdown in between: the new file and level replace the old ones.
  ASSERT_EQ(0, Util::Log::initialize(136, 4, "Orbo", widen(second)));
  ORBO_LOG(7, "M") << "filtered now";
  ORBO_LOG(4, "M") << "in second";
  // lines() still reads the first file, as path has not changed.
  EXPECT_EQ(1u, lines().size());
  std::string s = readFile(second);
  EXPECT_NE(std::string::npos, s.find("in second"));
  EXPECT_EQ(std::string::npos, s.find("filtered now"));
}

TEST_F(LogTest, UnwritableFileFailsAndExternalLoggerStillGetsLines) {
  struct Sink : Util::Log::ExternalLogger {
    void onLogLine(int level, const std::string& line) override { got.push_back(line); }
    std::vector<std::string> got;
  } sink;
  // A plain file stands where a folder is needed, so opening fails whatever rights the user has.
  std::string bad = dir.path() + "/file";
  { std::ofstream(bad) << "x"; }
  // The call reports failure yet leaves the sink connected, and the sink gets the masked text.
  EXPECT_EQ(-1, Util::Log::initialize(136, 7, "T", widen(bad + "/under/a/file.log"), &sink));
  ORBO_LOG(7, "M") << "to the sink token=SECRET";
  ASSERT_EQ(1u, sink.got.size());
  EXPECT_NE(std::string::npos, sink.got[0].find("to the sink token=***"));
}

}  // namespace
