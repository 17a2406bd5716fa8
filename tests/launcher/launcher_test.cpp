// The launcher's parts: plug-in list reader, log switches, elevation
// decision, single-instance lock, usage report, gift cache clean-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppCoreImpl.h"
#include "CrashSetup.h"
#include "Launcher.h"
#include "LauncherCommon.h"
#include "LogConfig.h"
#include "PlatformServer.h"
#include "PluginXmlReader.h"
#include "StatReport.h"
#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "TempFiles.h"
#include "Wait.h"
#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"
#include "xml/TinyXmlText.h"

using namespace IAPP_interface;

namespace {

// Paths and names in the tests are UTF-8 literals, while the launcher's functions take wide
// strings.
std::wstring W(const std::string& s) { return Utf8ToWide(s); }

// A loopback server that answers every path with a plain "ok", or never
// answers at all.
zavo_peer::Reply OkReply(bool silent = false) {
  zavo_peer::Reply reply;
  reply.status = 200;
  reply.body = "ok";
  reply.contentType = "text/plain";
  reply.silent = silent;
  return reply;
}

// A temporary folder that files are written into.
class TempDir : public zavo_test::TempDir {
 public:
  TempDir() : zavo_test::TempDir("launcher") {}
  const std::string& Path() const { return path(); }
  // Folders named inside name must exist already: an ofstream makes none, and a failed write goes
  // unnoticed here. Binary mode passes the bytes on unchanged, which the cases with cut UTF-8
  // characters need. The unnamed stream closes at the end of its statement, so the content is on
  // disk before the path is returned.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = path() + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
};

// ---- plug-in list ----------------------------------------------------------

struct XmlCase {
  const char* what;
  const char* xml;
  // Empty means that no version is demanded; otherwise the list's version attribute must match it,
  // ignoring case.
  const char* requiredVersion;
  bool ok;
  // Compared for refused lists as well, where it is empty: a refusal leaves no items behind.
  std::vector<std::string> files;  // item files in order
};

class PluginListTest : public ::testing::TestWithParam<XmlCase> {};

TEST_P(PluginListTest, Reads) {
  TempDir dir;
  const std::string file = dir.Write("OBPlugin.xml", GetParam().xml);
  CAppCoreImpl core;
  CPluginXmlReader reader(&core);
  // Starting with one blank item shows up a reader that merely appends: the result would then hold
  // an extra "" in front.
  std::vector<PluginItem> items(1);  // emptied by the reader
  const bool ok = reader.Load(W(file), items, W(GetParam().requiredVersion));
  EXPECT_EQ(GetParam().ok, ok) << GetParam().what;
  std::vector<std::string> files;
  for (const PluginItem& item : items)
    files.push_back(Util::StringEncoding::unicodeToUtf8(item.file));
  // In the "parent folder" case a.dll is acceptable and comes first, yet the refusal of ../x.dll
  // must take it out too.
  EXPECT_EQ(GetParam().files, files) << GetParam().what;
}

// Elements ahead of the first item are skipped, while those after it count whatever their name, so
// <other> is dropped and <plug> is kept. An item without text is no error and gives an empty file
// name. In the cut cases the lead byte announces more than is there: E6 stands for three bytes and
// F0 for four, but the text stops after one or two.
INSTANTIATE_TEST_SUITE_P(
    Files, PluginListTest,
    ::testing::Values(
        XmlCase{"root of any name",
                "<anything><appplugin><item>a.dll</item><item>b.dll</item></appplugin></anything>",
                "",
                true,
                {"a.dll", "b.dll"}},
        XmlCase{"no item", "<r><appplugin version=\"1\"></appplugin></r>", "", false, {}},
        XmlCase{"no appplugin", "<r><item>a.dll</item></r>", "", false, {}},
        XmlCase{"not xml", "<r><appplugin><item>a.dll</item>", "", false, {}},
        XmlCase{"empty file", "", "", false, {}},
        XmlCase{"other element after the first item counts",
                "<r><appplugin><other>x.dll</other><item>a.dll</item><plug>b.dll</plug></"
                "appplugin></r>",
                "",
                true,
                {"a.dll", "b.dll"}},
        XmlCase{
            "empty item text", "<r><appplugin><item type=\"t\"/></appplugin></r>", "", true, {""}},
        XmlCase{"version matches regardless of case",
                "<r><appplugin version=\"V3.1a\"><item>a.dll</item></appplugin></r>",
                "v3.1A",
                true,
                {"a.dll"}},
        XmlCase{"version differs",
                "<r><appplugin version=\"3.1\"><item>a.dll</item></appplugin></r>",
                "3.2",
                false,
                {}},
        XmlCase{"version required but absent",
                "<r><appplugin><item>a.dll</item></appplugin></r>",
                "3.1",
                false,
                {}},
        XmlCase{"text in the code page",
                "<r><appplugin><item>插件.dll</item></appplugin></r>",
                "",
                true,
                {"插件.dll"}},
        // Files that end in a cut UTF-8 character: read to their end, never past it.
        XmlCase{"cut character after the root",
                "<r><appplugin><item>a.dll</item></appplugin></r>\xE6\x8F",
                "",
                true,
                {"a.dll"}},
        XmlCase{"cut character in an item", "<r><appplugin><item>a\xF0\x9F", "", false, {}},
        XmlCase{"cut character in an attribute", "<r><appplugin version=\"\xE6", "", false, {}},
        // Libraries load only from the program folder: any folder part
        // refuses the whole list.
        XmlCase{"parent folder",
                "<r><appplugin><item>a.dll</item><item>../x.dll</item></appplugin></r>",
                "",
                false,
                {}},
        XmlCase{
            "absolute path", "<r><appplugin><item>/tmp/x.so</item></appplugin></r>", "", false, {}},
        XmlCase{"sub folder",
                "<r><appplugin><item>plugins/x.dll</item></appplugin></r>",
                "",
                false,
                {}},
        XmlCase{"windows parent folder",
                "<r><appplugin><item>..\\x.dll</item></appplugin></r>",
                "",
                false,
                {}},
        XmlCase{"drive", "<r><appplugin><item>C:x.dll</item></appplugin></r>", "", false, {}},
        XmlCase{"dot dot alone", "<r><appplugin><item>..</item></appplugin></r>", "", false, {}},
        XmlCase{"dots inside a plain name",
                "<r><appplugin><item>a..b.dll</item></appplugin></r>",
                "",
                true,
                {"a..b.dll"}}));

// A list nested deeper than any of ours is refused before TinyXML's
// recursion meets it; a deep but bounded one still reads.
TEST(PluginList, NestingIsBoundedBeforeParsing) {
  TempDir dir;
  // No core is needed to read a list; the ones here set no log switches that would have to go
  // anywhere.
  CPluginXmlReader reader(nullptr);
  std::vector<PluginItem> items;
  // The valid item comes first, so only the depth of the padding can be the cause of a refusal.
  // The default tag carries "/>" inside a quoted value: a depth count that overlooked quotes would
  // take each tag for a closed one and see no nesting at all.
  auto nested = [](size_t levels, const std::string& open = "<d a=\"/>\">") {
    std::string xml = "<r><appplugin><item>a.dll</item></appplugin><pad>";
    for (size_t i = 0; i < levels; ++i) xml += open;
    for (size_t i = 0; i < levels; ++i) xml += "</d>";
    return xml + "</pad></r>";
  };
  // r and pad are two levels more.
  ASSERT_TRUE(
      reader.Load(W(dir.Write("deep.xml", nested(zavo_xml::kMaxElementDepth - 2))), items, L""));
  EXPECT_EQ(1u, items.size());
  // One level over the bound: kMaxElementDepth - 1 plus r and pad makes kMaxElementDepth + 1.
  EXPECT_FALSE(
      reader.Load(W(dir.Write("deeper.xml", nested(zavo_xml::kMaxElementDepth - 1))), items, L""));
  // Just below the list's size bound.
  const std::string deepest = nested(140000, "<d>");
  // Each level takes 7 bytes, 3 for "<d>" and 4 for "</d>", so 140000 levels come to 980000 bytes
  // plus the short frame. That is under the limit of 1048576, so the refusal below must come from
  // the depth and not from the size.
  ASSERT_LT(deepest.size(), size_t{CPluginXmlReader::kMaxFileBytes});
  EXPECT_FALSE(reader.Load(W(dir.Write("deepest.xml", deepest)), items, L""));
  // The first load in this test left one item in the vector, so a refused load has to clear what
  // it was given.
  EXPECT_TRUE(items.empty());
  // The one entry for files bounds every reader (the skins too).
  std::string bytes = nested(300000, "<d>");
  // At 2100000 bytes this text is beyond the list's size bound, but it goes straight to the parse
  // function and so meets the depth check alone.
  TiXmlDocument doc;
  zavo_xml::ParseFileBytes(doc, bytes, TIXML_ENCODING_UTF8);
  EXPECT_TRUE(doc.Error());
  // The refusal shows in both ways a caller might look for it: the error flag and the absent root.
  EXPECT_EQ(nullptr, doc.RootElement());

  // Depth counts elements that are opened and closed separately. <a/> adds nothing, and <c></c>
  // within a gives 2. Declarations, comments and CDATA add nothing even when they contain tags,
  // and a '>' or "/>" in quotes does not end a tag.
  struct Case {
    const char* xml;
    size_t depth;
  } cases[] = {
      {"<a/>", 0},
      {"<a><b/><c></c></a>", 2},
      {"<?xml version=\"1.0\"?><!DOCTYPE a><a><!-- <b><c> --><![CDATA[<d><e>]]></a>", 1},
      {"<a x='>' y=\"/>\"><b /></a>", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.depth, zavo_xml::ElementDepth(c.xml)) << c.xml;
}

// TinyXML steps over a character by the length its lead byte announces, past
// the end of a text cut inside one. Here the bytes behind the text's end
// would close the element: read directly, they do; through the one entry
// for files, the parse meets the end of the text instead.
TEST(PluginList, ParsesOfFileBytesStayInsideTheText) {
  // The length is given because the text contains zero bytes, at which a plain literal would end:
  // 3 for <a>, 1 for x, 1 for E4, 2 zeros and 4 for </a> make 11.
  const std::string withStaleTail("<a>x\xE4\0\0</a>", 11);
  std::string bytes = withStaleTail;
  bytes.resize(5);  // the text "<a>x" and a cut character; the old bytes stay in the buffer
  {
    // E4 announces three bytes, at offsets 4 to 6. Stepping over them skips the terminator at
    // offset 5 and lands on offset 7, where the stale </a> begins, so the parse succeeds. This
    // checks the premise of the test: should TinyXML stop doing so, the expectation fails and says
    // why.
    TiXmlDocument direct;
    direct.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(direct.Error()) << "TinyXML no longer reads past a cut character";
  }
  TiXmlDocument doc;
  zavo_xml::ParseFileBytes(doc, bytes, TIXML_ENCODING_UTF8);
  EXPECT_TRUE(doc.Error());
}

TEST(PluginList, ItemFieldsAndLogSwitches) {
  TempDir dir;
  // The items under basemodule set log switches but are not plug-ins, so the list has five entries
  // and not seven.
  const std::string file =
      dir.Write("OBPlugin.xml",
                "<orbo>\n"
                " <appplugin version=\"3.1\">\n"
                "  <item type=\"plugin\" name=\"net\" log=\"1\" logkey=\"NetworkLog\" "
                "loglevel=\"3\">OrboNetwork.dll</item>\n"
                "  <item type=\"plugin\" name=\"net2\" log=\"1\" logkey=\"NetworkLog\" "
                "loglevel=\"8\">b.dll</item>\n"
                "  <item log=\"1\" logkey=\"EmptyLevel\" loglevel=\"\">c.dll</item>\n"
                "  <item log=\"0\" logkey=\"Off\" loglevel=\"3\">d.dll</item>\n"
                "  <item log=\"1\" loglevel=\"3\">e.dll</item>\n"
                " </appplugin>\n"
                " <basemodule>\n"
                "  <item log=\"1\" logkey=\"Orbo\" loglevel=\"6\"/>\n"
                "  <item log=\"1\" logkey=\"EmptyLevel\" loglevel=\"2\"/>\n"
                " </basemodule>\n"
                "</orbo>\n");
  CAppCoreImpl core;
  CLogConfig config;
  // The reader is given only the core, so the switches can reach config only if it is registered
  // there before Load runs.
  config.Register(&core);
  CPluginXmlReader reader(&core);
  std::vector<PluginItem> items;
  ASSERT_TRUE(reader.Load(W(file), items, L""));
  ASSERT_EQ(5u, items.size());
  EXPECT_EQ(L"3.1", items[0].version);
  EXPECT_EQ(L"plugin", items[0].type);
  EXPECT_EQ(L"net", items[0].name);
  EXPECT_EQ(L"OrboNetwork.dll", items[0].file);
  // The version is an attribute of appplugin, not of the item, and is handed to each item of the
  // list.
  EXPECT_EQ(L"3.1", items[4].version);
  EXPECT_EQ(L"", items[4].name);

  struct Expect {
    const wchar_t* key;
    bool enabled;
    int level;
  };
  // The first setting of a key wins: NetworkLog keeps 3 although 8 follows, and EmptyLevel keeps
  // the default 7, taken for its empty loglevel, although basemodule asks for 2. Off reports level
  // 7 and not the 3 beside its log="0". A key that was not set at all, such as Never, is disabled
  // at level 7.
  for (const Expect& e :
       {Expect{L"NetworkLog", true, 3}, Expect{L"EmptyLevel", true, 7}, Expect{L"Off", false, 7},
        Expect{L"Orbo", true, 6}, Expect{L"Never", false, 7}}) {
    const LogConfigInfo info = config.GetLogConfig(e.key);
    EXPECT_EQ(e.enabled, info.enabled) << Util::StringEncoding::unicodeToUtf8(e.key);
    EXPECT_EQ(e.level, info.level) << Util::StringEncoding::unicodeToUtf8(e.key);
  }
  // The core holds a plain pointer to config, so it is taken out while both still exist.
  config.Unregister();
}

TEST(PluginList, RefusesMissingEmptyAndOversizedFiles) {
  TempDir dir;
  CPluginXmlReader reader(nullptr);
  std::vector<PluginItem> items;
  EXPECT_FALSE(reader.Load(L"", items, L""));
  EXPECT_FALSE(reader.Load(W(dir.Path() + "/missing.xml"), items, L""));
  std::string big = "<r><appplugin><item>a.dll</item></appplugin><pad>";
  // The filler alone reaches the limit, so the markup around it puts the file over. The XML is
  // otherwise valid and has an item, which leaves the size as the only ground for refusal.
  big.append(CPluginXmlReader::kMaxFileBytes, 'x');
  big += "</pad></r>";
  EXPECT_FALSE(reader.Load(W(dir.Write("big.xml", big)), items, L""));
}

// A list that cannot be used says why in one line. The list is read as the
// settings are: a FIFO, a folder or a device under its name is refused at
// once instead of holding the start.
TEST(PluginList, SaysWhyAListCannotBeRead) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo.xml";
  // Opening a FIFO for reading normally blocks until a writer appears, which is the wait this case
  // looks for.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string folder = dir.Path() + "/folder.xml";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  std::string big = "<r><appplugin><item>a.dll</item></appplugin><pad>";
  big.append(CPluginXmlReader::kMaxFileBytes, 'x');
  big += "</pad></r>";
  struct Case {
    const char* what;
    std::string path;
    // The beginning of the expected reason. What follows may vary, such as the line number after
    // "is not valid XML (line ".
    const char* why;
  } cases[] = {
      {"a FIFO", fifo, "cannot be read: it is not a regular file"},
      {"a folder", folder, "cannot be read: it is not a regular file"},
      {"a device", "/dev/zero", "cannot be read: it is not a regular file"},
      {"missing", dir.Path() + "/missing.xml", "cannot be read: it does not exist"},
      {"too large", dir.Write("big.xml", big), "cannot be read: it is larger than 1048576 bytes"},
      {"not XML", dir.Write("cut.xml", "<r>\n<appplugin><item>a.dll</item>"),
       "is not valid XML (line "},
      {"no appplugin", dir.Write("noapp.xml", "<r><item>a.dll</item></r>"),
       "has no \"appplugin\" element"},
      {"no item", dir.Write("noitem.xml", "<r><appplugin/></r>"),
       "names no plug-in (no \"item\" element)"},
      {"a library outside",
       dir.Write("out.xml",
                 "<r><appplugin><item>a.dll</item>"
                 "<item>../b.dll</item></appplugin></r>"),
       "names a library outside the program folder (item 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh reader and list for each case, so that no reason or item is carried over from the
    // one before.
    CPluginXmlReader reader(nullptr);
    std::vector<PluginItem> items;
    std::string error;
    std::atomic<bool> done{false};
    // Starts as true, so the check for a refusal passes only if Load has really returned false.
    std::atomic<bool> loaded{true};
    // The load has a thread of its own so that a blocked read fails the case instead of hanging
    // the whole run. The error is a plain string: the main thread reads it only after the join,
    // and done is set last, once the result and the reason are stored.
    std::thread load([&] {
      loaded = reader.Load(W(c.path), items, L"");
      error = reader.Error();
      done = true;
    });
    const bool prompt = zavo_test::WaitUntil([&] { return done.load(); }, 10000);
    if (!prompt) {
      // A reader waiting in the open of the FIFO is let go by a writer.
      const int fd = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      // The non-blocking open fails at once if no reader is there. If one was waiting, closing the
      // only writer gives it the end of the file, so the join below can return.
      if (fd >= 0) close(fd);
    }
    load.join();
    EXPECT_TRUE(prompt) << "the read waited";
    EXPECT_FALSE(loaded.load());
    EXPECT_EQ(0u, error.find(c.why)) << error;
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    EXPECT_TRUE(items.empty());
  }
  CPluginXmlReader reader(nullptr);
  std::vector<PluginItem> items;
  ASSERT_TRUE(reader.Load(
      W(dir.Write("good.xml", "<r><appplugin><item>a.dll</item></appplugin></r>")), items, L""));
  // A load that succeeds gives no reason; the next one, on the same reader, fails and must supply
  // its own.
  EXPECT_EQ("", reader.Error());
  EXPECT_FALSE(reader.Load(W(dir.Write("v.xml",
                                       "<r><appplugin version=\"2\"><item>a.dll</item>"
                                       "</appplugin></r>")),
                           items, L"3"));
  EXPECT_EQ("is not of the required version", reader.Error());
}

TEST(LogConfig, FirstSettingWinsAndRegistersOnce) {
  CAppCoreImpl core;
  CLogConfig config;
  // Asking for an unknown key is allowed and gives the defaults, disabled at level 7.
  EXPECT_FALSE(config.GetLogConfig(L"x").enabled);
  EXPECT_EQ(7, config.GetLogConfig(L"x").level);
  config.SetLogConfig(L"x", true, 3);
  config.SetLogConfig(L"x", false, 5);
  EXPECT_TRUE(config.GetLogConfig(L"x").enabled);
  EXPECT_EQ(3, config.GetLogConfig(L"x").level);

  config.Register(&core);
  // Registering again must not leave a second entry: after the single Unregister below, the query
  // has to find nothing.
  config.Register(&core);
  void* found = nullptr;
  ASSERT_EQ(0, core.QueryComponent(L"ILogConfig", &found));
  // The component travels as void*, which loses its type, so it must be the address of the
  // ILogConfig part. The cast makes the comparison use that same address, which can differ from
  // that of the whole object.
  EXPECT_EQ(static_cast<ILogConfig*>(&config), found);
  config.Unregister();
  EXPECT_EQ(-1, core.QueryComponent(L"ILogConfig", &found));
  EXPECT_FALSE(config.IsRegistered());
}

// ---- elevation -------------------------------------------------------------

struct ElevationCase {
  bool admin;
  bool uac;
  bool started;
  // Handed out by the stubbed relaunch; it decides the outcome when started is false.
  DWORD error;
  int expected;
  bool shellCalled;
};

// The stub functions capture nothing, so they take their answers from these globals, which the
// test sets afresh for each case.
bool g_admin, g_uac, g_started, g_shellCalled;
DWORD g_error;

class ElevationTest : public ::testing::TestWithParam<ElevationCase> {};

TEST_P(ElevationTest, Decides) {
  const ElevationCase& c = GetParam();
  g_admin = c.admin;
  g_uac = c.uac;
  g_started = c.started;
  g_error = c.error;
  // Would otherwise still hold the result of the case before.
  g_shellCalled = false;
  ElevationChecks checks{[] { return g_admin; }, [] { return g_uac; },
                         [](DWORD* error) {
                           g_shellCalled = true;
                           *error = g_error;
                           return g_started;
                         }};
  EXPECT_EQ(c.expected, DecideElevation(checks));
  EXPECT_EQ(c.shellCalled, g_shellCalled);
}

// An administrator, or a system without UAC, continues with no relaunch attempt. After a failed
// attempt the error decides: a cancelled prompt or a missing file ends as cancelled, while a
// denied access lets the present process go on.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElevationTest,
    ::testing::Values(
        ElevationCase{true, true, false, 0, ELEVATION_CONTINUE, false},
        ElevationCase{false, false, false, 0, ELEVATION_CONTINUE, false},
        ElevationCase{false, true, true, 0, ELEVATION_RELAUNCHED, true},
        ElevationCase{false, true, false, ERROR_CANCELLED, ELEVATION_CANCELLED, true},
        ElevationCase{false, true, false, ERROR_FILE_NOT_FOUND, ELEVATION_CANCELLED, true},
        ElevationCase{false, true, false, ERROR_ACCESS_DENIED, ELEVATION_CONTINUE, true}));

TEST(Elevation, NeverRelaunchesHere) { EXPECT_EQ(ELEVATION_CONTINUE, RelaunchElevatedIfNeeded()); }

// ---- single instance -------------------------------------------------------

TEST(Singleton, SecondHolderIsNotFirst) {
  SingletonMutex first = CreateSingletonMutex(L"ZAVO_TEST_SINGLETON_{a}");
  ASSERT_NE(nullptr, first.mutex);
  EXPECT_TRUE(first.firstInstance);
  // The name decides, not the process: a second handle taken within the same process is not the
  // first either.
  SingletonMutex second = CreateSingletonMutex(L"ZAVO_TEST_SINGLETON_{a}");
  EXPECT_FALSE(second.firstInstance);
  ReleaseSingletonMutex(second);
  ReleaseSingletonMutex(first);
  // Release empties the caller's record, which is what makes the repeated release at the end of
  // this test possible.
  EXPECT_EQ(nullptr, first.mutex);
  SingletonMutex again = CreateSingletonMutex(L"ZAVO_TEST_SINGLETON_{a}");
  EXPECT_TRUE(again.firstInstance) << "the lock goes with the last handle";
  ReleaseSingletonMutex(again);
  ReleaseSingletonMutex(again);  // harmless on an empty record
}

// ---- usage report ----------------------------------------------------------

TEST(PvReport, QueryHasTheFixedFormat) {
  // The one version fills both ver and sdk_ver, and fields without a value carry the literal text
  // "(null)". A negative user id keeps its sign.
  const std::wstring q = BuildPvQuery("BBWQOG-5987", PV_CLIENT_EXIT, 125, -42, "3.1.0.0",
                                      "0A-1B-2C-3D-4E-5F", 1765692000);
  EXPECT_EQ(
      L"/pv?appkey=586&channel=BBWQOG-5987&userid=-42&mac=0A-1B-2C-3D-4E-5F&ip=(null)&isp=(null)"
      L"&area=(null)&sessionid=(null)&preevent=(null)&currevent=client_exit&ol=125&ver=3.1.0.0"
      L"&sdk_ver=3.1.0.0&os=(null)&sr=(null)&ln=(null)&time=1765692000&appid=zorura",
      q);
}

TEST(PvReport, ValuesAreEncodedAndCannotAddFields) {
  // The channel tries to smuggle in a second userid. Its & becomes %26, = becomes %3D, the space
  // %20 and / %2F, and the two Chinese characters are encoded as their six UTF-8 bytes. The user
  // id needs more than 32 bits. Event 99 has no name and leaves currevent empty, and an empty MAC
  // stays empty instead of turning into "(null)".
  const std::wstring q = BuildPvQuery("a&userid=9 b/渠道", 99, 0, 1234567890123LL, "1.0#x", "", 1);
  EXPECT_NE(std::wstring::npos,
            q.find(L"&channel=a%26userid%3D9%20b%2F%E6%B8%A0%E9%81%93&userid=1234567890123&"));
  EXPECT_NE(std::wstring::npos, q.find(L"&currevent=&ol=0&ver=1.0%23x&sdk_ver=1.0%23x&"));
  EXPECT_NE(std::wstring::npos, q.find(L"&mac=&ip="));
  // An unknown event gives an empty string, not a null pointer, which this comparison would
  // reject.
  EXPECT_STREQ("", PvEventName(0));
  EXPECT_STREQ("install_success", PvEventName(1));
  EXPECT_STREQ("uninstall_success", PvEventName(2));
  EXPECT_STREQ("client_start", PvEventName(3));
}

// Sets an environment variable for the length of a scope and then puts back the earlier state, so
// one test's host does not leak into the next.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // Copied before setenv, which may invalidate the pointer that getenv returned. m_had tells a
    // variable that was set but empty from one that was not set; the latter has to be removed
    // again, not set to "".
    if (const char* old = getenv(name)) m_old = old, m_had = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name, m_old.c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

TEST(PvReport, SentToTheStatisticsHost) {
  zavo_peer::PlatformServer server;
  server.setDefaultReply(OkReply());
  ASSERT_TRUE(server.start());
  // The slash added here must not reach the request: the target is expected to begin with "/pv"
  // and not "//pv".
  ScopedEnv host("ZAVO_STATS_HOST", server.baseUrl() + "/");
  SendPvReport("CH-1", PV_CLIENT_START, 0, 77, "3.1.0.0");
  ASSERT_TRUE(server.waitForRequests(1, 20000));
  const zavo_peer::RecordedRequest r = server.requests().at(0);
  EXPECT_EQ("GET", r.method);
  // The MAC address depends on the machine, so the checks cover what stands before and after it.
  EXPECT_EQ(0u, r.target.find("/pv?appkey=586&channel=CH-1&userid=77&mac="));
  EXPECT_NE(std::string::npos,
            r.target.find("&currevent=client_start&ol=0&ver=3.1.0.0&sdk_ver=3.1.0.0&"));
  EXPECT_NE(std::string::npos, r.target.find("&appid=zorura"));
}

TEST(PvReport, TheReplyIsNotPrintedToTheTerminal) {
  zavo_peer::PlatformServer server;
  zavo_peer::Reply reply = OkReply();
  // Begins with the escape sequence that sets a terminal's title, so printing it would act on the
  // terminal as well as show text.
  reply.body = "\x1b]0;title\x07reply-text\n";
  server.setDefaultReply(reply);
  ASSERT_TRUE(server.start());
  ScopedEnv host("ZAVO_STATS_HOST", server.baseUrl());
  TempDir dir;
  const std::string captured = dir.Path() + "/stdout";
  // Empties the buffer first, or text printed earlier would end up in the captured file.
  std::fflush(stdout);
  // The swap is made on the descriptor, so it also catches output that bypasses this program's
  // stdio buffer. The duplicate keeps the real output for the way back.
  const int saved = dup(STDOUT_FILENO);
  FILE* file = std::fopen(captured.c_str(), "w");
  ASSERT_NE(nullptr, file);
  dup2(fileno(file), STDOUT_FILENO);
  const long status = SendStatRequest(L"/pv?x=1");
  // Has to come before the descriptor is switched back; otherwise anything still buffered would go
  // to the terminal and escape the check.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(file);
  // Shows that the reply did arrive, without which an empty capture would prove nothing.
  EXPECT_EQ(200, status);
  std::ifstream in(captured, std::ios::binary);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("", printed);
}

TEST(PvReport, SilentServerIsBounded) {
  zavo_peer::PlatformServer server;
  server.setDefaultReply(OkReply(/*silent=*/true));
  ASSERT_TRUE(server.start());
  ScopedEnv host("ZAVO_STATS_HOST", server.baseUrl());
  StatTimeouts timeouts;
  timeouts.connectMs = 500;
  timeouts.totalMs = 700;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, SendStatRequest(L"/pv?x=1", timeouts));
  // Far above the 700 ms allowed in total, so a slow machine does not fail the test while an
  // unbounded wait still does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The request did get through, so the -1 came from the missing reply and not from a failed
  // connection.
  EXPECT_TRUE(server.waitForRequests(1, 20000));
}

