#pragma once
// A certificate authority for TLS tests, made in memory with OpenSSL: a CA
// certificate and a server certificate it signed for 127.0.0.1 and
// localhost (P-256 keys, valid from a day ago for two days). Clients that
// trust ca_pem verify the server without -k or the like.
#include <filesystem>
#include <string>

namespace tavlin_test {

struct TestCa {
  std::string ca_pem;      // the CA's certificate
  std::string ca_key_pem;  // its private key
  std::string cert_pem;    // the server's certificate
  std::string key_pem;     // the server's private key

  // Writes ca.pem, ca.key, cert.pem and key.pem into `dir` (keys 0600).
  // False when a file could not be written.
  bool write_to(const std::filesystem::path& dir) const;
};

// Throws std::runtime_error when OpenSSL fails (a test cannot go on).
TestCa make_test_ca(const std::string& common_name = "Tavlin test CA");

}  // namespace tavlin_test
