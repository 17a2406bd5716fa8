/*
 * Exercises the Windows module calls on a real shared library kept in the test program's folder:
 * loading it, looking up an export, and going from a handle or an address back to the module. The
 * library is reached by its DLL name and by its place beside an address in the program. Both ways
 * work on the one set of modules loaded in the process, so loads are paired with frees, and the
 * load that stays mapped comes after the check that the module is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test_util.h"

namespace {

typedef int (*AnswerFn)();

// Its address is what counts: it lies in the test program's own image and so stands for the
// program where a call wants an address within a module. The value is not read.
int ProgramFileName_anchor = 0;

TEST(Modules, DllNameLoadsTheSoBesideTheProgram) {
  HMODULE m = LoadLibraryW(L"KernelTestModule.dll");
  ASSERT_NE(m, nullptr) << GetLastError();
  auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(m, "KernelTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(m, path, MAX_PATH);
  // The module was asked for as .dll, but the path reported back is the .so file behind it, with a
  // forward slash.
  std::wstring expected = win32::ProgramFolder() + L"/KernelTestModule.so";
  EXPECT_EQ(std::wstring(path, n), expected);
  EXPECT_EQ(GetModuleHandleW(L"KernelTestModule.dll"), m);
  // Code inside a module finds its own module from one of its addresses.
  HMODULE owner = nullptr;
  // With the from-address flag the name parameter carries an address, hence the cast. The
  // unchanged-refcount flag means that no FreeLibrary is owed for owner.
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(answer), &owner));
  EXPECT_EQ(owner, m);
  // A full Windows-style path works too and gives the same module.
  std::wstring full = win32::ProgramFolder() + L"\\KernelTestModule.dll";
  HMODULE again = LoadLibraryExW(full.c_str(), nullptr, 0);
  EXPECT_EQ(again, m);
  // The second load took its own reference, so two frees are due although both handles are equal.
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(m));
}

TEST(Modules, SiblingModuleLoadsBesideTheAnchorsModule) {
  // The test program's folder holds the test module: an address of the
  // program finds it there, whatever the current folder.
  const std::string cwd = kt::NewFolder("sibling-cwd");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  std::string why;
  HMODULE m = win32::LoadSiblingModule(&ProgramFileName_anchor, "KernelTestModule.so",
                                       win32::ModuleLifetime::en_Unloadable, &why);
  // The current folder belongs to the whole process. It is put back before the load is judged,
  // since a failing ASSERT returns at once and would leave later tests in the temporary folder.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_NE(m, nullptr) << why;
  auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(m, "KernelTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // An address inside the module names the module's folder and base.
  const void* code = reinterpret_cast<const void*>(answer);
  EXPECT_EQ(kt::Wide(win32::ModuleFolderOf(code)), win32::ProgramFolder());
  EXPECT_NE(win32::ModuleBaseOf(code), nullptr);
  EXPECT_NE(win32::ModuleBaseOf(code), win32::ModuleBaseOf(&ProgramFileName_anchor));
  EXPECT_EQ(win32::ModuleBaseOf(nullptr), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(GetModuleHandleW(L"KernelTestModule.dll"), nullptr);

  // A module whose threads may outlive its users stays mapped.
  m = win32::LoadSiblingModule(&ProgramFileName_anchor, "KernelTestModule.so",
                               win32::ModuleLifetime::en_KeepLoaded);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_NE(GetModuleHandleW(L"KernelTestModule.dll"), nullptr);

  // Emptied first, so the text found below can come from this failed load alone.
  why.clear();
  EXPECT_EQ(win32::LoadSiblingModule(&ProgramFileName_anchor, "NoSuchModule.so",
                                     win32::ModuleLifetime::en_Unloadable, &why),
            nullptr);
  EXPECT_NE(why.find("NoSuchModule.so"), std::string::npos) << why;
}

TEST(Modules, BareNamesNeverComeFromTheLibraryPath) {
  // libm is on the loader's search path but not in the program folder.
  EXPECT_EQ(LoadLibraryW(L"libm.so.6"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(L"OrboMissing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, ProgramFileNameAndTruncation) {
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  std::wstring exe = kt::Wide(std::string(self, static_cast<size_t>(len)));
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_EQ(std::wstring(path, n), exe);
  EXPECT_EQ(win32::ProgramPath(), exe);
  wchar_t tiny[4];
  // Four characters hold three of the path and the terminator. The result is then the buffer size,
  // and the error code tells the cut.
  EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(tiny[3], L'\0');
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
  HMODULE from_address = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ProgramFileName_anchor), &from_address));
  EXPECT_EQ(from_address, GetModuleHandleW(nullptr));
}

}  // namespace
