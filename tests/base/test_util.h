// Helpers shared by the base tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempFiles.h"

// A temporary folder removed at the end of the scope.
class TempDir : public zavo_test::TempDir {
 public:
  TempDir() : zavo_test::TempDir("base-test") {}
};

inline bool writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
