// The plug-in as the application core loads it: dlopen, Dll_Startup with a
// tiny core that only keeps components, use through the registered
// interface, Dll_Shutdown ending every thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <string>

#include "ComponentRegistry.h"
#include "ChatPeerServer.h"
#include "ChatTestUtil.h"
#include "IAppCore.h"
#include "IOrboChatRoom.h"

namespace {

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(ChatPlugin, StartsRegistersServesAndShutsDown) {
  chatpeer::CChatPeerServer peer;
  ASSERT_TRUE(peer.Start());
  const int threadsBefore = ThreadCount();

  void* module = dlopen(ZAVO_BIN_DIR "/OrboChatRoom.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto startup = reinterpret_cast<PFN_Dll_Startup>(dlsym(module, "Dll_Startup"));
  auto shutdown = reinterpret_cast<PFN_Dll_Shutdown>(dlsym(module, "Dll_Shutdown"));
  ASSERT_NE(startup, nullptr);
  ASSERT_NE(shutdown, nullptr);

  zavo_test::ComponentRegistry core;
  EXPECT_EQ(startup(&core), 0);
  void* found = nullptr;
  ASSERT_EQ(core.QueryComponent(L"core_OrboChatRoom", &found), 0);
  IOrboChatRoom* chat = static_cast<IOrboChatRoom*>(found);
  ASSERT_NE(chat, nullptr);

  chattest::CRecorder rec;
  EXPECT_TRUE(chat->AddCallback(&rec));
  EnterChatRoomInfo info;
  info.host = L"127.0.0.1";
  info.port = peer.Port();
  info.token = L"t";
  info.rid = 9;
  info.uid = 1001;
  EXPECT_TRUE(chat->EnterChatRoom(&info));
  ASSERT_TRUE(rec.WaitForCount(USER_LIST, 1, 10000));
  ASSERT_TRUE(peer.SendFixture(chattest::FixturePath("sys_present")));
  ASSERT_TRUE(rec.WaitForCount(SYS_PRESENT, 1, 10000));

  // Shut-down while connected ends every thread of the plug-in.
  shutdown();
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_TRUE(peer.WaitFor([&] { return peer.OpenConnections() == 0; }, 10000));
  dlclose(module);
  peer.Stop();
}

}  // namespace
