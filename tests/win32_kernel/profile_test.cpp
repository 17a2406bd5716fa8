/*
 * Exercises the Windows private-profile (INI) calls against files on a POSIX system, checking both
 * what a read returns and what a write leaves on disk. Each test makes a folder of its own, builds
 * or plants a file there and reaches it by wide path for the profile calls and by narrow path for
 * raw bytes and file kinds. Read and List wrap the two uses of GetPrivateProfileStringW, one value
 * or a list of names. Within a test the order counts, because later checks read what earlier
 * writes left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The settings reader's bound and what a file past it reports (Windows'
// ERROR_FILE_TOO_LARGE).
const size_t kSettingsBound = 4u << 20;
const DWORD kFileTooLarge = 223;

// The returned count leaves out the terminator, so the string is built from exactly n characters.
// A value longer than 1022 characters would come back cut.
std::wstring Read(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                  const wchar_t* def = L"") {
  wchar_t buf[1023];
  DWORD n = GetPrivateProfileStringW(section, key, def, buf, 1023, file.c_str());
  return std::wstring(buf, n);
}

// A null key asks for the key names of the section, and a null section for the section names. They
// arrive one after another, each with its terminator: Setting and Player give n = 8 + 7 = 15, and
// i goes 0, 8, 15 and stops.
std::vector<std::wstring> List(const std::wstring& file, const wchar_t* section) {
  wchar_t buf[512];
  DWORD n = GetPrivateProfileStringW(section, nullptr, L"", buf, 512, file.c_str());
  std::vector<std::wstring> names;
  for (DWORD i = 0; i < n;) {
    std::wstring s(buf + i);
    names.push_back(s);
    // The extra one steps over the terminator; without it the next string would be empty and i
    // would never move again.
    i += static_cast<DWORD>(s.size()) + 1;
  }
  return names;
}

// The settings file is created holding only the UTF-16LE mark, as the
// main window does, and then written through the profile functions.
TEST(Profile, Utf16SettingsFileRoundTripWithChinese) {
  std::string dir = kt::NewFolder("profile");
  std::wstring file = kt::Wide(dir) + L"\\settings.ini";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "\xFF\xFE", 2, &n, nullptr));
  CloseHandle(h);

  const std::wstring camera = L"\u6444\u50CF\u5934 HD";  // "摄像头 HD"
  // The file holds no key yet, so the default 1 comes back. The same default is used after the
  // write of 0, which tells a stored value from a failed lookup.
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"autologin", 1, file.c_str()), 1u);
  ASSERT_TRUE(WritePrivateProfileStringW(L"Setting", L"autologin", L"0", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Player", L"video_dev", camera.c_str(), file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Setting", L"hidewhenclose", L"1", file.c_str()));

  std::string bytes = kt::ReadBytes(dir + "/settings.ini");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Skips the two bytes of the mark and decodes only the text after it.
  std::wstring text = win32::FromUtf16Le(reinterpret_cast<const unsigned char*>(bytes.data()) + 2,
                                         bytes.size() - 2);
  // hidewhenclose was written after the Player section existed, yet it has to land at the end of
  // Setting, not at the end of the file.
  EXPECT_EQ(text, L"[Setting]\r\nautologin=0\r\nhidewhenclose=1\r\n[Player]\r\nvideo_dev=" +
                      camera + L"\r\n");

  // Section and key names match whatever their case.
  EXPECT_EQ(GetPrivateProfileIntW(L"setting", L"AUTOLOGIN", 1, file.c_str()), 0u);
  EXPECT_EQ(Read(file, L"Player", L"video_dev"), camera);
  EXPECT_EQ(List(file, nullptr), (std::vector<std::wstring>{L"Setting", L"Player"}));
  EXPECT_EQ(List(file, L"Setting"), (std::vector<std::wstring>{L"autologin", L"hidewhenclose"}));

  // A null value deletes the key, a null key the section.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Setting", L"autologin", nullptr, file.c_str()));
  // The default tells a deleted key from one left with an empty value.
  EXPECT_EQ(Read(file, L"Setting", L"autologin", L"gone"), L"gone");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Player", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(List(file, nullptr), (std::vector<std::wstring>{L"Setting"}));
}

// A file without a mark is taken as UTF-8, and adding a key must keep that encoding and the
// comment line.
TEST(Profile, ReadsAndKeepsUtf8Files) {
  std::string dir = kt::NewFolder("profile8");
  ASSERT_TRUE(kt::WriteBytes(
      dir + "/OrboConfig.ini",
      "; written by the installer\n[Config]\nChannelID = \xE6\xB8\xA0\xE9\x81\x93-7 \n"
      "Quoted=\"  padded  \"\n"));
  std::wstring file = kt::Wide(dir + "/OrboConfig.ini");
  // The blanks around the equals sign and at the end of the line are dropped.
  EXPECT_EQ(Read(file, L"Config", L"ChannelID"), L"\u6E20\u9053-7");
  // The quotes are taken off, but the blanks inside them stay.
  EXPECT_EQ(Read(file, L"Config", L"Quoted"), L"  padded  ");
  // Trailing blanks are cut from the default as well.
  EXPECT_EQ(Read(file, L"Config", L"Missing", L"BBWQOG-5987  "), L"BBWQOG-5987");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Config", L"Extra", L"\u503C", file.c_str()));
  std::string bytes = kt::ReadBytes(dir + "/OrboConfig.ini");
  EXPECT_EQ(bytes.find("\xFF\xFE"), std::string::npos);
  EXPECT_NE(bytes.find("; written by the installer"), std::string::npos);
  EXPECT_NE(bytes.find("Extra=\xE5\x80\xBC"), std::string::npos);
}

TEST(Profile, NewFileIsUtf16AndMissingFolderFails) {
  std::string dir = kt::NewFolder("profilenew");
  std::wstring file = kt::Wide(dir + "/new.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Token", L"ppinf", L"abc", file.c_str()));
  EXPECT_EQ(kt::ReadBytes(dir + "/new.ini").substr(0, 2), "\xFF\xFE");
  std::wstring nowhere = kt::Wide(dir + "/missing/x.ini");
  // A write creates a missing file but not a missing folder.
  EXPECT_FALSE(WritePrivateProfileStringW(L"A", L"b", L"c", nowhere.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Read(nowhere, L"A", L"b", L"def"), L"def");
}

// A settings file replaced by a device, a FIFO or something huge is not
// read: the start neither hangs nor grows; readers get the defaults, a write
// fails with a clear error and leaves what is there. A link to a regular
// settings file still reads as before.
TEST(Profile, DevicesFifosAndOversizedFilesAreNotRead) {
  const std::string dir = kt::NewFolder("profilehostile");
  const std::string real = dir + "/real.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(L"Server", L"host", L"web.test", kt::Wide(real).c_str()));
  const std::string fifo = dir + "/fifo.ini", zero = dir + "/zero.ini", big = dir + "/big.ini",
                    folder = dir + "/folder.ini", linked = dir + "/linked.ini";
  // Nobody holds the other end, so a plain blocking open for reading would wait for ever.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // The device never reports an end of file. It is reached through a link, so the kind of the
  // target has to decide, not that of the link.
  ASSERT_EQ(0, symlink("/dev/zero", zero.c_str()));
  ASSERT_EQ(0, symlink(real.c_str(), linked.c_str()));
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_TRUE(kt::WriteBytes(big, "[Server]\r\nhost=big.test\r\n"));
  // Grows the file to 4194305 bytes, one past the bound. Its start is still a valid section, so
  // getting the default shows that the file was refused and not merely cut.
  ASSERT_EQ(0, truncate(big.c_str(), static_cast<off_t>(kSettingsBound) + 1));
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {{fifo, ERROR_INVALID_PARAMETER},
               {zero, ERROR_INVALID_PARAMETER},
               {folder, ERROR_INVALID_PARAMETER},
               {big, kFileTooLarge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::wstring file = kt::Wide(c.path);
    EXPECT_EQ(Read(file, L"Server", L"host", L"default"), L"default");
    EXPECT_EQ(GetPrivateProfileIntW(L"Server", L"port", 7, file.c_str()), 7u);
    // Cleared so that the code checked below can only come from this write.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(L"Server", L"host", L"x", file.c_str()));
    EXPECT_EQ(GetLastError(), c.error);
  }
  struct stat st {};
  // lstat does not follow links, so a write that had put a regular file in place of the FIFO or
  // the link would be noticed.
  ASSERT_EQ(0, lstat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(0, lstat(zero.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, stat(big.c_str(), &st));
  EXPECT_EQ(static_cast<size_t>(st.st_size), kSettingsBound + 1);
  EXPECT_EQ(Read(kt::Wide(linked), L"Server", L"host"), L"web.test");
  // A file at the bound is read whole.
  std::string atBound = "[Server]\r\nhost=bound.test\r\n;";
  // The text ends in a semicolon, so the padding up to 4194304 bytes is one long comment line and
  // leaves host alone.
  atBound.resize(kSettingsBound, 'x');
  ASSERT_TRUE(kt::WriteBytes(big, atBound));
  EXPECT_EQ(Read(kt::Wide(big), L"Server", L"host"), L"bound.test");
}

TEST(Profile, LongValuesAreCutToTheBuffer) {
  std::string dir = kt::NewFolder("profilecut");
  std::wstring file = kt::Wide(dir + "/s.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"0123456789", file.c_str()));
  wchar_t buf[5];
  // Five characters hold four of the value and the terminator, which is not counted.
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"k", L"", buf, 5, file.c_str()), 4u);
  EXPECT_STREQ(buf, L"0123");
  // A key list that does not fit ends with two terminators.
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"second", L"v", file.c_str()));
  wchar_t list[6];
  // The full list, k and second, needs ten characters with both terminators. Six leave room for k,
  // its terminator and "se", so the count is 4, the size less two.
  EXPECT_EQ(GetPrivateProfileStringW(L"S", nullptr, L"", list, 6, file.c_str()), 4u);
  EXPECT_EQ(list[4], L'\0');
  EXPECT_EQ(list[5], L'\0');
  // The leading zero does not make the number octal.
  EXPECT_EQ(GetPrivateProfileIntW(L"S", L"k", 5, file.c_str()), 123456789u);
}

TEST(Profile, AnsiFormsUseTheAnsiCodePage) {
  std::string dir = kt::NewFolder("profilea");
  std::string file = dir + "/a.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("Config", "ChannelID", "chan-1", file.c_str()));
  char buf[64];
  EXPECT_EQ(GetPrivateProfileStringA("Config", "ChannelID", "", buf, 64, file.c_str()), 6u);
  EXPECT_STREQ(buf, "chan-1");
  EXPECT_EQ(GetPrivateProfileIntA("Config", "Nope", 9, file.c_str()), 9u);
}

}  // namespace
