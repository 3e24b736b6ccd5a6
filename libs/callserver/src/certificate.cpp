// A self-signed certificate made with OpenSSL, in memory only: a new ECDSA
// P-256 key and certificate on every call.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "call_server/web.hpp"

namespace call_server {

namespace {

// Wraps an OpenSSL free function as a deleter type, so the aliases below release their object on
// each return path of the functions that hold them. unique_ptr calls it only for a non-null
// pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// The OpenSSL error queue's latest text, prefixed with what failed.
tavlin::Error ssl_error(std::string_view what) {
  // ERR_get_error takes the oldest entry off this thread's queue, and the rest are dropped so they
  // can't turn up in a later message. With an empty queue the code is 0 and the text stays
  // "unknown error".
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buf[256] = "unknown error";
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  return tavlin::Error(fmt::format("{}: {}", what, buf));
}

// The BIO keeps ownership of the bytes, which aren't NUL-terminated, so they are copied by length
// while it is alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// Looks at characters only, not at dots or label lengths. A name with an accented letter fails, as
// its UTF-8 bytes are 0x80 or more; it has to be given in its ASCII (punycode) form.
bool is_dns_text(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c < 0x21 || c > 0x7e) return false;  // IA5 printable, no spaces
  return true;
}

// Puts each host in as an IP address if inet_pton can parse it, else as a DNS name. One invalid
// name fails the whole list.
tavlin::Result<Names> subject_alt_names(const std::vector<std::string>& host_names) {
  Names names(sk_GENERAL_NAME_new_null());
  if (!names) return std::unexpected(ssl_error("subject alternative names"));
  for (const std::string& host : host_names) {
    GENERAL_NAME* gn = GENERAL_NAME_new();
    if (!gn) return std::unexpected(ssl_error("subject alternative names"));
    unsigned char ip[16];
    int ip_len = 0;
    // TLS clients compare an IP address with the binary address entries, not with DNS names, so
    // the text is turned into 4 or 16 bytes in network order.
    if (inet_pton(AF_INET, host.c_str(), ip) == 1)
      ip_len = 4;
    else if (inet_pton(AF_INET6, host.c_str(), ip) == 1)
      ip_len = 16;
    if (ip_len) {
      ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
      ASN1_OCTET_STRING_set(octets, ip, ip_len);
      // The set0 call hands octets over to gn, so it isn't freed here.
      GENERAL_NAME_set0_value(gn, GEN_IPADD, octets);
    } else {
      if (!is_dns_text(host)) {
        // gn isn't in the list yet, so the list's deleter would not reach it.
        GENERAL_NAME_free(gn);
        return tavlin::fail("invalid DNS name \"{}\": a certificate name must be ASCII text without spaces",
                            host);
      }
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size()));
      GENERAL_NAME_set0_value(gn, GEN_DNS, dns);
    }
    sk_GENERAL_NAME_push(names.get(), gn);
  }
  return names;
}

// Parses value in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. X509_add_ext stores a copy, so ext still frees its own; -1 appends at the end.
bool add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

tavlin::Result<SelfSigned> make_self_signed(const std::vector<std::string>& host_names) {
  // Old errors on this thread would otherwise be reported as ours, since ssl_error reads the
  // oldest first.
  ERR_clear_error();
  Key key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(ssl_error("generate P-256 key"));

  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return std::unexpected(ssl_error("new certificate"));

  // A random positive 127-bit serial number.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return std::unexpected(ssl_error("serial number"));
  // With the top bit clear, DER needs no extra zero byte to keep the number positive, so it fits
  // in 16 bytes: a first byte of 0xff becomes 0x7f.
  serial_bytes[0] &= 0x7f;
  Bn serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return std::unexpected(ssl_error("serial number"));

  // UTCTime for 1975, GeneralizedTime for 4096 (RFC 5280 rules).
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "19750101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "40960101000000Z") != 1)
    return std::unexpected(ssl_error("validity"));

  // Points into the certificate, so it isn't freed. The issuer is copied from it only after the CN
  // is added, which makes the two names equal, as self-signing needs.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Tavlin self-signed"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1)
    return std::unexpected(ssl_error("subject"));
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return std::unexpected(ssl_error("public key"));

  auto names = subject_alt_names(host_names);
  if (!names) return std::unexpected(names.error());
  // With no host names the extension is left out, rather than written as an empty list.
  if (!host_names.empty() && X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names->get(), 0, 0) != 1)
    return std::unexpected(ssl_error("subject alternative names"));
  // The "hash" key identifier is computed from the certificate's public key, so X509_set_pubkey
  // has to come first.
  if (!add_ext(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_ext(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_ext(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !add_ext(cert.get(), NID_subject_key_identifier, "hash"))
    return std::unexpected(ssl_error("extensions"));

  // The signature covers all the fields above, so nothing may be changed after it. X509_sign
  // returns the signature's size, hence the test for <= 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return std::unexpected(ssl_error("sign certificate"));

  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  // With no cipher and no password callback, the private key is written as unencrypted PEM.
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected(ssl_error("write PEM"));
  return SelfSigned{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

}  // namespace call_server
