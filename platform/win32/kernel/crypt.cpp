// Per-user data protection: a random key only its owner can read and
// XChaCha20-Poly1305 from libsodium.
#include "win32/crypt.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/errors.h"
#include "win32/files.h"

namespace {

// Marks the start of a protected blob. The layout is magic (4 bytes), nonce (24), then the
// encrypted text with its tag (16) at the end. There is no terminator, so the array is used with
// its sizeof.
const char kMagic[4] = {'Z', 'D', 'P', '1'};
const size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
const size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
const size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

std::string KeyPath() { return win32::UserConfigFolder() + "/zavo/dpapi.key"; }

// Reads an existing key; refuses a key file others could read or replace.
DWORD ReadKey(const std::string& path, unsigned char* key) {
  // O_NOFOLLOW makes a link in place of the key file fail to open. Only a missing file is reported
  // as not found, because LoadOrCreateKey takes that answer as leave to create a key.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  struct stat st;
  DWORD result = ERROR_SUCCESS;
  // The checks use fstat on the open descriptor, so they hold for the very file that is read
  // below. A permission bit for group or others is enough to refuse it.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    result = ERROR_ACCESS_DENIED;
  } else if (st.st_size != static_cast<off_t>(kKeyBytes) ||
             read(fd, key, kKeyBytes) != static_cast<ssize_t>(kKeyBytes)) {
    result = ERROR_INVALID_DATA;
  }
  close(fd);
  return result;
}

