/*
 * Turns the command line into Options and converts between socket address text and an Asio
 * endpoint. parse_args keeps the --listen text as it was typed; the address is checked only when
 * that text is passed to parse_socket_address. The two helpers for digits refuse signs, spaces and
 * empty text, so the parsers above them need no such checks. format_socket_address writes the
 * bracketed forms that parse_socket_address reads back.
 */
#include "args.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>

#include "tavlin/utf8.hpp"

namespace tavlin_call_relay {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dotted decimal with four parts of 1 to 3 digits, no leading zeros.
bool parse_ipv4(std::string_view s, boost::asio::ip::address_v4::bytes_type& out) {
  for (size_t part = 0; part < 4; ++part) {
    // The last part takes all the remaining text, so in "1.2.3.4.5" it is "4.5", which fails the
    // digit check.
    size_t dot = part < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    std::string_view digits = s.substr(0, dot);
    // With at most three digits the number cannot overflow, so the result of from_chars needs no
    // check.
    if (!all_digits(digits) || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return false;
    out[part] = static_cast<unsigned char>(value);
    s = part < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return true;
}

// Decimal digits into a number no larger than `max`; leading zeros are
// allowed and do not count against any length.
template <class T>
bool parse_bounded(std::string_view digits, T max, T& out) {
  if (!all_digits(digits)) return false;
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the value at or below `max` before the next multiplication,
    // so long input cannot wrap it: "0000065536" against 65535 fails at its last digit.
    if (value > max) return false;
  }
  out = static_cast<T>(value);
  return true;
}

}  // namespace

tavlin::Result<std::variant<Options, ShowHelp>> parse_args(std::span<const std::string_view> args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (!tavlin::utf8::valid(a)) return tavlin::fail("an argument is not valid UTF-8 text");
    if (a == "-h" || a == "--help") return ShowHelp{};
    if (a == "--listen") {
      // As the last argument, --listen changes nothing. Otherwise it takes the next word whatever
      // it looks like, even another option, and a later --listen replaces an earlier one.
      if (i + 1 < args.size()) {
        if (!tavlin::utf8::valid(args[i + 1])) return tavlin::fail("an argument is not valid UTF-8 text");
        options.listen = std::string(args[++i]);
      }
      continue;
    }
    if (a == "--self-signed") {
      options.self_signed = true;
      continue;
    }
    return tavlin::fail("unknown argument {}", a);
  }
  return options;
}

tavlin::Result<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  auto bad = [] { return tavlin::fail("invalid socket address syntax"); };
  // The last colon, because an IPv6 host has colons of its own. "::1:8090" is split into "::1" and
  // "8090", then refused for want of brackets.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  uint16_t port = 0;
  if (!parse_bounded<uint16_t>(port_text, 65535, port)) return bad();
  boost::asio::ip::address address;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inner = host.substr(1, host.size() - 2);
    // "%N": the interface by its number (0 means none).
    uint32_t scope = 0;
    if (size_t percent = inner.find('%'); percent != std::string_view::npos) {
      if (!parse_bounded<uint32_t>(inner.substr(percent + 1), UINT32_MAX, scope)) return bad();
      inner = inner.substr(0, percent);
    }
    // inet_pton needs a terminated string, which a view into the middle of the text is not.
    std::string text(inner);
    boost::asio::ip::address_v6::bytes_type bytes;
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return bad();
    address = boost::asio::ip::address_v6(bytes, scope);
  } else {
    boost::asio::ip::address_v4::bytes_type bytes;
    if (!parse_ipv4(host, bytes)) return bad();
    address = boost::asio::ip::address_v4(bytes);
  }
  return boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

std::string format_socket_address(const boost::asio::ip::tcp::endpoint& address) {
  if (address.address().is_v6()) {
    // The scope as its number, never an interface name.
    auto v6 = address.address().to_v6();
    const uint32_t scope = v6.scope_id();
    // Cleared so that to_string gives the bare address and the scope is written once, by the
    // format below.
    v6.scope_id(0);
    if (scope != 0) return fmt::format("[{}%{}]:{}", v6.to_string(), scope, address.port());
    return fmt::format("[{}]:{}", v6.to_string(), address.port());
  }
  return fmt::format("{}:{}", address.address().to_string(), address.port());
}

}  // namespace tavlin_call_relay
