#pragma once
// The TLS client settings of the connectors: TLS 1.2 and 1.3, the system's
// root certificates (OpenSSL's default verify paths, which Debian's
// ca-certificates fills with the Mozilla roots), loaded once per process,
// plus the PEM file named by TAVLIN_TEST_EXTRA_CA for tests.
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "tavlin/error.hpp"

namespace tavlin_4::sources {

tavlin::Result<boost::asio::ssl::context> client_tls_context();

// Checks the host as a TLS server name: an IP address or a DNS name.
bool usable_server_name(std::string_view host);

}  // namespace tavlin_4::sources
