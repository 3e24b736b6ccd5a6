/*
 * Finds an unused port by binding port 0 and reading back what the kernel chose, and waits for a
 * TCP port by connecting to it until one attempt succeeds.
 */
#include "tavlin_test/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tavlin_test/wait.hpp"

namespace tavlin_test {
namespace {
sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}
}  // namespace

// The port is free but not reserved, as the socket is closed before returning, so the caller
// should bind it soon. 0 means failure.
uint16_t free_port(Protocol protocol) {
  const int fd = ::socket(AF_INET, (protocol == Protocol::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback(0);
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool wait_for_tcp(uint16_t port, std::chrono::milliseconds timeout) {
  return wait_for(
      [port] {
        // Each try takes a new socket, because one whose connect failed cannot portably be used
        // again.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address = loopback(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
      },
      timeout, std::chrono::milliseconds(20));
}

}  // namespace tavlin_test
