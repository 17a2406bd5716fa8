// INI files as the profile functions read and write them. Every call reads
// the file; every change rewrites it atomically in its own encoding.
#include "win32/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "internal.h"
#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/regularfile.h"

namespace {

// Recorded on load so that a rewrite keeps the form it found. UTF-8 with and without a byte order
// mark are separate values, so the mark is neither added nor lost.
enum class Encoding { en_Utf16Le = 1, en_Utf8Bom, en_Utf8, en_Ansi };

// The lines carry no line endings. Comments, blank lines and unrecognised text stay in place as
// they were read, so a change to one entry keeps the rest.
struct IniFile {
  Encoding encoding = Encoding::en_Utf16Le;
  std::vector<std::wstring> lines;
};

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == L' ' || s[b] == L'\t' || s[b] == L'\r')) ++b;
  while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t' || s[e - 1] == L'\r')) --e;
  return s.substr(b, e - b);
}

// Compares one folded character at a time, so names of different length can never match.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (win32::detail::FoldCase(a[i]) != win32::detail::FoldCase(b[i])) return false;
  }
  return true;
}

// Text after the closing bracket is ignored, and without a bracket the rest of the line is the
// name: "[ a ] x" and "[a" both give "a". The length is close - 1 because the name starts at index
// 1.
bool IsSection(const std::wstring& line, std::wstring* name) {
  std::wstring t = Trim(line);
  if (t.empty() || t[0] != L'[') return false;
  size_t close = t.find(L']');
  *name = Trim(t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
  return true;
}

// Splits at the first equals sign, so "a=b=c" has key "a" and value "b=c". Pass null for value
// when only the key matters; key itself must not be null. A line such as "[x=y]" is a header, not
// an entry.
bool IsEntry(const std::wstring& line, std::wstring* key, std::wstring* value) {
  std::wstring t = Trim(line);
  if (t.empty() || t[0] == L';' || t[0] == L'[') return false;
  size_t eq = t.find(L'=');
  if (eq == std::wstring::npos) return false;
  *key = Trim(t.substr(0, eq));
  if (value) *value = Trim(t.substr(eq + 1));
  return true;
}

// Reads the file; false when it cannot be read (a missing file is an empty
// one in UTF-16LE, the form we create). A device, a FIFO or a file past the
// bound is not read: readers get the defaults, writers change nothing.
bool Load(const std::string& path, IniFile* ini, bool* existed) {
  std::string bytes;
  *existed = false;
  if (!win32::ReadRegularFile(path, win32::detail::kMaxSettingsFileBytes, &bytes)) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return false;
  }
  *existed = true;
  std::wstring text;
  // The marks are tested before the text is judged by content. Unmarked bytes count as UTF-8 if
  // they are valid as such, which includes plain ASCII, and as the ANSI code page otherwise.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    ini->encoding = Encoding::en_Utf16Le;
    text = win32::FromUtf16Le(reinterpret_cast<const unsigned char*>(bytes.data()) + 2,
                              bytes.size() - 2);
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini->encoding = Encoding::en_Utf8Bom;
    text = win32::detail::Utf8ToWide(bytes.substr(3));
  } else if (bytes.empty()) {
    // An empty file gets the same encoding as a missing one. It needs its own branch because the
    // validity test below fails on zero length and would class it as ANSI.
    ini->encoding = Encoding::en_Utf16Le;
  } else if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                 static_cast<int>(bytes.size()), nullptr, 0) > 0) {
    ini->encoding = Encoding::en_Utf8;
    text = win32::detail::Utf8ToWide(bytes);
  } else {
    ini->encoding = Encoding::en_Ansi;
    text = win32::ToWide(bytes, CP_ACP);
  }
  // A final newline does not produce an extra empty line: "a\r\nb" and "a\r\nb\r\n" both load as
  // "a" and "b". Save ends every line with CR LF, so bare newlines are changed by a rewrite.
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find(L'\n', start);
    if (nl == std::wstring::npos) nl = text.size();
    std::wstring line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    // Names and values are C strings: a NUL ends the line's text. Without
    // the cut, a section read back under its name up to the NUL was not the
    // one a write to that name went into.
    const size_t nul = line.find(L'\0');
    if (nul != std::wstring::npos) line.resize(nul);
    ini->lines.push_back(line);
    start = nl + 1;
  }
  return true;
}

