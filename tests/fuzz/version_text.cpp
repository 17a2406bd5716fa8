// libFuzzer target: version and module texts and the text conversions under
// them (UTF-8, the ANSI code page as GBK, UTF-16LE). A size query must agree
// with the conversion it sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/StringEncoding.h"
#include "util/UtilVersion.h"
#include "win32/codepage.h"

namespace {

void CheckSizes(UINT codePage, const std::string& text) {
  const int len = static_cast<int>(text.size());
  int need = MultiByteToWideChar(codePage, 0, text.data(), len, nullptr, 0);
  if (need < 0) std::abort();
  std::vector<wchar_t> wide(need + 1);
  int got = MultiByteToWideChar(codePage, 0, text.data(), len, wide.data(), need);
  if (len > 0 && got != need) std::abort();  // the size asked for was not enough, or too much
  int back = WideCharToMultiByte(codePage, 0, wide.data(), got, nullptr, 0, nullptr, nullptr);
  if (back < 0) std::abort();
  std::vector<char> narrow(back + 1);
  int made =
      WideCharToMultiByte(codePage, 0, wide.data(), got, narrow.data(), back, nullptr, nullptr);
  if (got > 0 && made != back) std::abort();
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), len, wide.data(), need);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  Util::UtilVersion version;
  const std::wstring path = Util::StringEncoding::utf8ToUnicode(text);
  version.Read(path.c_str());
  version.GetVersionString(-1);
  version.GetVersionString(size > 0 ? static_cast<int8_t>(data[0]) : 0);

  Util::StringEncoding::unicodeToUtf8(path);
  Util::StringEncoding::mbcsToUtf8(text);
  Util::StringEncoding::utf8ToMbcs(text);
  CheckSizes(CP_UTF8, text);
  CheckSizes(CP_GBK, text);
  std::wstring fromUtf16 = win32::FromUtf16Le(data, size);
  win32::ToUtf16Le(fromUtf16);
  return 0;
}
