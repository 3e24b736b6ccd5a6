/*
 * Checks the self-signed certificates that make_self_signed returns as PEM text. The tests read
 * the PEM back through OpenSSL and inspect the resulting objects, so they judge what a TLS library
 * would see rather than the generator's own data. One test covers the contents of a single
 * certificate, another that two calls share no key, and the last that unusable host names give an
 * error.
 */
#include "call_server/web.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace call_server {
namespace {

// Owns both OpenSSL objects and frees them with their own functions. Each pointer starts out null
// and stays null if its PEM text cannot be read.
struct Parsed {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

Parsed parse(const SelfSigned& s) {
  Parsed p;
  // A memory BIO made this way reads the string in place without copying it, so s must outlive the
  // BIO. The parsed objects do not depend on it, and it can be freed right after the read.
  BIO* cb = BIO_new_mem_buf(s.certificate_pem.data(), static_cast<int>(s.certificate_pem.size()));
  p.cert.reset(PEM_read_bio_X509(cb, nullptr, nullptr, nullptr));
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(s.private_key_pem.data(), static_cast<int>(s.private_key_pem.size()));
  p.key.reset(PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr));
  BIO_free(kb);
  return p;
}

std::string time_text(const ASN1_TIME* t) {
  BIO* b = BIO_new(BIO_s_mem());
  ASN1_TIME_print(b, t);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The data pointer refers to the BIO's own buffer, which has no terminating zero, so the text is
  // copied by length before BIO_free releases it.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

TEST(SelfSignedCertificate, KeyNamesValidityAndSignature) {
  auto made = make_self_signed({"localhost", "192.168.1.20", "::1"});
  ASSERT_TRUE(made.has_value()) << made.error().to_string();
  Parsed p = parse(*made);
  // A failed parse shows up here as a null pointer; stopping now keeps the calls below from
  // receiving it.
  ASSERT_TRUE(p.cert);
  ASSERT_TRUE(p.key);

  // ECDSA on P-256, and the key belongs to the certificate.
  EXPECT_EQ(EVP_PKEY_get_base_id(p.key.get()), EVP_PKEY_EC);
  char group[64] = {};
  size_t group_len = 0;
  EVP_PKEY_get_group_name(p.key.get(), group, sizeof group, &group_len);
  EXPECT_STREQ(group, "prime256v1");
  // Compares the public halves, so a certificate paired with some other key would fail.
  EXPECT_EQ(X509_check_private_key(p.cert.get(), p.key.get()), 1);
  EXPECT_EQ(X509_get_signature_nid(p.cert.get()), NID_ecdsa_with_SHA256);
  // Self-signed: its own key verifies it.
  EXPECT_EQ(X509_verify(p.cert.get(), X509_get0_pubkey(p.cert.get())), 1);

  // ASN1_TIME_print pads a one-digit day with a space, hence the two spaces after "Jan".
  EXPECT_EQ(time_text(X509_get0_notBefore(p.cert.get())), "Jan  1 00:00:00 1975 GMT");
  EXPECT_EQ(time_text(X509_get0_notAfter(p.cert.get())), "Jan  1 00:00:00 4096 GMT");

  // Subject alternative names in the given order: DNS, then IP entries.
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(p.cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 3);
  const GENERAL_NAME* n0 = sk_GENERAL_NAME_value(names, 0);
  const GENERAL_NAME* n1 = sk_GENERAL_NAME_value(names, 1);
  const GENERAL_NAME* n2 = sk_GENERAL_NAME_value(names, 2);
  EXPECT_EQ(n0->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n0->d.dNSName)),
                        ASN1_STRING_length(n0->d.dNSName)),
            "localhost");
  // The type says which member of the union d is valid, so it must hold before iPAddress is read.
  ASSERT_EQ(n1->type, GEN_IPADD);
  const unsigned char lan[] = {192, 168, 1, 20};
  // The length is settled first because the memcmp below reads four bytes.
  ASSERT_EQ(ASN1_STRING_length(n1->d.iPAddress), 4);
  EXPECT_EQ(memcmp(ASN1_STRING_get0_data(n1->d.iPAddress), lan, 4), 0);
  ASSERT_EQ(n2->type, GEN_IPADD);
  EXPECT_EQ(ASN1_STRING_length(n2->d.iPAddress), 16);
  // X509_get_ext_d2i hands its caller a decoded copy to free. n0, n1 and n2 point into it and must
  // not be used after this; the checks below use the certificate itself.
  GENERAL_NAMES_free(names);
  EXPECT_EQ(X509_check_host(p.cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(p.cert.get(), "192.168.1.20", 0), 1);
}

TEST(SelfSignedCertificate, EveryCallMakesANewKey) {
  auto a = make_self_signed({"localhost"});
  auto b = make_self_signed({"localhost"});
  ASSERT_TRUE(a && b);
  // This is the comparison that shows a new key; certificates could differ by their signatures
  // alone.
  EXPECT_NE(a->private_key_pem, b->private_key_pem);
  EXPECT_NE(a->certificate_pem, b->certificate_pem);
}

TEST(SelfSignedCertificate, NamesItCannotEncodeAreRefused) {
  // A space, a non-ASCII letter and an empty name. Each is paired with the valid "localhost", so
  // one bad name must fail the whole call rather than be dropped.
  for (const char* bad : {"bad name", "münchen.example", ""}) {
    auto r = make_self_signed({"localhost", bad});
    EXPECT_FALSE(r.has_value()) << bad;
  }
}

}  // namespace
}  // namespace call_server
