// The registry as one text file per hive. Each call loads the hive under a
// shared file lock; each change rewrites it atomically under an exclusive
// lock, so several processes can use it at once.
#include "win32/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/regularfile.h"

namespace {

const char kHeader[] = "ZAVO-REGISTRY 1";

enum class Hive { en_CurrentUser = 1, en_LocalMachine };

// Values keep the order of the vector through saving and loading, and RegEnumValueW's index is a
// position in it.
struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::string data;  // raw bytes as the caller gave them (wide text: 4 bytes a character)
};

struct Key {
  std::wstring path;  // as created, components joined by "\"
  std::vector<Value> values;
};

// Keys by lower-case path; the root is "".
typedef std::map<std::wstring, Key> KeyMap;

// What a handle stands for: a hive and a path, not a loaded entry. Each call looks the path up
// afresh, so a handle can outlive its key and then gets ERROR_KEY_DELETED from calls that go
// through WithKey.
struct OpenKey {
  Hive hive;
  std::wstring path;
};

// Open handles of this process, shared by its threads; hold lock for every access to keys or next.
struct KeyTable {
  std::mutex lock;
  std::map<uintptr_t, OpenKey> keys;
  uintptr_t next = 0x10000;
};

// The table is allocated once and never destroyed, so handles still resolve while static objects
// are torn down at exit.
KeyTable& key_table() {
  static KeyTable* t = new KeyTable();
  return *t;
}

std::wstring Lower(const std::wstring& s) { return win32::detail::LowerWide(s); }

// Drops leading, trailing and doubled backslashes, so "\Software\\Zavo\" becomes "Software\Zavo".
// Lookups compare paths as text and depend on this single form.
std::wstring NormalizePath(const std::wstring& p) {
  std::wstring out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find(L'\\', i);
    if (j == std::wstring::npos) j = p.size();
    if (j > i) {
      if (!out.empty()) out += L'\\';
      out += p.substr(i, j - i);
    }
    i = j + 1;
  }
  return out;
}

// A null, empty or backslash-only b names a itself. Only b is normalized, so a must be in normal
// form already.
std::wstring Join(const std::wstring& a, LPCWSTR b) {
  std::wstring sub = b ? NormalizePath(b) : std::wstring();
  if (a.empty()) return sub;
  if (sub.empty()) return a;
  return a + L"\\" + sub;
}

// The two predefined keys map to the root path "" of their hive and need no table entry. Other
// handles are copied out under the table lock, which is released before any file work starts.
bool Resolve(HKEY key, OpenKey* out) {
  if (key == HKEY_CURRENT_USER) {
    *out = {Hive::en_CurrentUser, std::wstring()};
    return true;
  }
  if (key == HKEY_LOCAL_MACHINE) {
    *out = {Hive::en_LocalMachine, std::wstring()};
    return true;
  }
  std::lock_guard<std::mutex> g(key_table().lock);
  auto it = key_table().keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == key_table().keys.end()) return false;
  *out = it->second;
  return true;
}

HKEY NewKeyHandle(const OpenKey& k) {
  std::lock_guard<std::mutex> g(key_table().lock);
  uintptr_t v = key_table().next;
  // Numbers only count up, 0x10000, 0x10004 and so on, so a closed handle's number is not given to
  // a later key.
  key_table().next += 4;
  key_table().keys[v] = k;
  return reinterpret_cast<HKEY>(v);
}

std::string HiveFolder(Hive hive) {
  return hive == Hive::en_CurrentUser ? win32::UserConfigFolder() + "/zavo/registry"
                                      : win32::MachineFolder() + "/registry";
}

std::string HiveFile(Hive hive) {
  return HiveFolder(hive) + (hive == Hive::en_CurrentUser ? "/HKCU.reg" : "/HKLM.reg");
}

