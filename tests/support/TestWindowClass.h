// The window classes of a test's own windows (a stand-in room, a canvas):
// each registered once for the process, whichever test asks first.
#pragma once

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

namespace zavo_test {

// Registers `className` with `proc` the first time it is asked for; true
// when the class is registered.
inline bool RegisterTestClass(const wchar_t* className, WNDPROC proc = DefWindowProcW) {
  static std::mutex lock;
  static std::set<std::wstring> registered;
  std::lock_guard<std::mutex> hold(lock);
  if (registered.count(className)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className;
  if (RegisterClassExW(&wc) == 0) return false;
  registered.insert(className);
  return true;
}

}  // namespace zavo_test
