#include "tavlin_test/http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tavlin_test {
namespace {

int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without address reuse, open() could fail to bind its old port while earlier connections are
  // still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("test HTTP server cannot listen");
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

HttpServer::HttpServer(Handler handler, int port) : handler_(std::move(handler)) {
  const int fd = listen_on(port);
  port_ = port_of(fd);
  thread_ = std::thread([this, fd] { serve(fd); });
}

HttpServer::~HttpServer() { close(); }

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HttpServer::set_body(std::string body) {
  set_handler([body](const std::string&) { return HttpReply{200, "application/json", body}; });
}

int HttpServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = by_path_.find(path);
  return it == by_path_.end() ? 0 : it->second;
}

std::string HttpServer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

// Joins the loop, which looks at the flag at least every 50 ms while idle, then clears the flag so
// that open() can start a new loop. A second call finds no thread to join.
void HttpServer::close() {
  closing_ = true;
  if (thread_.joinable()) thread_.join();
  closing_ = false;
}

// Listens on the same port as before, so URLs already handed out stay valid. Does nothing while
// the server runs.
void HttpServer::open() {
  if (thread_.joinable()) return;
  const int fd = listen_on(port_);
  thread_ = std::thread([this, fd] { serve(fd); });
}

void HttpServer::serve(int listener) {
  while (!closing_.load()) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // The head may come in pieces. Two seconds of silence, a closed connection or 64 KiB ends the
    // reading, and what came so far is still answered.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    // A body announced by Content-Length (a POST) is read too, up to 1 MiB.
    if (const size_t head_end = request.find("\r\n\r\n"); head_end != std::string::npos) {
      size_t wanted = 0;
      // The leading line break ties the match to the start of a header line, and the `head_end`
      // test keeps body text from matching.
      for (std::string name : {"\r\nContent-Length: ", "\r\ncontent-length: "})
        if (auto at = request.find(name); at != std::string::npos && at < head_end)
          wanted = std::min<size_t>(std::strtoul(request.c_str() + at + name.size(), nullptr, 10), 1 << 20);
      // With `head_end` at 100 and a length of 20, reading goes on until 124 bytes are there:
      // head, four-byte blank line, body.
      while (request.size() < head_end + 4 + wanted) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
      }
    }
    std::string path = "/";
    if (auto space = request.find(' '); space != std::string::npos) {
      // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 give "/a". A
      // query string stays in the path.
      auto end = request.find(' ', space + 1);
      path = request.substr(space + 1, end - space - 1);
    }
    Handler handler;
    {
      // The handler is copied under the lock but called without it, so it may itself call methods
      // that take the lock.
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    const HttpReply reply = handler(path);
    {
      // Recorded before the reply is sent, so a client that has its reply finds its request
      // counted.
      std::lock_guard lock(mutex_);
      last_request_ = request;
      ++by_path_[path];
    }
    ++requests_;
    // Wait in small steps so that close() is not held up for long.
    for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !closing_.load();
         waited += std::chrono::milliseconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string response = reply.raw ? *reply.raw
                                     : "HTTP/1.1 " + std::to_string(reply.status) + " " +
                                           reason(reply.status) + "\r\nContent-Type: " + reply.content_type +
                                           "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                           "\r\n" + reply.headers + "Connection: close\r\n\r\n" + reply.body;
    size_t sent = 0;
    while (sent < response.size()) {
      // MSG_NOSIGNAL turns a client that has gone into an error here; SIGPIPE would end the whole
      // test process.
      const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
  ::close(listener);
}

}  // namespace tavlin_test
