/*
 * Checks the adapter list, the NetBIOS queries and the address-change notification. The adapter
 * tests build small folder trees shaped like the kernel's network folder in sysfs and point the
 * library at them with SetNetSysfsRoot, so the results do not depend on the machine. That root
 * stays in force until it is set again, which is why the fixture resets it after a test. The
 * notification test uses the real system and is skipped where a notification cannot be started.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Writes one adapter folder, with a value and a newline in each file. A failing ASSERT in here
// returns from this helper alone; the calling test goes on.
void FakeAdapter(const std::string& root, const std::string& name, int index, int type,
                 const std::string& mac) {
  std::string dir = root + "/" + name;
  ASSERT_TRUE(win32::CreateDirectoryChain(dir));
  kt::WriteBytes(dir + "/ifindex", std::to_string(index) + "\n");
  kt::WriteBytes(dir + "/type", std::to_string(type) + "\n");
  kt::WriteBytes(dir + "/address", mac + "\n");
}

class NetInfoTest : public ::testing::Test {
 protected:
  // The adapter with index 3 is written before the one with index 2, so the order of creation
  // cannot pass for index order. Of the four, lo and zk-tun are expected to be left out of the
  // list, which leaves two.
  void SetUp() override {
    m_root = kt::NewFolder("sysnet");
    FakeAdapter(m_root, "lo", 1, 772, "00:00:00:00:00:00");
    FakeAdapter(m_root, "zk-second", 3, 1, "0a:1b:2c:3d:4e:5f");
    FakeAdapter(m_root, "zk-first", 2, 1, "02:42:ac:11:00:02");
    FakeAdapter(m_root, "zk-tun", 4, 65534, "");
    win32::SetNetSysfsRoot(m_root);
  }
  void TearDown() override { win32::SetNetSysfsRoot(""); }
  std::string m_root;
};

TEST_F(NetInfoTest, AdaptersInIndexOrderWithoutLoopback) {
  ULONG size = 0;
  // The usual size query: with no buffer the call fails and stores the bytes needed, here two
  // entries.
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));
  // The statistics report asks with a fixed buffer of 10368 bytes.
  alignas(IP_ADAPTER_INFO) unsigned char buf[10368];
  size = sizeof buf;
  ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buf), &size),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<std::string> names, macs;
  // The entries are linked inside buf itself, so there is nothing to free, and the list is valid
  // as long as buf is.
  for (auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(buf); a; a = a->Next) {
    names.push_back(a->AdapterName);
    char text[32];
    snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a->Address[0], a->Address[1],
             a->Address[2], a->Address[3], a->Address[4], a->Address[5]);
    macs.push_back(text);
    EXPECT_EQ(a->AddressLength, 6u);
    EXPECT_STREQ(a->IpAddressList.IpAddress.String, "0.0.0.0");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"zk-first", "zk-second"}));
  // The last adapter in the list is the one the report names.
  EXPECT_EQ(macs.back(), "0A-1B-2C-3D-4E-5F");
  // Room for one entry when two are needed: the call must report the overflow, not succeed with a
  // shortened list.
  unsigned char small[sizeof(IP_ADAPTER_INFO)];
  size = sizeof small;
  EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(small), &size),
            static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
}

TEST_F(NetInfoTest, NetbiosStatusGivesTheFirstAdapterAddress) {
  LANA_ENUM lanas = {};
  NCB ncb = {};
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
  ncb.ncb_length = sizeof lanas;
  ASSERT_EQ(Netbios(&ncb), NRC_GOODRET);
  ASSERT_EQ(lanas.length, 2);
  // The block is cleared between commands, so no buffer, length or result of the previous command
  // is carried into the next.
  ncb = NCB();
  ncb.ncb_command = NCBRESET;
  ncb.ncb_lana_num = lanas.lana[0];
  EXPECT_EQ(Netbios(&ncb), NRC_GOODRET);
  ADAPTER_STATUS status = {};
  ncb = NCB();
  ncb.ncb_command = NCBASTAT;
  ncb.ncb_lana_num = lanas.lana[0];
  // The call name is a field of fixed width without a terminator, so the asterisk is padded with
  // spaces and NCBNAMSZ bytes are copied.
  memcpy(ncb.ncb_callname, "*               ", NCBNAMSZ);
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&status);
  ncb.ncb_length = sizeof status;
  ASSERT_EQ(Netbios(&ncb), NRC_GOODRET);
  const UCHAR expected[6] = {0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
  EXPECT_EQ(memcmp(status.adapter_address, expected, 6), 0);
  // The other fields stay as they were for the call that succeeded, so the adapter number is what
  // makes this one fail.
  ncb.ncb_lana_num = 9;
  EXPECT_NE(Netbios(&ncb), NRC_GOODRET);
}

// The crash upload names the machine by the first LANA's address: a stable
// adapter, not whichever virtual interface comes first.
TEST_F(NetInfoTest, FirstLanaIsTheAdapterThatIdentifiesTheMachine) {
  struct Fake {
    const char* name;
    int index;
    const char* mac;
    const char* flags;  // empty: no flags file
    // When set, the adapter gets a device folder, which is what makes it physical in these cases.
    bool device;
  };
  struct Case {
    const char* what;
    std::vector<Fake> adapters;
    std::string expected;
  };
  // The flags differ in the lowest bit: 0x1003 is up, 0x1002 is down. The addresses called random
  // have bit 0x02 set in their first byte (f2, 0a, 02), while the others begin with 00. In the
  // second case eth1 has the lowest index but is down, and of the two that are up, eth5 sorts
  // before eth9.
  const Case cases[] = {
      {"a down virtual adapter with a random address comes first by index",
       {{"aa-virt", 2, "f2:11:22:33:44:55", "0x1002", false},
        {"eth0", 3, "00:1b:21:aa:bb:cc", "0x1003", true}},
       "001B21AABBCC"},
      {"up before down, then by name",
       {{"eth1", 2, "00:1b:21:00:00:02", "0x1002", true},
        {"eth9", 3, "00:1b:21:00:00:09", "0x1003", true},
        {"eth5", 4, "00:1b:21:00:00:05", "0x1003", true}},
       "001B21000005"},
      {"a physical adapter that is down beats a virtual one that is up",
       {{"br0", 2, "00:1b:21:00:00:07", "0x1003", false},
        {"eth0", 3, "00:1b:21:00:00:08", "0x1002", true}},
       "001B21000008"},
      {"only random addresses: the first by name",
       {{"veth2", 2, "0a:00:00:00:00:02", "0x1003", false},
        {"docker0", 3, "02:42:00:00:00:01", "0x1003", false}},
       "024200000001"},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so adapters of an earlier case cannot take part in the choice.
    const std::string root = kt::NewFolder("sysnet-id");
    for (const Fake& f : c.adapters) {
      FakeAdapter(root, f.name, f.index, 1, f.mac);
      if (*f.flags) kt::WriteBytes(root + "/" + f.name + "/flags", std::string(f.flags) + "\n");
      if (f.device) {
        ASSERT_TRUE(win32::CreateDirectoryChain(root + "/" + f.name + "/device"));
      }
    }
    win32::SetNetSysfsRoot(root);
    LANA_ENUM lanas = {};
    NCB ncb = {};
    ncb.ncb_command = NCBENUM;
    ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
    ncb.ncb_length = sizeof lanas;
    ASSERT_EQ(Netbios(&ncb), NRC_GOODRET) << c.what;
    // Ranking changes the order but drops nothing: virtual adapters and those that are down are
    // still listed.
    ASSERT_EQ(lanas.length, c.adapters.size()) << c.what;
    ADAPTER_STATUS status = {};
    ncb = NCB();
    ncb.ncb_command = NCBASTAT;
    ncb.ncb_lana_num = lanas.lana[0];
    ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&status);
    ncb.ncb_length = sizeof status;
    ASSERT_EQ(Netbios(&ncb), NRC_GOODRET) << c.what;
    char text[16];
    snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", status.adapter_address[0],
             status.adapter_address[1], status.adapter_address[2], status.adapter_address[3],
             status.adapter_address[4], status.adapter_address[5]);
    EXPECT_EQ(c.expected, text) << c.what;
  }
}

TEST_F(NetInfoTest, NoAdapterIsNoData) {
  win32::SetNetSysfsRoot(kt::NewFolder("sysnet-empty"));
  ULONG size = 0;
  // With no adapter the size query answers "no data" instead of the overflow that would ask for a
  // buffer.
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST(NetChange, CancelledNotificationNeverSignals) {
  // A manual-reset event that starts unsignalled: a signal at any moment would stay set until the
  // wait at the end.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov = {};
  ov.hEvent = event;
  HANDLE h = nullptr;
  DWORD r = NotifyAddrChange(&h, &ov);
  if (r != ERROR_IO_PENDING) GTEST_SKIP() << "no netlink here: " << r;
  EXPECT_TRUE(CancelIPChangeNotify(&ov));
  // The first cancel ended the request, so a second one finds nothing to cancel.
  EXPECT_FALSE(CancelIPChangeNotify(&ov));
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  CloseHandle(event);
}

}  // namespace
