// Base64 (standard alphabet with padding, RFC 4648) and MD5 (RFC 1321).
#pragma once

#include <cstddef>
#include <string>

namespace Util {

class CUtilBase64 {
 public:
  static std::string encode64(const std::string& data);
  static std::string encode64(const void* data, size_t size);
  // Decodes standard Base64; white space is skipped. Malformed input
  // (a character outside the alphabet, bad padding or length) gives false.
  static bool decode64(const std::string& text, std::string& out);
  // The same, giving an empty text for malformed input.
  static std::string decode64(const std::string& text);
};

class USecurityTools {
 public:
  // 32 lower-case hexadecimal characters.
  static std::string md5(const std::string& data);
  static std::string md5(const void* data, size_t size);
  // Standard Base64 decoding; an empty text for malformed input.
  static std::string base64decode(const std::string& text);
};

}  // namespace Util
