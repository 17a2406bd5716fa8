// Test certificates made at run time: a CA and a server certificate for
// 127.0.0.1 signed by it.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

#include "PlatformServer.h"

namespace zavo_peer {

namespace {

// OpenSSL parses `value` in a context that names issuer and subject. "hash" is worked out from the
// subject's public key, and "keyid:always" copies the issuer's key identifier, so the key must be
// set on `cert`, and the identifier on a CA, before this runs.
bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // The certificate takes its own copy of the extension, so `ext` is freed whether or not the add
  // worked; -1 appends it at the end.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null `issuer` with a null `issuerKey` makes a self-signed certificate. The caller owns the
// result and frees it with X509_free; null means an extension or the signature failed.
X509* makeCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey,
               bool ca) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock runs a little
  // behind; it ends in seven days.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Zavo test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  bool ok = true;
  if (ca) {
    ok = addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         addExt(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    ok = addExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         addExt(cert, signer, NID_ext_key_usage, "serverAuth") &&
         addExt(cert, signer, NID_subject_alt_name, "IP:127.0.0.1") &&
         addExt(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it.
  if (!ok || X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

bool writeCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = PEM_write_X509(f, cert) == 1;
  // fclose stands first so that the file is closed even after a failed write, and an error while
  // flushing also counts as failure.
  return std::fclose(f) == 0 && ok;
}

bool writeKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  // No cipher and no passphrase: the key is stored unencrypted.
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

PlatformServer::Options TlsOptions(const std::string& folder) {
  PlatformServer::Options o;
  o.tls = true;
  o.certFile = folder + "/server.pem";
  o.keyFile = folder + "/server.key";
  return o;
}

std::string Sha256Hex(const std::string& bytes) {
  // Sized for the largest digest; SHA-256 sets `len` to 32, which gives 64 hex characters.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

bool MakeTestPki(const std::string& folder) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* serverKey = EVP_EC_gen("P-256");
  X509* ca = caKey ? makeCert(caKey, "Zavo test CA", 1, nullptr, nullptr, true) : nullptr;
  X509* server = ca && serverKey ? makeCert(serverKey, "127.0.0.1", 2, ca, caKey, false) : nullptr;
  bool ok = server && writeCert(folder + "/ca.pem", ca) &&
            writeCert(folder + "/server.pem", server) &&
            writeKey(folder + "/server.key", serverKey);
  // The free functions accept null, so one clean-up path serves success and a failure at any step.
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(caKey);
  return ok;
}

}  // namespace zavo_peer
