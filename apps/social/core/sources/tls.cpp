#include "tavlin_social/sources/tls.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>

namespace tavlin_4::sources {

namespace ssl = boost::asio::ssl;

// Debian's bundle of the Mozilla root store (package ca-certificates).
static constexpr const char* MOZILLA_ROOTS = "/usr/share/ca-certificates/mozilla";

tavlin::Result<ssl::context> client_tls_context() {
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  std::error_code dir_ec;
  size_t roots = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MOZILLA_ROOTS, dir_ec)) {
    if (entry.path().extension() != ".crt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ctx.add_certificate_authority(boost::asio::buffer(pem), ec);
    if (!ec) ++roots;
  }
  if (roots == 0) return tavlin::fail("no trusted root certificates in {}", MOZILLA_ROOTS);
  if (const char* extra = std::getenv("TAVLIN_TEST_EXTRA_CA"); extra && *extra) {
    ctx.load_verify_file(extra, ec);
    if (ec) return tavlin::fail("extra CA: {}", ec.message());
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
