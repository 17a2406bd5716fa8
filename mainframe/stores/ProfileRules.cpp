/*
 * Holds plain calculations on their arguments, with no state kept between calls: the width of a
 * text in display columns, calendar and star-sign lookups, and the avatar numbers as a ring. The
 * parsers write their results only after the checks have passed, so a false return leaves the
 * caller's variables as they were. An avatar name is split into three pieces that AvatarName can
 * join again with the same or another number.
 */
#include "stores/ProfileRules.h"

#include <cwctype>
#include <cwchar>

namespace mainframe {
namespace profile {

namespace {

int CharWidth(wchar_t c) { return c >= 0x4E00 && c <= 0x9FA5 ? 2 : 1; }

// Stops at the terminating zero, so a text that ends early gives false; from itself must not lie
// beyond that zero.
bool Digits(const wchar_t* text, size_t from, size_t count, int* value) {
  int v = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (!text[i] || text[i] < L'0' || text[i] > L'9') return false;
    v = v * 10 + (text[i] - L'0');
  }
  *value = v;
  return true;
}

// The remainder of a negative number is negative in C++, hence the added count and the second
// remainder: 53 gives 1, and 0 gives 52.
int Wrap(int n) { return ((n - 1) % kAvatarCount + kAvatarCount) % kAvatarCount + 1; }

}  // namespace

int DisplayWidth(const std::wstring& text) {
  int width = 0;
  for (wchar_t c : text) width += CharWidth(c);
  return width;
}

std::wstring CutToWidth(const std::wstring& text, int limit) {
  int width = 0;
  size_t n = 0;
  for (; n < text.size(); ++n) {
    // Stops at the first character that does not fit, even if a narrower one follows: two
    // ideographs at limit 3 give one, of width 2.
    if (width + CharWidth(text[n]) > limit) break;
    width += CharWidth(text[n]);
  }
  return text.substr(0, n);
}

std::wstring WithoutSpaces(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (!std::iswspace(static_cast<wint_t>(c)) && c != L'\t') out += c;
  }
  return out;
}

int DaysOfMonth(int year, int month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default:
      return 0;
  }
}

int StarSignOf(int month, int day) {
  // Per month: the sign after the limit day, the sign up to it, the limit.
  // December's limit is 24, as the platform has it.
  static const int kTable[12][3] = {{11, 10, 19}, {12, 11, 18}, {1, 12, 20}, {2, 1, 19},
                                    {3, 2, 20},   {4, 3, 21},   {5, 4, 22},  {6, 5, 22},
                                    {7, 6, 22},   {8, 7, 23},   {9, 8, 22},  {10, 9, 24}};
  if (month < 1 || month > 12) return 0;
  const int* row = kTable[month - 1];
  return day > row[2] ? row[0] : row[1];
}

const wchar_t* StarSignName(int tag) {
  static const wchar_t* kNames[] = {L"白羊座", L"金牛座", L"双子座", L"巨蟹座",
                                    L"狮子座", L"处女座", L"天秤座", L"天蝎座",
                                    L"射手座", L"摩羯座", L"水瓶座", L"双鱼座"};
  return tag >= 1 && tag <= 12 ? kNames[tag - 1] : L"";
}

bool ParseBirthday(const wchar_t* text, int* year, int* month, int* day) {
  // "%4d%2d%2d" of digits only: the record's text is always eight digits
  // when it holds a date at all.
  int y = 0, m = 0, d = 0;
  // The checks run left to right and stop at the first failure, so each begins where the one
  // before has proved digits; "2001" ends in the second, at its zero.
  if (!text || !Digits(text, 0, 4, &y) || !Digits(text, 4, 2, &m) || !Digits(text, 6, 2, &d))
    return false;
  // The day's bound is 31 whatever the month, so 31 February passes; DaysOfMonth gives the real
  // length.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  *year = y;
  *month = m;
  *day = d;
  return true;
}

bool ParseAvatarName(const std::wstring& name, std::wstring* prefix, int* number,
                     std::wstring* suffix) {
  const size_t underscore = name.rfind(L'_');
  if (underscore == std::wstring::npos) return false;
  const std::wstring rest = name.substr(underscore + 1);
  if (rest.empty()) return false;
  size_t digits = 0;
  long value = 0;
  // The bound in the loop keeps a long run of digits from overflowing: 999 stops at 99, which the
  // range check then refuses.
  while (digits < rest.size() && rest[digits] >= L'0' && rest[digits] <= L'9' &&
         value <= kAvatarCount) {
    value = value * 10 + (rest[digits] - L'0');
    ++digits;
  }
  if (value < 1 || value > kAvatarCount) return false;
  // The suffix follows the number's decimal text.
  const std::wstring numberText = std::to_wstring(value);
  // Searching for the plain number steps over leading zeros: in "007.png" the 7 is found at index
  // 2 and the tail is ".png".
  const size_t at = rest.find(numberText);
  if (at == std::wstring::npos) return false;
  const std::wstring tail = rest.substr(at + numberText.size());
  if (tail.empty()) return false;
  *prefix = name.substr(0, underscore + 1);
  *number = static_cast<int>(value);
  *suffix = tail;
  return true;
}

std::wstring AvatarName(const std::wstring& prefix, int number, const std::wstring& suffix) {
  return prefix + std::to_wstring(number) + suffix;
}

void AvatarsAfter(int n, int out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = Wrap(n + 1 + i);
}

// Before 2 come 51, 52 and 1: the sum runs through -1, 0 and 1, and Wrap brings the first two back
// into the ring.
void AvatarsBefore(int n, int out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = Wrap(n - 3 + i);
}

}  // namespace profile
}  // namespace mainframe
