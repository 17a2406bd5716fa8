/*
 * Converts bytes to and from Base64 text and computes MD5 digests as lowercase hex through
 * OpenSSL. For encoding and hashing, the string overloads forward to the pointer-and-size ones.
 * Decoding builds its result locally and hands it over only on success, so callers who take the
 * returned string instead of the bool cannot tell malformed text from empty input.
 */
#include "util/Security.h"

#include <openssl/evp.h>

namespace Util {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet, with -1 for characters outside it. '=' also yields -1, so padding must be
// handled before this call.
int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string CUtilBase64::encode64(const std::string& data) {
  return encode64(data.data(), data.size());
}

std::string CUtilBase64::encode64(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  if (!p) return out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = size - i;
  // One leftover byte is zero-filled to two digits: 0x4D gives indices 19 and 16, written as
  // "TQ==".
  if (rest == 1) {
    unsigned v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool CUtilBase64::decode64(const std::string& text, std::string& out) {
  // Cleared first so a failed decode leaves out empty; text and out must therefore be different
  // strings.
  out.clear();
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    clean += c;
  }
  if (clean.size() % 4 != 0) return false;
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') {
    pad = 1;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') pad = 2;
  }
  std::string result;
  result.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      // Padding counts as zero bits only at the end of the final group; elsewhere '=' reaches
      // decodeChar and fails. "QQ==" gives n = 0x410000, and pad 2 drops the lower two bytes,
      // leaving 0x41.
      if (c == '=' && last && k >= 4 - static_cast<int>(pad)) {
        v[k] = 0;
        continue;
      }
      v[k] = decodeChar(c);
      if (v[k] < 0) return false;
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    result += static_cast<char>((n >> 16) & 0xFF);
    if (!(last && pad >= 2)) result += static_cast<char>((n >> 8) & 0xFF);
    if (!(last && pad >= 1)) result += static_cast<char>(n & 0xFF);
  }
  out.swap(result);
  return true;
}

std::string CUtilBase64::decode64(const std::string& text) {
  std::string out;
  decode64(text, out);
  return out;
}

std::string USecurityTools::md5(const std::string& data) { return md5(data.data(), data.size()); }

std::string USecurityTools::md5(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const char kHex[] = "0123456789abcdef";
  // A failed digest gives an empty string, whereas empty input still hashes to 32 characters.
  if (!EVP_Digest(size ? data : "", size, digest, &len, EVP_md5(), nullptr)) return std::string();
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string USecurityTools::base64decode(const std::string& text) {
  return CUtilBase64::decode64(text);
}

}  // namespace Util
