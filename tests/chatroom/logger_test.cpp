#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "TempFiles.h"
#include "TempFiles.h"
#include "ChatTestUtil.h"
#include "ChatText.h"
#include "LogFile.h"

namespace {

using zavo_test::ReadFile;

// The logger is one per process, so one test walks through its behaviour.
TEST(ChatLog, FileLinesAndBounds) {
  zavo_test::TempDir folder("chat-log");
  const std::string& root = folder.path();
  ASSERT_FALSE(root.empty());
  EXPECT_FALSE(CLogFile::Instance().Open(nullptr));
  // Backslashes as the system writes them; the folder chain is created.
  std::wstring path = Utf8ToWide(root) + L"\\a\\b\\chatroom_test.log";
  ASSERT_TRUE(CLogFile::Instance().Open(path.c_str()));
  std::string native = root + "/a/b/chatroom_test.log";
  struct stat st;
  ASSERT_EQ(stat(native.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((root + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  {
    CHATLOG(".\\Test") << "CTest::One"
                       << " value = " << 42 << " u = " << 7u << " big = " << int64_t{5000000000};
  }
  { CHATLOG(".\\Test") << "CTest::Long" << std::string(5000, 'x') << " lost"; }
  {
    CHATLOG(".\\Test") << "CTest::After"
                       << " next";
  }

  // Lines from many threads never interleave.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        CHATLOG(".\\Test") << "CTest::Thread"
                           << " t" << t << " i" << i << " end";
    });
  for (auto& th : threads) th.join();

  std::string text = ReadFile(native);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  // 203 lines, the cut one and the one after it sharing a row.
  ASSERT_EQ(lines.size(), 202u);
  // "2026.12.14 08:00:00 [  INFO  ] : CTest::One value = 42 ..."
  const std::string& one = lines[0];
  EXPECT_EQ(one.substr(4, 1), ".");
  EXPECT_EQ(one.substr(19), " [  INFO  ] : CTest::One value = 42 u = 7 big = 5000000000");
  // The long line is cut at 4095 bytes and is followed by the next in order;
  // its CR LF is lost with the rest of it.
  EXPECT_EQ(lines[1].size(), 4095u + std::string(" [  INFO  ] : CTest::After next").size() + 19);
  EXPECT_EQ(lines[1].find(" lost"), std::string::npos);
  EXPECT_NE(lines[1].find("CTest::After next"), std::string::npos);
  for (size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].find("CTest::Thread") == std::string::npos) continue;
    EXPECT_EQ(lines[i].substr(lines[i].size() - 4), " end") << lines[i];
  }
  // Opening the same file again appends.
  ASSERT_TRUE(CLogFile::Instance().Open(path.c_str()));
  { CHATLOG(".\\Test") << "CTest::Again"; }
  EXPECT_NE(ReadFile(native).find("CTest::Again"), std::string::npos);
  EXPECT_NE(ReadFile(native).find("CTest::One"), std::string::npos);

  // A folder that cannot be written: logging goes on without a file.
  std::string ro = root + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0500), 0);
  std::wstring bad = Utf8ToWide(ro) + L"/sub/chatroom.log";
  if (geteuid() != 0) {
    EXPECT_FALSE(CLogFile::Instance().Open(bad.c_str()));
  }
  { CHATLOG(".\\Test") << "CTest::StillLogging"; }
  EXPECT_NE(CLogFile::Instance().LastLine().find("CTest::StillLogging"), std::string::npos);
  chmod(ro.c_str(), 0700);
}

}  // namespace
