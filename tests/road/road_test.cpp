// The whole road on one machine: the loopback platform, the real launcher
// with its plug-ins and skins, and the steps registered by road_steps_*.cpp,
// run in order against one client. Each step is a test of its own
// ("Road.NN_name"); after a failure the later steps are skipped. A picture of
// the client's windows is saved after every step into the build folder's
// road/ as NN-name.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "RoadSteps.h"

namespace road {

namespace {

std::map<int, Step>& Registry() {
  static std::map<int, Step> steps;
  return steps;
}

RoadRun* g_run = nullptr;
std::string g_prepareError;
bool g_failed = false;
// The step running now, for the failure prefix.
std::string g_current;

std::string PictureName(const Step& step) {
  char number[8];
  std::snprintf(number, sizeof number, "%02d", step.number);
  return std::string(number) + "-" + step.name + ".png";
}

// Prints every failure with the step's name in front.
class StepPrinter : public testing::TestEventListener {
 public:
  explicit StepPrinter(testing::TestEventListener* inner) : m_inner(inner) {}
  ~StepPrinter() override { delete m_inner; }
  void OnTestProgramStart(const testing::UnitTest& u) override { m_inner->OnTestProgramStart(u); }
  void OnTestIterationStart(const testing::UnitTest& u, int i) override {
    m_inner->OnTestIterationStart(u, i);
  }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override {
    m_inner->OnEnvironmentsSetUpStart(u);
  }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override {
    m_inner->OnEnvironmentsSetUpEnd(u);
  }
  void OnTestSuiteStart(const testing::TestSuite& s) override { m_inner->OnTestSuiteStart(s); }
  void OnTestStart(const testing::TestInfo& t) override { m_inner->OnTestStart(t); }
  void OnTestPartResult(const testing::TestPartResult& r) override {
    const std::string message =
        (g_current.empty() ? std::string() : g_current + ": ") + r.message();
    m_inner->OnTestPartResult(
        testing::TestPartResult(r.type(), r.file_name(), r.line_number(), message.c_str()));
  }
  void OnTestEnd(const testing::TestInfo& t) override { m_inner->OnTestEnd(t); }
  void OnTestSuiteEnd(const testing::TestSuite& s) override { m_inner->OnTestSuiteEnd(s); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override {
    m_inner->OnEnvironmentsTearDownStart(u);
  }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override {
    m_inner->OnEnvironmentsTearDownEnd(u);
  }
  void OnTestIterationEnd(const testing::UnitTest& u, int i) override {
    m_inner->OnTestIterationEnd(u, i);
  }
  void OnTestProgramEnd(const testing::UnitTest& u) override { m_inner->OnTestProgramEnd(u); }

 private:
  testing::TestEventListener* m_inner;
};

class StepTest : public testing::Test {
 public:
  explicit StepTest(const Step& step) : m_step(step) {}
  void TestBody() override {
    if (!g_run) GTEST_FAIL() << "the road was not prepared: " << g_prepareError;
    if (g_failed) GTEST_SKIP() << "an earlier step failed";
    g_current = "step " + std::to_string(m_step.number) + " " + m_step.name;
    m_step.body(*g_run);
    if (HasFailure()) {
      g_failed = true;
      // What the client said is the first thing to read after a failure.
      std::printf(
          "---- the client's output ----\n%s\n---- the client's log (last 6000 bytes) ----\n%s\n",
          g_run->ClientStderr().c_str(), Tail(g_run->ClientLog(), 6000).c_str());
    }
    SaveStepPicture();
    g_current.clear();
  }

 private:
  static std::string Tail(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(s.size() - n) : s;
  }

  void SaveStepPicture() {
    const std::string file = std::string(ZAVO_ROAD_PICTURE_DIR) + "/" + PictureName(m_step);
    // A step that ends the client saves its own picture before.
    if (!g_run->ClientRunning() || !g_run->Client().Connected()) return;
    std::string why;
    if (!road::SavePicture(*g_run, file, &why))
      std::printf("no picture for %s: %s\n", m_step.name.c_str(), why.c_str());
  }

  Step m_step;
};

}  // namespace

StepRegistrar::StepRegistrar(int number, const char* name, std::function<void(RoadRun&)> body) {
  Registry()[number] = Step{number, name, std::move(body)};
}

std::vector<Step> RegisteredSteps() {
  std::vector<Step> out;
  for (auto& kv : Registry()) out.push_back(kv.second);
  return out;
}

bool SavePicture(RoadRun& run, const std::string& file, std::string* error) {
  Json::Value args(Json::objectValue);
  args["file"] = file;
  Json::Value r = run.Client().Call("save_png", args, 15000);
  if (!r["ok"].asBool() && error) *error = r["error"].asString();
  return r["ok"].asBool();
}

std::string PicturePath(int number, const std::string& name) {
  return std::string(ZAVO_ROAD_PICTURE_DIR) + "/" + PictureName(Step{number, name, nullptr});
}

}  // namespace road

int main(int argc, char** argv) {
  if (zavo_test::SetUpProcessFolders("road").empty()) return 1;
  testing::InitGoogleTest(&argc, argv);
  zavo_test::FailOnUnexpectedModal();
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  listeners.Append(new road::StepPrinter(listeners.Release(listeners.default_result_printer())));

  // Old step pictures (NN-name.png) go; the folder keeps this run's only.
  // Pictures other road tests leave there stay.
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(ZAVO_ROAD_PICTURE_DIR, ec);
  for (const auto& entry : fs::directory_iterator(ZAVO_ROAD_PICTURE_DIR, ec)) {
    const std::string name = entry.path().filename().string();
    const bool step = name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[0])) &&
                      std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '-';
    if (step && entry.path().extension() == ".png") fs::remove(entry.path(), ec);
  }

  for (const road::Step& step : road::RegisteredSteps()) {
    char name[64];
    std::snprintf(name, sizeof name, "%02d_%s", step.number, step.name.c_str());
    testing::RegisterTest("Road", name, nullptr, nullptr, __FILE__, __LINE__,
                          [step]() -> testing::Test* { return new road::StepTest(step); });
  }
  auto run = std::make_unique<road::RoadRun>();
  // The client starts before the first step, so any subset of steps runs.
  if (run->Prepare(&road::g_prepareError) && run->StartClient(&road::g_prepareError))
    road::g_run = run.get();
  const int rc = RUN_ALL_TESTS();
  road::g_run = nullptr;
  run.reset();  // the client and the platform stop here, also after a failure
  return rc;
}
