// The setup helper library against real peers: the loopback platform server
// over HTTPS, real files, real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "Wait.h"
#include "SetupTestEnv.h"
#include "basetool/CmdLine.h"
#include "basetool/CodePage.h"
#include "basetool/Downloader.h"
#include "basetool/HttpRequest.h"
#include "basetool/LogFile.h"
#include "basetool/Misc.h"

using namespace setup_test;
using basetool::CMisc;

namespace {

// The suite shares one root and one HTTPS server, while each test gets its own work folder.
// Replies are set on the shared server, so the tests use different paths for them.
class BasetoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folders are redirected before the peer starts, since the peer puts its certificates
    // below root.
    root = MakeTempDir("basetool-");
    IsolateFolders(root);
    peer = new HttpsPeer();
    ASSERT_TRUE(peer->Start(root));
  }
  static void TearDownTestSuite() {
    // Deleting the peer stops its server before the files below root are removed.
    delete peer;
    peer = nullptr;
    RemoveTree(root);
  }
  void SetUp() override { work = MakeTempDir("bt-case-"); }
  void TearDown() override {
    // The failure hook is global. Clearing it here covers a test that an assertion ended before
    // its own reset, which would otherwise make later deletions fail.
    CMisc::SetDeleteFailureForTest(nullptr);
    RemoveTree(work);
  }
  static std::wstring W(const std::string& s) { return basetool::Utf8ToUnicode(s); }

  static std::string root;
  static HttpsPeer* peer;
  std::string work;
};
std::string BasetoolTest::root;
HttpsPeer* BasetoolTest::peer = nullptr;

// The program's own name counts as one, so "Update" alone has count 1 and an empty first argument.
// A quoted path with a space stays one argument, and even an empty line counts 1.
TEST(CmdLine, FirstArgument) {
  struct Case {
    const wchar_t* line;
    const wchar_t* first;
    int count;
  } cases[] = {{L"Update", L"", 1},
               {L"Update update_manual", L"update_manual", 2},
               {L"\"/opt/a b/Tidvar\" \"tidvar_silence\" x", L"tidvar_silence", 3},
               {L"", L"", 1}};
  for (const Case& c : cases) {
    basetool::CCmdLine cmd(c.line);
    EXPECT_EQ(cmd.GetFirstArg(), c.first) << c.line;
    EXPECT_EQ(cmd.Count(), c.count) << c.line;
  }
}

