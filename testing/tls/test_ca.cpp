/*
 * Makes a self-signed test CA and issues server certificates signed by it. Keys are EC P-256 and
 * certificates are signed with SHA-256. create builds the CA key and certificate and writes ca.pem
 * into the given directory. issue builds a leaf whose issuer name and authority key identifier
 * come from the CA. It signs the leaf with the CA key and writes the certificate and key files
 * into the same directory. Failures return strings that carry the first queued OpenSSL error.
 */
#include "testing/tls/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace tarmel::testing::tls {

namespace {

// Only the oldest queued error is reported. The queue is then cleared so later failures do not
// show stale entries.
std::string ssl_error(const std::string& what) {
  unsigned long e = ERR_get_error();
  char buf[256] = {};
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return what + (e ? std::string(": ") + buf : std::string());
}

KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256")); }

// The value uses OpenSSL's extension text syntax, such as "critical,CA:TRUE". The issuer is passed
// so that keyid:always can copy the CA's subject key identifier.
bool add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// There are 63 random bits, so the serial is always positive and fits in 8 bytes.
bool set_serial(X509* cert) {
  BIGNUM* bn = BN_new();
  bool ok = bn && BN_rand(bn, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// Version value 2 means X.509 v3. Validity runs from one hour ago to seven days ahead, so a clock
// slightly behind still accepts the certificate. The issuer is left for the caller to set.
X509Ptr new_cert(EVP_PKEY* key, const std::string& common_name) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  bool ok = X509_set_version(cert.get(), 2) == 1 && set_serial(cert.get()) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) &&
            X509_set_pubkey(cert.get(), key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                       -1, -1, 0) == 1;
  return ok ? std::move(cert) : nullptr;
}

// Encoding into memory first means an encoding failure leaves no file behind. The permissions are
// set only after a successful write.
template <class WriteFn>
json::Result<void, std::string> write_pem(const std::string& path, mode_t mode, WriteFn write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || !write(bio)) {
    BIO_free(bio);
    return ssl_error("cannot encode " + path);
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(data, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
  if (f) ok = std::fclose(f) == 0 && ok;
  BIO_free(bio);
  if (!ok) return std::string("cannot write ") + path;
  ::chmod(path.c_str(), mode);
  return {};
}

// A string that parses as IPv4 or IPv6 becomes an IP entry instead of a DNS entry.
bool is_ip(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Only letters, digits, '-', '.', ':' and '*' are allowed. This rejects commas and spaces, which
// would split or corrupt the SAN text.
bool plain_name(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == ':' || c == '*';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

json::Result<TestCa, std::string> TestCa::create(const std::string& dir) {
  TestCa ca;
  ca.dir_ = dir;
  ca.ca_file_ = dir + "/ca.pem";
  ca.key_ = new_key();
  if (!ca.key_) return ssl_error("cannot make the CA key");
  ca.cert_ = new_cert(ca.key_.get(), "tarmel loopback test CA");
  if (!ca.cert_) return ssl_error("cannot make the CA certificate");
  X509* c = ca.cert_.get();
  // Making issuer and subject equal and signing with its own key makes the certificate
  // self-signed. The subject key identifier is what leaf authority key identifiers refer to.
  if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1 ||
      !add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_ext(c, c, NID_subject_key_identifier, "hash") ||
      X509_sign(c, ca.key_.get(), EVP_sha256()) == 0) {
    return ssl_error("cannot sign the CA certificate");
  }
  // The CA certificate is public, so it is written with mode 0644.
  auto w = write_pem(ca.ca_file_, 0644, [c](BIO* b) { return PEM_write_bio_X509(b, c) == 1; });
  if (!w) return w.error();
  return ca;
}

json::Result<Leaf, std::string> TestCa::issue(const std::vector<std::string>& hosts,
                                              const std::string& stem) const {
  if (hosts.empty()) return std::string("a certificate needs at least one host name");
  std::string san;
  for (const auto& h : hosts) {
    if (!plain_name(h)) return "not a host name: " + h;
    if (!san.empty()) san += ',';
    san += (is_ip(h) ? "IP:" : "DNS:") + h;
  }
  Leaf leaf;
  leaf.hosts = hosts;
  leaf.key = new_key();
  if (!leaf.key) return ssl_error("cannot make a server key");
  leaf.cert = new_cert(leaf.key.get(), hosts.front());
  if (!leaf.cert) return ssl_error("cannot make a server certificate");
  X509* c = leaf.cert.get();
  // The leaf gets CA:FALSE and serverAuth, so it validates for TLS server use and cannot sign
  // other certificates.
  if (X509_set_issuer_name(c, X509_get_subject_name(cert_.get())) != 1 ||
      !add_ext(c, cert_.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_ext(c, cert_.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !add_ext(c, cert_.get(), NID_ext_key_usage, "serverAuth") ||
      !add_ext(c, cert_.get(), NID_subject_alt_name, san) ||
      !add_ext(c, cert_.get(), NID_subject_key_identifier, "hash") ||
      !add_ext(c, cert_.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(c, key_.get(), EVP_sha256()) == 0) {
    return ssl_error("cannot sign the certificate for " + hosts.front());
  }
  leaf.cert_file = dir_ + "/" + stem + ".pem";
  leaf.key_file = dir_ + "/" + stem + ".key";
  auto w = write_pem(leaf.cert_file, 0644, [c](BIO* b) { return PEM_write_bio_X509(b, c) == 1; });
  if (!w) return w.error();
  EVP_PKEY* k = leaf.key.get();
  // The private key is written unencrypted, with mode 0600.
  w = write_pem(leaf.key_file, 0600, [k](BIO* b) {
    return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  if (!w) return w.error();
  return leaf;
}

}  // namespace tarmel::testing::tls
