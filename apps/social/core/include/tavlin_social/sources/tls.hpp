#pragma once
// The TLS client settings of the connectors: TLS 1.2 and 1.3, the Mozilla
// roots as Debian's ca-certificates ships them (not whatever else the
// system trusts), plus the PEM file named by TAVLIN_TEST_EXTRA_CA for tests.
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "tavlin/error.hpp"

namespace tavlin_4::sources {

tavlin::Result<boost::asio::ssl::context> client_tls_context();

// Checks the host as a TLS server name: an IP address or a DNS name.
bool usable_server_name(std::string_view host);

}  // namespace tavlin_4::sources
