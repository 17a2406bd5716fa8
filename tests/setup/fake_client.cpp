// A stand-in for the client program in the setup programs' tests: records
// that it started (one line with its arguments in $ZAVO_FAKE_CLIENT_LOG, when
// set) and then waits until it is ended, at most a minute.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = getenv("ZAVO_FAKE_CLIENT_LOG")) {
    if (FILE* f = fopen(log, "a")) {
      fprintf(f, "started");
      for (int i = 1; i < argc; ++i) fprintf(f, " %s", argv[i]);
      fprintf(f, "\n");
      fclose(f);
    }
  }
  for (int i = 0; i < 600; ++i) usleep(100000);
  return 0;
}
