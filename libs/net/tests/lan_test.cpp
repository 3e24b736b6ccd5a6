#include "tavlin_net/lan.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

bool is_ipv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

TEST(LanIp, TheRouteToATargetNamesTheLocalAddress) {
  // Loopback is always routed through the loopback interface.
  EXPECT_EQ(tavlin_net::lan_ip("127.0.0.1", 9), "127.0.0.1");
  EXPECT_EQ(tavlin_net::lan_ip("127.8.9.10", 53), "127.0.0.1");
  // A documentation address: routed through the default interface, or no
  // route at all on a machine without a network.
  if (auto ip = tavlin_net::lan_ip("192.0.2.1", 9)) {
    EXPECT_TRUE(is_ipv4(*ip)) << *ip;
    EXPECT_NE(*ip, "0.0.0.0");
  }
}

TEST(LanIp, TargetsThatAreNotIpv4LiteralsGiveNothing) {
  for (const char* target : {"", "example.org", "::1", "192.0.2", "192.0.2.1:9", "300.1.1.1"})
    EXPECT_EQ(tavlin_net::lan_ip(target, 9), std::nullopt) << target;
}

}  // namespace
