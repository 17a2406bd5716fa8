/*
 * Implements the kit's wide string class, the translation of Windows printf formats, small
 * rectangle helpers and the delegates behind events. The string methods take null pointers and
 * out-of-range positions without failing, and the searches answer -1 when nothing is found.
 * Formatted text runs through TranslateWideFormat and then FormatV, which retries with larger
 * buffers. An event source keeps a list of delegates told apart by object and key bytes, and calls
 * them in the order they were added.
 */
#include "ui/UIBase.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <cwctype>

#include "win32/codepage.h"

namespace DuiLib {

// The kernel's converter: invalid input becomes U+FFFD either way.
std::string WideToUtf8(const std::wstring& text) { return win32::FromWide(text, CP_UTF8); }

std::wstring Utf8ToWide(const std::string& text) { return win32::ToWide(text, CP_UTF8); }

CDuiString::CDuiString(const wchar_t* text, int length) { Assign(text, length); }

wchar_t CDuiString::GetAt(int index) const {
  return index >= 0 && index < GetLength() ? m_s[index] : L'\0';
}

void CDuiString::SetAt(int index, wchar_t ch) {
  if (index >= 0 && index < GetLength()) m_s[index] = ch;
}

// Null empties the string. A negative length reads up to the terminator; any other length is an
// upper limit that still stops at a terminator, so (L"abcd", 2) gives "ab" and (L"ab", 5) gives
// "ab".
void CDuiString::Assign(const wchar_t* text, int length) {
  if (!text) {
    m_s.clear();
    return;
  }
  if (length < 0)
    m_s = text;
  else
    m_s.assign(text, wcsnlen(text, static_cast<size_t>(length)));
}

int CDuiString::Compare(const wchar_t* text) const {
  return wcscmp(m_s.c_str(), text ? text : L"");
}

int CDuiString::CompareNoCase(const wchar_t* text) const {
  return wcscasecmp(m_s.c_str(), text ? text : L"");
}

void CDuiString::MakeUpper() {
  for (auto& c : m_s) c = towupper(c);
}
void CDuiString::MakeLower() {
  for (auto& c : m_s) c = towlower(c);
}

CDuiString CDuiString::Left(int length) const {
  if (length < 0) length = 0;
  return CDuiString(m_s.substr(0, static_cast<size_t>(length)));
}

CDuiString CDuiString::Mid(int pos, int length) const {
  if (pos < 0) pos = 0;
  // substr throws when the start lies past the end, so such a start must return here.
  if (pos >= GetLength()) return CDuiString();
  if (length < 0) return CDuiString(m_s.substr(pos));
  return CDuiString(m_s.substr(pos, static_cast<size_t>(length)));
}

CDuiString CDuiString::Right(int length) const {
  if (length < 0) length = 0;
  // Without this return, the subtraction below would wrap around for a length above the size.
  if (length >= GetLength()) return *this;
  return CDuiString(m_s.substr(m_s.size() - length));
}

int CDuiString::Find(wchar_t ch, int pos) const {
  if (pos < 0 || pos > GetLength()) return -1;
  size_t p = m_s.find(ch, pos);
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::Find(const wchar_t* text, int pos) const {
  if (!text || pos < 0 || pos > GetLength()) return -1;
  size_t p = m_s.find(text, pos);
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::ReverseFind(wchar_t ch) const {
  size_t p = m_s.rfind(ch);
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::Replace(const wchar_t* from, const wchar_t* to) {
  // An empty search text would match at every position and the loop would never end.
  if (!from || !*from) return 0;
  std::wstring f(from), t(to ? to : L"");
  int count = 0;
  size_t pos = 0;
  while ((pos = m_s.find(f, pos)) != std::wstring::npos) {
    m_s.replace(pos, f.size(), t);
    // Searching resumes after the inserted text, so replacing "a" with "aa" ends and is not
    // applied to its own result.
    pos += t.size();
    ++count;
  }
  return count;
}

void CDuiString::TrimLeft() {
  size_t i = 0;
  while (i < m_s.size() && iswspace(m_s[i])) ++i;
  m_s.erase(0, i);
}

void CDuiString::TrimRight() {
  while (!m_s.empty() && iswspace(m_s.back())) m_s.pop_back();
}

// Rewrites Windows conversions, where %s is wide and %S narrow, for the standard wide printf,
// where %ls is wide and %s narrow. For example, "%-8s|%I64u|%ld" becomes "%-8ls|%llu|%d".
std::wstring TranslateWideFormat(const wchar_t* format) {
  std::wstring out;
  if (!format) return out;
  for (const wchar_t* p = format; *p; ++p) {
    if (*p != L'%') {
      out += *p;
      continue;
    }
    out += *p++;
    if (*p == L'%') {
      out += *p;
      continue;
    }
    // Flags, width, precision.
    while (*p && wcschr(L"-+ #0123456789.*", *p)) out += *p++;
    // The format ended inside a conversion; going on would let the loop step over the terminator.
    if (!*p) break;
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
      out += L"ll";
      p += 3;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
      p += 3;
    }
    if (*p == L'h' && (p[1] == L's' || p[1] == L'c')) {
      // A narrow string or character.
      out += p[1] == L's' ? L"s" : L"c";
      ++p;
      continue;
    }
    if (*p == L'l' && (p[1] == L's' || p[1] == L'c')) {
      out += L"l";
      out += p[1];
      ++p;
      continue;
    }
    if (*p == L's' || *p == L'c') {
      out += L'l';
      out += *p;
      continue;
    }
    if (*p == L'S') {
      out += L's';
      continue;
    }
    if (*p == L'C') {
      out += L'c';
      continue;
    }
    // Windows' long is 32 bits: %ld takes a LONG/DWORD, which is int here.
    if (*p == L'l' && p[1] != L'l' && p[1] && wcschr(L"duixX", p[1])) {
      out += p[1];
      ++p;
      continue;
    }
    // Other conversions pass unchanged. For %lld only the first l is copied here, and the loop
    // adds "ld" as ordinary characters.
    out += *p;
  }
  return out;
}

static int FormatV(std::wstring* out, const wchar_t* format, va_list args) {
  std::wstring fmt = TranslateWideFormat(format);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // Each attempt uses up its argument list, so a retry needs a fresh copy.
    va_list copy;
    va_copy(copy, args);
    int n = vswprintf(buffer.data(), buffer.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0) {
      // The target is written only after formatting is done, so an argument may point into the
      // string being formatted.
      out->assign(buffer.data(), static_cast<size_t>(n));
      return n;
    }
    // vswprintf gives -1 both for a short buffer and an encoding error.
    if (buffer.size() >= (1u << 20)) {
      out->clear();
      return -1;
    }
    // Sizes run 256, 1024, 4096 and so on up to 1048576; a failure at that last size empties the
    // result and returns -1.
    buffer.resize(buffer.size() * 4);
  }
}

int CDuiString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(&m_s, format, args);
  va_end(args);
  return n;
}

int CDuiString::SmallFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(&m_s, format, args);
  va_end(args);
  return n;
}

