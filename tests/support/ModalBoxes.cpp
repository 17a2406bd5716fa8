#include "ModalBoxes.h"

#include <gtest/gtest.h>

#include <atomic>

// The UI kit's hook, looked up weakly: test programs without the kit have no
// modal windows to watch.
typedef bool (*ModalLoopHook)(const char* caption, const char* text);
extern "C" void ZavoSetModalLoopHook(ModalLoopHook hook) __attribute__((weak));

namespace zavo_test {

namespace {

std::atomic<int> g_expected{0};

bool RefuseUnexpected(const char* caption, const char* text) {
  if (g_expected.load() > 0) return false;
  ADD_FAILURE() << "unexpected modal window \"" << caption << "\": " << text;
  return true;
}

}  // namespace

void FailOnUnexpectedModal() {
  if (ZavoSetModalLoopHook) ZavoSetModalLoopHook(&RefuseUnexpected);
}

ExpectModal::ExpectModal() { ++g_expected; }
ExpectModal::~ExpectModal() { --g_expected; }

}  // namespace zavo_test
