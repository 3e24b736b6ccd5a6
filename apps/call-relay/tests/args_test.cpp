/*
 * Checks the argument parser and the socket address functions without starting the relay. The
 * command line cases are flattened to one string by outcome, so a table row can expect help,
 * options or an error alike. The address cases go through parse_socket_address and back through
 * format_socket_address, which shows the normal form as well as acceptance.
 */
#include "args.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavlin_call_relay {
namespace {

// What a command line gives: "help", the listen text and flag, or the error.
std::string outcome(std::vector<std::string_view> args) {
  auto r = parse_args(args);
  if (!r) return "error: " + r.error().to_string();
  if (std::holds_alternative<ShowHelp>(*r)) return "help";
  const auto& o = std::get<Options>(*r);
  return o.listen + (o.self_signed ? " https" : " http");
}

// Address syntax plays no part here: "--listen --self-signed" takes the flag as the listen text,
// so the flag itself stays unset and the outcome is "--self-signed http".
TEST(RelayArgs, Table) {
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{}, "127.0.0.1:8090 http"},
      {{"--listen", "0.0.0.0:9000", "--self-signed"}, "0.0.0.0:9000 https"},
      {{"--listen"}, "127.0.0.1:8090 http"},
      {{"--listen", "--self-signed"}, "--self-signed http"},
      {{"--listen", "1.1.1.1:1", "--listen", "2.2.2.2:2"}, "2.2.2.2:2 http"},
      {{"-h"}, "help"},
      {{"--help", "--bogus"}, "help"},
      {{"--bogus", "-h"}, "error: unknown argument --bogus"},
      {{"--listen=1.2.3.4:5"}, "error: unknown argument --listen=1.2.3.4:5"},
      {{"127.0.0.1:8090"}, "error: unknown argument 127.0.0.1:8090"},
      {{"--Self-Signed"}, "error: unknown argument --Self-Signed"},
      {{"\xff"}, "error: an argument is not valid UTF-8 text"},
  };
  for (const auto& [args, expect] : cases) EXPECT_EQ(outcome(args), expect) << (args.empty() ? "" : args[0]);
}

TEST(RelayArgs, SocketAddresses) {
  const std::pair<std::string_view, std::string> good[] = {
      {"127.0.0.1:8090", "127.0.0.1:8090"},
      {"0.0.0.0:9000", "0.0.0.0:9000"},
      {"[::1]:8090", "[::1]:8090"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]:1"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      // A port may carry any number of leading zeros; it is a 16-bit number.
      {"127.0.0.1:0000008090", "127.0.0.1:8090"},
      {"[::1]:000080", "[::1]:80"},
      // An IPv6 address may name its interface by number (link-local
      // addresses need one to be bound).
      {"[fe80::1%2]:8090", "[fe80::1%2]:8090"},
      {"[fe80::1%0]:8090", "[fe80::1]:8090"},
  };
  // The second text is the normal form, not always the input: leading zeros of a port go, a long
  // IPv6 address is shortened and scope 0 disappears.
  for (const auto& [text, shown] : good) {
    auto a = parse_socket_address(text);
    ASSERT_TRUE(a.has_value()) << text;
    EXPECT_EQ(format_socket_address(*a), shown);
  }
  // Several entries sit just outside a limit: port 65536, part 256 and scope 4294967296 are each
  // one too large.
  for (std::string_view bad :
       {"localhost:8090",       "--self-signed", "127.0.0.1",         "127.0.0.1:",
        "127.0.0.1:65536",      "127.0.0.1:-1",  "127.0.0.01:80",     "1.2.3:80",
        "1.2.3.4.5:80",         "256.0.0.1:80",  "::1:8090",          "[::1]",
        "[localhost]:80",       " 127.0.0.1:80", "127.0.0.1:80 ",     ":80",
        "127.0.0.1:0000065536", "[fe80::1%]:80", "[fe80::1%eth0]:80", "[fe80::1%4294967296]:80",
        "[fe80::1%-1]:80",      "1.2.3.4%2:80"}) {
    auto a = parse_socket_address(bad);
    // Stops here on a wrongly accepted address, since error() may be read only when there is no
    // value.
    ASSERT_FALSE(a.has_value()) << bad;
    EXPECT_EQ(a.error().to_string(), "invalid socket address syntax");
  }
}

}  // namespace
}  // namespace tavlin_call_relay
