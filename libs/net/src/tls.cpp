// The TLS server configuration every HTTPS server of the suite uses.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tavlin_net/server.hpp"

namespace tavlin_net {

namespace ssl = asio::ssl;

namespace {

// Wire-format ALPN lists, in the server's order of preference.
constexpr unsigned char kH2AndHttp11[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
// Each name follows its own length byte and no terminator ends the list, so sizeof is exactly the
// length OpenSSL needs.
constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// List and size are template arguments because OpenSSL takes a plain function pointer: each list
// gets a function of its own, and the callback's last argument stays unused.
template <const unsigned char* List, size_t Size>
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  // The first of our protocols that the client offers. A client that offers
  // none of them gets no ALPN answer and may go on with HTTP/1.1.
  unsigned char* selected = nullptr;
  // With no match the call can still write a fallback to `selected`, so only
  // OPENSSL_NPN_NEGOTIATED lets it reach `*out`.
  if (SSL_select_next_proto(&selected, outlen, List, Size, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

tavlin::Result<std::shared_ptr<ssl::context>> tls_context(std::string_view certificate_pem,
                                                          std::string_view private_key_pem, Alpn alpn) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                   ec);
  // The chain stops at the first call that fails. The cipher list governs TLS 1.2 and the
  // ciphersuites TLS 1.3, so both are needed.
  bool ok = !ec && SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(native,
                                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305") == 1 &&
            SSL_CTX_set_ciphersuites(native,
                                     "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                     "TLS_CHACHA20_POLY1305_SHA256") == 1 &&
            SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384") == 1;
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The certificate goes in before the key, so that OpenSSL can refuse a key of the same type that
  // does not match it.
  if (ok) ctx->use_certificate_chain(asio::buffer(certificate_pem.data(), certificate_pem.size()), ec);
  if (ok && !ec)
    ctx->use_private_key(asio::buffer(private_key_pem.data(), private_key_pem.size()), ssl::context::pem, ec);
  // Asio's calls report through `ec`, while the raw SSL_CTX calls leave their reason in OpenSSL's
  // error queue. `ec` wins when set; with an empty queue the default text in `buf` stays.
  if (!ok || ec) {
    unsigned long code = ERR_get_error();
    char buf[256] = "TLS configuration failed";
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    return tavlin::fail("{}", ec ? ec.message() : std::string(buf));
  }
  if (alpn == Alpn::H2AndHttp11)
    SSL_CTX_set_alpn_select_cb(native, select_alpn<kH2AndHttp11, sizeof kH2AndHttp11>, nullptr);
  else
    SSL_CTX_set_alpn_select_cb(native, select_alpn<kHttp11, sizeof kHttp11>, nullptr);
  return ctx;
}

}  // namespace tavlin_net
