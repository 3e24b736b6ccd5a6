#pragma once
// Loopback ports for tests and benchmarks.
#include <chrono>
#include <cstdint>

namespace tavlin_test {

enum class Protocol : uint8_t { Tcp, Udp };

// A port on 127.0.0.1 that the kernel handed out a moment ago (and that is
// closed again): free unless another program takes it meanwhile. 0 when
// none could be had.
uint16_t free_port(Protocol protocol = Protocol::Tcp);

// Whether a TCP connection to 127.0.0.1:port succeeds within `timeout`
// (a server started by a test is listening).
bool wait_for_tcp(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tavlin_test
