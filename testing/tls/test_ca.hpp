#pragma once

// A certificate authority made at test time, so that loopback TLS servers can present
// certificates for real host names (api.example.com) that a client trusts only through
// SSL_CERT_FILE.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "json/error.hpp"

namespace tarmel::testing::tls {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A server certificate with its key, in memory and as PEM files.
struct Leaf {
  X509Ptr cert;
  KeyPtr key;
  std::string cert_file;
  std::string key_file;
  std::vector<std::string> hosts;
};

class TestCa {
 public:
  // Makes the CA key and certificate and writes the certificate to dir/ca.pem.
  static json::Result<TestCa, std::string> create(const std::string& dir);

  // Issues a certificate for the given names (DNS names, or IP addresses), with them all
  // in subjectAltName, written to dir/<stem>.pem and dir/<stem>.key.
  json::Result<Leaf, std::string> issue(const std::vector<std::string>& hosts,
                                        const std::string& stem) const;

  const std::string& ca_file() const { return ca_file_; }
  const std::string& dir() const { return dir_; }
  X509* cert() const { return cert_.get(); }

 private:
  std::string dir_;
  std::string ca_file_;
  X509Ptr cert_;
  KeyPtr key_;
};

}  // namespace tarmel::testing::tls