TEST(PvReport, HostSettingDefaultsToHttpsAndReadsTheConfigFile) {
  // A value inherited from the surrounding shell must not answer in place of the default or the
  // file.
  unsetenv("ZAVO_STATS_HOST");
  const std::wstring folder = Util::FilePathUtil::GetAppDataConfigPath();
  ASSERT_FALSE(folder.empty());
  // Joined without a separator, so the folder has to end in one.
  const std::wstring ini = folder + L"OrboConfig.ini";
  // A file left by an earlier run would hide the default checked next.
  DeleteFileW(ini.c_str());
  EXPECT_EQ(0u, GetStatsHost().find(L"https://"));
  WritePrivateProfileStringW(L"Server", L"StatsHost", L"http://127.0.0.1:1", ini.c_str());
  EXPECT_EQ(L"http://127.0.0.1:1", GetStatsHost());
  // Removed again so that later tests in this process do not pick up this host.
  DeleteFileW(ini.c_str());
}

// ---- crash report properties ----------------------------------------------

TEST(CrashProperties, ProcessorNameIsNeverEmptyHere) {
  const std::wstring name = GetCpuNameText();
  EXPECT_FALSE(name.empty());
  std::ifstream in("/proc/cpuinfo");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file may name no processor on some machines. The name must still not be empty then, but
  // there is nothing to compare it with.
  if (!win32::ProcessorNameFromCpuInfo(text).empty()) {
    EXPECT_EQ(win32::ProcessorNameFromCpuInfo(text), name);
  }
}

