/*
 * Tests the port finder, the wait for a TCP listener and the polling loop with real sockets and
 * the steady clock. Where a wait should fail, the tests check that it took at least its limit but
 * set no upper bound, so a slow machine does not break them.
 */
#include "tavlin_test/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tavlin_test/http_server.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_test {
namespace {

using namespace std::chrono_literals;

bool can_bind(uint16_t port, int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(TestSupportPorts, FreePortsCanBeBoundForEachProtocol) {
  struct Case {
    Protocol protocol;
    int type;
  };
  // TCP and UDP have separate port spaces, so each port is tried with its own socket type.
  for (const Case c : {Case{Protocol::Tcp, SOCK_STREAM}, Case{Protocol::Udp, SOCK_DGRAM}}) {
    const uint16_t port = free_port(c.protocol);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(can_bind(port, c.type)) << port;
  }
}

TEST(TestSupportPorts, WaitForTcpSeesAListenerAndGivesUpWithoutOne) {
  const uint16_t port = free_port();
  const auto before = std::chrono::steady_clock::now();
  // Nothing listens yet, so connecting keeps failing and the limit has to run out.
  EXPECT_FALSE(wait_for_tcp(port, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
  // The constructor listens before it returns, so the same port now accepts.
  HttpServer server([](const std::string&) { return HttpReply{}; }, port);
  EXPECT_TRUE(wait_for_tcp(port, 2s));
}

TEST(TestSupportWait, TrueOnceTheConditionHoldsFalseAfterTheLimit) {
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    flag = true;
  });
  EXPECT_TRUE(wait_for([&] { return flag.load(); }, 5s));
  setter.join();

  int looks = 0;
  const auto before = std::chrono::steady_clock::now();
  // Never true, but counts the calls: a 5 ms step allows about ten looks in 50 ms.
  EXPECT_FALSE(wait_for([&] { return ++looks < 0; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  EXPECT_GT(looks, 2) << "polled more than once";
}

}  // namespace
}  // namespace tavlin_test
