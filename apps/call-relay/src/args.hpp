#pragma once
// The relay's command line: tavlin-call-relay [--listen ADDR:PORT] [--self-signed]
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/tcp.hpp>

#include "tavlin/error.hpp"

namespace tavlin_call_relay {

inline constexpr std::string_view USAGE = "tavlin-call-relay [--listen ADDR:PORT] [--self-signed]";
inline constexpr std::string_view DEFAULT_LISTEN = "127.0.0.1:8090";

struct Options {
  std::string listen{DEFAULT_LISTEN};
  bool self_signed = false;
};
struct ShowHelp {};

// Reads the arguments after the program name, left to right. "-h"/"--help"
// wins only if no unknown argument came before it.
tavlin::Result<std::variant<Options, ShowHelp>> parse_args(std::span<const std::string_view> args);

// "a.b.c.d:port" or "[ipv6]:port" / "[ipv6%scope]:port", numbers only (no
// host names; the port may have leading zeros). The error
// text is "invalid socket address syntax".
tavlin::Result<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// 127.0.0.1:8090, [::1]:8090.
std::string format_socket_address(const boost::asio::ip::tcp::endpoint& address);

}  // namespace tavlin_call_relay
