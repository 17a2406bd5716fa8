// Helpers shared by the base tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// A temporary folder removed at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zavo-base-test-XXXXXX";
    const char* p = mkdtemp(tmpl);
    m_path = p ? p : "";
  }
  ~TempDir() {
    if (!m_path.empty()) {
      std::string cmd = "rm -rf '" + m_path + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