TEST(Misc, PathsAndNames) {
  EXPECT_EQ(CMisc::GetUrlFileName(L"https://h/a/b/c.exe"), L"c.exe");
  EXPECT_EQ(CMisc::GetUrlFileName(L"https://h/a/"), L"");
  EXPECT_EQ(CMisc::GetUrlFileName(L""), L"");
  // Text without any slash has no file name, the same result as an address ending in a slash.
  EXPECT_EQ(CMisc::GetUrlFileName(L"nothing"), L"");
  EXPECT_EQ(CMisc::AppendPath(L"/opt/zavo", L"Zavo.exe"), L"/opt/zavo/Zavo.exe");
  // The join leaves exactly one slash, though the folder ends in one and the name begins with a
  // backslash.
  EXPECT_EQ(CMisc::AppendPath(L"/opt/zavo/", L"\\x"), L"/opt/zavo/x");
  EXPECT_EQ(CMisc::GetFolderOfPath(L"/opt/zavo/Tidvar"), L"/opt/zavo");
  // The root keeps its slash instead of becoming empty.
  EXPECT_EQ(CMisc::GetFolderOfPath(L"/Tidvar"), L"/");
  EXPECT_TRUE(CMisc::IsVistaOrLater());
  std::wstring guid = CMisc::NewGuidText();
  // The third group is matched with lower-case letters and the others with upper-case ones.
  // regex_match covers the whole text, braces included.
  EXPECT_TRUE(std::regex_match(
      basetool::UnicodeToUtf8(guid),
      std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
      << basetool::UnicodeToUtf8(guid);
  EXPECT_NE(guid, CMisc::NewGuidText());
  EXPECT_EQ(CMisc::FindProcess(L""), 0u);
  // Starts at 1 so that the later check for 0 proves the call wrote to it.
  size_t size = 1;
  EXPECT_EQ(CMisc::LoadSkinResource(&size), nullptr);  // no archive linked into tests
  EXPECT_EQ(size, 0u);
}

TEST(CodePage, EscapeUrlKeepsReservedAndEscapesUnsafe) {
  // An escape already present stays as it is: %20 does not become %2520. The character 包 is
  // escaped byte by byte from its UTF-8 form, E5 8C 85.
  EXPECT_EQ(basetool::EscapeUrl(L"https://h/a b/包.exe?x=1&y=%20"),
            L"https://h/a%20b/%E5%8C%85.exe?x=1&y=%20");
  EXPECT_EQ(basetool::EscapeUrl(L"https://h/\"<>{}|\\^`"),
            L"https://h/%22%3C%3E%7B%7D%7C%5C%5E%60");
}

TEST_F(BasetoolTest, LoggerLinesLevelsAndSafeFile) {
  const std::string folder = work + "/Zavo/orbo";
  const std::string file = folder + "/update.log";
  // Neither folder exists yet, so Open has to make them; their mode is checked below.
  ASSERT_TRUE(basetool::CLogFile::Instance().Open(W(file).c_str()));
  // Mixes narrow text, wide text and a number in one line. The message supplies its own line end,
  // and the file is read right after, so the lines must have reached it by then.
  BT_LOG(basetool::LOG_WARNING) << "CUpdate::Test" << L" 中文 " << 42 << "\r\n";
  BT_LOG(basetool::LOG_ERROR) << "CUpdate::Test"
                              << " second"
                              << "\r\n";
  std::string text = ReadFile(file);
  // The level names are padded to eight columns, as in " WARNING" and "  ERROR ".
  EXPECT_TRUE(std::regex_search(text, std::regex("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                 "\\[ WARNING\\] : CUpdate::Test 中文 42\r\n"
                                                 "\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                 "\\[  ERROR \\] : CUpdate::Test second\r\n$")))
      << text;
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The log and its folder are open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link in the log's place is not followed.
  const std::string target = work + "/elsewhere";
  WriteFile(target, "keep");
  const std::string linked = work + "/linked.log";
  ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
  EXPECT_FALSE(basetool::CLogFile::Instance().Open(W(linked).c_str()));
  // After the refused Open this line must not reach the link's target.
  BT_LOG(basetool::LOG_INFO) << "x"
                             << "\r\n";
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(BasetoolTest, HttpRequestReadsTheWholeReply) {
  std::string big(5000, 'x');
  // The braces mark both ends, so a reply cut at either side is easy to see in a failure.
  big[0] = '{';
  big[4999] = '}';
  zavo_peer::Reply r;
  r.body = big;
  peer->server->setReply("/c/big.action", r);
  basetool::CHttpRequest req;
  ASSERT_TRUE(req.SetUrl(W(peer->Url("/c/big.action?status=1"))));
  // The path includes the query, and the recorded target below shows that it is sent that way.
  EXPECT_EQ(req.Path(), L"/c/big.action?status=1");
  EXPECT_EQ(req.Host(), L"127.0.0.1");
  EXPECT_EQ(req.Port(), peer->server->port());
  std::string reply;
  ASSERT_TRUE(req.Get(&reply)) << req.GetError();
  EXPECT_EQ(reply, big);
  auto recorded = peer->server->requests().back();
  EXPECT_EQ(recorded.target, "/c/big.action?status=1");
  EXPECT_TRUE(recorded.tls);
  EXPECT_EQ(recorded.header("Accept"), "*/*");

  zavo_peer::Reply missing;
  missing.status = 404;
  peer->server->setReply("/c/missing.action", missing);
  ASSERT_TRUE(req.SetUrl(W(peer->Url("/c/missing.action"))));
  // reply still holds the 5000 bytes of the first request, so finding it empty shows that a failed
  // Get clears it.
  EXPECT_FALSE(req.Get(&reply));
  EXPECT_TRUE(reply.empty());

  zavo_peer::Reply huge;
  // One byte over the limit refuses the reply as a whole.
  huge.body = std::string(basetool::CHttpRequest::MAX_REPLY_BYTES + 1, 'y');
  peer->server->setReply("/c/huge.action", huge);
  ASSERT_TRUE(req.SetUrl(W(peer->Url("/c/huge.action"))));
  EXPECT_FALSE(req.Get(&reply));

  // An empty address and a scheme other than http or https fail here, before any request.
  EXPECT_FALSE(req.SetUrl(L""));
  EXPECT_FALSE(req.SetUrl(L"ftp://127.0.0.1/x"));
}

TEST_F(BasetoolTest, DownloaderReportsRisingPercentToHundred) {
  zavo_peer::Reply r;
  // Eight pieces of 10000 bytes, each with its own letter, so a lost or swapped piece shows in the
  // comparison. The delay spreads them out so that progress is reported more than twice.
  for (int i = 0; i < 8; ++i) r.pieces.push_back(std::string(10000, static_cast<char>('a' + i)));
  r.pieceDelayMs = 20;
  peer->server->setReply("/pkg/slow.bin", r);
  std::vector<int> seen;
  basetool::CDownloader d;
  // The dl folder does not exist; Download makes it.
  const std::string file = work + "/dl/slow.bin";
  ASSERT_TRUE(d.Download(W(peer->Url("/pkg/slow.bin")), W(file),
                         [&](const std::wstring&, const std::wstring& f, int p) {
                           EXPECT_EQ(f, W(file));
                           seen.push_back(p);
                         }))
      << basetool::UnicodeToUtf8(d.GetError());
  ASSERT_FALSE(seen.empty());
  // The percentage may repeat but must not fall, and it has to end at 100.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_GT(seen.size(), 2u);
  std::string expected;
  for (auto& p : r.pieces) expected += p;
  EXPECT_EQ(ReadFile(file), expected);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each bad reply must give false and an error text that starts as its row says.
TEST_F(BasetoolTest, DownloaderFailureTexts) {
  zavo_peer::Reply notFound;
  notFound.status = 404;
  notFound.body = "gone";
  zavo_peer::Reply empty;
  empty.body = "";
  zavo_peer::Reply cutShort;
  cutShort.body = std::string(1000, 'c');
  // Promises 5000 bytes and sends 1000, so the download fails midway. Its row has an empty prefix,
  // which matches anything; what counts there is that some text is set.
  cutShort.declaredLength = 5000;
  zavo_peer::Reply noLength;
  noLength.body = std::string(1000, 'n');
  // Without an announced length the size is reported as -1 and the download is refused.
  noLength.noLength = true;
  struct Case {
    const char* path;
    zavo_peer::Reply reply;
    const char* text;  // expected error text (prefix)
  } cases[] = {{"/d/404", notFound, "http server error, status code 404"},
               {"/d/empty", empty, "http server error, content len 0"},
               {"/d/short", cutShort, ""},
               {"/d/nolength", noLength, "http server error, content len -1"}};
  int n = 0;
  for (const Case& c : cases) {
    peer->server->setReply(c.path, c.reply);
    basetool::CDownloader d;
    // A fresh name for each row, because a file already at the target would itself be a reason to
    // refuse.
    const std::string file = work + "/f" + std::to_string(n++);
    EXPECT_FALSE(d.Download(W(peer->Url(c.path)), W(file), nullptr)) << c.path;
    const std::string error = basetool::UnicodeToUtf8(d.GetError());
    EXPECT_FALSE(error.empty()) << c.path;
    EXPECT_EQ(error.compare(0, strlen(c.text), c.text), 0) << c.path << ": " << error;
  }
  // Announced length other than the expected size, by one byte either way
  // or altogether: refused before writing.
  zavo_peer::Reply ok;
  ok.body = std::string(100, 'k');
  peer->server->setReply("/d/ok", ok);
  basetool::CDownloader::Limits limits;
  // The reply has 100 bytes, so just the last value fits. An expected size of 0 is refused too: it
  // is taken as a real size and not as "no limit".
  for (int64_t expected : {99, 101, 0, 100}) {
    SCOPED_TRACE(expected);
    basetool::CDownloader d;
    const std::string file = work + "/sized-" + std::to_string(expected);
    limits.expectedSize = expected;
    const bool fits = expected == 100;
    EXPECT_EQ(d.Download(W(peer->Url("/d/ok")), W(file), nullptr, limits), fits)
        << basetool::UnicodeToUtf8(d.GetError());
    EXPECT_EQ(Exists(file), fits);
    if (fits) {
      EXPECT_EQ(ReadFile(file), ok.body);
    }
  }
  // Plain http refused when https is required, redirects included.
  limits.expectedSize = 100;
  limits.httpsOnly = true;
  basetool::CDownloader plain;
  EXPECT_FALSE(plain.Download(L"http://127.0.0.1:1/d/ok", W(work + "/plain"), nullptr, limits));
  zavo_peer::Reply redirect;
  redirect.status = 302;
  // The first address is https and leads to a plain http one, so the rule has to hold for the
  // redirect's target as well as for the address given.
  redirect.headers.push_back(
      {"Location", "http://127.0.0.1:" + std::to_string(peer->server->port()) + "/d/ok"});
  peer->server->setReply("/d/redirect", redirect);
  basetool::CDownloader redirected;
  EXPECT_FALSE(
      redirected.Download(W(peer->Url("/d/redirect")), W(work + "/redirected"), nullptr, limits));
  EXPECT_FALSE(Exists(work + "/redirected"));
  // An existing file (or a link) in the target's place is never written through.
  WriteFile(work + "/there", "mine");
  basetool::CDownloader existing;
  // With the size right and https no longer required, the file in the way is the reason left to
  // refuse.
  limits.httpsOnly = false;
  EXPECT_FALSE(existing.Download(W(peer->Url("/d/ok")), W(work + "/there"), nullptr, limits));
  EXPECT_EQ(ReadFile(work + "/there"), "mine");
}

// The announced length is bounded before any file is made (the file is
// sized to it), and a download under the set rate is given up and says so.
TEST_F(BasetoolTest, DownloaderBoundsTheLengthAndTheRate) {
  zavo_peer::Reply ok;
  ok.body = std::string(100, 'k');
  peer->server->setReply("/d/bounded", ok);
  zavo_peer::Reply huge;
  huge.body = "h";
  // Announces 2^40 bytes and sends one. The refusal has to come from the announced length, before
  // a file of that size is made.
  huge.declaredLength = 1LL << 40;
  peer->server->setReply("/d/huge", huge);
  // The limit is inclusive: 100 bytes pass with maxSize 100 and fail with 99. The last row uses
  // the default limit.
  struct Case {
    const char* path;
    int64_t maxSize;
    bool stored;
  } cases[] = {{"/d/bounded", 99, false},
               {"/d/bounded", 100, true},
               {"/d/huge", basetool::CDownloader::kDefaultMaxSize, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.maxSize));
    basetool::CDownloader::Limits limits;
    limits.maxSize = c.maxSize;
    basetool::CDownloader d;
    const std::string file = work + "/bounded-" + std::to_string(n++);
    EXPECT_EQ(d.Download(W(peer->Url(c.path)), W(file), nullptr, limits), c.stored);
    EXPECT_EQ(Exists(file), c.stored);
    if (!c.stored) {
      // rfind with position 0 tests whether the text starts with the prefix.
      EXPECT_EQ(basetool::UnicodeToUtf8(d.GetError()).rfind("file too large, content len ", 0), 0u)
          << basetool::UnicodeToUtf8(d.GetError());
    }
  }

  zavo_peer::Reply trickle;
  trickle.body = std::string(3000, 't');
  trickle.trickleMs = 20;
  peer->server->setReply("/d/trickle", trickle);
  basetool::CDownloader::Limits slow;
  // Asks for 1048576 bytes a second, at which the 3000 bytes would take about 3 ms. The peer sends
  // them far more slowly, and the rate is judged with a stall time of one second.
  slow.minBytesPerS = 1 << 20;
  slow.stallTimeoutS = 1;
  basetool::CDownloader d;
  int percent = 0;
  EXPECT_FALSE(d.Download(
      W(peer->Url("/d/trickle")), W(work + "/trickle"),
      [&](const std::wstring&, const std::wstring&, int p) { percent = p; }, slow));
  EXPECT_TRUE(d.TooSlow());
  // Some progress but less than 100 shows that the download was given up while data still came, so
  // silence was not the cause.
  EXPECT_GT(percent, 0) << "bytes were arriving";
  EXPECT_LT(percent, 100);
  // Another failure is not slowness.
  EXPECT_FALSE(d.Download(W(peer->Url("/d/bounded")), W(work + "/trickle"), nullptr, slow));
  EXPECT_FALSE(d.TooSlow());
}

TEST_F(BasetoolTest, StopEndsAStalledDownloadWithTheFullLengthFile) {
  zavo_peer::Reply stall;
  // The first piece is 4000 of 10000 bytes, which is the 40 percent the progress callback waits
  // for.
  stall.pieces = {std::string(4000, 's'), std::string(6000, 't')};
  stall.pieceDelayMs = 60000;  // the second piece never comes while the test runs
  peer->server->setReply("/d/stall", stall);
  basetool::CDownloader d;
  // Set in the progress callback and read by the stopper thread, hence atomic.
  std::atomic<bool> half{false};
  const std::string file = work + "/stalled";
  std::thread stopper([&] {
    // The wait is bounded, so Stop is called even if 40 percent is never reached; the check of
    // half then reports it.
    zavo_test::WaitUntil([&] { return half.load(); }, 10000);
    d.Stop();
  });
  auto started = std::chrono::steady_clock::now();
  bool ok = d.Download(W(peer->Url("/d/stall")), W(file),
                       [&](const std::wstring&, const std::wstring&, int p) {
                         if (p >= 40) half = true;
                       });
  auto stoppedAfter = std::chrono::steady_clock::now() - started;
  // The thread uses d and half by reference, so it has to end before they go out of scope.
  stopper.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(half.load());
  EXPECT_LT(stoppedAfter,
            std::chrono::seconds(30));  // bounded: the stall time-out never had to fire
  std::string bytes = ReadFile(file);
  // The file gets its full length at the start, so a stopped download leaves 4000 real bytes
  // followed by 6000 zeros. Its size alone does not show that a download finished.
  ASSERT_EQ(bytes.size(), 10000u);
  EXPECT_EQ(bytes.substr(0, 4000), std::string(4000, 's'));
  EXPECT_EQ(bytes.substr(4000), std::string(6000, '\0'));
}

// Deleting goes on after a failure: what can go is removed, the rest is renamed and the call
// returns false.
TEST_F(BasetoolTest, DeleteFolderRemovesLinksNotTargetsAndRenamesFailures) {
  const std::string dir = work + "/install";
  MakeDirs(dir + "/sub/deeper");
  WriteFile(dir + "/a.txt", "a");
  WriteFile(dir + "/sub/deeper/b.txt", "b");
  WriteFile(dir + "/sub/busy.dll", "busy");
  const std::string outside = work + "/outside";
  MakeDirs(outside);
  WriteFile(outside + "/precious", "p");
  // One link to a folder and one to a file, both leading out of the tree. The links must go while
  // their targets stay.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/sub/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (dir + "/filelink").c_str()), 0);
  ASSERT_TRUE(basetool::CLogFile::Instance().Open(W(work + "/log/tidvar.log").c_str()));
  // Plays a file that cannot be deleted, by refusing each path that contains its name.
  CMisc::SetDeleteFailureForTest(
      [](const std::string& p) { return p.find("busy.dll") != std::string::npos; });

  EXPECT_FALSE(CMisc::DeleteFolder(W(dir)));
  EXPECT_EQ(ReadFile(outside + "/precious"), "p");
  EXPECT_FALSE(Exists(dir + "/a.txt"));
  EXPECT_FALSE(Exists(dir + "/sub/link"));
  EXPECT_FALSE(Exists(dir + "/filelink"));
  EXPECT_FALSE(Exists(dir + "/sub/deeper"));
  EXPECT_FALSE(Exists(dir + "/sub/busy.dll"));
  // The file that could not go is renamed and its folders stay.
  std::string listing;
  // Lists what is left in sub. The pattern below spans the whole listing, so the renamed file must
  // be the one entry there.
  for (const char* cmd : {"ls "}) {
    FILE* p = popen((cmd + dir + "/sub").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) listing += buf;
    if (p) pclose(p);
  }
  // The new name is the old one, then .error. and a GUID in the form NewGuidText gives.
  EXPECT_TRUE(
      std::regex_search(listing, std::regex("^busy\\.dll\\.error\\.\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-"
                                            "9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\n$")))
      << listing;
  const std::string log = ReadFile(work + "/log/tidvar.log");
  // Successes are logged as well, at INFO, while the file that stayed gets a WARNING with an error
  // code.
  EXPECT_NE(
      log.find("[  INFO  ] : basetool::CMisc::DeleteFolder " + dir + "/a.txt 文件删除成功\r\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("[ WARNING] : basetool::CMisc::DeleteFolder " + dir +
                     "/sub/busy.dll 文件删除失败,错误码："),
            std::string::npos)
      << log;

  // With the hook gone, a second run also removes the renamed file and the folders that had stayed
  // for it.
  CMisc::SetDeleteFailureForTest(nullptr);
  EXPECT_TRUE(CMisc::DeleteFolder(W(dir)));
  EXPECT_FALSE(Exists(dir));
  // A folder that is already gone counts as a failure, with its own log text.
  EXPECT_FALSE(CMisc::DeleteFolder(W(dir)));
  EXPECT_NE(basetool::CLogFile::Instance().LastLine().find(" 文件不存在"), std::string::npos);
  WriteFile(work + "/plain", "x");
  // A path that is a plain file is refused, and the file stays.
  EXPECT_FALSE(CMisc::DeleteFolder(W(work + "/plain")));
  EXPECT_NE(basetool::CLogFile::Instance().LastLine().find(" 不是文件夹"), std::string::npos);
  EXPECT_TRUE(Exists(work + "/plain"));
}

// A program that writes into the folder while it is deleted leaves folders
// behind with no entry that failed: each is logged with what it holds.
TEST_F(BasetoolTest, FoldersFilledDuringTheDeleteAreLoggedAsLeft) {
  const std::string dir = work + "/racing";
  MakeDirs(dir + "/sub");
  WriteFile(dir + "/sub/a.txt", "a");
  WriteFile(dir + "/b.txt", "b");
  ASSERT_TRUE(basetool::CLogFile::Instance().Open(W(work + "/log/race.log").c_str()));
  const std::string late = dir + "/sub/late.txt";
  // The hook serves as a timer here: it is asked about a.txt after sub was listed, writes late.txt
  // at that moment and returns false, so no deletion is made to fail.
  CMisc::SetDeleteFailureForTest([late](const std::string& p) {
    // Once the folder is listed, a file appears in it.
    if (p.size() > 9 && p.compare(p.size() - 9, 9, "sub/a.txt") == 0) WriteFile(late, "x");
    return false;
  });
  // late.txt was not in the listing, so sub is not empty and stays, and racing stays because of
  // sub. The result is false although no single entry failed.
  EXPECT_FALSE(CMisc::DeleteFolder(W(dir)));
  CMisc::SetDeleteFailureForTest(nullptr);
  EXPECT_TRUE(Exists(late));
  EXPECT_FALSE(Exists(dir + "/b.txt"));
  const std::string log = ReadFile(work + "/log/race.log");
  // Both folders report one entry left: sub holds late.txt and racing holds sub.
  for (const std::string& left : {dir + "/sub", dir})
    EXPECT_NE(log.find("[ WARNING] : basetool::CMisc::DeleteFolder " + left +
                       " 文件夹未删除，仍有 1 项\r\n"),
              std::string::npos)
        << left << "\n"
        << log;
  // A new run lists late.txt from the start and can finish.
  EXPECT_TRUE(CMisc::DeleteFolder(W(dir)));
}

TEST_F(BasetoolTest, ProcessesByVerifiedPathAndRun) {
  // Two copies of one program: the installation's and a decoy of the same name.
  MakeDirs(work + "/install");
  MakeDirs(work + "/decoy");
  const std::string real = work + "/install/Zavo";
  const std::string decoy = work + "/decoy/Zavo";
  // Copies of sleep are real programs, so the running process has the copy's path. With the
  // argument 30 they also end by themselves if an assertion leaves the test early.
  ASSERT_EQ(system(("cp /bin/sleep '" + real + "' && cp /bin/sleep '" + decoy + "'").c_str()), 0);
  // A wait of 0 returns while the program is still running.
  ASSERT_TRUE(CMisc::RunProcess(L"30", W(real), 0));
  ASSERT_TRUE(CMisc::RunProcess(L"30", W(decoy), 0));
  std::vector<DWORD> found;
  // A new process may not show its path at once, so the search is repeated for up to two seconds
  // and the last result kept.
  zavo_test::WaitUntil(
      [&] {
        found = CMisc::FindProcessesByPath(W(real));
        return !found.empty();
      },
      2000);
  // Exactly one match means the decoy, which has the same file name in another folder, was not
  // taken for the real one.
  ASSERT_EQ(found.size(), 1u);
  std::vector<DWORD> decoys = CMisc::FindProcessesByPath(W(decoy));
  ASSERT_EQ(decoys.size(), 1u);
  // The search by name ignores case and the .exe ending: "zavo.exe" finds a process called Zavo.
  EXPECT_NE(CMisc::FindProcess(L"zavo.exe"), 0u);
  // The result is the number of processes ended.
  EXPECT_EQ(CMisc::TerminateProcessesByPath(W(real), 0), 1);
  EXPECT_TRUE(CMisc::FindProcessesByPath(W(real)).empty());
  // Signal 0 sends nothing and just checks that the process exists.
  EXPECT_EQ(kill(static_cast<pid_t>(decoys[0]), 0), 0);  // the decoy lives on
  EXPECT_EQ(CMisc::TerminateProcessesByPath(W(decoy), 0), 1);

  // Waiting for a program with its argument; the exit code comes back.
  const std::string script = work + "/pkg";
  // The script writes its first argument to a file beside itself and exits with 3. Mode 0700 makes
  // it executable.
  WriteFile(script, "#!/bin/sh\necho \"$1\" > \"$0.args\"\nexit 3\n", 0700);
  DWORD code = 0;
  // The call waits for the script to end, so the exit code and the argument file are complete when
  // they are read.
  ASSERT_TRUE(CMisc::RunProcess(L"update_silence", W(script), INFINITE, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ReadFile(script + ".args"), "update_silence\n");
  // A program that does not exist gives false instead of an endless wait.
  EXPECT_FALSE(CMisc::RunProcess(L"x", W(work + "/none"), INFINITE));
}

}  // namespace
