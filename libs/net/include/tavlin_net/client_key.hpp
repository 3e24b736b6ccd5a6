#pragma once
// The key under which a client is counted (open connections, rooms): its
// IPv4 address, also when it arrives IPv4-mapped over IPv6, or the first 64
// bits of its IPv6 address, since one IPv6 client usually holds a whole /64.
// The key is binary: 4 bytes for IPv4, "6" and 8 bytes for IPv6.
#include <string>

#include <boost/asio/ip/address.hpp>

namespace tavlin_net {

inline std::string client_key(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return client_key(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()));
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  auto b = a.to_v6().to_bytes();
  return std::string("6") + std::string(reinterpret_cast<const char*>(b.data()), 8);
}

}  // namespace tavlin_net