// ---- gift cache ------------------------------------------------------------

TEST(GiftCache, DeletesOnlyBelowAnAbsoluteCacheAndNeverThroughALink) {
  TempDir dir;
  const std::string cache = dir.Path() + "/PicCache/";
  const std::string outside = dir.Path() + "/outside";
  // Parents come before their children, since mkdir makes one level at a time.
  for (const std::string& d :
       {cache, cache + "gifts", cache + "gifts/sub", cache + "buttongif", outside}) {
    mkdir(d.c_str(), 0700);
  }
  dir.Write("PicCache/gifts/sub/g.png", "x");
  dir.Write("PicCache/buttongif/b.gif", "x");
  dir.Write("outside/keep.txt", "x");

  EXPECT_FALSE(DeleteGiftCache(L""));
  // A relative folder is refused, as it would depend on the current directory.
  EXPECT_FALSE(DeleteGiftCache(L"PicCache/"));
  EXPECT_TRUE(DeleteGiftCache(W(cache)));
  struct stat st {};
  EXPECT_NE(0, stat((cache + "gifts").c_str(), &st));
  // Only the gifts folder goes, with all its levels; its neighbour buttongif keeps its file.
  EXPECT_EQ(0, stat((cache + "buttongif/b.gif").c_str(), &st));

  // A link named "gifts" is not followed into what it points at.
  ASSERT_EQ(0, symlink(outside.c_str(), (cache + "gifts").c_str()));
  // The result is left unchecked, as what counts is that the file behind the link survives.
  DeleteGiftCache(W(cache));
  EXPECT_EQ(0, stat((outside + "/keep.txt").c_str(), &st));
}

}  // namespace

int main(int argc, char** argv) {
  // Runs ahead of the tests, which write and delete settings in the app data folder. An empty
  // result means there is no folder to work in, and the run ends with exit code 1.
  if (zavo_test::SetUpProcessFolders("launcher").empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  zavo_test::FailOnUnexpectedModal();
  return RUN_ALL_TESTS();
}
