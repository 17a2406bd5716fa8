/*
 * Builds the folder tree, points the environment at it and registers its removal at exit, around
 * one shared root path whose emptiness means not set up yet, so a call after a failure tries
 * again.
 */
#include "ProcessFolders.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "TempFiles.h"

namespace zavo_test {

namespace {

std::string& Root() {
  static std::string root;
  return root;
}

// The folder goes only with the process that made it, not with a child that
// inherited the atexit handler through fork.
pid_t g_owner = 0;

void RemoveRoot() {
  if (getpid() == g_owner) RemoveTree(Root());
}

}  // namespace

const std::string& ProcessRoot() { return Root(); }

void PointUserFoldersAt(const std::string& root) {
  static const char* const kFolders[][2] = {
      {"HOME", "home"},
      {"XDG_CONFIG_HOME", "home/.config"},
      {"XDG_DATA_HOME", "home/.local/share"},
      {"XDG_CACHE_HOME", "home/.cache"},
      {"XDG_RUNTIME_DIR", "run"},
      {"ZAVO_MACHINE_DIR", "machine"},
  };
  for (const auto& f : kFolders) {
    const std::string path = root + "/" + f[1];
    // mkdir makes one level only, so each parent comes first: home, home/.local, then
    // home/.local/share. A folder that exists already just fails unnoticed.
    for (size_t i = root.size() + 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
    setenv(f[0], path.c_str(), 1);
  }
}

const std::string& SetUpProcessFolders(const char* name) {
  std::string& root = Root();
  if (!root.empty()) return root;
  root = MakeTempDir(std::string("zavo-") + (name && *name ? name : "test"));
  if (root.empty()) {
    std::perror("zavo test folders");
    return root;
  }
  PointUserFoldersAt(root);
  g_owner = getpid();
  // Registered after the root string was constructed, so it runs before that string is destroyed.
  atexit(RemoveRoot);
  return root;
}

}  // namespace zavo_test
