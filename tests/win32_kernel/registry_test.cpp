/*
 * Checks the registry calls over hives kept as files: values, key trees, damaged or odd hive files
 * and concurrent writers. The HKCU file is found through XDG_CONFIG_HOME, so a test that needs a
 * bad or missing hive points that variable at a fresh folder and plants its file before the first
 * registry call. The other tests share the hives of the process and keep apart by using different
 * key paths. SetString writes through an open key, while GetString opens the path anew and so
 * shows what a separate reader would see.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

// The settings reader's bound.
const size_t kSettingsBound = 4u << 20;

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zavo";

// Follows the machine folder, so the crash test can read the hive and plant a file beside it.
std::string HklmFile() { return win32::MachineFolder() + "/registry/HKLM.reg"; }

// The size is in bytes and leaves out the terminator. The size query in the first test expects one
// character more, so the terminator has to be supplied on the registry side.
LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() * sizeof(wchar_t)));
}

// Gives an empty string on failure, with the code of the open or of the query in result, so
// callers have to check result to tell a failure from an empty value. The buffer takes 260
// characters including the terminator.
std::wstring GetString(HKEY root, const wchar_t* path, const wchar_t* name, LONG* result) {
  HKEY key;
  *result = RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_32KEY, &key);
  // There is no key to close when the open failed.
  if (*result != ERROR_SUCCESS) return std::wstring();
  wchar_t buf[260] = {};
  DWORD size = sizeof buf;
  DWORD type = 0;
  *result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return *result == ERROR_SUCCESS ? std::wstring(buf) : std::wstring();
}

TEST(Registry, ValuesRoundTripAndMissingOnesAreReported) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstall, 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // Holds only if nothing earlier in the process has made this key, which stays in the hive after
  // the test.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const std::wstring install = L"/opt/\u4E92\u52A8";
  ASSERT_EQ(SetString(key, L"InstallPath", install), ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, L"SilenceUpdate", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_SUCCESS);

  // Size query, a buffer too small, and the value itself (terminated).
  DWORD type = 0, size = 0;
  // A null buffer asks for the size alone, and the value name matches in another case. The path
  // has 7 characters, so the size is that of 8.
  ASSERT_EQ(RegQueryValueExW(key, L"installpath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, (install.size() + 1) * sizeof(wchar_t));
  wchar_t small[2];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, L"InstallPath", nullptr, nullptr, reinterpret_cast<BYTE*>(small),
                             &size),
            ERROR_MORE_DATA);
  // A failed read still reports the size needed, so a caller can allocate that much and try again.
  EXPECT_EQ(size, (install.size() + 1) * sizeof(wchar_t));
  DWORD dword = 0;
  size = sizeof dword;
  EXPECT_EQ(RegQueryValueExW(key, L"SilenceUpdate", nullptr, &type, reinterpret_cast<BYTE*>(&dword),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(dword, 1u);
  EXPECT_EQ(RegQueryValueExW(key, L"DisplayVersion", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  LONG r;
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kUninstall, L"InstallPath", &r), install);
  EXPECT_EQ(r, ERROR_SUCCESS);
  GetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nobody", L"x", &r);
  EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
  // The hives are apart: the same path under HKCU does not exist.
  GetString(HKEY_CURRENT_USER, kUninstall, L"InstallPath", &r);
  EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);

  // Opened without the KEY_WOW64_32KEY flag it was created with; the delete below finds the value,
  // so both ways lead to the same key.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L"SilenceUpdate"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L"SilenceUpdate"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // A closed handle has to be recognised as such when it is used again.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST(Registry, LeftoverTemporaryFileFromACrashDoesNotCorruptTheHive) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CrashTest", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, L"Stable", L"before"), ERROR_SUCCESS);
  // A writer that died after writing part of its temporary file and before
  // the rename leaves the hive as it was plus a stray temporary file.
  std::string hive = kt::ReadBytes(HklmFile());
  // With an empty hive the planted half would be empty too and the test would prove nothing.
  ASSERT_FALSE(hive.empty());
  ASSERT_TRUE(
      kt::WriteBytes(HklmFile() + ".tmp-99999-0123456789abcdef", hive.substr(0, hive.size() / 2)));
  LONG r;
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CrashTest", L"Stable", &r), L"before");
  // The write uses a handle opened before the stray file appeared and has to go through all the
  // same.
  ASSERT_EQ(SetString(key, L"Stable", L"after"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CrashTest", L"Stable", &r), L"after");
  RegCloseKey(key);
}

TEST(Registry, AHiveThatIsNotOursIsNeverOverwritten) {
  std::string base = kt::NewFolder("badhive");
  // Redirects HKCU for the rest of this test only.
  kt::ScopedEnv config("XDG_CONFIG_HOME", base);
  std::string file = base + "/zavo/registry/HKCU.reg";
  ASSERT_TRUE(win32::CreateDirectoryChain(base + "/zavo/registry"));
  ASSERT_TRUE(kt::WriteBytes(file, "garbage that is not a hive\n"));
  HKEY key;
  // Creating a key would normally start a hive, so this is the call that could replace the foreign
  // file. It has to fail instead, and the bytes are compared afterwards.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(kt::ReadBytes(file), "garbage that is not a hive\n");
}

// A hive replaced by a FIFO, a device or something huge is refused at
// once (no hang, no growth) and is left as it is.
TEST(Registry, AHiveThatIsAFifoADeviceOrHugeIsRefusedAtOnce) {
  for (const char* kind : {"fifo", "zero", "big"}) {
    SCOPED_TRACE(kind);
    // A folder for each kind keeps the three planted files from colliding.
    std::string base = kt::NewFolder(std::string("hostilehive-") + kind);
    kt::ScopedEnv config("XDG_CONFIG_HOME", base);
    const std::string file = base + "/zavo/registry/HKCU.reg";
    ASSERT_TRUE(win32::CreateDirectoryChain(base + "/zavo/registry"));
    const std::string k = kind;
    if (k == "fifo") {
      ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
    } else if (k == "zero") {
      ASSERT_EQ(0, symlink("/dev/zero", file.c_str()));
    } else {
      ASSERT_TRUE(kt::WriteBytes(file, "x"));
      // One byte grown to 4194305, one past the bound.
      ASSERT_EQ(0, truncate(file.c_str(), static_cast<off_t>(kSettingsBound) + 1));
    }
    HKEY key;
    // Both the reading and the creating call have to give up. The code differs from
    // ERROR_REGISTRY_CORRUPT, which is for a file that was read but is not a hive.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\X", 0, KEY_READ, &key), ERROR_CANTREAD);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_CANTREAD);
    struct stat st {};
    // Looks at the entry itself and not through the link, so a replaced link would show.
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    if (k == "fifo") {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else if (k == "zero") {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(static_cast<size_t>(st.st_size), kSettingsBound + 1);
    }
  }
}

TEST(Registry, ReadingAMissingHiveCreatesNothing) {
  std::string base = kt::NewFolder("nohive");
  kt::ScopedEnv config("XDG_CONFIG_HOME", base);
  HKEY key;
  // A missing hive counts as one without keys, not as a read error.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\X", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(kt::Exists(base + "/zavo"));
}

TEST(Registry, TreesAreDeletedWholeAndPlainDeletesRefuseSubkeys) {
  HKEY key;
  // Creating a path makes its missing parents too, so this leaves Tree with the children A and B,
  // and A with the child Deep.
  for (const wchar_t* p : {L"Software\\Tree\\A\\Deep", L"Software\\Tree\\B"}) {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, p, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    SetString(key, L"v", L"x");
    RegCloseKey(key);
  }
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tree", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    // Set again on each pass because the call replaces the capacity with the length of the name.
    // After A it would be 1, too small for B and its terminator.
    DWORD n = 64;
    LONG r = RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // Any other error ends the test here; otherwise the loop might never see its end.
    ASSERT_EQ(r, ERROR_SUCCESS);
    names.push_back(std::wstring(name, n));
  }
  RegCloseKey(key);
  // Only direct children are listed, so Deep is absent.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B"}));
  // A still holds Deep and is refused, while B has no subkeys and goes.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\B"), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tree\\A\\Deep", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tree"), ERROR_FILE_NOT_FOUND);
}

// The threads share one key handle but write different names, t0_0 to t2_14, so 3 * 15 = 45 values
// must remain. Two writers starting from the same earlier state of the hive would lose one of the
// updates, and the count would fall short.
TEST(Registry, ConcurrentWritersLoseNoUpdate) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Race", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const int kThreads = 3, kWrites = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([key, t] {
      for (int i = 0; i < kWrites; ++i) {
        DWORD v = static_cast<DWORD>(i);
        std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
      }
    });
  }
  // The threads use the key, so all must have ended before it is listed and closed.
  for (auto& th : threads) th.join();
  int count = 0;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD n = 64;
    // A failure ends the loop just as the end of the list does, and then shows as a count that is
    // too low.
    if (RegEnumValueW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ++count;
  }
  RegCloseKey(key);
  EXPECT_EQ(count, kThreads * kWrites);
}

}  // namespace