std::string Escape(const std::string& s) {
  std::string out;
  // Tab and newline separate fields and lines in the hive, so they must not appear raw: a tab
  // becomes %09 and the percent sign itself %25. The unsigned type keeps UTF-8 bytes from 0x80 up
  // out of the control range.
  for (unsigned char c : s) {
    if (c == '%' || c < 0x20) {
      // Room for the percent sign, two digits and the terminator.
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // Both digits must be present: "%4" has size 2, so at i = 0 the test 2 >= 2 rejects it, while
    // "%41" passes.
    if (i + 2 >= s.size()) return false;
    int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
    if (h < 0 || l < 0) return false;
    out->push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  return true;
}

std::string ToHex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

bool FromHex(const std::string& s, std::string* out) {
  // Two digits make a byte, so an odd length cannot be valid; an empty string is valid and gives
  // empty data.
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int h = HexDigit(s[i]), l = HexDigit(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out->push_back(static_cast<char>(h * 16 + l));
  }
  return true;
}

// These types are stored as escaped UTF-8, the others as hex. Parse and Serialize must agree on
// this choice, or saved values would be read back wrongly.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::wstring BytesToWide(const std::string& bytes) {
  // Whole characters only: with 4-byte characters, 10 bytes give 2 characters and the last 2 bytes
  // are dropped. Copying with memcpy avoids any demand on the alignment of the source.
  std::wstring w(bytes.size() / sizeof(wchar_t), L'\0');
  if (!w.empty()) memcpy(&w[0], bytes.data(), w.size() * sizeof(wchar_t));
  return w;
}

std::string WideToBytes(const std::wstring& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

// Parses a hive; false when the file is not a hive at all (then it is
// never overwritten). Lines that do not parse are skipped.
bool Parse(const std::string& text, KeyMap* keys) {
  keys->clear();
  (*keys)[L""] = Key();
  // A missing or empty hive file is a valid hive holding just the root.
  if (text.empty()) return true;
  size_t nl = text.find('\n');
  if (text.substr(0, nl) != kHeader) return false;
  // V lines belong to the latest K line, and those before the first K line to the root. Pointers
  // into the map stay valid while the parents below are inserted.
  Key* current = &(*keys)[L""];
  size_t pos = nl == std::string::npos ? text.size() : nl + 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a cut last line is ignored
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::vector<std::string> f;
    size_t s = 0;
    // Splits at each tab and keeps empty fields, so a V line that ends in a tab still has four
    // fields and gives a value with empty data.
    for (;;) {
      size_t t = line.find('\t', s);
      f.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
      if (t == std::string::npos) break;
      s = t + 1;
    }
    std::string a, b;
    if (f.size() == 2 && f[0] == "K" && Unescape(f[1], &a)) {
      std::wstring path = NormalizePath(win32::detail::Utf8ToWide(a));
      // A path that occurs twice, even in different case, shares one entry; the later line decides
      // its spelling.
      Key& k = (*keys)[Lower(path)];
      k.path = path;
      current = &k;
      // Parents exist implicitly.
      std::wstring p = path;
      // For "A\B\C" this adds "A\B" and then "A", so that each stored key can be reached from the
      // root through Children.
      for (size_t cut = p.rfind(L'\\'); cut != std::wstring::npos; cut = p.rfind(L'\\')) {
        p = p.substr(0, cut);
        Key& parent = (*keys)[Lower(p)];
        // A parent seen earlier keeps the spelling it already has.
        if (parent.path.empty()) parent.path = p;
      }
    } else if (f.size() == 4 && f[0] == "V" && Unescape(f[2], &a)) {
      Value v;
      v.type = static_cast<DWORD>(strtoul(f[1].c_str(), nullptr, 10));
      v.name = win32::detail::Utf8ToWide(a);
      if (IsText(v.type)) {
        if (!Unescape(f[3], &b)) continue;
        v.data = WideToBytes(win32::detail::Utf8ToWide(b));
      } else if (!FromHex(f[3], &v.data)) {
        continue;
      }
      current->values.push_back(v);
    }
  }
  return true;
}

std::string Serialize(const KeyMap& keys) {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& kv : keys) {
    if (!kv.first.empty())
      out += "K\t" + Escape(win32::detail::WideToUtf8(kv.second.path)) + "\n";
    else if (kv.second.values.empty())
      continue;
    for (const Value& v : kv.second.values) {
      out +=
          "V\t" + std::to_string(v.type) + "\t" + Escape(win32::detail::WideToUtf8(v.name)) + "\t";
      // Text goes through UTF-8 and Escape, so the zeros inside a REG_MULTI_SZ are written as %00
      // and survive the round trip.
      out +=
          IsText(v.type) ? Escape(win32::detail::WideToUtf8(BytesToWide(v.data))) : ToHex(v.data);
      out += "\n";
    }
  }
  return out;
}

