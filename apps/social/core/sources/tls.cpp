#include "tavlin_social/sources/tls.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>

namespace tavlin_4::sources {

namespace ssl = boost::asio::ssl;

namespace {

// The system's roots (OpenSSL's default verify paths: the bundle file and
// the hashed folder of ca-certificates, or SSL_CERT_FILE / SSL_CERT_DIR),
// loaded once on first use and shared by every connector's context; never
// freed (connections may still be closing at exit).
X509_STORE* system_roots() {
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    if (s) X509_STORE_set_default_paths(s);
    return s;
  }();
  return store;
}

// A store of its own for a test CA: the system roots loaded so far, then
// the CA file.
tavlin::Result<X509_STORE*> store_with(const char* extra) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return tavlin::fail("extra CA: out of memory");
  X509_STORE* roots = system_roots();
  X509_STORE_lock(roots);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
      X509_STORE_add_cert(store, cert);
  X509_STORE_unlock(roots);
  if (X509_STORE_load_file(store, extra) != 1) {
    X509_STORE_free(store);
    return tavlin::fail("extra CA: cannot read {}", extra);
  }
  return store;
}

}  // namespace

tavlin::Result<ssl::context> client_tls_context() {
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  if (const char* extra = std::getenv("TAVLIN_TEST_EXTRA_CA"); extra && *extra) {
    auto store = store_with(extra);
    if (!store) return std::unexpected(store.error());
    SSL_CTX_set_cert_store(ctx.native_handle(), *store);  // the context owns it
  } else {
    X509_STORE* roots = system_roots();
    if (!roots) return tavlin::fail("no trust store");
    SSL_CTX_set1_cert_store(ctx.native_handle(), roots);
  }
  ctx.set_verify_mode(ssl::verify_peer);
  return ctx;
}

bool usable_server_name(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) return true;
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

}  // namespace tavlin_4::sources