// Fills key with kKeyBytes bytes or returns an error code. A key file that exists but is refused
// or has the wrong size is reported and not replaced, since a new key could not open blobs made
// with the old one.
DWORD LoadOrCreateKey(unsigned char* key) {
  static std::mutex lock;
  // The temporary name differs per process but not per thread, so threads must take turns here.
  std::lock_guard<std::mutex> g(lock);
  if (sodium_init() < 0) return ERROR_INVALID_FUNCTION;
  std::string path = KeyPath();
  DWORD r = ReadKey(path, key);
  if (r != ERROR_FILE_NOT_FOUND) return r;
  if (!win32::CreateDirectoryChain(path.substr(0, path.rfind('/')), 0700)) {
    return win32::ErrnoToWin32(errno);
  }
  // Created complete under a temporary name, then linked into place: a
  // reader never sees a half-written key, and of two racing processes the
  // first link wins and both use its key.
  unsigned char fresh[kKeyBytes];
  randombytes_buf(fresh, sizeof fresh);
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  // O_TRUNC clears what a former process with the same id may have left under this name.
  int fd = win32::OpenOwnerOnly(tmp, O_TRUNC);
  if (fd < 0) return win32::ErrnoToWin32(errno);
  bool ok = write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && fsync(fd) == 0;
  close(fd);
  sodium_memzero(fresh, sizeof fresh);
  if (!ok) {
    unlink(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  int link_rc = link(tmp.c_str(), path.c_str());
  // Kept because the unlink that follows may change errno.
  int link_errno = errno;
  unlink(tmp.c_str());
  if (link_rc != 0 && link_errno != EEXIST) return win32::ErrnoToWin32(link_errno);
  // Read back from the final path, so the caller gets the stored key even when another process
  // linked its own first.
  return ReadKey(path, key);
}

// These bytes are authenticated but not stored beyond the magic, so unprotecting needs the same
// entropy as protecting did. Null and empty entropy give the same result.
std::string AdditionalData(const DATA_BLOB* entropy) {
  std::string ad(kMagic, sizeof kMagic);
  if (entropy && entropy->pbData && entropy->cbData) {
    ad.append(reinterpret_cast<const char*>(entropy->pbData), entropy->cbData);
  }
  return ad;
}

BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* data_in, LPCWSTR description, DATA_BLOB* entropy, PVOID,
                      CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* data_out) {
  if (!data_in || !data_out || (!data_in->pbData && data_in->cbData)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The key belongs to one user, so a blob for the whole machine can't be offered.
  if (flags & CRYPTPROTECT_LOCAL_MACHINE) return Fail(ERROR_NOT_SUPPORTED);
  unsigned char key[kKeyBytes];
  DWORD r = LoadOrCreateKey(key);
  if (r != ERROR_SUCCESS) return Fail(r);
  std::string desc = description ? win32::detail::WideToUtf8(description) : std::string();
  std::string plain;
  // The plain text is the description's length in 4 bytes, low byte first, then the description in
  // UTF-8, then the data. A length of 300 is stored as 2C 01 00 00. The length lets
  // CryptUnprotectData split the two again.
  uint32_t n = static_cast<uint32_t>(desc.size());
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  plain += desc;
  plain.append(reinterpret_cast<const char*>(data_in->pbData), data_in->cbData);
  std::string ad = AdditionalData(entropy);
  // With a 2-byte description and 10 bytes of data the plain text has 16 bytes and the blob 4 + 24
  // + 16 + 16 = 60.
  size_t total = sizeof kMagic + kNonceBytes + plain.size() + kTagBytes;
  auto* out = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, total));
  if (!out) {
    sodium_memzero(key, sizeof key);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  memcpy(out, kMagic, sizeof kMagic);
  unsigned char* nonce = out + sizeof kMagic;
  // A nonce must not repeat under one key. 24 random bytes make a repeat practically impossible
  // without keeping a counter, and equal data gives a different blob on each call.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceBytes, &clen, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce,
      key);
  sodium_memzero(key, sizeof key);
  sodium_memzero(&plain[0], plain.size());
  // The block now belongs to the caller, who releases it with LocalFree.
  data_out->pbData = out;
  data_out->cbData = static_cast<DWORD>(sizeof kMagic + kNonceBytes + clen);
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* data_in, LPWSTR* description, DATA_BLOB* entropy, PVOID,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* data_out) {
  if (!data_in || !data_out || !data_in->pbData) return Fail(ERROR_INVALID_PARAMETER);
  // The smallest blob is 4 + 24 + 16 + 4 = 48 bytes. This check keeps the subtractions below from
  // wrapping and makes sure the 4 length bytes exist.
  if (data_in->cbData < sizeof kMagic + kNonceBytes + kTagBytes + 4 ||
      memcmp(data_in->pbData, kMagic, sizeof kMagic) != 0) {
    return Fail(ERROR_INVALID_DATA);
  }
  unsigned char key[kKeyBytes];
  DWORD r = LoadOrCreateKey(key);
  if (r != ERROR_SUCCESS) return Fail(r);
  const unsigned char* nonce = data_in->pbData + sizeof kMagic;
  const unsigned char* cipher = nonce + kNonceBytes;
  size_t clen = data_in->cbData - sizeof kMagic - kNonceBytes;
  std::string plain(clen - kTagBytes, '\0');
  unsigned long long plen = 0;
  std::string ad = AdditionalData(entropy);
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(&plain[0]), &plen, nullptr, cipher, clen,
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce, key);
  sodium_memzero(key, sizeof key);
  // Fails when the key or entropy differs or a byte of the blob was changed; the cases can't be
  // told apart.
  if (rc != 0) return Fail(ERROR_INVALID_DATA);
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(plain[i])) << (8 * i);
  // plen is at least 4 after the size check, so the subtraction can't wrap. A length beyond the
  // text would put the data start past its end.
  if (n > plen - 4) {
    sodium_memzero(&plain[0], plain.size());
    return Fail(ERROR_INVALID_DATA);
  }
  size_t data_len = plen - 4 - n;
  // Asks for one byte when there is no data, so that empty data does not become a request for zero
  // bytes.
  auto* out = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, data_len ? data_len : 1));
  if (!out) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  memcpy(out, plain.data() + 4 + n, data_len);
  // The description goes into a second block, which the caller releases separately. Callers that
  // don't want it pass null.
  if (description) {
    std::wstring d = win32::detail::Utf8ToWide(plain.substr(4, n));
    auto* text = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (d.size() + 1) * sizeof(wchar_t)));
    if (text) wmemcpy(text, d.c_str(), d.size() + 1);
    *description = text;
  }
  sodium_memzero(&plain[0], plain.size());
  data_out->pbData = out;
  data_out->cbData = static_cast<DWORD>(data_len);
  return TRUE;
}
