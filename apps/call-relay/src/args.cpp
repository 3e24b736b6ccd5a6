#include "args.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "tavlin/utf8.hpp"

namespace tavlin_call_relay {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dotted decimal with four parts of 1 to 3 digits, no leading zeros.
bool parse_ipv4(std::string_view s, boost::asio::ip::address_v4::bytes_type& out) {
  for (size_t part = 0; part < 4; ++part) {
    size_t dot = part < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    std::string_view digits = s.substr(0, dot);
    if (!all_digits(digits) || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return false;
    out[part] = static_cast<unsigned char>(value);
    s = part < 3 ? s.substr(dot + 1) : std::string_view();
  }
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
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  if (!all_digits(port_text) || port_text.size() > 5) return bad();
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port > 65535) return bad();
  boost::asio::ip::address address;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    boost::asio::ip::address_v6::bytes_type bytes;
    if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return bad();
    address = boost::asio::ip::address_v6(bytes);
  } else {
    boost::asio::ip::address_v4::bytes_type bytes;
    if (!parse_ipv4(host, bytes)) return bad();
    address = boost::asio::ip::address_v4(bytes);
  }
  return boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

std::string format_socket_address(const boost::asio::ip::tcp::endpoint& address) {
  if (address.address().is_v6()) return fmt::format("[{}]:{}", address.address().to_string(), address.port());
  return fmt::format("{}:{}", address.address().to_string(), address.port());
}

}  // namespace tavlin_call_relay
