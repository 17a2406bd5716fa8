/*
 * Tests command lines, child processes, program launching, and a few queries about the system and
 * the user's rights. Most process tests start the helper program, wait on its handle with a
 * generous limit, and judge it by its exit code or by a file it wrote. The launching tests either
 * register an opener that records addresses or put a script in place of the desktop's own opener,
 * so no real browser is started. Handles returned by a launch belong to the test, which closes
 * them once the child has ended.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "Wait.h"
#include "test_util.h"

namespace {

// How long a started helper may take to run to its end: a watchdog, not a
// speed target (an instrumented child on a busy machine takes seconds just
// to start).
constexpr DWORD kChildLifeMs = 60000;

// Copies the arguments out before the array is released. CommandLineToArgvW returns pointers and
// strings in one block, so a single LocalFree frees them all. The array must also end with a null
// pointer after the last argument.
std::vector<std::wstring> Split(const wchar_t* line) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &argc);
  std::vector<std::wstring> out;
  for (int i = 0; i < argc; ++i) out.push_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  LocalFree(argv);
  return out;
}

struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

TEST(CommandLine, WindowsSplittingRules) {
  // Before a quote, backslashes count in pairs. With three, one pair gives a backslash and the
  // third makes the quote literal, so a\\\"b becomes a\"b. With two, the pair gives a backslash
  // and the quote opens a quoted part, so the space in "b c" does not split.
  const std::vector<SplitCase> cases = {
      {L"update.exe update_start", {L"update.exe", L"update_start"}},
      {L"\"C:\\Program Files\\Zavo\\update.exe\" update_manual",
       {L"C:\\Program Files\\Zavo\\update.exe", L"update_manual"}},
      {L"p  a\tb", {L"p", L"a", L"b"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},    // 3 backslashes + quote
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},  // 2 backslashes + quote
      {L"p a\\b\\c", {L"p", L"a\\b\\c"}},      // backslashes alone stay
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},      // "" inside quotes
      {L"p \"\"", {L"p", L""}},                // an empty argument
      {L"\"C:\\a\\\" b", {L"C:\\a\\", L"b"}},  // no escapes in the program name
      {L"tidvar.exe tidvar_silence", {L"tidvar.exe", L"tidvar_silence"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(Split(c.line), c.args) << kt::Utf8(c.line);
  // An empty line gives the program's own path.
  std::vector<std::wstring> self = Split(L"");
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0], win32::ProgramPath());
}

TEST(CommandLine, QuotingRoundTripsThroughSplitting) {
  const std::vector<std::wstring> args = {
      L"plain", L"with space",    L"quote\"inside", L"trailing\\", L"back\\\\slash \"mix\"",
      L"",      L"\u4E2D\u6587 x"};
  // The program name is put in bare, because the splitter reads it by other rules, without
  // escapes; QuoteArgument is meant for the arguments after it.
  std::wstring line = L"prog";
  for (const std::wstring& a : args) line += L" " + win32::QuoteArgument(a);
  std::vector<std::wstring> expected = {L"prog"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(Split(line.c_str()), expected);
  // This process's own command line splits back into its arguments.
  std::vector<std::wstring> own = Split(GetCommandLineW());
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own[0].find(L"test_win32_kernel"), std::wstring::npos);
}

// Takes the line by value, because CreateProcessW wants a buffer it may write to. A failed start
// is recorded but does not stop the test: the zeroed struct comes back, so callers check hProcess.
// On success the caller owns both handles.
PROCESS_INFORMATION Start(std::wstring cmd) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  EXPECT_TRUE(
      CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << kt::Utf8(cmd) << " error " << GetLastError();
  return pi;
}

// Gives up the two handles; a child still running is not ended by this.
void Close(PROCESS_INFORMATION& pi) {
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Processes, ExitCodeAfterWait) {
  PROCESS_INFORMATION pi = Start(L"win32_kernel_helper.exe exit 7");
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_GT(pi.dwProcessId, 0u);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, kChildLifeMs), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  // The main thread's handle must be signalled as well once the process is over, so a zero wait is
  // enough.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  Close(pi);
}

TEST(Processes, TerminateGivesTheChosenExitCode) {
  // The name is in capitals on purpose: it must find the helper all the same, as on Windows, where
  // file names ignore case.
  PROCESS_INFORMATION pi = Start(L"WIN32_KERNEL_HELPER.EXE sleep 60000");
  ASSERT_NE(pi.hProcess, nullptr);
  // The short wait has to time out, which shows the child is running before its exit code is read
  // as STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // Zero is chosen so that a child ended by force still reports the code asked for, not one made
  // from a signal.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 0));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, kChildLifeMs), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // A process that has ended cannot be ended again, and the code already read stands.
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  Close(pi);
}

// A program that started another and ends before it leaves no thread of its
// own running (the one that watched the child is joined at its end). A
// joined thread the kernel has not yet finished ending is listed apart, as
// ending, and not counted.
TEST(Processes, AProgramEndingBeforeItsChildLeavesNoThreadRunning) {
  const std::string out = kt::NewFolder("leave") + "/out";
  PROCESS_INFORMATION pi = Start(L"\"" + kt::Wide(kt::HelperPath()) + L"\" leave " + kt::Wide(out));
  ASSERT_NE(pi.hProcess, nullptr);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, kChildLifeMs), WAIT_OBJECT_0);
  // Starts at 1, so a call that leaves it untouched cannot pass for a clean exit.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  Close(pi);
  const std::string text = kt::ReadBytes(out);
  std::istringstream lines(text);
  std::string line;
  int child = 0;
  std::vector<std::string> threads;
  // The offsets are the lengths of the prefixes: 6 for "child " and 7 for "thread ". Lines that
  // begin with "ending " match neither and are left out of the count.
  while (std::getline(lines, line)) {
    if (line.rfind("child ", 0) == 0) child = std::atoi(line.c_str() + 6);
    if (line.rfind("thread ", 0) == 0) threads.push_back(line.substr(7));
  }
  // Must stop the test before the kill below: with a pid of 0, kill would signal the test's own
  // process group.
  ASSERT_GT(child, 0) << text;
  // The grandchild is not ours to wait for: it is ended here.
  EXPECT_EQ(0, kill(child, SIGKILL));
#ifdef __SANITIZE_THREAD__
  // The race checker's own thread, started with the program's first thread.
  EXPECT_EQ(threads.size(), 2u) << text;
#else
  // The one left is the helper's main thread, which is itself running the exit handler that writes
  // the list.
  EXPECT_EQ(threads.size(), 1u) << text;
#endif
}

TEST(Processes, MissingProgramFails) {
  std::wstring cmd = L"no_such_program.exe x";
  STARTUPINFOW si = {};
  PROCESS_INFORMATION pi = {};
  EXPECT_FALSE(
      CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Processes, ArgumentsArriveUnchanged) {
  std::string out = kt::NewFolder("args") + "/out";
  // Written by hand rather than with QuoteArgument, so the raw forms are tested. The escaped
  // quotes arrive as "q" with its quotes, and the closing pair of quotes is an empty argument,
  // which shows in the file as an empty last line.
  std::wstring cmd = L"\"" + kt::Wide(kt::HelperPath()) + L"\" args " + kt::Wide(out) +
                     L" \"two words\" \\\"q\\\" \u4E2D\u6587 \"\"";
  PROCESS_INFORMATION pi = Start(cmd);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, kChildLifeMs), WAIT_OBJECT_0);
  Close(pi);
  EXPECT_EQ(kt::ReadBytes(out), "two words\n\"q\"\n\xE4\xB8\xAD\xE6\x96\x87\n\n");
}

TEST(Processes, ToolhelpFindsAChildByItsExeName) {
  PROCESS_INFORMATION pi = Start(L"win32_kernel_helper.exe sleep 60000");
  ASSERT_NE(pi.hProcess, nullptr);
  // The child's program is in place once its image path is the helper.
  std::wstring image;
  // The result of the wait is not used: if time runs out, the comparison after it fails and shows
  // the last path seen.
  zavo_test::WaitUntil(
      [&] {
        return win32::GetProcessImagePath(pi.dwProcessId, &image) &&
               image == kt::Wide(kt::HelperPath());
      },
      5000);
  EXPECT_EQ(image, kt::Wide(kt::HelperPath()));
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry = {};
  // The size has to be set before the first call, which uses it to recognise the struct.
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    // The name is compared without regard to case, and the pid is needed too, since another helper
    // with the same name may be running.
    if (_wcsicmp(entry.szExeFile, L"Win32_Kernel_Helper.exe") == 0 &&
        entry.th32ProcessID == pi.dwProcessId) {
      found = entry.th32ProcessID;
      EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
    }
  }
  CloseHandle(snap);
  EXPECT_EQ(found, pi.dwProcessId);
  // Opened by id, the process is the same object: waitable, path-verified.
  HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pi.dwProcessId);
  ASSERT_NE(opened, nullptr);
  wchar_t path[MAX_PATH];
  // Holds the buffer's capacity going in and the path's length without the terminator coming out,
  // which is why the string below is built from it.
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(opened, 0, path, &size));
  EXPECT_EQ(std::wstring(path, size), kt::Wide(kt::HelperPath()));
  ASSERT_TRUE(TerminateProcess(opened, 0));
  EXPECT_EQ(WaitForSingleObject(opened, kChildLifeMs), WAIT_OBJECT_0);
  // This handle is separate from the one in pi, although both name the same process, so each is
  // closed.
  CloseHandle(opened);
  Close(pi);
}

struct Opened {
  std::vector<std::wstring> addresses;
};

// The context is the Opened that the test registered along with this function, so that object has
// to live until the opener is taken away again.
bool RecordOpener(const std::wstring& address, void* context) {
  static_cast<Opened*>(context)->addresses.push_back(address);
  return true;
}

TEST(Processes, OwnerOfAProcess) {
  EXPECT_TRUE(win32::IsProcessOfCurrentUser(GetCurrentProcessId()));
  // Above the kernel's largest process id: no such process.
  EXPECT_FALSE(win32::IsProcessOfCurrentUser(4194305));
}

TEST(SystemInfo, ProcessorNameFromCpuInfo) {
  // The first "model name" wins, so the second processor is ignored. A name of blanks counts as
  // missing and lets "Hardware" answer. "Processor" with a capital is a name, while "processor" in
  // small letters is just an index and is never returned. With no usable line the result is empty.
  const struct {
    const char* text;
    const wchar_t* name;
  } cases[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
       "processor\t: 1\nmodel name\t: second\n",
       L"Intel(R) Xeon(R) CPU @ 2.20GHz"},
      {"processor\t: 0\nBogoMIPS\t: 50.00\nHardware\t: BCM2835\n", L"BCM2835"},
      {"Processor\t: ARMv7 Processor rev 4 (v7l)\n", L"ARMv7 Processor rev 4 (v7l)"},
      {"processor\t: 0\ncpu\t\t: POWER9 (raw), altivec supported\n",
       L"POWER9 (raw), altivec supported"},
      {"model name\t:   \nHardware\t: fallback\n", L"fallback"},
      {"processor\t: 0\nflags\t: fpu\n", L""},
      {"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::wstring(c.name), win32::ProcessorNameFromCpuInfo(c.text)) << c.text;
}

TEST(Shell, OpensOnlyHttpAddressesAndPrograms) {
  Opened opened;
  win32::SetBrowserOpener(RecordOpener, &opened);
  // The returned handle is really a number: above 32 means success, and 32 or less is an error
  // code.
  auto result = [](HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); };
  EXPECT_GT(result(ShellExecuteW(nullptr, L"open", L"https://web.example/l/hall?platform=2",
                                 nullptr, nullptr, SW_SHOWNORMAL)),
            32);
  // The scheme is matched without regard to case, and the address is handed on as written, not put
  // into small letters.
  EXPECT_GT(result(ShellExecuteW(nullptr, nullptr, L"HTTP://web.example/x", nullptr, nullptr,
                                 SW_SHOWNORMAL)),
            32);
  for (const wchar_t* refused :
       {L"file:///etc/passwd", L"javascript:alert(1)", L"mailto:a@b.c", L"ftp://host/x"}) {
    EXPECT_LE(result(ShellExecuteW(nullptr, L"open", refused, nullptr, nullptr, SW_SHOWNORMAL)), 32)
        << kt::Utf8(refused);
  }
  // A document is not a program: it is not opened either.
  std::string doc = kt::NewFolder("doc") + "/readme.txt";
  kt::WriteBytes(doc, "x");
  EXPECT_LE(result(ShellExecuteW(nullptr, L"open", kt::Wide(doc).c_str(), nullptr, nullptr,
                                 SW_SHOWNORMAL)),
            32);
  // A browser asked for by program name is reported as not found, even with a web address as its
  // parameter; the recorded list below shows that nothing was opened for it.
  EXPECT_EQ(result(ShellExecuteW(nullptr, L"open", L"iexplore.exe", L"https://x", nullptr,
                                 SW_SHOWNORMAL)),
            SE_ERR_FNF);
  // Taken away before the function returns, because the registered context points to a local
  // variable.
  win32::SetBrowserOpener(nullptr, nullptr);
  EXPECT_EQ(opened.addresses, (std::vector<std::wstring>{L"https://web.example/l/hall?platform=2",
                                                         L"HTTP://web.example/x"}));
}

// A page's address with its query names no program, even when a file of
// that very name was planted: characters no Windows file name holds are
// refused before any lookup. The same script under a plain name runs.
TEST(Shell, AnAddressWithAQueryIsNeverRunAsAPlantedProgram) {
  const std::string folder = kt::NewFolder("planted");
  const std::string marker = folder + "/ran";
  // The script appends rather than overwrites, so a second run would leave a second line in the
  // marker.
  const std::string script = "#!/bin/sh\necho ran >> '" + marker + "'\n";
  struct Case {
    const char* name;
    bool runs;
  } cases[] = {
      {"x?platform=2&vid=client_default_channelid", false},
      {"x*", false},
      {"x|y", false},
      {"x<y>", false},
      {"x\"y", false},
      {"x\ty", false},
      {"plain-x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    kt::WriteBytes(path, script);
    // These names are legal on Linux and the files are executable, so a refusal must come from the
    // name itself and not from a missing or unusable file.
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    // Kept in a variable of its own, because info holds just a pointer to the text and needs it
    // until the call is done.
    const std::wstring file = kt::Wide(path);
    info.lpFile = file.c_str();
    const BOOL started = ShellExecuteExW(&info);
    EXPECT_EQ(c.runs, started != FALSE);
    if (!c.runs) {
      EXPECT_LE(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
      EXPECT_EQ(info.hProcess, nullptr);
      continue;
    }
    // The process handle is returned because the mask asks for it, and it is then the test's to
    // close.
    ASSERT_NE(info.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, kChildLifeMs), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
  }
  // Only the plain name ran, once.
  EXPECT_EQ(kt::ReadBytes(marker), "ran\n");
}

// The address can carry the login token; a command line is readable by
// every local user. The browser is handed a page only this user can read,
// which sends it on to the address. A stand-in "xdg-open" records what it got.
TEST(Shell, TheBrowserIsHandedAPrivatePageNotTheAddress) {
  const std::string bin = kt::NewFolder("fakeopen");
  const std::string record = bin + "/record";
  // The script records the number of arguments, the first argument, the modes of the page and of
  // its folder, and then the page itself. It writes to a temporary name and renames it at the end,
  // so the waiting test cannot read half a record.
  ASSERT_TRUE(kt::WriteBytes(
      bin + "/xdg-open",
      "#!/bin/sh\n{ printf '%s\\n' \"$#\" \"$1\"; stat -c '%a' \"$1\" \"$(dirname \"$1\")\"; "
      "cat \"$1\"; } > '" +
          record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n"));
  ASSERT_EQ(0, chmod((bin + "/xdg-open").c_str(), 0755));
  const char* path = getenv("PATH");
  kt::ScopedEnv onPath("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
  // With no opener registered, the call takes the real route through xdg-open.
  win32::SetBrowserOpener(nullptr, nullptr);
  // The tail holds a double quote, angle brackets, a single quote and a Chinese character, so both
  // escapings below have something to change.
  const std::wstring address =
      L"https://web.test/client/"
      L"redirect.action?chipher=SECRET-TOKEN&url=https%3A%2F%2Fweb.test%2F\"<x>'\u4e2d";
  ASSERT_GT(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
            32);
  // The launch does not hand back a process to wait for, so the finished record is the sign that
  // the script has run.
  ASSERT_TRUE(kt::WaitForFile(record, 10000));
  std::istringstream lines(kt::ReadBytes(record));
  std::string count, page, pageMode, folderMode;
  std::getline(lines, count);
  std::getline(lines, page);
  std::getline(lines, pageMode);
  std::getline(lines, folderMode);
  // Must follow the four getline calls: it takes what is left in the stream, the page with its
  // line breaks.
  const std::string html((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  EXPECT_EQ("1", count);
  EXPECT_EQ(std::string::npos, page.find("SECRET")) << page;
  EXPECT_EQ(0u, page.find(win32::RuntimeFolder() + "/zavo-open/open-")) << page;
  EXPECT_EQ("600", pageMode);
  EXPECT_EQ("700", folderMode);
  // The page names the address whole, escaped for HTML and for the script.
  EXPECT_NE(std::string::npos,
            html.find("url=https://web.test/client/"
                      "redirect.action?chipher=SECRET-TOKEN&amp;url=https%3A%2F%2Fweb.test%2F"
                      "&quot;&lt;x&gt;&#39;\xe4\xb8\xad\""))
      << html;
  // Inside the script the ampersand becomes \x26 and the quotes and angle brackets \x22, \x27,
  // \x3c and \x3e, so none of them can end the string or the script element. The Chinese character
  // is percent-encoded from its UTF-8 bytes as %E4%B8%AD, where the HTML form keeps the bytes as
  // they are.
  EXPECT_NE(
      std::string::npos,
      html.find(
          "location.replace(\"https://web.test/client/redirect.action?chipher=SECRET-TOKEN\\x26url="
          "https%3A%2F%2Fweb.test%2F\\x22\\x3cx\\x3e\\x27%E4%B8%AD\");"))
      << html;
}

TEST(Shell, RunasNeverElevatesAndOpenRunsProgramsWithParameters) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = L"win32_kernel_helper.exe";
  info.lpParameters = GetCommandLineW();
  info.nShow = SW_SHOW;
  // The helper does exist, so it is the verb that is refused: the call fails outright rather than
  // running the program with ordinary rights.
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(info.hProcess, nullptr);

  std::string out = kt::NewFolder("shellargs") + "/out";
  std::wstring params = L"args " + kt::Wide(out) + L" update_start \"a b\"";
  // The same struct is used again with the file unchanged; without a verb the default action
  // applies, which runs the program.
  info.lpVerb = nullptr;
  info.lpParameters = params.c_str();
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, kChildLifeMs), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  // The helper writes the arguments after the output path, so the path is not in the file, and "a
  // b" arrives as one argument without its quotes.
  EXPECT_EQ(kt::ReadBytes(out), "update_start\na b\n");

  // File and parameters are those that just worked, so the unknown verb alone accounts for the
  // failure.
  info.lpVerb = L"taskbarunpin";
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_ASSOCIATION));
}

TEST(Rights, AdministratorIsRoot) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  // The 2 says how many of the following numbers belong to the SID; the zeros fill unused places.
  // The SID is allocated by the call and released with FreeSid once membership is known.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &admins));
  // Neither TRUE nor FALSE, so a call that succeeds without storing an answer fails the comparison
  // below.
  BOOL member = -1;
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  FreeSid(admins);
  EXPECT_EQ(member, geteuid() == 0 ? TRUE : FALSE);
  EXPECT_EQ(IsUserAnAdmin(), geteuid() == 0 ? TRUE : FALSE);
  OSVERSIONINFOW v = {};
  // The size fields here and in the memory struct tell the calls which layout they were given, so
  // they are set beforehand.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_GE(v.dwMajorVersion, 6u);
  MEMORYSTATUSEX m = {};
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  EXPECT_GT(m.ullTotalPhys, 0u);
}

}  // namespace
