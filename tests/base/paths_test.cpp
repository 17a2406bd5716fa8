// Folders, files, text encodings, version and machine ids.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "test_util.h"
#include "util/DiskId.h"
#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"
#include "util/UtilVersion.h"
#include "win32/codepage.h"

namespace {

// Widens byte by byte, so it fits ASCII paths only.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Points every user folder variable at a temporary folder for one test.
class IsolatedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = getenv(v);
      // The byte \x01 marks a variable that was not set. An empty text could not, because a
      // variable may be set to nothing.
      saved.emplace_back(v, old ? std::string(old) : std::string("\x01"));
    }
    // From here on the old values are gone, so the loop above must have saved them first.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("ZAVO_MACHINE_DIR", (home.path() + "/machine").c_str(), 1);
  }
  void TearDown() override {
    for (auto& s : saved) {
      if (s.second == "\x01")
        unsetenv(s.first);
      else
        setenv(s.first, s.second.c_str(), 1);
    }
  }
  // Only names listed here are saved and restored; a variable newly set in SetUp has to be added.
  static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                          "XDG_CACHE_HOME", "ZAVO_MACHINE_DIR"};
  // Keeping bare pointers to the names is enough, as they point at string literals.
  std::vector<std::pair<const char*, std::string>> saved;
  TempDir home;
};

TEST_F(IsolatedHome, UserFoldersLiveUnderTheIsolatedHomeAndExist) {
  using F = Util::FilePathUtil;
  // GetPictureCachePath has two overloads; the pointer type in the pair picks the one without
  // arguments.
  const std::pair<std::wstring (*)(), const char*> folders[] = {
      {&F::GetAppDataLogPath, "Zavo/orbo/Log/"},
      {&F::GetAppDataConfigPath, "Zavo/orbo/Config/"},
      {&F::GetSettingPath, "Zavo/orbo/Setting/"},
      {&F::GetViewHistoryPath, "Zavo/orbo/History/"},
      {&F::GetPictureCachePath, "Zavo/orbo/PicCache/"},
  };
  for (const auto& f : folders) {
    std::string path = Util::StringEncoding::unicodeToUtf8(f.first());
    SCOPED_TRACE(f.second);
    // Found at 0 means the path starts with the home folder. The added slash keeps out a sibling
    // whose name merely begins the same way.
    EXPECT_EQ(0u, path.find(home.path() + "/")) << path;
    // Without this the subtraction below could wrap around on a short path.
    ASSERT_GE(path.size(), strlen(f.second));
    EXPECT_EQ(f.second, path.substr(path.size() - strlen(f.second)));
    // The home folder is new for this test, so the folder can exist only because it was made on
    // the way to this check.
    EXPECT_TRUE(isDir(path));
  }
  std::wstring out;
  F::GetPictureCachePath(out);
  EXPECT_EQ(F::GetPictureCachePath(), out);
  EXPECT_EQ(L"Zavo", F::GetAppLogFileName());
}

TEST_F(IsolatedHome, ProgramPaths) {
  using F = Util::FilePathUtil;
  std::wstring exe = F::GetExePath();
  std::wstring dir = F::GetAppBinDirectory();
  ASSERT_FALSE(exe.empty());
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(L'/', dir.back());
  EXPECT_EQ(0u, exe.find(dir));
  // The name of this test program: renaming its build target breaks this line.
  EXPECT_EQ(L"test_base", exe.substr(dir.size()));

  wchar_t buf[260];
  EXPECT_TRUE(F::GetExeDirFilePath(L"OBPlugin.xml", buf, 260));
  EXPECT_EQ(dir + L"OBPlugin.xml", std::wstring(buf));
  EXPECT_EQ(dir + L"orbo.ui", F::GetExeDirFilePath(std::wstring(L"orbo.ui")));
  wchar_t small[4];
  // Four characters cannot hold the path. The call then fails and leaves an empty text, not a cut
  // one.
  EXPECT_FALSE(F::GetExeDirFilePath(L"OBPlugin.xml", small, 4));
  EXPECT_EQ(L'\0', small[0]);
}

TEST_F(IsolatedHome, WinFile) {
  std::wstring base = widen(home.path());
  // Mixed separators and three missing levels in one path.
  std::wstring nested = base + L"\\a\\b/c";
  EXPECT_FALSE(Util::WinFile::IsDirectoryExists(nested));
  EXPECT_TRUE(Util::WinFile::CreateDirectoryUtil(nested));
  EXPECT_TRUE(isDir(home.path() + "/a/b/c"));
  EXPECT_TRUE(Util::WinFile::IsDirectoryExists(nested));
  EXPECT_TRUE(Util::WinFile::CreateDirectoryUtil(nested)) << "an existing folder is success";
  EXPECT_FALSE(Util::WinFile::FileExists(nested)) << "a folder is not a file";
  { std::ofstream(home.path() + "/a/file.txt") << "x"; }
  EXPECT_TRUE(Util::WinFile::FileExists(base + L"/a/file.txt"));
  EXPECT_FALSE(Util::WinFile::IsDirectoryExists(base + L"/a/file.txt"));
  // A file stands in the middle of the path, so no folder can be made below it.
  EXPECT_FALSE(Util::WinFile::CreateDirectoryUtil(base + L"/a/file.txt/sub"));
  EXPECT_FALSE(Util::WinFile::FileExists(L""));
  EXPECT_FALSE(Util::WinFile::CreateDirectoryUtil(L""));
}

