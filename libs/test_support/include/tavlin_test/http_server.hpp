#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1: one thread, one request
// per connection (Connection: close). Replies come from a handler that may
// change while the server runs; the server can be closed and opened again
// on the same port to act out an outage.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavlin_test {

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering
  std::string headers;                 // more header lines, each ending in "\r\n"
  // When set, sent as the whole response in place of the fields above
  // (for replies that lie about their length or have none).
  std::optional<std::string> raw;
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const std::string& path)>;

  // Listens on a free port (or `port`).
  explicit HttpServer(Handler handler, int port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void set_handler(Handler handler);
  // Replies to every path with this body (status 200, JSON).
  void set_body(std::string body);
  // Stops listening (connections are refused) / listens again on the port.
  void close();
  void open();
  // Requests answered so far (all paths).
  int requests() const { return requests_.load(); }
  // Requests for one path (the request target as sent).
  int requests(const std::string& path) const;
  // The last request as it arrived: request line, headers and body.
  std::string last_request() const;

 private:
  void serve(int listener);

  int port_ = 0;
  mutable std::mutex mutex_;  // guards handler_, last_request_ and by_path_
  Handler handler_;
  std::string last_request_;
  std::map<std::string, int> by_path_;
  std::atomic<int> requests_{0};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace tavlin_test