// The hive loaded under its file lock, for one call.
class CHiveSession {
 public:
  // Takes no lock yet; Open must succeed before m_keys is used, and changes to m_keys reach the
  // file only through Save.
  CHiveSession(Hive hive, bool write) : m_hive(hive), m_write(write) {}
  // Releases the lock on every way out, including a failed or timed-out Open.
  ~CHiveSession() {
    if (m_lock_fd >= 0) {
      flock(m_lock_fd, LOCK_UN);
      close(m_lock_fd);
    }
  }

  LONG Open() {
    // The lock sits on a file of its own, so replacing the hive file does not change who holds it.
    // Each session opens it separately, which makes flock also exclude threads of one process; a
    // writing session started inside another session on the same hive would wait for itself until
    // the timeout.
    std::string lock = HiveFile(m_hive) + ".lock";
    if (m_write) {
      if (!win32::CreateDirectoryChain(HiveFolder(m_hive),
                                       m_hive == Hive::en_CurrentUser ? 0700 : 0755)) {
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
      }
      m_lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (m_lock_fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    } else {
      // A reader creates nothing; a hive it may not lock (another user's
      // machine hive) is still read, and a missing one is empty.
      m_lock_fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_lock_fd < 0 && errno == ENOENT) {
        m_lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      }
    }
    if (m_lock_fd >= 0) {
      int op = m_write ? LOCK_EX : LOCK_SH;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polls every 2 ms for at most 10 seconds instead of blocking without end. The steady clock
      // keeps that limit independent of changes to the system time.
      while (flock(m_lock_fd, op | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= until) return ERROR_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    std::string text;
    // A hive that does not exist leaves text empty, which Parse takes as an empty registry; other
    // read errors end the call.
    if (!win32::ReadRegularFile(HiveFile(m_hive), win32::detail::kMaxSettingsFileBytes, &text) &&
        errno != ENOENT) {
      return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    }
    // Failing here means the work never runs, so Save cannot replace a file that is not a hive.
    if (!Parse(text, &m_keys)) return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
  }

  // Writes the whole map, not just the changed key, so it belongs in a session opened for writing:
  // otherwise another process's change made since loading would be lost.
  LONG Save() {
    if (!win32::WriteFileAtomic(HiveFile(m_hive), Serialize(m_keys),
                                m_hive == Hive::en_CurrentUser ? 0600 : 0644)) {
      return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
  }

  // Ignores case. The root is always found, since Parse creates it. The pointer holds until that
  // entry is erased.
  Key* Find(const std::wstring& path) {
    auto it = m_keys.find(Lower(path));
    return it == m_keys.end() ? nullptr : &it->second;
  }

  std::vector<std::wstring> Children(const std::wstring& path) {
    std::vector<std::wstring> names;
    std::wstring prefix = path.empty() ? std::wstring() : Lower(path) + L"\\";
    for (const auto& kv : m_keys) {
      if (kv.first.empty() || kv.first.compare(0, prefix.size(), prefix) != 0) continue;
      std::wstring rest = kv.first.substr(prefix.size());
      if (rest.empty() || rest.find(L'\\') != std::wstring::npos) continue;
      const std::wstring& full = kv.second.path;
      // Takes the name as it was created from the tail of the stored path, which relies on Lower
      // keeping the length of the text.
      names.push_back(full.substr(full.size() - rest.size()));
    }
    return names;
  }

  // Removes the key and all below it (the root only loses its content).
  void RemoveTree(const std::wstring& path) {
    std::wstring lower = Lower(path);
    // The closing backslash keeps siblings apart: removing "software\zavo" must not touch
    // "software\zavo2". For the root the prefix is empty and matches every key.
    std::wstring prefix = lower.empty() ? std::wstring() : lower + L"\\";
    for (auto it = m_keys.begin(); it != m_keys.end();) {
      bool below = !it->first.empty() && it->first.compare(0, prefix.size(), prefix) == 0;
      if (it->first == lower || below) {
        if (it->first.empty()) {
          it->second.values.clear();
          ++it;
        } else {
          it = m_keys.erase(it);
        }
      } else {
        ++it;
      }
    }
  }

  KeyMap m_keys;

 private:
  Hive m_hive;
  bool m_write;
  int m_lock_fd = -1;
};

// A null name and "" both mean the unnamed value; case is ignored. The pointer is good only until
// the key's values are added to or erased.
Value* FindValue(Key* key, LPCWSTR name) {
  std::wstring n = Lower(name ? name : L"");
  for (Value& v : key->values) {
    if (Lower(v.name) == n) return &v;
  }
  return nullptr;
}

// The bytes a query returns: text values end with one terminator.
std::string QueryBytes(const Value& v) {
  // With 4-byte characters "abc" is stored as 12 bytes and returned as 16. REG_MULTI_SZ is left
  // out because it keeps the terminators its caller passed.
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    std::wstring w = BytesToWide(v.data);
    w.push_back(L'\0');
    return WideToBytes(w);
  }
  return v.data;
}

// Opens the hive of an open key, for reading or for writing, and runs work
// on it while the session holds the hive's lock.
template <class Work>
LSTATUS WithHive(HKEY key, bool write, Work work) {
  OpenKey k;
  if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
  // The session outlives the call to work, so loading, changing and saving happen under one hold
  // of the lock.
  CHiveSession s(k.hive, write);
  LONG r = s.Open();
  if (r != ERROR_SUCCESS) return r;
  return work(k, s);
}

// As WithHive, for work on the key's own entry; a key whose entry has been
// deleted meanwhile answers ERROR_KEY_DELETED.
template <class Work>
LSTATUS WithKey(HKEY key, bool write, Work work) {
  return WithHive(key, write, [&](const OpenKey& k, CHiveSession& s) -> LSTATUS {
    Key* found = s.Find(k.path);
    if (!found) return ERROR_KEY_DELETED;
    return work(k, s, *found);
  });
}

// Values under the Run key start programs at log-in; here each one is
// reflected as a desktop entry in $XDG_CONFIG_HOME/autostart, which the
// desktop session starts instead.
const wchar_t kRunKey[] = L"software\\microsoft\\windows\\currentversion\\run";

// Looks at the path alone, so the key counts in either hive.
bool IsRunKey(const OpenKey& k) { return Lower(k.path) == kRunKey; }

// The arguments of a Windows command line: double quotes group, a backslash
// before a quote escapes it.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string cur;
  // any records that an argument has begun even if it has no characters, so "" yields an empty
  // argument while a run of blanks yields none.
  bool inQuotes = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Other backslashes are ordinary characters, so "C:\My App\a.exe" /x gives C:\My App\a.exe and
    // /x.
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      cur += '"';
      any = true;
      ++i;
    } else if (c == '"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) args.push_back(cur);
  return args;
}

// One Exec argument: always quoted, with '"', '`', '$' and '\' escaped inside
// the quotes, '%' doubled for the field codes.
std::string QuoteExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A string value of a desktop entry escapes backslashes and control
// characters once more.
std::string EscapeEntryValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // This comes on top of the Exec quoting: one backslash in an argument becomes two in
    // QuoteExecArgument and four here, and reading the entry undoes both layers.
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// File name of the entry: the value name with path separators replaced.
std::string AutostartFile(const std::wstring& valueName) {
  std::string name = win32::detail::WideToUtf8(valueName);
  // A separator left in the name would point into another folder.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  // An empty value name gives "_.desktop".
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return win32::UserConfigFolder() + "/autostart/" + name + ".desktop";
}

// Writes the desktop entry for one Run value. It reports no failure: the registry change is
// already saved by then and stands regardless.
void ReflectRunValue(const std::wstring& valueName, DWORD type, const std::string& bytes) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return;
  const std::string command = win32::detail::WideToUtf8(BytesToWide(bytes));
  std::string exec;
  for (const std::string& arg : SplitCommandLine(command)) {
    if (!exec.empty()) exec += ' ';
    exec += QuoteExecArgument(arg);
  }
  const std::string file = AutostartFile(valueName);
  const std::string folder = file.substr(0, file.rfind('/'));
  if (!win32::CreateDirectoryChain(folder)) return;
  std::string name = win32::detail::WideToUtf8(valueName);
  // The name must stay on one line, so line breaks become spaces.
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeEntryValue(name) +
                           "\nExec=" + EscapeEntryValue(exec) +
                           "\nX-GNOME-Autostart-enabled=true\n";
  // Written beside the target and then renamed over it, so a reader of the entry finds the old or
  // the new text, not a partial one.
  const std::string tmp = file + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that the file is closed in any case and late write errors are noticed;
  // on any failure the temporary file is removed and the former entry stays.
  if (fclose(f) != 0 || !ok || rename(tmp.c_str(), file.c_str()) != 0) unlink(tmp.c_str());
}