bool Save(const std::string& path, const IniFile& ini) {
  std::wstring text;
  for (const std::wstring& l : ini.lines) {
    text += l;
    text += L"\r\n";
  }
  std::string bytes;
  switch (ini.encoding) {
    case Encoding::en_Utf16Le:
      bytes = "\xFF\xFE" + win32::ToUtf16Le(text);
      break;
    case Encoding::en_Utf8Bom:
      bytes = "\xEF\xBB\xBF" + win32::detail::WideToUtf8(text);
      break;
    case Encoding::en_Utf8:
      bytes = win32::detail::WideToUtf8(text);
      break;
    case Encoding::en_Ansi:
      bytes = win32::FromWide(text, CP_ACP);
      break;
  }
  if (!win32::WriteFileAtomic(path, bytes, 0644)) {
    DWORD e = win32::ErrnoToWin32(errno);
    // The file itself would be created by the write, so "file not found" here can only mean that
    // its folder is missing.
    SetLastError(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
    return false;
  }
  return true;
}

// The line range [begin, end) of the first section with this name; begin is
// the header line. false when there is none.
bool FindSection(const IniFile& ini, const std::wstring& section, size_t* begin, size_t* end) {
  std::wstring name;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (IsSection(ini.lines[i], &name) && SameName(name, section)) {
      // The range runs to the next header of whatever name, or to the end of the file, so comments
      // and blank lines before that header belong to this section. A later section with the same
      // name is never reached.
      size_t j = i + 1;
      while (j < ini.lines.size() && !IsSection(ini.lines[j], &name)) ++j;
      *begin = i;
      *end = j;
      return true;
    }
  }
  return false;
}

// Removes one pair of matching quotes. The size check keeps a lone quote character from being
// taken as both ends. Only reading does this; writing stores quotes as given.
std::wstring Unquote(const std::wstring& v) {
  if (v.size() >= 2 && (v[0] == L'"' || v[0] == L'\'') && v.back() == v[0]) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Each name ends in a NUL and one more closes the list; the count returned leaves out that last
// one. For "a" and "bc" the text is 5 characters and needs size 6. With size 5, "a", NUL, "b" are
// copied, two NULs follow and 3 is returned.
DWORD CopyList(const std::vector<std::wstring>& names, LPWSTR buffer, DWORD size) {
  std::wstring all;
  for (const std::wstring& n : names) {
    all += n;
    all += L'\0';
  }
  if (all.size() + 1 > size) {
    // Keeps the unsigned size - 2 below from wrapping round.
    if (size < 2) {
      if (size == 1) buffer[0] = 0;
      return 0;
    }
    wmemcpy(buffer, all.data(), size - 2);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
  }
  wmemcpy(buffer, all.data(), all.size());
  buffer[all.size()] = 0;
  return static_cast<DWORD>(all.size());
}

// The size must be at least 1, which the caller checks, or size - 1 would wrap. "hello" with size
// 4 is stored as "hel" and returns 3.
DWORD CopyValue(const std::wstring& value, LPWSTR buffer, DWORD size) {
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  wmemcpy(buffer, value.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// Windows keeps a file name without a folder in the Windows folder.
std::string ProfilePath(LPCWSTR file_name) {
  std::wstring f = file_name;
  // Any separator opts out of the Windows folder, so ".\app.ini" is used as given while "app.ini"
  // is not.
  if (f.find_first_of(L"\\/") == std::wstring::npos) {
    f = win32::KnownFolderPath(CSIDL_WINDOWS) + L"/" + f;
  }
  return win32::ToNativePath(f);
}

}  // namespace

// A null section lists the section names and a null key lists the keys of a section; otherwise one
// value is looked up. An unreadable file or a null file name acts as an empty file, which leads to
// empty lists or the default.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
                               DWORD size, LPCWSTR file_name) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  IniFile ini;
  bool existed = false;
  if (file_name && !Load(ProfilePath(file_name), &ini, &existed)) ini.lines.clear();
  std::wstring name, k, v;
  if (!section) {
    std::vector<std::wstring> names;
    for (const std::wstring& l : ini.lines) {
      if (IsSection(l, &name)) names.push_back(name);
    }
    return CopyList(names, buffer, size);
  }
  size_t begin = 0, end = 0;
  bool has_section = FindSection(ini, section, &begin, &end);
  if (!key) {
    std::vector<std::wstring> keys;
    if (has_section) {
      for (size_t i = begin + 1; i < end; ++i) {
        if (IsEntry(ini.lines[i], &k, nullptr)) keys.push_back(k);
      }
    }
    return CopyList(keys, buffer, size);
  }
  if (has_section) {
    for (size_t i = begin + 1; i < end; ++i) {
      if (IsEntry(ini.lines[i], &k, &v) && SameName(k, key)) {
        // The last error tells a stored value from a default with the same text, as both come back
        // the same way.
        SetLastError(ERROR_SUCCESS);
        return CopyValue(Unquote(v), buffer, size);
      }
    }
  }
  // Trailing blanks are cut from the default, but its quotes and leading blanks stay, unlike a
  // stored value's.
  std::wstring def = default_value ? default_value : L"";
  while (!def.empty() && (def.back() == L' ' || def.back() == L'\t')) def.pop_back();
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyValue(def, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file_name) {
  if (!section || !key) return static_cast<UINT>(default_value);
  wchar_t buf[64];
  // Passed as the default, this marker shows that the key is absent, so default_value is returned
  // without going through text.
  const wchar_t kMissing[] = L"\x1\x2missing";
  GetPrivateProfileStringW(section, key, kMissing, buf, 64, file_name);
  if (wcscmp(buf, kMissing) == 0) return static_cast<UINT>(default_value);
  const wchar_t* p = buf;
  while (*p == L' ' || *p == L'\t') ++p;
  // Parsed in 64 bits and then cut to the low 32, so "-1" gives 0xFFFFFFFF and "4294967295" also
  // fits. Parsing stops at the first character that is no digit: "12abc" gives 12, "abc" gives 0
  // and "0x1F" gives 31.
  long long v;
  if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X'))
    v = wcstoll(p + 2, nullptr, 16);
  else
    v = wcstoll(p, nullptr, 10);
  return static_cast<UINT>(v);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR buffer, DWORD size, LPCWSTR file_name) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, size, file_name);
}

