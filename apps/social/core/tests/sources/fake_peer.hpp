#pragma once
// A scripted TCP peer on 127.0.0.1 for the connector tests: it accepts one
// connection and runs a script that reads lines and sends replies on cue,
// recording every line it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake {

class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  // The next line without its line end, or nothing on close or after 5 s.
  std::optional<std::string> line() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        std::lock_guard lock(mutex);
        received.push_back(l);
        return l;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Reads lines until one starts with `prefix`; that line, or "".
  std::string until(const std::string& prefix) {
    while (auto l = line()) {
      if (l->starts_with(prefix)) return *l;
    }
    return {};
  }
  void send(const std::string& data) { (void)!::send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
  // Holds the connection open until the peer closes it or `limit` passes.
  void hold(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 50) > 0) {
        char c[512];
        if (::recv(fd_, c, sizeof c, 0) <= 0) return;
      }
    }
  }

  std::mutex mutex;
  std::vector<std::string> received;

 private:
  int fd_;
  std::string buf_;
};

class Peer {
 public:
  explicit Peer(std::function<void(Conn&)> script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      conn_.emplace(fd);
      script(*conn_);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  // Waits for the script to end; the lines it received.
  std::vector<std::string> finish() {
    if (thread_.joinable()) thread_.join();
    return conn_ ? conn_->received : std::vector<std::string>{};
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::optional<Conn> conn_;
};

}  // namespace fake
