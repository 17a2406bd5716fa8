// The settings file, the stored token, the start-up entry, the viewing
// history and the web addresses.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>

#include <windows.h>

#include "stores/History.h"
#include "stores/Settings.h"
#include "TestEnv.h"
#include "stores/WebAddress.h"
#include "util/Security.h"

using namespace mainframe;
using mftest::ReadFile;

namespace {

// Checks what the client keeps between runs (settings, login token, start-up entry, viewing
// history) by calling the store functions and then reading the files they wrote, and checks the
// web addresses it builds. This helper puts a zero byte after each ASCII character, giving the
// form in which text stands in the settings file. The settings and history fixtures start each
// test from reset user files. The channel id and login redirect live in the process instead, so
// the address tests set or clear them first.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { mftest::ResetUserFiles(); }
};

TEST_F(SettingsTest, AFreshFileStartsWithTheMarkAndGivesTheDefaults) {
  // This read must come first: it is what creates the file, which then holds just the two mark
  // bytes and no values.
  EXPECT_TRUE(GetAutoLogin());
  EXPECT_EQ(std::string("\xFF\xFE", 2), ReadFile(mftest::SettingsFile()));
  EXPECT_TRUE(GetHideWhenClose());
  EXPECT_TRUE(GetTipsWhenClose());
  SetTipsWhenClose(false);
  EXPECT_FALSE(GetTipsWhenClose());
  // Written as UTF-16LE after the mark.
  const std::string bytes = ReadFile(mftest::SettingsFile());
  EXPECT_EQ(0u, bytes.find(std::string("\xFF\xFE", 2)));
  EXPECT_NE(std::string::npos, bytes.find(Utf16("tipswhenclose=0")));
}

TEST_F(SettingsTest, AnUncreatableFolderGivesTheFallbacks) {
  // A plain file takes the folder's place, so creating the folder fails.
  const std::string config = mftest::Root() + "/blocked-config";
  mftest::WriteFile(config, "a file where the folder would be");
  // Copied before setenv, which may invalidate the pointer getenv returned. The variable has to be
  // set already, as a std::string cannot be built from null.
  const std::string saved = getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Differs from a fresh file, where automatic login is on; the two closing options fall back to
  // the same values in both cases.
  EXPECT_FALSE(GetAutoLogin());
  EXPECT_TRUE(GetHideWhenClose());
  EXPECT_TRUE(GetTipsWhenClose());
  std::wstring value = L"untouched";
  EXPECT_FALSE(ReadSettingValue(L"Player", L"audio_dev", &value));
  // A failed read leaves the caller's value as it was.
  EXPECT_EQ(L"untouched", value);
  EXPECT_FALSE(WriteSettingValue(L"Player", L"audio_dev", L"mic"));
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  unlink(config.c_str());
}

TEST_F(SettingsTest, ValuesRoundTripAndOverlongOnesReportCut) {
  EXPECT_TRUE(WriteSettingValue(L"Player", L"video_dev", L"Camera 摄像头"));
  std::wstring value;
  EXPECT_TRUE(ReadSettingValue(L"Player", L"video_dev", &value));
  EXPECT_EQ(L"Camera 摄像头", value);
  // Writing 1100 characters succeeds, but reading them back returns false and still hands over the
  // cut text, at least 1020 characters of it. A false result therefore does not always mean the
  // value is untouched.
  EXPECT_TRUE(WriteSettingValue(L"Player", L"audio_dev", std::wstring(1100, L'a')));
  EXPECT_FALSE(ReadSettingValue(L"Player", L"audio_dev", &value));
  EXPECT_GE(value.size(), 1020u);
  EXPECT_LT(value.size(), 1100u);
}

TEST_F(SettingsTest, TheTokenIsStoredProtectedAndReadBack) {
  // Contains the characters special to Base64 and the "=" that also separates key and value in the
  // file.
  const std::string token = "tok+en/with=chars==";
  SaveLoginToken(token);
  EXPECT_EQ(token, LoadLoginToken());
  const std::string file = ReadFile(mftest::SettingsFile());
  EXPECT_EQ(std::string::npos, file.find(Utf16(token)))
      << "the token is not in the file in the clear";
  // Encoding alone would not count as protection, so the Base64 form must be absent as well.
  EXPECT_EQ(std::string::npos, file.find(Utf16(Util::CUtilBase64::encode64(token))));
  ClearLoginToken();
  EXPECT_EQ("", LoadLoginToken());
}

