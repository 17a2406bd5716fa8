/*
 * Tests that CryptProtectData and CryptUnprotectData round-trip data with a key kept in a file
 * under the user's configuration folder. The first test covers the round trip, the key file's mode
 * and size, and the refusal of altered data or different entropy. The second loosens the key
 * file's mode and expects protection to fail. Output blobs and the description are released with
 * LocalFree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_util.h"

namespace {

std::string KeyFile() { return win32::UserConfigFolder() + "/zavo/dpapi.key"; }

// The blob points into the string's own memory and copies nothing, so the string has to outlive
// it. The const_cast is there because pbData is not const, even for input.
DATA_BLOB Blob(const std::string& s) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(s.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
  return b;
}

TEST(DataProtection, RoundTripWithOwnerOnlyKey) {
  const std::string token = "ppinf-token-\xE4\xB8\xAD";
  DATA_BLOB in = Blob(token), out = {}, back = {};
  ASSERT_TRUE(
      CryptProtectData(&in, L"token", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  ASSERT_NE(out.pbData, nullptr);
  // The protected bytes must not contain the token as readable text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData).find(token),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  LPWSTR description = nullptr;
  ASSERT_TRUE(CryptUnprotectData(&out, &description, nullptr, nullptr, nullptr, 0, &back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pbData), back.cbData), token);
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(description, L"token");
  LocalFree(description);
  LocalFree(back.pbData);

  // Two protections of the same data differ (fresh nonce).
  DATA_BLOB out2 = {};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out2));
  EXPECT_NE(std::string(reinterpret_cast<char*>(out.pbData), out.cbData),
            std::string(reinterpret_cast<char*>(out2.pbData), out2.cbData));
  LocalFree(out2.pbData);

  // Any changed byte fails, and so does other entropy.
  for (DWORD i : {DWORD(0), DWORD(10), out.cbData - 1}) {
    std::string tampered(reinterpret_cast<char*>(out.pbData), out.cbData);
    // Flipping one bit guarantees that the byte differs, whatever it was. The positions cover the
    // first byte, one further in and the last.
    tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
    DATA_BLOB t = Blob(tampered);
    EXPECT_FALSE(CryptUnprotectData(&t, nullptr, nullptr, nullptr, nullptr, 0, &back)) << i;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  std::string e = "entropy";
  DATA_BLOB entropy = Blob(e);
  // The data was protected without entropy, so supplying some must make it fail.
  EXPECT_FALSE(CryptUnprotectData(&out, nullptr, &entropy, nullptr, nullptr, 0, &back));
  // A plain text that was never protected is refused.
  std::string plain = "just-a-token-written-by-hand-0123456789012345678901234";
  DATA_BLOB p = Blob(plain);
  EXPECT_FALSE(CryptUnprotectData(&p, nullptr, nullptr, nullptr, nullptr, 0, &back));
  LocalFree(out.pbData);
}

TEST(DataProtection, KeyFileOthersCanReadIsRefused) {
  std::string base = kt::NewFolder("dpapi");
  // Moves the key into a folder of this test, so the chmod below doesn't spoil the key file that
  // other tests use.
  kt::ScopedEnv config("XDG_CONFIG_HOME", base);
  DATA_BLOB in = Blob("x"), out = {};
  // This call has to come first: it creates the key file whose mode is then changed.
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  LocalFree(out.pbData);
  ASSERT_EQ(chmod((base + "/zavo/dpapi.key").c_str(), 0644), 0);
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(
      CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
}

}  // namespace
