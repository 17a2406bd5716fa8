// Temporary files and folders for tests: always below $TMPDIR (else /tmp),
// with a unique name, so that test runs side by side never share one and a
// run can be pointed at a folder of its own. And reading a file whole.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace zavo_test {

// The bytes of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  std::string root = t && *t ? t : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Where a test saves its pictures: the folder the run names in
// ZAVO_SNAPSHOT_DIR, else `fallback`.
inline std::string SnapshotDir(const std::string& fallback = TempRoot()) {
  const char* dir = std::getenv("ZAVO_SNAPSHOT_DIR");
  return dir && *dir ? dir : fallback;
}

// A new private folder "<TempRoot>/<prefix>-XXXXXX"; "" when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = TempRoot() + "/" + prefix + "-XXXXXX";
  return mkdtemp(&tmpl[0]) ? tmpl : std::string();
}

// A new empty file "<TempRoot>/<prefix>-XXXXXX", opened; -1 when it cannot be made.
inline int MakeTempFile(const std::string& prefix, std::string* path) {
  std::string tmpl = TempRoot() + "/" + prefix + "-XXXXXX";
  int fd = mkstemp(&tmpl[0]);
  if (fd >= 0) *path = tmpl;
  return fd;
}

// Removes a folder made by MakeTempDir with everything in it.
inline void RemoveTree(const std::string& path) {
  if (path.empty() || path.rfind(TempRoot() + "/", 0) != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A private folder that lives as long as the object: "<TempRoot>/zavo-<tag>-XXXXXX",
// removed with everything in it at the end. path() is "" when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test") : m_path(MakeTempDir("zavo-" + tag)) {}
  ~TempDir() { RemoveTree(m_path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::wstring wide() const { return std::wstring(m_path.begin(), m_path.end()); }
  // A path below the folder.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace zavo_test
