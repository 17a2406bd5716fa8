// zavo-road-token: stores the road user's login token for automatic login,
// in the user folders the environment names (HOME, XDG_*), as the client
// keeps it after a login with "remember me". Used by the run command so the
// client starts logged in.
#include <cstdio>

#include "RoadData.h"
#include "stores/Settings.h"

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s (no arguments; HOME and XDG_* name the user folders)\n",
                 argv[0]);
    return 2;
  }
  mainframe::SetAutoLogin(true);
  mainframe::SaveLoginToken(zavo_road::DefaultRecords().token);
  return 0;
}