TEST(StringEncoding, Utf8RoundTripAndNulls) {
  // The last character lies beyond U+FFFF and takes four bytes in UTF-8, so the round trip covers
  // more than the basic plane.
  const std::wstring wide = L"Zavo互动娱乐 \U0001F600";
  const std::string utf8 = u8"Zavo互动娱乐 \U0001F600";
  EXPECT_EQ(utf8, Util::StringEncoding::unicodeToUtf8(wide));
  EXPECT_EQ(wide, Util::StringEncoding::utf8ToUnicode(utf8));
  // The casts choose between the pointer and string overloads; a null pointer must give an empty
  // text.
  EXPECT_EQ("", Util::StringEncoding::unicodeToUtf8(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(L"", Util::StringEncoding::utf8ToUnicode(static_cast<const char*>(nullptr)));
  EXPECT_EQ(L"", Util::StringEncoding::mbcsToUnicode(static_cast<const char*>(nullptr)));
  EXPECT_EQ("", Util::StringEncoding::unicodeToMbcs(static_cast<const wchar_t*>(nullptr)));
  EXPECT_TRUE(Util::StringUtil::sEmpty.empty());
}

TEST(StringEncoding, AnsiCodePageSettingApplies) {
  // Default ANSI code page: UTF-8.
  EXPECT_EQ(u8"提示", Util::StringEncoding::unicodeToMbcs(L"提示"));
  // The setting holds until changed, so it has to be put back at the end. The checks in between
  // are EXPECT, which lets the reset run even after one of them fails.
  ASSERT_TRUE(win32::SetAnsiCodePage(936));
  const std::string gbk = "\xcc\xe1\xca\xbe";  // "提示" in GBK
  EXPECT_EQ(gbk, Util::StringEncoding::unicodeToMbcs(L"提示"));
  EXPECT_EQ(L"提示", Util::StringEncoding::mbcsToUnicode(gbk));
  EXPECT_EQ(gbk, Util::StringEncoding::utf8ToMbcs(u8"提示"));
  EXPECT_EQ(u8"提示", Util::StringEncoding::mbcsToUtf8(gbk));
  // Zero brings back the default code page for the tests that follow.
  win32::SetAnsiCodePage(0);
}

TEST(UtilVersion, BuildVersionAndShellType) {
  Util::UtilVersion v;
  EXPECT_EQ(L"", v.GetVersionString(-1)) << "nothing before Read";
  ASSERT_TRUE(v.Read(nullptr));
  // Tied to the version of the build: raising that means changing this text.
  EXPECT_EQ(L"3.1.0.0", v.GetVersionString(-1));
  // A failed Read also clears the version read before, as the next check shows.
  EXPECT_FALSE(v.Read(L"/nonexistent/Zavo.exe"));
  EXPECT_EQ(L"", v.GetVersionString(-1));

  EXPECT_GE(Util::UtilVersion::GetShellType(), 8);
  // Seven lies below the range expected of the real system, so the result can only come from the
  // override; zero takes it away again.
  Util::UtilVersion::SetShellTypeOverride(7);
  EXPECT_EQ(7, Util::UtilVersion::GetShellType());
  Util::UtilVersion::SetShellTypeOverride(0);
  EXPECT_GE(Util::UtilVersion::GetShellType(), 8);
}

TEST(DiskId, MacTextFitsTheCallerBuffer) {
  char buf[20];
  // Filled with a letter that is no hex digit, so bytes the call leaves unwritten would fail the
  // checks below.
  memset(buf, 'z', sizeof(buf));
  bool found = Util::DiskId::GetMacAddressInfo(buf, sizeof(buf));
  std::string mac(buf);
  if (found) {
    // Six pairs of digits and five dashes make 17 characters, 18 with the terminator, so the
    // buffer of 20 is enough.
    EXPECT_EQ(17u, mac.size());
    for (size_t i = 0; i < mac.size(); ++i) {
      // Dashes stand at 2, 5, 8, 11 and 14, the third place of each group.
      if (i % 3 == 2) {
        EXPECT_EQ('-', mac[i]);
      } else {
        // Digits pass both tests; the letters a to f fail the second, so hex has to be in upper
        // case.
        EXPECT_TRUE(isxdigit(static_cast<unsigned char>(mac[i])) && !islower(mac[i])) << mac;
      }
    }
  } else {
    EXPECT_TRUE(mac.empty()) << "no adapter: an empty text";
  }
  char tiny[4];
  // Too small for an address: the result is false and empty, with or without an adapter.
  EXPECT_FALSE(Util::DiskId::GetMacAddressInfo(tiny, sizeof(tiny)));
  EXPECT_EQ('\0', tiny[0]);
  const char* device = Util::DiskId::getDeviceInfo();
  ASSERT_NE(nullptr, device);
  // Compares the pointers, not the texts: a second call must return the same buffer.
  EXPECT_EQ(device, Util::DiskId::getDeviceInfo()) << "owned by the library, stable";
}

}  // namespace
