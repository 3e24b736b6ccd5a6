/*
 * Finds the local IPv4 address the system would use to reach a target, by connecting a UDP socket
 * and reading back the address the kernel chose; connecting a datagram socket sends no packet.
 */
#include "tavlin_net/lan.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavlin_net {

std::optional<std::string> lan_ip(std::string_view target, uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  const std::string text(target);
  // inet_pton takes dotted IPv4 only, so a host name or an IPv6 address ends here with nullopt.
  if (::inet_pton(AF_INET, text.c_str(), &remote.sin_addr) != 1) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char buffer[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, buffer, sizeof buffer))
      out = buffer;
  }
  ::close(fd);
  return out;
}

}  // namespace tavlin_net
