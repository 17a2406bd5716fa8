#include "ModalBoxes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

// The UI kit's hook, looked up weakly: test programs without the kit have no
// modal windows to watch.
typedef bool (*ModalLoopHook)(const wchar_t* caption, const wchar_t* text);
extern "C" void ZavoSetModalLoopHook(ModalLoopHook hook) __attribute__((weak));

namespace zavo_test {

namespace {

std::atomic<int> g_expected{0};

std::string Utf8(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    const unsigned c = static_cast<unsigned>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool RefuseUnexpected(const wchar_t* caption, const wchar_t* text) {
  if (g_expected.load() > 0) return false;
  ADD_FAILURE() << "unexpected modal window \"" << Utf8(caption) << "\": " << Utf8(text);
  return true;
}

}  // namespace

void FailOnUnexpectedModal() {
  if (ZavoSetModalLoopHook) ZavoSetModalLoopHook(&RefuseUnexpected);
}

ExpectModal::ExpectModal() { ++g_expected; }
ExpectModal::~ExpectModal() { --g_expected; }

}  // namespace zavo_test