TEST_F(SettingsTest, APlainTokenWrittenByHandIsTakenAsIs) {
  // "AAAA" is also valid Base64, so being decodable is not enough for a value to be treated as a
  // protected token.
  for (const char* plain : {"handwritten-token", "AAAA"}) {
    WriteSettingValue(L"Token", L"ppinf", std::wstring(plain, plain + strlen(plain)));
    EXPECT_EQ(plain, LoadLoginToken());
  }
}

TEST_F(SettingsTest, TheChannelIdComesFromTheConfigurationFile) {
  const std::string folder = mftest::Root() + "/home/.config/Zavo/orbo/Config/";
  // Without the file the built-in id is returned. The file is then written and the next call
  // already sees it, so the id is read afresh each time.
  unlink((folder + "OrboConfig.ini").c_str());
  EXPECT_EQ(L"BBWQOG-5987", ReadChannelId());
  mftest::WriteFile(folder + "OrboConfig.ini", "[Config]\nChannelID=CH-42\n");
  EXPECT_EQ(L"CH-42", ReadChannelId());
  unlink((folder + "OrboConfig.ini").c_str());
}

class AutoRunTest : public ::testing::Test {
 protected:
  // Switches off an entry an earlier test may have left. m_program is filled by its initialiser,
  // so it is ready before this runs.
  void SetUp() override {
    m_desktop = mftest::Root() + "/home/.config/autostart/Zavo.desktop";
    SetAutoRun(m_program.c_str(), false);
  }
  // Creates a real executable file, because SetAutoRun refuses a program that does not exist. The
  // path is widened byte by byte, which is correct for ASCII only.
  std::wstring MakeProgram(const std::string& name) {
    const std::string dir = mftest::Root() + "/programs";
    mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + name;
    mftest::WriteFile(path, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
    return std::wstring(path.begin(), path.end());
  }
  std::wstring m_program = MakeProgram("Zavo");
  std::string m_desktop;
};

TEST_F(AutoRunTest, OnWritesTheDesktopEntryAndOffRemovesIt) {
  // The name holds a space, a dollar sign, backquotes and a percent sign, each of which needs care
  // in an Exec line.
  const std::wstring program = MakeProgram("My $Zavo `x` 100%");
  ASSERT_TRUE(SetAutoRun(program.c_str(), true));
  EXPECT_TRUE(IsAutoRunEnabled(program.c_str()));
  const std::string entry = ReadFile(m_desktop);
  const std::string native(program.begin(), program.end());
  // Quoted by the desktop-entry rules: \" \$ inside quotes, each backslash
  // escaped once more for the string value.
  std::string quoted = "\"";
  // A dollar sign or backquote gets two backslashes in front and a percent sign is doubled, so the
  // name's ending 100% is stored as 100%%.
  for (char c : native) {
    if (c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  EXPECT_NE(std::string::npos, entry.find("[Desktop Entry]\n")) << entry;
  // The line breaks on both sides make this a match of the whole line, not of a part.
  EXPECT_NE(std::string::npos, entry.find("\nExec=" + quoted + "\n")) << entry;
  ASSERT_TRUE(SetAutoRun(program.c_str(), false));
  EXPECT_FALSE(IsAutoRunEnabled(program.c_str()));
  EXPECT_FALSE(mftest::Exists(m_desktop));
}

TEST_F(AutoRunTest, PathsAreComparedWithoutCaseAndReadWhole) {
  // Longer than 130 UTF-16 units: a 260-byte read would cut it.
  const std::wstring program = MakeProgram(std::string(150, 'z') + "Zavo");
  ASSERT_TRUE(SetAutoRun(program.c_str(), true));
  EXPECT_TRUE(IsAutoRunEnabled(program.c_str()));
  std::wstring upper = program;
  // Only the file name is changed to upper case; the folder keeps its spelling, so the second file
  // can be created in it.
  for (size_t i = upper.rfind(L'/') + 1; i < upper.size(); ++i) upper[i] = towupper(upper[i]);
  const std::string upperNative(upper.begin(), upper.end());
  mftest::WriteFile(upperNative, "");  // the same name in another case exists too
  EXPECT_TRUE(IsAutoRunEnabled(upper.c_str()));
  unlink(upperNative.c_str());
  SetAutoRun(program.c_str(), false);
}

TEST_F(AutoRunTest, AMissingProgramChangesNothing) {
  const std::wstring missing = L"/nonexistent/Zavo";
  EXPECT_FALSE(SetAutoRun(missing.c_str(), true));
  EXPECT_FALSE(SetAutoRun(nullptr, true));
  EXPECT_FALSE(IsAutoRunEnabled(missing.c_str()));
  // Refusing a missing or null program must not leave an entry behind.
  EXPECT_FALSE(mftest::Exists(m_desktop));
}

// ---------------------------------------------------------------- history

ViewHistoryEntry Entry(const wchar_t* id, int64_t date) {
  ViewHistoryEntry e;
  e.roomid = id;
  e.roomname = std::wstring(L"房间 ") + id;
  // The ampersand has to be escaped in the XML file, so each saved entry exercises that too.
  e.url = L"https://web.test/r?x=1&y=2";
  e.name = L"host";
  e.livestate = L"1";
  e.date = date;
  return e;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { mftest::ResetUserFiles(); }
  // Reads through a new CHistory, so the result comes from the file and not from anything the
  // object under test might hold.
  std::list<ViewHistoryEntry> Load() {
    std::list<ViewHistoryEntry> list;
    EXPECT_TRUE(CHistory().Load(list));
    return list;
  }
};

TEST_F(HistoryTest, TheFirstVisitOnAFreshFileIsKept) {
  CHistory history;
  std::list<ViewHistoryEntry> none;
  EXPECT_FALSE(history.Load(none)) << "a fresh file holds only the mark";
  // Add has to work although Load on the same file just returned false.
  history.Add(Entry(L"101", 1000));
  const auto list = Load();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(L"101", list.front().roomid);
  EXPECT_EQ(L"房间 101", list.front().roomname);
  EXPECT_EQ(1000, list.front().date);
  EXPECT_NE(std::string::npos,
            ReadFile(mftest::HistoryFile()).find("<?xml version=\"1.0\" encoding=\"utf-8\""));
}

TEST_F(HistoryTest, NewestFirstAndARevisitMovesTheRoom) {
  CHistory history;
  history.Add(Entry(L"1", 10));
  history.Add(Entry(L"2", 20));
  history.Add(Entry(L"3", 30));
  // Room 1 comes back with a later date: it moves to the front instead of appearing twice, giving
  // 1, 3, 2.
  history.Add(Entry(L"1", 40));
  std::list<std::wstring> ids;
  for (const auto& e : Load()) ids.push_back(e.roomid);
  EXPECT_EQ((std::list<std::wstring>{L"1", L"3", L"2"}), ids);
  // Removing a room that is not listed still counts as success.
  EXPECT_TRUE(history.Remove(L"404"));
  EXPECT_TRUE(history.Remove(L"3"));
  EXPECT_EQ(2u, Load().size());
}

TEST_F(HistoryTest, ElementsAreReadByPositionAndShortOnesSkipped) {
  // The element names are deliberately foreign: the first child is the room id, the second the
  // room name and the eighth the date, 77. The second entry has a single child and is skipped.
  mftest::WriteFile(mftest::HistoryFile(),
                    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"\"?><Historys>"
                    "<HistoryElement><a>7</a><b>seven</b><c/><d>u</d><e>n</e><f/><g>0</g><h>77</"
                    "h></HistoryElement>"
                    "<HistoryElement><roomid>8</roomid></HistoryElement></Historys>");
  const auto list = Load();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(L"7", list.front().roomid);
  EXPECT_EQ(L"seven", list.front().roomname);
  EXPECT_EQ(77, list.front().date);
}

TEST_F(HistoryTest, ADamagedFileIsReplacedAndTheVisitKept) {
  mftest::WriteFile(mftest::HistoryFile(), "<Historys><HistoryElement>");
  CHistory history;
  std::list<ViewHistoryEntry> list;
  EXPECT_FALSE(history.Load(list));
  // Remove reports failure on a file that cannot be parsed, while Add below starts a new list and
  // keeps its entry.
  EXPECT_FALSE(history.Remove(L"1"));
  history.Add(Entry(L"5", 50));
  const auto after = Load();
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(L"5", after.front().roomid);
}

// ------------------------------------------------------------- addresses

class AddressTest : public ::testing::Test {
 protected:
  // The redirect is kept for the whole process, so it is cleared before and after each test.
  void SetUp() override { ClearLoginRedirect(); }
  void TearDown() override { ClearLoginRedirect(); }
};

TEST_F(AddressTest, PlatformAndVidParameters) {
  SetVidValue(L"CH-1");
  // A parameter already present gets its new value in place, and a missing one is appended,
  // platform before vid. So "?platform=9&x=1" keeps its order and gains only the vid, while
  // "?vid=old" gets the platform after it.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"https://web.test/a", L"https://web.test/a?platform=2&vid=CH-1"},
      {L"https://web.test/a?x=1", L"https://web.test/a?x=1&platform=2&vid=CH-1"},
      {L"https://web.test/a?platform=9&x=1", L"https://web.test/a?platform=2&x=1&vid=CH-1"},
      {L"https://web.test/a?vid=old", L"https://web.test/a?vid=CH-1&platform=2"},
      // The first "platform=" after the "?" counts, also inside a longer name.
      {L"https://web.test/a?myplatform=5&platform=7",
       L"https://web.test/a?myplatform=2&platform=7&vid=CH-1"},
      {L"https://web.test/a?platform=", L"https://web.test/a?platform=2&vid=CH-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, BuildOpenAddress(c.in, false)) << std::wstring(c.in).c_str();
  SetVidValue(L"");
  EXPECT_EQ(L"CH-1", GetVidValue()) << "an empty channel id keeps the value";
  EXPECT_EQ(L"", BuildOpenAddress(L"", true));
  EXPECT_EQ(L"", BuildOpenAddress(nullptr, true));
}

TEST_F(AddressTest, TheRedirectWrapsOnlyTheWebHostsPages) {
  SetVidValue(L"CH-1");
  EXPECT_EQ(L"https://web.test/mm?platform=2&vid=CH-1",
            BuildOpenAddress(L"https://web.test/mm", true))
      << "no redirect before a token login";
  BuildLoginRedirect("t0k");  // "ppinf58285=t0k" -> cHBpbmY1ODI4NT10MGs=
  EXPECT_EQ(L"https://web.test/client/redirect.action?chipher=cHBpbmY1ODI4NT10MGs&url=",
            GetLoginRedirectPrefix());
  // Platform and vid are added to the page address first; the result is then percent-encoded as a
  // whole and appended to the prefix.
  EXPECT_EQ(
      L"https://web.test/client/redirect.action?chipher=cHBpbmY1ODI4NT10MGs&url="
      L"https%3A%2F%2Fweb.test%2Fmm%3Fplatform%3D2%26vid%3DCH-1",
      BuildOpenAddress(L"https://web.test/mm", true));
  EXPECT_EQ(L"https://other.test/mm?platform=2&vid=CH-1",
            BuildOpenAddress(L"https://other.test/mm", true))
      << "a foreign page never gets the login";
  EXPECT_EQ(L"http://web.test/mm?platform=2&vid=CH-1",
            BuildOpenAddress(L"http://web.test/mm", true))
      << "another scheme is another origin";
  EXPECT_EQ(L"https://web.test/mm?platform=2&vid=CH-1",
            BuildOpenAddress(L"https://web.test/mm", false));
  ClearLoginRedirect();
  EXPECT_EQ(L"https://web.test/mm?platform=2&vid=CH-1",
            BuildOpenAddress(L"https://web.test/mm", true));
}

TEST_F(AddressTest, ThePayloadLosesItsPaddingAndIsPercentEncoded) {
  // The encoded text is "ppinf58285=", 11 bytes, plus the token. With "a" that is 12 bytes, a
  // multiple of three, so there is no padding; "ab" makes 13 and would end in "==", "abc" makes 14
  // and would end in "=".
  struct Case {
    const char* token;
    const wchar_t* chipher;
  } cases[] = {
      {"a", L"cHBpbmY1ODI4NT1h"},             // no padding
      {"ab", L"cHBpbmY1ODI4NT1hYg"},          // "==" removed
      {"abc", L"cHBpbmY1ODI4NT1hYmM"},        // "=" removed
      {"\xfb\xff", L"cHBpbmY1ODI4NT37%2Fw"},  // "/" encoded
      {"\xfb\xef", L"cHBpbmY1ODI4NT377w"},
      {">>?", L"cHBpbmY1ODI4NT0%2BPj8"},  // "+" encoded
  };
  for (const Case& c : cases) {
    BuildLoginRedirect(c.token);
    EXPECT_EQ(
        std::wstring(L"https://web.test/client/redirect.action?chipher=") + c.chipher + L"&url=",
        GetLoginRedirectPrefix())
        << c.token;
  }
}

TEST_F(AddressTest, PaymentAddressAndMillis) {
  const std::wstring url = BuildPaymentUrl();
  // The unique value differs between calls, so only the text before it is compared.
  EXPECT_EQ(0u, url.find(L"https://web.test/l/b_paymentonline.action?platform=2&unique=")) << url;
  const size_t t = url.find(L"&t=");
  ASSERT_NE(std::wstring::npos, t);
  // Takes everything to the end of the address, so the digits check also proves that t is the last
  // parameter. A time in milliseconds since 1970 has had 13 digits since 2001.
  const std::wstring millis = url.substr(t + 3);
  EXPECT_GE(millis.size(), 13u);
  EXPECT_EQ(std::wstring::npos, millis.find_first_not_of(L"0123456789"));
}

}  // namespace
