/*
 * Exercises the Win32-style folder, path, file and shell calls, and the win32 helpers beside them,
 * against real files in new folders. Typically a test sets up its state with POSIX calls or kt
 * helpers, acts through the Windows-style API, and checks the disk again from the POSIX side. The
 * largest group covers recursive deletion, which must stay inside its tree when links, swapped
 * folders or mounts lead out of it. The swap test passes its plan to the delete hook through the
 * global g_swap, so the plan is filled before the hook is installed.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "PrivateMounts.h"
#include "test_hooks.h"
#include "test_util.h"

namespace {

// A failure comes back as a text that no expected path equals, so the comparison in the caller
// fails and shows it.
std::wstring Folder(int csidl) {
  wchar_t path[MAX_PATH];
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return SUCCEEDED(hr) ? std::wstring(path) : std::wstring(L"<failed>");
}

// The shell's silent delete of one path (it takes a double-NUL list).
int ShellDelete(std::wstring path) {
  // The added NUL and the one that c_str() supplies together end the list. The path is taken by
  // value so that it can be extended here.
  path.push_back(L'\0');
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = path.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  return SHFileOperationW(&op);
}

TEST(KnownFolders, FollowHomeXdgAndMachineFolder) {
  std::string base = kt::NewFolder("known");
  kt::ScopedEnv home("HOME", base + "/h");
  kt::ScopedEnv config("XDG_CONFIG_HOME", base + "/cfg");
  kt::ScopedEnv data("XDG_DATA_HOME", base + "/data");
  kt::ScopedEnv cache("XDG_CACHE_HOME", base + "/cache");
  kt::ScopedEnv machine("ZAVO_MACHINE_DIR", base + "/m");
  struct Case {
    int csidl;
    std::string expected;
  };
  // The user's folders come from HOME or the matching XDG variable, the shared ones from
  // ZAVO_MACHINE_DIR. Every variable points to a different subfolder of base, so a value taken
  // from the wrong one shows up.
  const std::vector<Case> cases = {
      {CSIDL_DESKTOP, base + "/h/Desktop"},
      {CSIDL_DESKTOPDIRECTORY, base + "/h/Desktop"},
      {CSIDL_PERSONAL, base + "/h/Documents"},
      {CSIDL_PROFILE, base + "/h"},
      {CSIDL_APPDATA, base + "/cfg"},
      {CSIDL_LOCAL_APPDATA, base + "/data"},
      {CSIDL_INTERNET_CACHE, base + "/cache"},
      {CSIDL_PROGRAMS, base + "/data/applications"},
      {CSIDL_STARTUP, base + "/cfg/autostart"},
      {CSIDL_COMMON_APPDATA, base + "/m/ProgramData"},
      {CSIDL_COMMON_PROGRAMS, base + "/m/Programs"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, base + "/m/Desktop"},
      {CSIDL_PROGRAM_FILES, base + "/m/ProgramFiles"},
      {CSIDL_WINDOWS, base + "/m/Windows"},
      {CSIDL_SYSTEM, base + "/m/Windows/System32"},
  };
  for (const Case& c : cases) EXPECT_EQ(Folder(c.csidl), kt::Wide(c.expected)) << c.csidl;
  // Relative XDG values are ignored, as the XDG rules say.
  {
    kt::ScopedEnv rel("XDG_CONFIG_HOME", "relative/cfg");
    // With the relative value ignored, the folder falls back to .config under HOME, not to the
    // earlier absolute setting.
    EXPECT_EQ(Folder(CSIDL_APPDATA), kt::Wide(base + "/h/.config"));
  }
  wchar_t path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7E, nullptr, 0, path), E_INVALIDARG);
  // Creation on request, with missing parents.
  EXPECT_FALSE(kt::Exists(base + "/m/ProgramData"));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path),
            S_OK);
  EXPECT_TRUE(kt::Exists(base + "/m/ProgramData"));
  // The return value is the length without the terminator, so it can serve directly as the
  // string's length.
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  EXPECT_EQ(std::wstring(path, n), kt::Wide(base + "/m/Windows/System32"));
}

TEST(KnownFolders, UserFoldersNameEveryFolderOfTheUser) {
  const std::string base = kt::NewFolder("userfolders");
  kt::ScopedEnv home("HOME", base + "/h");
  kt::ScopedEnv config("XDG_CONFIG_HOME", base + "/cfg");
  // An empty variable counts as unset, so the default .local/share under HOME is expected. The
  // relative cache path below is expected twice over: as the default .cache and as the text given.
  kt::ScopedEnv data("XDG_DATA_HOME", "");
  kt::ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
  kt::ScopedEnv temp("TMPDIR", base + "/tmp");
  kt::ScopedEnv runtime("XDG_RUNTIME_DIR", base + "/run");
  const std::vector<std::string> list = win32::UserFolders();
  // A set, since neither the order of the list nor repeated entries matter to this test.
  const std::set<std::string> folders(list.begin(), list.end());
  // The folders in use (defaults where a variable is unset or relative) and
  // every folder the environment names as it stands.
  for (const std::string& expected :
       {base + "/h", base + "/cfg", base + "/h/.local/share", base + "/h/.cache", base + "/tmp",
        base + "/run", std::string("relative/cache")}) {
    EXPECT_EQ(folders.count(expected), 1u) << expected;
  }
  // The empty XDG_DATA_HOME must not put an empty path on the list.
  EXPECT_EQ(folders.count(""), 0u);
}

TEST(Paths, BackslashesReachTheFileSystemAsSlashes) {
  std::string dir = kt::NewFolder("paths");
  std::wstring wdir = kt::Wide(dir);
  std::wstring nested = wdir + L"\\a\\b\\c";
  // Creates the missing parents a and b along with c. A repeated call reports that the folder
  // exists, and a relative path is refused outright.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nested.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nested.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"relative\\x", nullptr), ERROR_BAD_PATHNAME);
  EXPECT_TRUE(kt::Exists(dir + "/a/b/c"));
  std::wstring file = nested + L"\\f.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(h);
  EXPECT_EQ(kt::ReadBytes(dir + "/a/b/c/f.txt"), "hello");
  EXPECT_EQ(win32::ToNativePath(L"x\\y/z"), "x/y/z");
}

TEST(Files, HandlesReadWriteSeekAndSize) {
  std::string dir = kt::NewFolder("handles");
  std::wstring file = kt::Wide(dir + "/data.bin");
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A download sizes its file first: seek, set the end, seek back.
  EXPECT_EQ(SetFilePointer(h, 1000, nullptr, FILE_BEGIN), 1000u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_EQ(GetFileSize(h, nullptr), 1000u);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));
  // The write left the pointer at 3. From offset 1, two bytes of "abc" are "bc".
  SetFilePointer(h, 1, nullptr, FILE_BEGIN);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "bc");
  SetFilePointer(h, 0, nullptr, FILE_END);
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 0u);  // end of file is success with nothing read
  EXPECT_TRUE(CloseHandle(h));
  // A handle that was already closed must be recognised and reported as invalid.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // Here the parent folder is missing, which gives ERROR_PATH_NOT_FOUND. A missing file in an
  // existing folder gives ERROR_FILE_NOT_FOUND instead.
  std::wstring missing = kt::Wide(dir + "/nope/x.bin");
  EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Files, MoveCopyDeleteAndAttributes) {
  std::string dir = kt::NewFolder("move");
  ASSERT_TRUE(kt::WriteBytes(dir + "/a", "A"));
  ASSERT_TRUE(kt::WriteBytes(dir + "/b", "B"));
  std::wstring a = kt::Wide(dir + "/a"), b = kt::Wide(dir + "/b"), c = kt::Wide(dir + "/c");
  // Without MOVEFILE_REPLACE_EXISTING an existing target blocks the move, and a is still there for
  // the next attempt.
  EXPECT_FALSE(MoveFileExW(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(kt::ReadBytes(dir + "/b"), "A");
  // A null target with this flag asks for deletion at the next restart, which is reported as
  // unsupported.
  EXPECT_FALSE(MoveFileExW(b.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // The TRUE means fail if the target exists, so the first copy succeeds and the same call
  // repeated is refused.
  EXPECT_TRUE(CopyFileW(b.c_str(), c.c_str(), TRUE));
  EXPECT_FALSE(CopyFileW(b.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_TRUE(SetFileAttributesW(c.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesW(c.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(SetFileAttributesW(c.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(c.c_str()));
  EXPECT_EQ(GetFileAttributesW(c.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::wstring wdir = kt::Wide(dir);
  EXPECT_TRUE(GetFileAttributesW(wdir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(wdir.c_str()));
  // The folder still holds b, so it can't be removed.
  EXPECT_FALSE(RemoveDirectoryW(wdir.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // The system's ".exe" names match the programs of this build.
  ASSERT_TRUE(kt::WriteBytes(dir + "/Update", "#!/bin/sh\n"));
  // Found although the file on disk is "Update": the case is ignored and the ".exe" has no
  // counterpart there.
  EXPECT_TRUE(PathFileExistsW(kt::Wide(dir + "/update.exe").c_str()));
  EXPECT_FALSE(PathFileExistsW(kt::Wide(dir + "/other.exe").c_str()));
}

TEST(Files, FindListsMatchesWithoutCase) {
  std::string dir = kt::NewFolder("find");
  for (const char* n : {"one.txt", "Two.TXT", "three.log"}) kt::WriteBytes(dir + "/" + n, "x");
  mkdir((dir + "/sub").c_str(), 0755);
  // Collects the names matching a pattern. No match gives an empty set; otherwise the loop must
  // end with ERROR_NO_MORE_FILES, which tells a complete listing from one that broke off.
  auto list = [&](const std::wstring& pattern) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(pattern.c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      names.insert(d.cFileName);
    } while (FindNextFileW(h, &d));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(h);
    return names;
  };
  std::wstring w = kt::Wide(dir);
  EXPECT_EQ(list(w + L"\\*.txt"), (std::set<std::wstring>{L"one.txt", L"Two.TXT"}));
  // As on Windows, "*.*" matches every name, even "sub", which has no dot.
  EXPECT_EQ(list(w + L"\\*.*"),
            (std::set<std::wstring>{L".", L"..", L"one.txt", L"Two.TXT", L"three.log", L"sub"}));
  WIN32_FIND_DATAW d;
  EXPECT_EQ(FindFirstFileW((w + L"\\*.none").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing folder gives a different error from a folder in which nothing matches.
  EXPECT_EQ(FindFirstFileW((w + L"\\missing\\*").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Files, RecursiveDeleteNeverFollowsLinksOutOfTheTree) {
  std::string outside = kt::NewFolder("outside");
  ASSERT_TRUE(kt::WriteBytes(outside + "/keep.txt", "keep"));
  std::string tree = kt::NewFolder("tree");
  mkdir((tree + "/inner").c_str(), 0755);
  ASSERT_TRUE(kt::WriteBytes(tree + "/inner/f", "x"));
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/inner/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/filelink").c_str()), 0);
  // A listing shows the link as a reparse point, not a folder, so a walker
  // going by the listing (as the setup's folder deletion does) removes the
  // link with DeleteFileW instead of entering it.
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(kt::Wide(tree + "/inner/*").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (wcscmp(d.cFileName, L"dirlink") != 0) continue;
    EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_FALSE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(DeleteFileW(kt::Wide(tree + "/inner/dirlink").c_str()));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  EXPECT_TRUE(kt::Exists(outside + "/keep.txt"));
  // The link was removed in the loop above. It is put back so that DeleteTree has to deal with one
  // itself.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/inner/dirlink").c_str()), 0);

  EXPECT_EQ(win32::DeleteTree(kt::Wide(tree).c_str()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(kt::Exists(tree));
  EXPECT_EQ(kt::ReadBytes(outside + "/keep.txt"), "keep");

  // The shell's delete operation takes a double-NUL list of paths.
  std::string gifts = kt::NewFolder("gifts");
  ASSERT_EQ(symlink(outside.c_str(), (gifts + "/link").c_str()), 0);
  kt::WriteBytes(gifts + "/g.png", "p");
  // The trailing backslash must not keep the folder from being deleted.
  EXPECT_EQ(ShellDelete(kt::Wide(gifts) + L"\\"), 0);
  EXPECT_FALSE(kt::Exists(gifts));
  EXPECT_TRUE(kt::Exists(outside + "/keep.txt"));
}

// The swap of a listed folder for a link, made at a known point: after the
// delete has listed `target` and before it deletes what it listed.
struct SwapPlan {
  std::string target;   // the folder swapped
  std::string aside;    // where the real folder goes
  std::string outside;  // what the link points at
  // Limits the swap to one per plan, and lets the test prove that it took place.
  bool fired = false;
};
// Global because the hook receives only the folder's path. The test resets it for each round,
// which also clears fired.
SwapPlan g_swap;

void SwapListedFolderForLink(const std::string& folder) {
  // The paths are compared as plain text, so target must be spelled just as the delete reports it.
  if (g_swap.fired || folder != g_swap.target) return;
  g_swap.fired = true;
  // A failing ASSERT leaves only this function; the delete that called it carries on. Both steps
  // are needed: the rename frees the name that the link then takes.
  ASSERT_EQ(rename(folder.c_str(), g_swap.aside.c_str()), 0);
  ASSERT_EQ(symlink(g_swap.outside.c_str(), folder.c_str()), 0);
}

// Installs the hook for one scope and removes it at the end, so later deletions run without it.
struct ScopedDeleteHook {
  explicit ScopedDeleteHook(win32::detail::DeleteListedHook hook) {
    win32::detail::SetDeleteListedHookForTest(hook);
  }
  ~ScopedDeleteHook() { win32::detail::SetDeleteListedHookForTest(nullptr); }
};

TEST(Files, RecursiveDeleteKeepsOutOfAFolderSwappedForALinkAfterListing) {
  // DeleteTree and the shell's delete have to pass the same checks, each with new folders.
  for (bool shell : {false, true}) {
    SCOPED_TRACE(shell ? "SHFileOperationW" : "DeleteTree");
    // The outside folder holds the same names as the swapped one, so a
    // delete going by path through the link would find them.
    std::string outside = kt::NewFolder("outside");
    ASSERT_TRUE(kt::WriteBytes(outside + "/f", "keep"));
    ASSERT_EQ(mkdir((outside + "/d").c_str(), 0755), 0);
    ASSERT_TRUE(kt::WriteBytes(outside + "/d/g", "keep"));
    std::string tree = kt::NewFolder("tree");
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(kt::WriteBytes(tree + "/sub/f", "x"));
    ASSERT_EQ(mkdir((tree + "/sub/d").c_str(), 0755), 0);
    ASSERT_TRUE(kt::WriteBytes(tree + "/sub/d/g", "x"));
    g_swap = SwapPlan();
    g_swap.target = tree + "/sub";
    // The new folder exists but its "sub" doesn't, which leaves a free name for the rename.
    g_swap.aside = kt::NewFolder("aside") + "/sub";
    g_swap.outside = outside;

    {
      // The inner scope removes the hook before the results are checked.
      ScopedDeleteHook hook(&SwapListedFolderForLink);
      if (shell) {
        EXPECT_EQ(ShellDelete(kt::Wide(tree)), 0);
      } else {
        EXPECT_EQ(win32::DeleteTree(kt::Wide(tree).c_str()), static_cast<DWORD>(ERROR_SUCCESS));
      }
    }
    // If the swap never happened, the checks below would say nothing about it, so the test stops
    // here.
    ASSERT_TRUE(g_swap.fired);
    // The outside folder is untouched, the link went as a link, and what was
    // deleted is the folder that was listed, wherever it went.
    EXPECT_EQ(kt::ReadBytes(outside + "/f"), "keep");
    EXPECT_EQ(kt::ReadBytes(outside + "/d/g"), "keep");
    EXPECT_FALSE(kt::Exists(tree));
    // The moved folder itself remains, because its old name now belonged to the link. Its contents
    // are gone, which shows that the delete worked on the folder it had listed and didn't look the
    // path up again.
    EXPECT_TRUE(kt::Exists(g_swap.aside));
    EXPECT_FALSE(kt::Exists(g_swap.aside + "/f"));
    EXPECT_FALSE(kt::Exists(g_swap.aside + "/d"));
  }
}

// Other file systems and bind mounts inside the tree stay with all they
// hold, as do the folders above them; everything else goes. A bind mount of
// a folder of the same file system has the tree's device number, so the
// walk must tell mounts apart by more than the device.
TEST(Files, RecursiveDeleteStaysOnTheTreesOwnMount) {
  const std::string outside = kt::NewFolder("outside");
  ASSERT_TRUE(kt::WriteBytes(outside + "/keep.txt", "keep"));
  ASSERT_EQ(mkdir((outside + "/d").c_str(), 0755), 0);
  ASSERT_TRUE(kt::WriteBytes(outside + "/d/deep.txt", "deep"));
  const std::string outsideFile = kt::NewFolder("outside-file") + "/one.dll";
  ASSERT_TRUE(kt::WriteBytes(outsideFile, "dll"));
  const std::string tree = kt::NewFolder("tree");
  // Parents stand before their children because mkdir creates one level at a time.
  for (const char* dir : {"/a", "/a/bound", "/b", "/b/tmp", "/c", "/d", "/d/e"})
    ASSERT_EQ(mkdir((tree + dir).c_str(), 0755), 0) << dir;
  for (const char* file : {"/a/other.txt", "/c/file", "/d/e/f.txt", "/plain.txt"})
    ASSERT_TRUE(kt::WriteBytes(tree + file, "x")) << file;
  // A bind-mounted folder, a tmpfs and a bind-mounted file, in that order. The list is already
  // sorted, so it can be compared with the sorted skipped paths below.
  const std::vector<std::string> mounts = {tree + "/a/bound", tree + "/b/tmp", tree + "/c/file"};

  std::vector<std::string> skipped, removed;
  DWORD result = ERROR_SUCCESS;
  // Filled while the tmpfs is still mounted, since its contents disappear with the unmount.
  std::string tmpfsAfter;
  // The lambda hands its results back through the captured variables. A non-empty return value is
  // the reason why the mounts could not be used, and the test is then skipped.
  const std::string whyNot = zavo_test::RunWithPrivateMounts([&] {
    // Each later step runs only while failed is empty, so the first failure is the one reported.
    std::string failed = zavo_test::BindMount(outside, mounts[0]);
    if (failed.empty()) failed = zavo_test::TmpfsMount(mounts[1]);
    if (failed.empty() && !kt::WriteBytes(mounts[1] + "/in-tmpfs.txt", "tmpfs"))
      failed = "cannot write into the tmpfs";
    if (failed.empty()) failed = zavo_test::BindMount(outsideFile, mounts[2]);
    EXPECT_EQ(failed, "");
    if (failed.empty()) {
      // The first callback does the removing in place of the default and the second is told of
      // each path left out. Both only record what the checks after the lambda need.
      result = win32::DeleteTree(
          kt::Wide(tree).c_str(),
          [&](int dirFd, const char* name, const std::string& path) -> DWORD {
            removed.push_back(path);
            // Removes the entry relative to the open folder, so the path isn't resolved again and
            // a link swapped in higher up can't redirect it. The path is only for the record.
            return unlinkat(dirFd, name, 0) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
          },
          [&](const std::string& path) { skipped.push_back(path); });
      tmpfsAfter = kt::ReadBytes(mounts[1] + "/in-tmpfs.txt");
    }
    // Runs after a failed setup too, and goes backwards through the mounts.
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) zavo_test::Unmount(*m);
  });
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;

  // The result tells the caller that something was left behind, although the rest was deleted.
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  std::sort(skipped.begin(), skipped.end());  // in listing order, which is the file system's
  EXPECT_EQ(skipped, mounts);
  // What the mounts showed is untouched, counted where it lives.
  EXPECT_EQ(kt::ReadBytes(outside + "/keep.txt"), "keep");
  EXPECT_EQ(kt::ReadBytes(outside + "/d/deep.txt"), "deep");
  EXPECT_EQ(kt::ReadBytes(outsideFile), "dll");
  EXPECT_EQ(tmpfsAfter, "tmpfs");
  // The mount points and the folders above them stay; the rest went.
  for (const char* kept : {"/a/bound", "/b/tmp", "/c/file", "/a", "/b", "/c"})
    EXPECT_TRUE(kt::Exists(tree + kept)) << kept;
  for (const char* gone : {"/a/other.txt", "/d", "/plain.txt"})
    EXPECT_FALSE(kt::Exists(tree + gone)) << gone;
  // compare gives 0 when the path starts with the mount's path. Something like "/a/bound/keep.txt"
  // under the tree would therefore fail here: neither a mount nor its contents may reach the
  // remover.
  for (const std::string& path : removed)
    for (const std::string& m : mounts) EXPECT_NE(path.compare(0, m.size(), m), 0) << path;

  // Unmounted, the same tree goes whole.
  EXPECT_EQ(win32::DeleteTree(kt::Wide(tree).c_str()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(kt::Exists(tree));
  EXPECT_EQ(kt::ReadBytes(outside + "/d/deep.txt"), "deep");
}

TEST(Files, DeletingALinkNamedWithATrailingSeparatorRemovesOnlyTheLink) {
  std::string outside = kt::NewFolder("outside");
  ASSERT_TRUE(kt::WriteBytes(outside + "/keep.txt", "keep"));
  std::string top = kt::NewFolder("top");
  ASSERT_EQ(symlink(outside.c_str(), (top + "/a").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (top + "/b").c_str()), 0);

  // To the system a trailing slash on a link means the folder it points to, so the separator has
  // to be dropped before the link is looked at. Otherwise the delete would reach the outside
  // folder.
  EXPECT_EQ(win32::DeleteTree(kt::Wide(top + "/a/").c_str()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ShellDelete(kt::Wide(top) + L"\\b\\"), 0);

  // lstat looks at the link itself. stat would follow it and say nothing about whether the link is
  // gone.
  struct stat st;
  EXPECT_NE(lstat((top + "/a").c_str(), &st), 0);
  EXPECT_NE(lstat((top + "/b").c_str(), &st), 0);
  EXPECT_EQ(kt::ReadBytes(outside + "/keep.txt"), "keep");
}

// One join and its undoing: path and more are joined in a buffer, which must equal appended, and
// cutting off the last part of that same buffer must leave folder.
struct PathCase {
  const wchar_t* path;
  const wchar_t* more;
  const wchar_t* appended;
  const wchar_t* folder;  // PathRemoveFileSpecW of the appended path
};

TEST(Paths, AppendAndRemoveFileSpec) {
  // At the join there is exactly one '/', whether the inputs bring a separator or not, while
  // backslashes elsewhere stay. An empty path gets no separator, and the root keeps its slash when
  // the name is removed.
  const std::vector<PathCase> cases = {
      {L"/opt/zavo", L"Zavo.exe", L"/opt/zavo/Zavo.exe", L"/opt/zavo"},
      {L"/opt/zavo/", L"\\Zavo.exe", L"/opt/zavo/Zavo.exe", L"/opt/zavo"},
      {L"C:\\data", L"orbo\\update.log", L"C:\\data/orbo\\update.log", L"C:\\data/orbo"},
      {L"", L"name", L"name", L""},
      {L"/", L"x", L"/x", L"/"},
  };
  for (const PathCase& c : cases) {
    wchar_t buf[MAX_PATH];
    wcscpy(buf, c.path);
    ASSERT_TRUE(PathAppendW(buf, c.more)) << c.appended;
    EXPECT_STREQ(buf, c.appended);
    PathRemoveFileSpecW(buf);
    EXPECT_STREQ(buf, c.folder);
  }
  EXPECT_STREQ(PathFindFileNameW(L"/a/b\\c.exe"), L"c.exe");
  // The dot belongs to a folder's name, so the file has no extension. In the next line only the
  // part from the last dot counts.
  EXPECT_STREQ(PathFindExtensionW(L"/a.b/c"), L"");
  EXPECT_STREQ(PathFindExtensionW(L"/a/c.tar.gz"), L".gz");
}

TEST(Files, TimeConversionsRoundTrip) {
  // The third field is the day of the week. It is given as 0, a Sunday, and must be ignored on the
  // way in and worked out from the date on the way back.
  SYSTEMTIME st = {2026, 12, 0, 14, 6, 30, 15, 250};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2026);
  EXPECT_EQ(back.wMonth, 12);
  EXPECT_EQ(back.wDay, 14);
  EXPECT_EQ(back.wDayOfWeek, 1);  // a Monday
  EXPECT_EQ(back.wHour, 6);
  EXPECT_EQ(back.wMilliseconds, 250);
  SYSTEMTIME epoch = {1970, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  // FILETIME counts steps of 100 ns from the start of 1601. 1970 came 11644473600 seconds later,
  // and ten million steps a second give the value below.
  uint64_t v = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  EXPECT_EQ(v, 116444736000000000ULL);
  // Month 13 must be refused, not carried over into the next year.
  SYSTEMTIME bad = {2026, 13, 0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

}  // namespace

namespace {

// Returns the permission bits, or 0 if there is nothing at the path. lstat keeps a link from being
// reported with its target's mode.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(OwnerOnlyFiles, CreatedTightenedAndNeverThroughALink) {
  const std::string dir = kt::NewFolder("owner-only");
  // A new file is 0600 whatever the umask lets through.
  const std::string fresh = dir + "/fresh.log";
  // The flags given include neither creation nor write access, yet the file is made and written,
  // so OpenOwnerOnly adds both itself. The caller closes the descriptor.
  int fd = win32::OpenOwnerOnly(fresh, O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(3, write(fd, "abc", 3));
  close(fd);
  EXPECT_EQ(0600u, ModeOf(fresh));
  // An existing readable file is narrowed to 0600 and appended to.
  ASSERT_TRUE(kt::WriteBytes(dir + "/wide.log", "old"));
  // Sets the mode explicitly, because the one WriteBytes leaves depends on the umask.
  ASSERT_EQ(0, chmod((dir + "/wide.log").c_str(), 0644));
  fd = win32::OpenOwnerOnly(dir + "/wide.log", O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(3, write(fd, "new", 3));
  close(fd);
  EXPECT_EQ(0600u, ModeOf(dir + "/wide.log"));
  EXPECT_EQ("oldnew", kt::ReadBytes(dir + "/wide.log"));
  // O_EXCL refuses what is there already.
  EXPECT_LT(win32::OpenOwnerOnly(fresh, O_EXCL), 0);
  // A link in the file's place is not followed, its target stays untouched.
  ASSERT_TRUE(kt::WriteBytes(dir + "/target", "keep"));
  ASSERT_EQ(0, symlink((dir + "/target").c_str(), (dir + "/link.log").c_str()));
  // With O_TRUNC, following the link would empty the target, which the next check would notice.
  EXPECT_LT(win32::OpenOwnerOnly(dir + "/link.log", O_TRUNC), 0);
  EXPECT_EQ("keep", kt::ReadBytes(dir + "/target"));
  // Only regular files: a folder or a pipe is refused.
  EXPECT_LT(win32::OpenOwnerOnly(dir, O_APPEND), 0);
  ASSERT_EQ(0, mkfifo((dir + "/pipe").c_str(), 0600));
  // Opening a pipe with nobody at the other end can block for ever; O_NONBLOCK keeps a mistake
  // here from hanging the test.
  EXPECT_LT(win32::OpenOwnerOnly(dir + "/pipe", O_APPEND | O_NONBLOCK), 0);
}

TEST(OwnerOnlyFiles, NoLinkBelowTheBase) {
  const std::string base = kt::NewFolder("no-link");
  ASSERT_TRUE(win32::CreateDirectoryChain(base + "/a/b", 0700));
  // A link in the middle of a path, where checking just the last component would miss it.
  ASSERT_EQ(0, symlink("/tmp", (base + "/a/jump").c_str()));
  struct Case {
    std::string path;
    bool fine;
  };
  // Parts that don't exist yet are fine, and so are doubled slashes and ".". A ".." is refused
  // even where it leads back below the base. "-sibling" shares the base's text but lies beside it,
  // and the base is not below itself.
  const std::vector<Case> cases = {
      {base + "/a/b/file.log", true},
      {base + "/a/b/not/made/yet.log", true},
      {base + "//a/./b/file.log", true},
      {base + "/a/jump/file.log", false},
      {base + "/a/../a/b/file.log", false},
      {base + "-sibling/file.log", false},
      {base, false},
      {"/etc/passwd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fine, win32::NoLinkBelow(base, c.path)) << c.path;
  // A trailing separator on the base changes nothing.
  EXPECT_TRUE(win32::NoLinkBelow(base + "/", base + "/a/b"));
}

}  // namespace
