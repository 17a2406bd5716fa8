// Plays the updater for the tests: appends its arguments, one line per
// start, to the file named by ZAVO_TEST_UPDATE_LOG.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("ZAVO_TEST_UPDATE_LOG");
  if (!log || !*log) return 0;
  FILE* f = std::fopen(log, "a");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
  return 0;
}
