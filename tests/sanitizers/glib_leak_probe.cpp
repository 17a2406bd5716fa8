// A leak of our own made in a glib main-loop callback (g_idle_add), as the
// display's time-outs, the web view's deferred page reports and its placing
// timer run: every frame below the allocation lies in glib. With "leak"
// as its argument the block is lost; with "keep" it is freed, so the probe
// also shows that the suppressions leave a clean run clean.
#include <glib.h>

#include <cstring>

namespace {

bool g_leak = false;

// Not inlined, and the pointer overwritten: nothing on the stack or in a
// register still points at the block when the checker looks at exit.
__attribute__((noinline)) void MakeBlock() {
  char* volatile block = new char[77];
  std::memset(block, 'z', 77);
  if (!g_leak) delete[] block;
  block = nullptr;
}

gboolean OnIdle(gpointer loop) {
  MakeBlock();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  g_leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(&OnIdle, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
