// The plain line log and the host settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"
#include "util/FilePathUtil.h"
#include "util/HostSetting.h"
#include "util/LineLog.h"

namespace {

// Each byte becomes one wide character, so this is right only for ASCII paths; a multi-byte UTF-8
// character would come out as several.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Sets (or, with null, removes) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    // Kept apart from the text so that a variable set to nothing and one not set at all are each
    // put back as they were.
    m_had = old != nullptr;
    // Copied at once, since the pointer from getenv may not survive the setenv or unsetenv below.
    if (old) m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

TEST(LineLog, FormatRedactionAndOwnerOnlyFile) {
  TempDir dir;
  Util::LineLog log;
  // The same file as the backslash path opened next. Neither a nor b exists yet, so Open has to
  // make both.
  const std::string path = dir.path() + "/a/b/setup.log";
  ASSERT_TRUE(log.Open(widen(dir.path() + "\\a\\b\\setup.log").c_str()));
  {
    // The line is a temporary that ends with its statement, so its text is in the file by the time
    // it is read below.
    Util::LineLog::Line(log, Util::LineLog::kWarning, "\r\n")
        << "CTest::Run"
        << " url=https://h/c/x.action?usid=SECRET1&id=" << 7 << L" 宽";
  }
  {
    // A null level gives an INFO line, and the number is too large for 32 bits.
    Util::LineLog::Line(log, nullptr) << "token: SECRET2"
                                      << " n=" << 5000000000LL;
  }
  const std::string text = readFile(path);
  EXPECT_EQ(std::string::npos, text.find("SECRET1"));
  EXPECT_EQ(std::string::npos, text.find("SECRET2"));
  // "2026.12.14 08:00:00 [ WARNING] : ..."
  ASSERT_GT(text.size(), 19u);
  // The year takes indexes 0 to 3, so index 4 is the first separator of the date.
  EXPECT_EQ('.', text[4]);
  // The time stamp is 10 + 1 + 8 = 19 characters and changes with each run, so the comparison
  // starts behind it and ends just past the first line feed.
  EXPECT_EQ(" [ WARNING] : CTest::Run url=https://h/c/x.action?usid=***&id=7 宽\r\n",
            text.substr(19, text.find('\n') + 1 - 19));
  EXPECT_NE(std::string::npos, log.LastLine().find("[  INFO  ] : token: *** n=5000000000"));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((dir.path() + "/a").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST(LineLog, LinksAreNotFollowed) {
  TempDir dir;
  Util::LineLog log;
  ASSERT_TRUE(writeTextFile(dir.path() + "/target", "keep"));
  ASSERT_EQ(0, symlink((dir.path() + "/target").c_str(), (dir.path() + "/link.log").c_str()));
  EXPECT_FALSE(log.Open(widen(dir.path() + "/link.log").c_str()));
  // Below a base folder no link may lie on the way, also where folders are
  // still to be made.
  ASSERT_EQ(0, mkdir((dir.path() + "/base").c_str(), 0700));
  // The link leads back to the temporary folder, so making base/jump/made through it would create
  // "made" beside base, which is what the stat below looks for.
  ASSERT_EQ(0, symlink(dir.path().c_str(), (dir.path() + "/base/jump").c_str()));
  const std::wstring base = widen(dir.path() + "/base");
  EXPECT_FALSE(log.Open(widen(dir.path() + "/base/jump/made/x.log").c_str(), base.c_str()));
  EXPECT_FALSE(log.IsOpen());
  struct stat st;
  EXPECT_NE(0, stat((dir.path() + "/made").c_str(), &st)) << "no folder is made through the link";
  // The same log opens after two refusals: a failed Open does not spoil the object.
  EXPECT_TRUE(log.Open(widen(dir.path() + "/base/ok/x.log").c_str(), base.c_str()));
  { Util::LineLog::Line(log, Util::LineLog::kInfo) << "still writing"; }
  EXPECT_EQ("keep", readFile(dir.path() + "/target"));
  EXPECT_NE(std::string::npos, readFile(dir.path() + "/base/ok/x.log").find("still writing"));
}

TEST(HostSetting, EnvironmentThenConfiguredThenDefault) {
  struct Case {
    const char* env;
    const char* configured;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "https://api.example"},
      {"", "", "https://api.example"},
      {"http://127.0.0.1:8080/", "https://conf", "http://127.0.0.1:8080"},
      {nullptr, "https://conf//", "https://conf"},
      {"", "conf.example:444", "https://conf.example:444"},
      {"bare.host", nullptr, "https://bare.host"},
  };
  for (const Case& c : cases) {
    // Ends with each pass, so no row sees the variable of the row before.
    ScopedEnv env("ZAVO_TEST_HOST", c.env);
    int asked = 0;
    auto configured = [&]() -> std::string {
      ++asked;
      return c.configured ? c.configured : "";
    };
    EXPECT_EQ(c.expected, Util::HostSetting("ZAVO_TEST_HOST", "https://api.example/", configured))
        << (c.env ? c.env : "(unset)") << " / " << (c.configured ? c.configured : "(none)");
    // Reads as (c.env && *c.env) ? 0 : 1, so an empty variable still asks the configuration once.
    EXPECT_EQ(c.env && *c.env ? 0 : 1, asked)
        << "the configuration is read only without the variable";
  }
}

TEST(HostSetting, ServerKeysOfTheConfigurationFile) {
  TempDir home;
  // Set before any path is asked for, so the ini file lands in the temporary folder. Declared
  // after home, these are undone before that folder object ends.
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv d("XDG_DATA_HOME", (home.path() + "/data").c_str());
  ScopedEnv c("XDG_CONFIG_HOME", (home.path() + "/config").c_str());
  ScopedEnv m("ZAVO_MACHINE_DIR", (home.path() + "/machine").c_str());
  ScopedEnv web("ZAVO_TEST_WEB_HOST", nullptr);
  EXPECT_EQ(L"https://www.example",
            Util::ServerHost("ZAVO_TEST_WEB_HOST", L"WebHost", L"https://www.example"));
  const std::wstring ini = Util::FilePathUtil::GetAppDataConfigPath() + L"OrboConfig.ini";
  ASSERT_TRUE(
      WritePrivateProfileStringW(L"Server", L"WebHost", L"http://127.0.0.1:9/", ini.c_str()));
  // The key stands under another section, so the lookup below must miss it and return the default.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", L"StatsHost", L"http://wrong", ini.c_str()));
  EXPECT_EQ(L"http://127.0.0.1:9",
            Util::ServerHost("ZAVO_TEST_WEB_HOST", L"WebHost", L"https://www.example"));
  // With a null variable name only the file and the default are left to decide.
  EXPECT_EQ(L"https://stats.example",
            Util::ServerHost(nullptr, L"StatsHost", L"https://stats.example"));
  // A second scope on the same variable: it ends first and removes the value, then the earlier one
  // restores what was there before the test.
  ScopedEnv set("ZAVO_TEST_WEB_HOST", "https://env.example");
  EXPECT_EQ(L"https://env.example",
            Util::ServerHost("ZAVO_TEST_WEB_HOST", L"WebHost", L"https://www.example"));
}

}  // namespace