void CDuiRect::Join(const RECT& rc) {
  if (rc.left < left) left = rc.left;
  if (rc.top < top) top = rc.top;
  if (rc.right > right) right = rc.right;
  if (rc.bottom > bottom) bottom = rc.bottom;
}

// Rectangles that only touch do not intersect: right edge 10 against left edge 10 returns false
// and a zero rectangle. `out` may be null, or one of the inputs, since it is written last.
bool UiIntersectRect(RECT* out, const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) {
    if (out) *out = RECT{0, 0, 0, 0};
    return false;
  }
  if (out) *out = r;
  return true;
}

bool UiPtInRect(const RECT& rc, POINT pt) {
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

// The low edge is applied last and wins when the size exceeds the bounds. Within 0 to 100,
// position 90 with extent 30 becomes 70, while extent 120 gives -20 and then 0.
POINT UiPlaceInside(POINT pos, SIZE size, const RECT& bounds) {
  auto place = [](LONG at, LONG extent, LONG low, LONG high) {
    if (at + extent > high) at = high - extent;
    return at < low ? low : at;
  };
  return POINT{place(pos.x, size.cx, bounds.left, bounds.right),
               place(pos.y, size.cy, bounds.top, bounds.bottom)};
}

CDelegateBase::CDelegateBase(const void* object, const void* key, size_t key_size, Fn fn)
    : m_object(object), m_keySize(std::min(key_size, m_key.size())), m_fn(std::move(fn)) {
  memcpy(m_key.data(), key, m_keySize);
}

// The callable itself is not compared; object and key bytes alone decide whether two delegates are
// the same.
bool CDelegateBase::Equals(const CDelegateBase& other) const {
  return m_object == other.m_object && m_keySize == other.m_keySize &&
         memcmp(m_key.data(), other.m_key.data(), m_keySize) == 0;
}

// Adding an equal delegate again changes nothing, so one removal is enough to unsubscribe it.
void CEventSource::operator+=(const CDelegateBase& d) {
  for (const auto& existing : m_delegates)
    if (existing.Equals(d)) return;
  m_delegates.push_back(d);
}

void CEventSource::operator-=(const CDelegateBase& d) {
  for (auto it = m_delegates.begin(); it != m_delegates.end(); ++it) {
    if (it->Equals(d)) {
      m_delegates.erase(it);
      return;
    }
  }
}

// The first handler to return false stops the rest and makes the result false; with no handlers
// the result is true. Changes to the subscriptions made by a handler take effect from the next
// call.
bool CEventSource::operator()(void* param) {
  // A copy: a handler may subscribe or unsubscribe while we iterate.
  std::vector<CDelegateBase> copy = m_delegates;
  for (const auto& d : copy)
    if (!d(param)) return false;
  return true;
}

}  // namespace DuiLib