// Loads the whole file, edits its lines and saves it. A null key deletes the section and a null
// value deletes the key; deleting what is not there succeeds without writing.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name) {
  if (!section) {
    // All null: "flush the cache"; there is none.
    if (!key && !value) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = ProfilePath(file_name);
  IniFile ini;
  bool existed = false;
  // Stopping here protects the contents: going on with no lines would replace an unreadable file
  // with just the new entry.
  if (!Load(path, &ini, &existed)) {
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  size_t begin = 0, end = 0;
  bool has_section = FindSection(ini, section, &begin, &end);
  std::wstring k, v;
  if (!key) {
    if (!has_section) return TRUE;
    // The range includes the header, so comments inside the section go with it.
    ini.lines.erase(ini.lines.begin() + static_cast<long>(begin),
                    ini.lines.begin() + static_cast<long>(end));
    return Save(path, ini) ? TRUE : FALSE;
  }
  size_t found = std::wstring::npos;
  if (has_section) {
    for (size_t i = begin + 1; i < end; ++i) {
      if (IsEntry(ini.lines[i], &k, &v) && SameName(k, key)) {
        found = i;
        break;
      }
    }
  }
  if (!value) {
    if (found == std::wstring::npos) return TRUE;
    ini.lines.erase(ini.lines.begin() + static_cast<long>(found));
    return Save(path, ini) ? TRUE : FALSE;
  }
  std::wstring entry = std::wstring(key) + L"=" + value;
  if (found != std::wstring::npos) {
    // The whole line is replaced, so "key = old" becomes "key=new" without its spacing.
    ini.lines[found] = entry;
  } else if (has_section) {
    // Steps back over blank lines so the entry joins the others and the gap before the next header
    // stays. For "[a]", "x=1", "", "[b]", end is 3 and the entry goes in at 2. The bound keeps it
    // below the header.
    size_t at = end;
    while (at > begin + 1 && Trim(ini.lines[at - 1]).empty()) --at;
    ini.lines.insert(ini.lines.begin() + static_cast<long>(at), entry);
  } else {
    while (!ini.lines.empty() && Trim(ini.lines.back()).empty()) ini.lines.pop_back();
    ini.lines.push_back(L"[" + std::wstring(section) + L"]");
    ini.lines.push_back(entry);
  }
  return Save(path, ini) ? TRUE : FALSE;
}

// ---------------------------------------------------------------- ANSI forms

namespace {

// Null becomes an empty string here, so callers test the original pointer and pass null on
// themselves where it has a meaning.
std::wstring A2W(LPCSTR s) { return win32::ToWide(s ? s : "", CP_ACP); }

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR file_name) {
  if (!buffer || size == 0) return 0;
  std::wstring s = A2W(section), k = A2W(key), d = A2W(default_value), f = A2W(file_name);
  std::vector<wchar_t> wide(size + 1);
  DWORD n = GetPrivateProfileStringW(section ? s.c_str() : nullptr, key ? k.c_str() : nullptr,
                                     default_value ? d.c_str() : nullptr, wide.data(), size,
                                     file_name ? f.c_str() : nullptr);
  // Built from the count, not up to the first NUL, because a list has NULs between its names.
  std::string out = win32::FromWide(std::wstring(wide.data(), n), CP_ACP);
  bool list = !section || !key;
  // The converted text can have more bytes than the wide text had characters, so it is limited
  // again: a list leaves room for two NULs, a value for one.
  DWORD limit = list ? (size >= 2 ? size - 2 : 0) : size - 1;
  if (out.size() > limit) out.resize(limit);
  memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = 0;
  if (list && out.size() + 1 < size) buffer[out.size() + 1] = 0;
  return static_cast<DWORD>(out.size());
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name) {
  // The file name is tested here because conversion would turn null into an empty, non-null name.
  if (!section || !key || !file_name) return static_cast<UINT>(default_value);
  return GetPrivateProfileIntW(A2W(section).c_str(), A2W(key).c_str(), default_value,
                               A2W(file_name).c_str());
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name) {
  // These locals must outlive the call, which gets pointers into them. An empty value stays
  // distinct from null: it writes "key=", while null deletes the key.
  std::wstring s = A2W(section), k = A2W(key), v = A2W(value), f = A2W(file_name);
  return WritePrivateProfileStringW(section ? s.c_str() : nullptr, key ? k.c_str() : nullptr,
                                    value ? v.c_str() : nullptr, file_name ? f.c_str() : nullptr);
}
