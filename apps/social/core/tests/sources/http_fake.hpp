/*
 * Serves canned HTTP answers on a loopback port that the system picks, which tests reach through
 * url(). A background thread accepts a connection, reads the request, asks the handler for an
 * answer, records the request and then replies. The record is shared with the test thread under a
 * mutex. Connections are served in turn, so a slow handler delays those behind it.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the connector tests: one thread,
// one request per connection, answers from a handler, every request kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace fake {

struct HttpSeen {
  std::string method, target;                                // target with its query
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::string body;
  // The name must be given in lower case. The first match wins when a header is repeated, and a
  // missing header looks the same as an empty one.
  std::string header(const std::string& name) const {
    for (auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

struct HttpAnswer {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

class HttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpSeen&)>;
  explicit HttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    // The port was left at 0 for bind, so the number chosen by the system has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the constructor's body, when the members declared after thread_ exist too and the
    // socket is listening.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    // The loop sees the flag within one 50 ms poll when idle. The socket is closed only after the
    // join, so the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  std::vector<HttpSeen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      handle(fd);
      ::close(fd);
    }
  }
  void handle(int fd) {
    std::string in;
    char chunk[8192];
    size_t head_end;
    // A request can arrive in pieces; searching the whole buffer again finds an end mark split
    // between two reads.
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      in.append(chunk, static_cast<size_t>(n));
    }
    HttpSeen req;
    std::string head = in.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4.
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    for (size_t at = line_end + 2; at < head.size();) {
      size_t end = head.find("\r\n", at);
      // The last header has no line end, because head stops before the blank line.
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(at, end - at);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") length = std::stoul(value);
        req.headers.emplace_back(name, value);
      }
      at = end + 2;
    }
    // Reads for the head may already have brought in part of the body; only the rest, by
    // content-length, is still to be received.
    req.body = in.substr(head_end + 4);
    while (req.body.size() < length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      req.body.append(chunk, static_cast<size_t>(n));
    }
    HttpAnswer answer = handler_(req);
    {
      // Recorded before the reply goes out, so a client that has its answer is already counted.
      // The handler ran without the lock and may call requests() or count(), which then show
      // earlier requests only.
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
    }
    std::string out =
        fmt::format("HTTP/1.1 {} X\r\ncontent-type: {}\r\ncontent-length: {}\r\nconnection: close\r\n\r\n",
                    answer.status, answer.type, answer.body.size());
    out += answer.body;
    (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }

  Handler handler_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<HttpSeen> seen_;
};

}  // namespace fake
