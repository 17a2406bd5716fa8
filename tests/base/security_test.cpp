// Base64 (RFC 4648 section 10) and MD5 (RFC 1321 appendix A.5).
#include <gtest/gtest.h>

#include "util/Security.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
  // Lengths zero to six cover each remainder of a three-byte group: one spare byte ends in "==",
  // two end in "=", none needs padding.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(v.second, Util::CUtilBase64::encode64(std::string(v.first))) << v.first;
    std::string decoded;
    EXPECT_TRUE(Util::CUtilBase64::decode64(v.second, decoded)) << v.second;
    EXPECT_EQ(v.first, decoded);
    EXPECT_EQ(v.first, Util::USecurityTools::base64decode(v.second));
  }
}

TEST(Base64, BinaryRoundTripAndWhitespace) {
  std::string all;
  // Includes the zero byte, so the codec must go by length, not by a terminator. 256 bytes are 85
  // groups of three and one spare byte.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string enc = Util::CUtilBase64::encode64(all);
  EXPECT_EQ(all, Util::CUtilBase64::decode64(enc));
  EXPECT_EQ("foobar", Util::CUtilBase64::decode64("Zm9v\r\nYmFy"));
}

TEST(Base64, MalformedInputIsRefused) {
  // "Zg=" and "Zm9" are not a multiple of four long, "Z===" carries six bits, too few for a byte,
  // and "Zg==Zg==" goes on after its padding.
  for (const char* bad : {"Zg=", "Zm9", "Z===", "Zm9v!mFy", "=Zm9", "Zg==Zg==", "A=BC"}) {
    // A non-empty start value shows that a refused decode clears the output instead of leaving it
    // alone.
    std::string out = "unchanged";
    EXPECT_FALSE(Util::CUtilBase64::decode64(bad, out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
    EXPECT_EQ("", Util::USecurityTools::base64decode(bad)) << bad;
  }
}

TEST(Md5, Rfc1321Vectors) {
  // The 62-byte message leaves no room for MD5's padding in its 64-byte block, and the 80-byte one
  // spans two blocks anyway.
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : vectors)
    EXPECT_EQ(v.second, Util::USecurityTools::md5(std::string(v.first))) << v.first;
}

}  // namespace