void RemoveRunValue(const std::wstring& valueName) { unlink(AutostartFile(valueName).c_str()); }

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // A shared lock is enough, since only the handle table changes. Just the target has to exist; an
  // empty sub_key gives a second handle to the same key.
  return WithHive(key, false, [&](const OpenKey& base, CHiveSession& s) -> LSTATUS {
    OpenKey target = {base.hive, Join(base.path, sub_key)};
    if (!s.Find(target.path)) return ERROR_FILE_NOT_FOUND;
    *result = NewKeyHandle(target);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return WithKey(key, true, [&](const OpenKey& base, CHiveSession& s, Key&) -> LSTATUS {
    OpenKey target = {base.hive, Join(base.path, sub_key)};
    bool created = false;
    std::wstring p;
    size_t i = 0;
    const std::wstring& full = target.path;
    // Creates each missing level from the top: "A\B\C" tries "A", "A\B", then "A\B\C". An empty
    // path is the root, which exists already.
    while (i <= full.size() && !full.empty()) {
      size_t j = full.find(L'\\', i);
      if (j == std::wstring::npos) j = full.size();
      p = full.substr(0, j);
      if (!s.Find(p)) {
        Key k;
        k.path = p;
        s.m_keys[Lower(p)] = k;
        created = true;
      }
      i = j + 1;
    }
    // Opening an existing key leaves the file alone. The handle is made only after a successful
    // save, so it never names a key that was not stored.
    if (created) {
      LONG r = s.Save();
      if (r != ERROR_SUCCESS) return r;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewKeyHandle(target);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
  if (data && !data_size) return ERROR_INVALID_PARAMETER;
  return WithKey(key, false, [&](const OpenKey&, CHiveSession&, Key& found) -> LSTATUS {
    Value* v = FindValue(&found, value_name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    std::string bytes = QueryBytes(*v);
    if (type) *type = v->type;
    // Without a buffer this is a size query, and the size includes the terminator QueryBytes adds.
    if (!data) {
      if (data_size) *data_size = static_cast<DWORD>(bytes.size());
      return ERROR_SUCCESS;
    }
    // A short buffer gets no data at all, only the size it needs; the type has been set by then.
    if (*data_size < bytes.size()) {
      *data_size = static_cast<DWORD>(bytes.size());
      return ERROR_MORE_DATA;
    }
    memcpy(data, bytes.data(), bytes.size());
    *data_size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD, DWORD type, const BYTE* data,
                       DWORD data_size) {
  if (!data && data_size) return ERROR_NOACCESS;
  return WithKey(key, true, [&](const OpenKey& k, CHiveSession& s, Key& found) -> LSTATUS {
    std::string bytes(reinterpret_cast<const char*>(data), data ? data_size : 0);
    if (IsText(type)) {
      // Cuts an incomplete last character: with 4-byte characters, 10 bytes become 8.
      bytes.resize(bytes.size() / sizeof(wchar_t) * sizeof(wchar_t));
      if (type != REG_MULTI_SZ) {
        // Stored without terminators; a query adds one.
        std::wstring w = BytesToWide(bytes);
        // Text ends at the first zero, so "abc" passed with or without its terminator is stored
        // the same, and anything after the zero is dropped.
        size_t nul = w.find(L'\0');
        if (nul != std::wstring::npos) w.resize(nul);
        bytes = WideToBytes(w);
      }
    }
    // An existing value is overwritten in place and keeps its position and the spelling of its
    // name.
    Value* v = FindValue(&found, value_name);
    if (!v) {
      found.values.push_back(Value());
      v = &found.values.back();
      v->name = value_name ? value_name : L"";
    }
    v->type = type;
    v->data = bytes;
    const LSTATUS r = s.Save();
    // Runs after the save, so a failed save leaves autostart unchanged, and still under the hive
    // lock, so entries are written in the order of the registry changes. The stored name is used
    // because the entry's file name is derived from it.
    if (r == ERROR_SUCCESS && IsRunKey(k)) ReflectRunValue(v->name, type, bytes);
    return r;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  return WithKey(key, true, [&](const OpenKey& k, CHiveSession& s, Key& found) -> LSTATUS {
    std::wstring n = Lower(value_name ? value_name : L"");
    auto it = std::find_if(found.values.begin(), found.values.end(),
                           [&](const Value& v) { return Lower(v.name) == n; });
    if (it == found.values.end()) return ERROR_FILE_NOT_FOUND;
    // Copied before the erase destroys it. The stored spelling is needed, since the caller's may
    // differ in case and would then name another autostart file.
    const std::wstring name = it->name;
    found.values.erase(it);
    const LSTATUS r = s.Save();
    if (r == ERROR_SUCCESS && IsRunKey(k)) RemoveRunValue(name);
    return r;
  });
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM, DWORD) {
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  OpenKey k;
  if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
  std::wstring path = Join(k.path, sub_key);
  // Only a hive's root has an empty path, and it cannot be deleted. With an empty sub_key on any
  // other handle, the key itself is the target.
  if (path.empty()) return ERROR_ACCESS_DENIED;
  CHiveSession s(k.hive, true);
  LONG r = s.Open();
  if (r != ERROR_SUCCESS) return r;
  if (!s.Find(path)) return ERROR_FILE_NOT_FOUND;
  // A key with subkeys is refused; RegDeleteTreeW is the call that removes them too.
  if (!s.Children(path).empty()) return ERROR_ACCESS_DENIED;
  s.m_keys.erase(Lower(path));
  return s.Save();
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) { return RegDeleteKeyExW(key, sub_key, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
  return WithHive(key, true, [&](const OpenKey& k, CHiveSession& s) -> LSTATUS {
    std::wstring path = Join(k.path, sub_key);
    if (!s.Find(path)) return ERROR_FILE_NOT_FOUND;
    if (!sub_key || !*sub_key) {
      // Empties the key itself: its values and every subkey.
      for (const std::wstring& child : s.Children(path)) s.RemoveTree(Join(path, child.c_str()));
      s.Find(path)->values.clear();
    } else {
      s.RemoveTree(path);
    }
    return s.Save();
  });
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  // Refuses the empty name that RegDeleteTreeW would take as a request to empty the key itself.
  if (!sub_key || !*sub_key) return ERROR_INVALID_PARAMETER;
  return RegDeleteTreeW(key, sub_key);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPWSTR,
                      LPDWORD class_size, PFILETIME last_write) {
  if (!name || !name_size) return ERROR_INVALID_PARAMETER;
  return WithKey(key, false, [&](const OpenKey& k, CHiveSession& s, Key&) -> LSTATUS {
    std::vector<std::wstring> names = s.Children(k.path);
    // Sorting without regard to case gives index a fixed meaning between calls as long as the
    // subkeys stay the same; deleting one moves the later ones down by one.
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    const std::wstring& n = names[index];
    // On input the size counts the terminator, on output it does not: "Zavo" needs at least 5 and
    // returns 4.
    if (*name_size <= n.size()) return ERROR_MORE_DATA;
    wmemcpy(name, n.c_str(), n.size() + 1);
    *name_size = static_cast<DWORD>(n.size());
    if (class_size) *class_size = 0;
    // The hive stores no times, so the current time is returned.
    if (last_write) GetSystemTimeAsFileTime(last_write);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_size, LPDWORD,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  if (!value_name || !value_name_size || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  return WithKey(key, false, [&](const OpenKey&, CHiveSession&, Key& found) -> LSTATUS {
    if (index >= found.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = found.values[index];
    // Same size rule as in RegEnumKeyExW: room for the terminator is required, but the returned
    // length leaves it out.
    if (*value_name_size <= v.name.size()) return ERROR_MORE_DATA;
    std::string bytes = QueryBytes(v);
    // Checked before anything is copied, so a short data buffer leaves the name and type untouched
    // and only reports the size needed.
    if (data && *data_size < bytes.size()) {
      *data_size = static_cast<DWORD>(bytes.size());
      return ERROR_MORE_DATA;
    }
    wmemcpy(value_name, v.name.c_str(), v.name.size() + 1);
    *value_name_size = static_cast<DWORD>(v.name.size());
    if (type) *type = v.type;
    if (data) memcpy(data, bytes.data(), bytes.size());
    if (data_size) *data_size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  // The predefined keys are not in the table, and closing them has no effect.
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(key_table().lock);
  // erase returns how many entries it removed, so closing a handle twice gives
  // ERROR_INVALID_HANDLE the second time.
  return key_table().keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS
                                                                  : ERROR_INVALID_HANDLE;
}
